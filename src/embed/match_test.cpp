/*
 * Runs two tables of cases, one through Match and one through ValidPath. Each pattern row gives a
 * pattern, a name and either the expected answer or the demand that the pattern be rejected, and
 * one loop turns every row into assertions. A new case needs only a new row. The tests share no
 * state and touch no files.
 */
#include <gtest/gtest.h>

#include "embed/embed.h"

namespace brm::embed {
namespace {

struct MatchCase {
  const char* pattern;
  const char* name;
  // Holds the expected answer only when bad is false; the loop does not read it for a malformed
  // pattern.
  bool match;
  bool bad;  // malformed pattern
};

// The cases follow path.Match: '*' and '?' stop at '/', classes take whole
// UTF-8 characters, and a malformed pattern is an error whether or not the
// name would match.
constexpr MatchCase kMatchCases[] = {
    {"abc", "abc", true, false},
    {"abc", "abd", false, false},
    {"abc", "ab", false, false},
    {"", "", true, false},
    {"", "a", false, false},
    {"*", "", true, false},
    {"*", "abc", true, false},
    {"*", "a/b", false, false},
    {"*c", "abc", true, false},
    {"*x", "xxx", true, false},
    {"a*", "a", true, false},
    {"a*", "ab/c", false, false},
    {"a*/b", "abc/b", true, false},
    {"a*/b", "a/c/b", false, false},
    {"a*b*c*d*e*/f", "axbxcxdxe/f", true, false},
    {"a*b*c*d*e*/f", "axbxcxdxexxx/f", true, false},
    {"a*b*c*d*e*/f", "axbxcxdxe/xxx/f", false, false},
    {"a*b*c*d*e*/f", "axbxcxdxexxx/fff", false, false},
    {"a*b?c*x", "abxbbxdbxebxczzx", true, false},
    {"a*b?c*x", "abxbbxdbxebxczzy", false, false},
    {"guides/*.md", "guides/01-water.md", true, false},
    {"guides/*.md", "guides/img/a.md", false, false},
    {"guides/*.md", "guides/.md", true, false},
    {"ab[c]", "abc", true, false},
    {"ab[b-d]", "abc", true, false},
    {"ab[e-g]", "abc", false, false},
    {"ab[^c]", "abc", false, false},
    {"ab[^b-d]", "abc", false, false},
    {"ab[^e-g]", "abc", true, false},
    {"a\\*b", "a*b", true, false},
    {"a\\*b", "ab", false, false},
    {"a?b", "a\u263Ab", true, false},
    {"a[^a]b", "a\u263Ab", true, false},
    {"a???b", "a\u263Ab", false, false},
    {"[a-\u03B6]*", "\u03B1", true, false},
    {"*[a-\u03B6]", "A", false, false},
    {"a?b", "a/b", false, false},
    {"a*b", "a/b", false, false},
    {"[\\]a]", "]", true, false},
    {"[\\-]", "-", true, false},
    {"[x\\-]", "-", true, false},
    {"[x\\-]", "z", false, false},
    {"[\\-x]", "x", true, false},
    {"[]a]", "]", false, true},
    {"[-]", "-", false, true},
    {"[x-]", "x", false, true},
    {"[-x]", "x", false, true},
    {"\\", "a", false, true},
    {"a\\", "a", false, true},
    {"[a-b-c]", "a", false, true},
    {"[", "a", false, true},
    {"[^", "a", false, true},
    {"[^bc", "a", false, true},
    {"a[", "a", false, true},
    {"a[", "ab", false, true},
    {"a[", "x", false, true},
    {"a/b[", "x", false, true},
    // The rest of a pattern is checked even after an early mismatch.
    {"x*[", "abc", false, true},
    {"*x[", "", false, true},
    // An invalid byte in a class is malformed.
    {"[\xff]", "a", false, true},
};

TEST(Match, Cases) {
  // Two rows show how a star is retried. For "*x" on "xxx" the first 'x' leaves "xx" over, so the
  // star takes more until the last 'x' ends the name. For "a*b?c*x" on "abxbbxdbxebxczzx", "b?c"
  // first fits at "bxc", and the final star then takes "zz" to reach the last 'x'; with 'y' at the
  // end nothing fits.
  for (const MatchCase& c : kMatchCases) {
    SCOPED_TRACE(std::string("pattern \"") + c.pattern + "\" name \"" + c.name +
                 "\"");
    Result<bool> got = Match(c.pattern, c.name);
    if (c.bad) {
      // A fatal assertion, since error() is read next; it also ends the test at this row, leaving
      // later rows unchecked.
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(got.error().Is(ErrBadPattern));
      EXPECT_EQ(got.error().text(), "syntax error in pattern");
    } else {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(*got, c.match);
    }
  }
}

TEST(ValidPath, Cases) {
  struct Case {
    const char* path;
    bool valid;
  };
  // Each element spells out Case because the loop deduces the list's type from them; bare braces
  // would not compile. The rows accept "." only as the whole path, accept a name that starts with
  // a dot, and refuse empty, "." and ".." elements as well as a byte that cannot occur in UTF-8.
  for (const Case& c :
       {Case{".", true}, Case{"a", true}, Case{"a/b.md", true},
        Case{"a/.b", true}, Case{"", false}, Case{"/a", false},
        Case{"a/", false}, Case{"a//b", false}, Case{"./a", false},
        Case{"a/./b", false}, Case{"a/../b", false}, Case{"..", false},
        Case{"a\xff", false}}) {
    EXPECT_EQ(ValidPath(c.path), c.valid) << c.path;
  }
}

}  // namespace
}  // namespace brm::embed
