/*
 * Exercises the tree through small in-memory fixtures: exact lookup, folder detection, listing,
 * globbing and the lifetime of the bytes. Most tests share one sample whose names are chosen so
 * that sorting by full path and sorting by name disagree. Error texts are compared in full, and
 * the kind of error is checked separately where callers may want to tell a missing file from other
 * failures.
 */
#include "embed/embed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace brm::embed {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds a fresh tree on each call. The jpg entry passes an explicit length because its bytes
// include NULs, at which a plain literal would be cut off. The three names under "sort" differ in
// the character after "a", where '-', '.' and '/' sort in that order.
Tree Sample() {
  return Tree::FromFiles({
      {"README.md", "top"},
      {"guides/01-water.md", "# Water"},
      {"guides/02-fire.md", "# Fire"},
      {"guides/notes.txt", "notes"},
      {"guides/img/a.jpg", std::string("\xff\xd8\0\0", 4)},
      {"guides/img/b.png", ""},
      {"sort/a.txt", "1"},
      {"sort/a/x.txt", "2"},
      {"sort/a-b/y.txt", "3"},
  });
}

TEST(Tree, FindAndReadFile) {
  Tree tree = Sample();
  EXPECT_EQ(tree.size(), 9u);
  EXPECT_EQ(tree.Find("guides/02-fire.md"), "# Fire");
  // Four bytes means that the NULs inside the data were kept.
  EXPECT_EQ(tree.Find("guides/img/a.jpg")->size(), 4u);
  // An empty file is present with empty data, unlike the nullopt of a missing one.
  EXPECT_EQ(tree.Find("guides/img/b.png"), "");
  EXPECT_EQ(tree.Find("guides"), std::nullopt);
  EXPECT_EQ(tree.Find("guides/02-fire"), std::nullopt);

  auto dir = tree.ReadFile("guides");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().text(), "read guides: is a directory");
  // A folder does exist, so its error must not be taken for a missing file.
  EXPECT_FALSE(dir.error().Is(ErrNotExist));
}

TEST(Tree, MissingAndInvalidPathsDoNotExist) {
  Tree tree = Sample();
  // Apart from the first, these are other spellings of paths. Paths are compared as they stand and
  // not cleaned, so even "./README.md" is reported as missing, with the text quoted back
  // unchanged.
  for (const char* path :
       {"guides/x.md", "", "/README.md", "./README.md", "guides//notes.txt",
        "guides/../README.md", "README.md/"}) {
    SCOPED_TRACE(path);
    auto r = tree.ReadFile(path);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Is(ErrNotExist));
    EXPECT_EQ(r.error().text(),
              std::string("open ") + path + ": file does not exist");
  }
  EXPECT_EQ(tree.ReadFile(".").error().text(), "read .: is a directory");
}

TEST(Tree, Folders) {
  Tree tree = Sample();
  EXPECT_TRUE(tree.IsDir("."));
  EXPECT_TRUE(tree.IsDir("guides"));
  EXPECT_TRUE(tree.IsDir("guides/img"));
  EXPECT_FALSE(tree.IsDir("guides/im"));  // a prefix of a folder's name
  EXPECT_FALSE(tree.IsDir("README.md"));
  // A trailing slash makes the path invalid, though the folder exists.
  EXPECT_FALSE(tree.IsDir("guides/"));
  EXPECT_TRUE(tree.Exists("README.md"));
  EXPECT_TRUE(tree.Exists("guides/img"));
  EXPECT_FALSE(tree.Exists("nothing"));
  // The root is a folder even in a tree without files.
  EXPECT_TRUE(Tree().IsDir("."));
}

TEST(Tree, List) {
  Tree tree = Sample();
  EXPECT_THAT(tree.List(".").value(),
              ElementsAre(DirEntry{"README.md", false},
                          DirEntry{"guides", true}, DirEntry{"sort", true}));
  EXPECT_EQ(tree.List("").value(), tree.List(".").value());
  EXPECT_THAT(
      tree.List("guides").value(),
      ElementsAre(DirEntry{"01-water.md", false}, DirEntry{"02-fire.md", false},
                  DirEntry{"img", true}, DirEntry{"notes.txt", false}));
  // "a" sorts before "a-b" and "a.txt" in a listing, though "a/x.txt" sorts
  // after both among the paths.
  EXPECT_THAT(tree.List("sort").value(),
              ElementsAre(DirEntry{"a", true}, DirEntry{"a-b", true},
                          DirEntry{"a.txt", false}));
  EXPECT_THAT(Tree().List(".").value(), IsEmpty());

  // A partial folder name is missing, whereas a file given as a folder gets an error of its own.
  auto missing = tree.List("guides/im");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrNotExist));
  EXPECT_EQ(missing.error().text(), "open guides/im: file does not exist");
  auto file = tree.List("README.md");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().text(), "read README.md: not a directory");
}

// A pattern that finds nothing is a success with an empty list, whether the folder is missing, is
// really a file or is spelled with an extra slash. Expected paths are compared in order, so the
// cases fix the sorting too.
TEST(Tree, Glob) {
  Tree tree = Sample();
  struct Case {
    const char* pattern;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"guides/*.md", {"guides/01-water.md", "guides/02-fire.md"}},
      {"guides/img/*.jpg", {"guides/img/a.jpg"}},
      {"guides/*",
       {"guides/01-water.md", "guides/02-fire.md", "guides/img",
        "guides/notes.txt"}},
      {"*", {"README.md", "guides", "sort"}},
      {"*.md", {"README.md"}},
      {"*/*.md", {"guides/01-water.md", "guides/02-fire.md"}},
      {"*/img/?.*", {"guides/img/a.jpg", "guides/img/b.png"}},
      {"guides/0[2-9]-*", {"guides/02-fire.md"}},
      // Folder-walk order: sort/a before sort/a-b.
      {"sort/*/*", {"sort/a/x.txt", "sort/a-b/y.txt"}},
      {"s*/a*", {"sort/a", "sort/a-b", "sort/a.txt"}},
      // Without wildcards a pattern names itself, file or folder.
      {"guides/notes.txt", {"guides/notes.txt"}},
      {"guides", {"guides"}},
      {".", {"."}},
      {"guides/missing.md", {}},
      {"*.jpg", {}},
      {"/guides/*", {}},
      {"guides//*", {}},
      {"README.md/*", {}},
      {"nowhere/*/*", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto got = tree.Glob(c.pattern);
    // Stops here on an error, since the next line dereferences the result.
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

// The faults include an unclosed class, an empty class, a range that starts with '-' and an escape
// with nothing after it; the doubled backslash in the source is a single one in the pattern.
TEST(Tree, GlobRejectsMalformedPatterns) {
  Tree tree = Sample();
  // Checked before any lookup, so a missing folder does not hide the fault.
  for (const char* pattern : {"[", "guides/[", "nowhere/[x", "guides/*\\",
                              "[]/*.md", "guides/[-a]"}) {
    SCOPED_TRACE(pattern);
    auto got = tree.Glob(pattern);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().Is(ErrBadPattern));
    EXPECT_EQ(got.error().text(), "syntax error in pattern");
  }
}

// The view and the copy are declared outside the inner block so that they outlive the tree they
// came from.
TEST(Tree, CopiesShareTheBytes) {
  std::string_view view;
  Tree copy;
  {
    Tree tree = Tree::FromFiles({{"a.txt", "alpha"}});
    view = *tree.Find("a.txt");
    // From here the copy shares ownership of the bytes, which keeps the view valid once the first
    // tree is gone.
    copy = tree;
  }
  EXPECT_EQ(view, "alpha");
  // Equal addresses, not just equal text, show that copying a tree does not duplicate the file
  // data.
  EXPECT_EQ(copy.Find("a.txt")->data(), view.data());
}

TEST(Tree, FromFilesRefusesBadFixtures) {
  // The first three paths are invalid as files: a leading slash, the root itself and a ".."
  // element.
  EXPECT_THROW(Tree::FromFiles({{"/a", "x"}}), std::invalid_argument);
  EXPECT_THROW(Tree::FromFiles({{".", "x"}}), std::invalid_argument);
  EXPECT_THROW(Tree::FromFiles({{"a/../b", "x"}}), std::invalid_argument);
  // Here each path is valid alone, but "a" would be both a file and the folder of "a/b".
  EXPECT_THROW(Tree::FromFiles({{"a", "x"}, {"a/b", "y"}}),
               std::invalid_argument);
  // The search for files below "a.b" lands on "a/b", which does not begin with "a.b/", so nearness
  // in sorted order alone is no clash.
  EXPECT_NO_THROW(Tree::FromFiles({{"a.b", "x"}, {"a/b", "y"}}));
}

}  // namespace
}  // namespace brm::embed
