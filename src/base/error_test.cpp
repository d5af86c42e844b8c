/*
 * Checks that errors stay recognisable by identity, errno and typed payload through layers of
 * wrapping, and that Result carries values and errors out of nested calls. Chains are built with
 * Errorf's %w, WithPayload, FromErrno and Join, then queried with Is, As, Errno and Unwrap. One
 * test takes its error from ReadFile on a missing path, so it also covers the way from a failed
 * open to ErrNotExist. Half, Quarter and CheckEven are small callers that run the two propagation
 * macros.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/format.h"

namespace brm {
namespace {

const Error ErrStopped = Error::Sentinel("the download stopped");

struct StatusError {
  int code;
};

TEST(ErrorTest, WrappingKeepsIdentityThroughTheChain) {
  Error e1 = Errorf("fetch %s: %w", "pack-1", ErrStopped);
  Error e2 = Errorf("download: %w", e1);
  EXPECT_EQ(e2.text(), "download: fetch pack-1: the download stopped");
  EXPECT_TRUE(Is(e2, ErrStopped));
  EXPECT_TRUE(Is(e2, e1));
  // The search runs from the outer error towards its causes, so a cause does not contain what
  // wraps it.
  EXPECT_FALSE(Is(e1, e2));
  EXPECT_FALSE(Is(e2, ErrNotExist));
  // %v formats the text but does not wrap.
  Error plain = Errorf("download: %v", ErrStopped);
  EXPECT_EQ(plain.text(), "download: the download stopped");
  EXPECT_FALSE(Is(plain, ErrStopped));
  // A sentinel with the same text is another identity.
  EXPECT_FALSE(Is(e2, Error::Sentinel("the download stopped")));
}

TEST(ErrorTest, TypedPayloadIsFoundUnderWrapping) {
  Error status = Error::WithPayload("fetch: 404 Not Found", StatusError{404});
  Error wrapped = Errorf("pack x: %w", status);
  const StatusError* s = As<StatusError>(wrapped);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->code, 404);
  // Payloads are matched by their exact type: the int member of StatusError does not make it an
  // int payload.
  EXPECT_EQ(As<int>(wrapped), nullptr);
  EXPECT_EQ(As<StatusError>(ErrStopped), nullptr);
}

TEST(ErrorTest, JoinIsBothCausesAndSearchesThemInOrder) {
  Error refusal = Error::WithPayload("refused", StatusError{403});
  Error cause = Errorf("get x: %w", refusal);
  Error joined =
      Error::Join(ErrStopped.text() + ": " + cause.text(), ErrStopped, cause);
  Error outer = Errorf("pack a: %w", joined);
  EXPECT_EQ(outer.text(), "pack a: the download stopped: get x: refused");
  EXPECT_TRUE(Is(outer, ErrStopped));
  EXPECT_TRUE(Is(outer, cause));
  EXPECT_TRUE(Is(outer, refusal));
  EXPECT_FALSE(Is(outer, ErrNotExist));
  ASSERT_NE(As<StatusError>(outer), nullptr);
  EXPECT_EQ(As<StatusError>(outer)->code, 403);
  ASSERT_TRUE(joined.Unwrap().has_value());
  // Copies of an Error share one representation, so the sentinel handed to Join still compares
  // equal when it comes back out.
  EXPECT_TRUE(*joined.Unwrap() == ErrStopped);

  // The first cause is searched to its end before the second.
  Error first = Error::WithPayload("a", StatusError{1},
                                   Error::FromErrno("enoent", ENOENT));
  Error second = Error::WithPayload("b", StatusError{2},
                                    Error::FromErrno("eacces", EACCES));
  Error both = Error::Join("a: b", first, second);
  EXPECT_EQ(As<StatusError>(both)->code, 1);
  // Neither "a: b" nor "a" has an errno of its own; the cause under "a" supplies ENOENT before the
  // chain of "b" is reached.
  EXPECT_EQ(both.Errno(), ENOENT);
  EXPECT_TRUE(Is(both, ErrNotExist));
  EXPECT_TRUE(Is(both, ErrPermission));
  // A first chain without any errno does not end the search, so the second chain's EACCES is
  // found.
  EXPECT_EQ(Error::Join("b", Error("plain"), second).Errno(), EACCES);
}

TEST(ErrorTest, MissingFileIsRecognisedAsNotExist) {
  auto r = ReadFile("/nonexistent/brindlemarsh/file");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrNotExist));
  EXPECT_EQ(r.error().text(),
            "open /nonexistent/brindlemarsh/file: no such file or directory");
  Error wrapped = Errorf("library: %w", r.error());
  EXPECT_TRUE(Is(wrapped, ErrNotExist));
  EXPECT_FALSE(Is(wrapped, ErrPermission));
  EXPECT_EQ(wrapped.Errno(), ENOENT);
  EXPECT_TRUE(Is(Error::FromErrno("x", EACCES), ErrPermission));
  EXPECT_TRUE(Is(Error::FromErrno("x", EEXIST), ErrExist));
}

Result<int> Half(int x) {
  if (x % 2 != 0) return Errorf("%d is odd", x);
  return x / 2;
}

// Quarter(6) gets 3 from the first Half, and the second Half fails on that 3, so the error names 3
// and not 6.
Result<int> Quarter(int x) {
  BRM_ASSIGN_OR_RETURN(int h, Half(x));
  BRM_ASSIGN_OR_RETURN(int q, Half(h));
  return q;
}

// Only the error matters here: the halved value is dropped, and the Result<int>'s error is
// returned as a Result<void>.
Result<void> CheckEven(int x) {
  BRM_RETURN_IF_ERROR(Half(x));
  return Ok();
}

TEST(ResultTest, ValuesAndErrorsPropagate) {
  EXPECT_EQ(*Quarter(8), 2);
  auto r = Quarter(6);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "3 is odd");
  EXPECT_TRUE(CheckEven(4).ok());
  EXPECT_EQ(CheckEven(5).error().text(), "5 is odd");
  Result<std::string> s = std::string("abc");
  EXPECT_EQ(s->size(), 3u);
  EXPECT_EQ(Result<std::string>(Error("no")).value_or("fallback"), "fallback");
}

}  // namespace
}  // namespace brm
