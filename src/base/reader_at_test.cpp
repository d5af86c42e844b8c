/*
 * Runs the same positional reads against a string and a file with equal contents, so both
 * implementations must agree on where data ends. The parameter picks the reader in SetUp, and the
 * test bodies see only the ReaderAt interface. Errors that need a path are tested apart, on
 * FileReaderAt alone.
 */
#include "base/reader_at.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "base/testing/temp_dir.h"

namespace brm {
namespace {

// Sixteen bytes, so offset 16 is the end and each digit shows its own position.
const std::string kData = "0123456789abcdef";

// The same reads over both implementations.
class ReaderAtTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam()) {
      reader_ = std::make_unique<StringReaderAt>(kData);
      return;
    }
    path_ = dir_.File("data");
    // The unnamed stream closes at the end of this statement, so the bytes are in the file before
    // Open.
    std::ofstream(path_, std::ios::binary) << kData;
    auto f = FileReaderAt::Open(path_);
    ASSERT_TRUE(f.ok()) << f.error().text();
    reader_ = std::move(*f);
  }

  // Declared before reader_ and so destroyed after it: the file is closed before the folder object
  // goes.
  testutil::TempDir dir_;
  std::string path_;
  std::unique_ptr<ReaderAt> reader_;
};

TEST_P(ReaderAtTest, ReadsStopOnlyAtTheEnd) {
  // {12, 10} finds four bytes left. The offset ~0 does not fit pread's signed offset and must
  // still read as past the end.
  struct Case {
    uint64_t offset;
    size_t n;
    std::string want;
  } cases[] = {
      {0, 4, "0123"}, {10, 6, "abcdef"},     {12, 10, "cdef"}, {16, 1, ""},
      {99, 3, ""},    {~uint64_t{0}, 2, ""}, {3, 0, ""},
  };
  for (const Case& c : cases) {
    std::string buf(c.n, '\0');
    Result<size_t> got = reader_->ReadAt(c.offset, buf);
    ASSERT_TRUE(got.ok()) << c.offset << ": " << got.error().text();
    EXPECT_EQ(buf.substr(0, *got), c.want) << c.offset << "+" << c.n;
  }
}

TEST_P(ReaderAtTest, FullReadsAreAllOrNothing) {
  EXPECT_EQ(*ReadStringAt(*reader_, 4, 3), "456");
  // Nothing asked at the very end is a full read, not an early end.
  EXPECT_EQ(*ReadStringAt(*reader_, 16, 0), "");
  // 14 + 3 passes the end by one byte.
  for (auto [offset, n] : {std::pair<uint64_t, size_t>{14, 3}, {16, 1}}) {
    Result<std::string> r = ReadStringAt(*reader_, offset, n);
    ASSERT_FALSE(r.ok()) << offset;
    EXPECT_TRUE(Is(r.error(), ErrUnexpectedEOF)) << r.error().text();
  }
  // Little-endian numbers at a position.
  EXPECT_EQ(*ReadU32At(*reader_, 0), 0x33323130u);
  // The bytes at 8 are 38 39 61 to 66 in hex, lowest first. A read at 9 would need byte 16, one
  // past the last.
  EXPECT_EQ(*ReadU64At(*reader_, 8), 0x6665646362613938ULL);
  EXPECT_FALSE(ReadU64At(*reader_, 9).ok());

  // At most what is left before the size given.
  EXPECT_EQ(*ReadAtMost(*reader_, 16, 12, 100), "cdef");
  // The size given wins over the data: bytes follow position 10, but only 8 and 9 are returned.
  EXPECT_EQ(*ReadAtMost(*reader_, 10, 8, 100), "89");
  EXPECT_TRUE(Is(ReadAtMost(*reader_, 16, 16, 1).error(), ErrUnexpectedEOF));
}

INSTANTIATE_TEST_SUITE_P(FileAndMemory, ReaderAtTest, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "File" : "String";
                         });

TEST(FileReaderAtTest, ErrorsNameThePath) {
  testutil::TempDir dir;
  auto missing = FileReaderAt::Open(dir.File("none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));

  // A folder opens read-only, but cannot be read.
  auto folder = FileReaderAt::Open(dir.path());
  ASSERT_TRUE(folder.ok()) << folder.error().text();
  char b[1];
  Result<size_t> r = (*folder)->ReadAt(0, b);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "read " + dir.path() + ": is a directory");

  const std::string path = dir.File("f");
  std::ofstream(path) << "abc";
  auto f = FileReaderAt::Open(path);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(*(*f)->Size(), 3);
  EXPECT_EQ((*f)->path(), path);
  EXPECT_TRUE((*f)->Close().ok());
}

}  // namespace
}  // namespace brm
