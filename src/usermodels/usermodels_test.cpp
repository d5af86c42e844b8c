/*
 * Tests the record list against real files in a temporary folder: the exact text written, what
 * reading keeps, drops or refuses, and what Update does when a read or write fails or threads
 * compete. The fixture's Put and Stored handle raw text and bypass Load and Update, so a mistake
 * shared by reading and writing still shows. Sample supplies a valid record with its optional
 * members empty. The last test covers the functions that need no file.
 */
#include "usermodels/usermodels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/files.h"
#include "base/testing/temp_dir.h"

namespace brm::usermodels {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::Not;

// GoogleTest builds a new fixture object for each test, so each has a dir_ of its own and starts
// without a list file.
class ListTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.File(kFileName); }
  // A failed ASSERT leaves only this helper, not the test that called it; it also requires the
  // void return type.
  void Put(const std::string& text) {
    ASSERT_TRUE(WriteFileAtomic(Path(), text).ok());
  }
  // A read error comes back as text in angle brackets, so a comparison fails with the reason in
  // its message.
  std::string Stored() const {
    auto text = ReadFile(Path());
    return text.ok() ? *text : "<" + text.error().text() + ">";
  }
  testutil::TempDir dir_;
};

Record Sample() {
  Record r;
  r.id = ID("owner/name", "model-Q4_K_M.gguf");
  r.repo = "owner/name";
  r.maker = "owner";
  r.name = "name Q4_K_M";
  r.quant = "Q4_K_M";
  r.file = FileName("owner/name", "model-Q4_K_M.gguf");
  r.url = "https://hub.example/owner/name/resolve/main/model-Q4_K_M.gguf";
  // Larger than 4294967295, so a size cut to 32 bits anywhere on the way would show.
  r.size = 4368439584;
  r.sha256 = std::string(64, 'a');
  r.licence = "Apache-2.0";
  r.added = Time::FromUnix(1793102400);
  return r;
}

TEST_F(ListTest, MissingFileIsAnEmptyListAndAnEmptyEditWritesBrackets) {
  auto list = Load(dir_.path());
  ASSERT_TRUE(list.ok()) << list.error().text();
  EXPECT_TRUE(list->empty());
  // The edit runs even though there is no file, and returning the list unchanged still writes one.
  ASSERT_TRUE(Update(dir_.path(), [](std::vector<Record> l) {
                EXPECT_TRUE(l.empty());
                return l;
              }).ok());
  EXPECT_EQ(Stored(), "[]");
}

TEST_F(ListTest, OneRecordIsWrittenIndentedWithEmptyOptionalsLeftOut) {
  ASSERT_TRUE(Update(dir_.path(), [](std::vector<Record> l) {
                l.push_back(Sample());
                return l;
              }).ok());
  // Comparing the whole text also catches members in another order, a final line feed, or an
  // optional member written as an empty string.
  EXPECT_EQ(
      Stored(),
      "[\n"
      "  {\n"
      "    \"id\": \"hf/owner/name/model-Q4_K_M.gguf\",\n"
      "    \"repo\": \"owner/name\",\n"
      "    \"maker\": \"owner\",\n"
      "    \"name\": \"name Q4_K_M\",\n"
      "    \"quant\": \"Q4_K_M\",\n"
      "    \"file\": \"owner--name--model-Q4_K_M.gguf\",\n"
      "    \"url\": "
      "\"https://hub.example/owner/name/resolve/main/model-Q4_K_M.gguf\",\n"
      "    \"size\": 4368439584,\n"
      "    \"sha256\": \"" +
          std::string(64, 'a') +
          "\",\n"
          "    \"licence\": \"Apache-2.0\",\n"
          "    \"added\": \"2026-10-27T12:00:00Z\"\n"
          "  }\n"
          "]");
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ListTest, EveryFieldSurvivesARoundTrip) {
  Record full = Sample();
  full.licence_name = "Custom";
  full.licence_link = "https://hub.example/owner/name/blob/main/LICENSE";
  full.ollama = "brm-hf-owner-name:q4_k_m";
  full.ollama_digest = std::string(64, 'b');
  // Nine digits of fraction, so a time rounded to microseconds or milliseconds in the file would
  // not compare equal.
  full.added = Time::FromUnixNanos(1793102400123456789);
  ASSERT_TRUE(Update(dir_.path(), [&](std::vector<Record>) {
                return std::vector<Record>{full};
              }).ok());
  auto list = Load(dir_.path());
  ASSERT_TRUE(list.ok()) << list.error().text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0], full);
}

TEST_F(ListTest, ForeignIdsAndUnsafeFileNamesAreDroppedOnRead) {
  Put(R"([
    {"id": "hf/a/b/one.gguf", "file": "a--b--one.gguf"},
    {"id": "pack/x", "file": "x.gguf"},
    {"ID": "hf/a/b/two.gguf", "File": "a--b--two.gguf", "SIZE": 7},
    {"id": "hf/a/b/e.gguf", "file": ""},
    {"id": "hf/a/b/d.gguf", "file": "."},
    {"id": "hf/a/b/dd.gguf", "file": ".."},
    {"id": "hf/a/b/s.gguf", "file": "../../evil.gguf"},
    {"id": "hf/a/b/n.gguf", "file": "a\u0000b.gguf"},
    {"id": "hf/a/b/three.gguf", "file": "three.gguf", "extra": [1, 2]},
    null
  ])");
  auto list = Load(dir_.path());
  ASSERT_TRUE(list.ok()) << list.error().text();
  EXPECT_THAT(*list, ElementsAre(Field(&Record::file, "a--b--one.gguf"),
                                 Field(&Record::file, "a--b--two.gguf"),
                                 Field(&Record::file, "three.gguf")));
  EXPECT_EQ((*list)[1].size, 7);
  // The next write leaves the dropped records out.
  ASSERT_TRUE(
      Update(dir_.path(), [](std::vector<Record> l) { return l; }).ok());
  EXPECT_THAT(Stored(), Not(HasSubstr("pack/x")));
  EXPECT_THAT(Stored(), Not(HasSubstr("evil")));
}

// The cases fail at different stages: the cut text in the parser, the bare object at the array
// test, the rest in Decode. Load and Update must both refuse each one.
TEST_F(ListTest, AFileThatDoesNotDecodeStopsUpdateBeforeTheEdit) {
  const std::string broken[] = {
      "[{\"id\": \"hf/a/b/c.gguf\"",                     // cut short
      "{\"id\": \"hf/a/b/c.gguf\"}",                     // no list
      "[{\"id\": \"hf/a/b/c.gguf\", \"size\": \"7\"}]",  // size as text
      "[{\"id\": \"hf/a/b/c.gguf\", \"size\": 1.5}]",
      "[{\"id\": 7}]",
      "[{\"id\": \"hf/a/b/c.gguf\", \"added\": \"yesterday\"}]",
      "[\"hf/a/b/c.gguf\"]",
  };
  for (const std::string& text : broken) {
    Put(text);
    EXPECT_FALSE(Load(dir_.path()).ok()) << text;
    bool called = false;
    auto r = Update(dir_.path(), [&](std::vector<Record> l) {
      called = true;
      return l;
    });
    EXPECT_FALSE(r.ok()) << text;
    EXPECT_FALSE(called) << text;
    // The refused file must still hold the same bytes, which shows that Update wrote nothing.
    EXPECT_EQ(Stored(), text);
  }
  Put("null");  // a null list is an empty one
  auto list = Load(dir_.path());
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->empty());
}

TEST_F(ListTest, AFailedWriteIsReportedAndKeepsTheOldList) {
  // A folder in the temporary file's place makes the write fail.
  Put("[]");
  // The name has to match the temporary file of WriteFileAtomic; otherwise the write would succeed
  // and the test would fail.
  ASSERT_TRUE(MakeDirs(Path() + ".tmp", 0700).ok());
  auto r = Update(dir_.path(), [](std::vector<Record> l) {
    l.push_back(Sample());
    return l;
  });
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(Stored(), "[]");
}

TEST_F(ListTest, AMissingDataFolderIsMadeOnWrite) {
  // Neither "new" nor "new/data" exists, so the write has to make the parent folder as well.
  std::string data = dir_.File("new/data");
  ASSERT_TRUE(Update(data, [](std::vector<Record> l) {
                l.push_back(Sample());
                return l;
              }).ok());
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto list = Load(data);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->size(), 1u);
}

// Eight threads add ten records each, so 80 must remain. If reading and writing were not one
// locked step, two threads could extend the same list and the later write would drop the other's
// record.
TEST_F(ListTest, ConcurrentEditsAreNeverLost) {
  constexpr int kThreads = 8, kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        Record r = Sample();
        r.id = ID("o/r", std::to_string(t) + "-" + std::to_string(i));
        auto ok = Update(dir_.path(), [&](std::vector<Record> l) {
          l.push_back(r);
          return l;
        });
        EXPECT_TRUE(ok.ok());
        // Reads between the other threads' writes, where a half-written file would fail to parse.
        EXPECT_TRUE(Load(dir_.path()).ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  auto list = Load(dir_.path());
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->size(), static_cast<size_t>(kThreads * kEach));
}

TEST(NamesTest, IdsFileNamesAndPacks) {
  EXPECT_EQ(ID("owner/name", "model-Q4_K_M.gguf"),
            "hf/owner/name/model-Q4_K_M.gguf");
  EXPECT_EQ(FileName("owner/name", "model-Q4_K_M.gguf"),
            "owner--name--model-Q4_K_M.gguf");
  EXPECT_TRUE(Is("hf/owner/name/x.gguf"));
  EXPECT_FALSE(Is("wikipedia-en-medicine"));
  // The prefix is case-sensitive, unlike the member names in the file.
  EXPECT_FALSE(Is("HF/owner/name/x.gguf"));
  EXPECT_EQ(Dir("/data"), "/data/models/hf");

  Record a = Sample(), b = Sample();
  b.id = "hf/other/x/y.gguf";
  b.name = "second";
  std::vector<Record> list{a, b, b};
  ASSERT_TRUE(Find(list, "hf/other/x/y.gguf"));
  // The name tells b from a, which stands first in the list.
  EXPECT_EQ(Find(list, "hf/other/x/y.gguf")->name, "second");
  // A leading part of an id is no match; the whole id is compared.
  EXPECT_FALSE(Find(list, "hf/other/x"));

  catalog::Pack p = Sample().Pack();
  EXPECT_EQ(p.id, "hf/owner/name/model-Q4_K_M.gguf");
  EXPECT_EQ(p.name, "name Q4_K_M");
  EXPECT_EQ(p.file, "owner--name--model-Q4_K_M.gguf");
  EXPECT_EQ(p.url, Sample().url);
  EXPECT_EQ(p.size, 4368439584);
  EXPECT_EQ(p.sha256, std::string(64, 'a'));
  EXPECT_EQ(p.licence, "Apache-2.0");
  EXPECT_EQ(p.topic, "");
  EXPECT_EQ(p.date, "");
  EXPECT_EQ(p.shelf, "");
}

}  // namespace
}  // namespace brm::usermodels
