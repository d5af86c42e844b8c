// The fixture folder testdata/ goes through the real build step; these tests
// check the built-in bytes against the files on disk and the skip rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "embedded/embed_testdata.h"

namespace brm::embed {
namespace {

using ::testing::ElementsAre;

TEST(EmbeddedTree, HoldsExactlyTheKeptFiles) {
  // The list is compared in order as well as content: files come in byte order of the whole path.
  // That is why "sort/a-b/c.txt" precedes "sort/a.txt" and "sort/a/b.txt" comes last, as '-' is
  // 0x2D, '.' is 0x2E and '/' is 0x2F.
  std::vector<std::string> paths;
  for (const File& f : testdata::Files().Files()) paths.emplace_back(f.path);
  EXPECT_THAT(paths,
              ElementsAre("bin/zeros.bin", "empty.txt", "guides/01-first.md",
                          "guides/02-second.md", "guides/img/photo.jpg",
                          "guides/notes.txt", "hello.txt", "odd name [1].txt",
                          "sort/a-b/c.txt", "sort/a.txt", "sort/a/b.txt"));
}

TEST(EmbeddedTree, BytesEqualTheFilesOnDisk) {
  for (const File& f : testdata::Files().Files()) {
    SCOPED_TRACE(f.path);
    // The path is relative, so the test must run in the directory that holds testdata/.
    auto disk = brm::ReadFile("testdata/" + std::string(f.path));
    ASSERT_TRUE(disk.ok()) << disk.error().text();
    EXPECT_EQ(f.data.size(), disk->size());
    EXPECT_TRUE(f.data == *disk);
    // Each file is followed by one NUL in the image.
    EXPECT_EQ(f.data.data()[f.data.size()], '\0');
  }
}

TEST(EmbeddedTree, BinaryAndEmptyFiles) {
  const Tree& tree = testdata::Files();
  auto bin = tree.ReadFile("bin/zeros.bin");
  ASSERT_TRUE(bin.ok());
  // That makes 1031 bytes. The first is NUL, so a length taken by C string rules would be 0.
  EXPECT_EQ(bin->size(), 6u + 256u * 4u + 1u);
  EXPECT_EQ((*bin)[0], '\0');
  // Plain char may be signed, and then 0xFF would read as -1 and differ from the int 255 without
  // the cast.
  EXPECT_EQ(static_cast<unsigned char>((*bin)[4]), 0xFF);
  EXPECT_EQ((*bin)[bin->size() - 1], '\0');
  auto empty = tree.ReadFile("empty.txt");
  ASSERT_TRUE(empty.ok());
  // An empty file is a successful read of no bytes, unlike a missing one.
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(tree.ReadFile("hello.txt").value(), "hello, world\n");
}

TEST(EmbeddedTree, SkippedFilesAreMissing) {
  const Tree& tree = testdata::Files();
  for (const char* path : {".hidden", "guides/.draft.md", ".cache/x.txt",
                           "excluded/skip.txt", "scratch.tmp"}) {
    SCOPED_TRACE(path);
    auto r = tree.ReadFile(path);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Is(ErrNotExist));
  }
  // Leaving out the files must leave no directory behind either.
  EXPECT_FALSE(tree.IsDir("excluded"));
  EXPECT_FALSE(tree.IsDir(".cache"));
}

TEST(EmbeddedTree, GlobOverTheBuiltInTree) {
  const Tree& tree = testdata::Files();
  EXPECT_THAT(tree.Glob("guides/*.md").value(),
              ElementsAre("guides/01-first.md", "guides/02-second.md"));
  EXPECT_THAT(tree.Glob("guides/img/*.jpg").value(),
              ElementsAre("guides/img/photo.jpg"));
  // The brackets are escaped because "[1]" is a class that matches the single character '1';
  // unescaped, the pattern would ask for "odd name 1.txt".
  EXPECT_THAT(tree.Glob("odd name \\[1\\].txt").value(),
              ElementsAre("odd name [1].txt"));
}

}  // namespace
}  // namespace brm::embed
