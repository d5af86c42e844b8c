// The models command: the list, pin and pull through the real program
// against the fake model server and a fake ollama tool on PATH, and the
// digest rules over a catalogue of pinned models.
#include "cmd/brindlemarsh/models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>

#include "base/files.h"
#include "base/format.h"
#include "base/testing/temp_dir.h"
#include "cmd/brindlemarsh/testing/run.h"
#include "cmd/brindlemarsh/testing/terminal.h"
#include "ollama/testing/fake_cli.h"
#include "ollama/testing/fake_ollama.h"

namespace brm::cli {
namespace {

using ollama::testing::FakeOllama;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testutil::TempDir;

// The bare digest form. Some tests give the fake server this text with a "sha256:" prefix and some
// without it, and the output expected from the command is the bare form in both cases, so the
// prefix must be dropped before a digest is printed or compared.
constexpr char kDigest[] =
    "4f1c9a7d2e8b0c3d5f6a7b8c9d0e1f2a3b4c5d6e7f8091a2b3c4d5e6f708192a";

// Builds one row of the list as the command should print it. Tests compare whole outputs with it,
// so widths and spacing must match the command's own format exactly. The widths are minimums: a
// longer id pushes the later columns to the right and is not cut.
std::string Line(const catalog::Model& m, const std::string& state) {
  return Sprintf("%-24s %-24s %-6s %-11s %s\n", m.id, m.ollama, m.role,
                 m.licence, state);
}

bool Alive(pid_t pid) {
  // Signal 0 delivers nothing; the call only reports whether the process can be signalled.
  if (::kill(pid, 0) != 0) return false;
  // A helper that lost its parent may linger unreaped as a zombie.
  auto stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the command name in brackets, so a zombie's line looks like "1234
  // (sh) Z 1 ..." and contains ") Z ". If the process vanishes after the kill check, the read
  // fails and it counts as gone.
  return stat.ok() && stat->find(") Z ") == std::string::npos;
}

// A data folder whose settings point at the fake model server, and a
// folder holding the fake ollama tool, first on the program's PATH.
class ModelsCommandTest : public ::testing::Test {
 protected:
  // The built-in catalogue is loaded here as well, so the expected rows follow its contents and
  // need no edit when a model is added.
  void SetUp() override {
    auto cat = catalog::Load();
    ASSERT_TRUE(cat.ok()) << cat.error().text();
    cat_ = *cat;
    ASSERT_TRUE(MakeDirs(tool_dir(), 0755).ok());
    ASSERT_TRUE(ollama::testing::WriteFakeOllamaCLI(tool_dir()).ok());
    PointAt(fake_.URL());
  }
  // Replaces the settings file. Go starts a new process for each call, so a test can switch
  // servers between two runs.
  void PointAt(const std::string& url) {
    ASSERT_TRUE(WriteFileAtomic(tmp_.File("config.json"),
                                "{\"ollama\": \"" + url + "\"}\n")
                    .ok());
  }
  std::string tool_dir() const { return tmp_.File("bin"); }
  std::map<std::string, std::string> Env() const {
    // The fake tool's folder comes first so that it hides an installed ollama, while the rest of
    // the inherited PATH keeps other commands available.
    return {{"PATH", tool_dir() + ":" + std::getenv("PATH")},
            {"HOME", tmp_.path()}};
  }
  testing::RunResult Go(std::vector<std::string> args) {
    // The data flag has to stand before the command word: {"pull", "x"} becomes --data DIR models
    // pull x.
    args.insert(args.begin(), {"--data", tmp_.path(), "models"});
    return testing::Run(BRINDLEMARSH_BIN, args, Env());
  }
  std::vector<std::string> ToolArgs() const {
    auto text = ReadFile(tool_dir() + "/ollama.args");
    // A missing record gives an empty list, which is how a test sees that the tool was not
    // started.
    if (!text.ok()) return {};
    std::vector<std::string> lines = Split(*text, "\n");
    // The record ends in a newline, so "pull\nx\n" splits into "pull", "x" and an empty piece,
    // which is dropped.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

  TempDir tmp_;
  FakeOllama fake_;
  catalog::Catalog cat_;
};

TEST_F(ModelsCommandTest, ListsEveryCatalogueModelWithTheServerDown) {
  int closed_port = 0;
  {
    // The server lives only to the end of this block, which leaves a port number on which it has
    // stopped listening.
    FakeOllama gone;
    closed_port = gone.port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(closed_port);
  PointAt(url);
  auto r = Go({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string want;
  for (const auto& m : cat_.models) want += Line(m, "not installed");
  EXPECT_THAT(r.out, StartsWith("Ollama is not reachable on " + url + ": "));
  EXPECT_THAT(r.out, EndsWith("\n\n" + want));
  // The extra three pieces are the note, the blank line and the empty piece after the last
  // newline. With two models, "note\n\na\nb\n" splits into five. This also holds the note to a
  // single line.
  EXPECT_EQ(Split(r.out, "\n").size(), cat_.models.size() + 3);
}

TEST_F(ModelsCommandTest, ListsTheInstalledState) {
  ASSERT_GE(cat_.models.size(), 2u);
  fake_.AddModel(cat_.models[1].ollama, std::string("sha256:") + kDigest);
  // The server has this model but the catalogue does not. The exact comparison below shows that it
  // gets no row.
  fake_.AddModel("someone-elses:latest");
  auto r = Go({});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string want;
  for (size_t i = 0; i < cat_.models.size(); ++i) {
    // No model of the built-in catalogue is pinned yet.
    ASSERT_TRUE(cat_.models[i].digest.empty());
    want += Line(cat_.models[i],
                 i == 1 ? "installed (digest not pinned)" : "not installed");
  }
  EXPECT_EQ(r.out, want);
}

TEST_F(ModelsCommandTest, PinPrintsInstalledDigestsAsJSON) {
  ASSERT_GE(cat_.models.size(), 3u);
  fake_.AddModel(cat_.models[2].ollama, std::string("sha256:") + kDigest);
  // Added after the third model although it comes first in the catalogue, and without a prefix, so
  // the test covers both digest forms.
  fake_.AddModel(cat_.models[0].ollama, "00ff");
  auto r = Go({"pin", "ignored"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The map sorts by id, so the JSON is expected in key order, whatever order the server or the
  // catalogue uses.
  std::map<std::string, std::string> want{{cat_.models[0].id, "00ff"},
                                          {cat_.models[2].id, kDigest}};
  std::string json = "{\n";
  for (auto it = want.begin(); it != want.end(); ++it) {
    json += "  \"" + it->first + "\": \"" + it->second + "\"";
    json += std::next(it) == want.end() ? "\n" : ",\n";
  }
  EXPECT_EQ(r.out, json + "}\n");

  // Without a server the plain list still succeeds, but pin must fail. Its standard output stays
  // empty, so a redirected file gets no partial JSON.
  PointAt("http://127.0.0.1:1");
  r = Go({"pin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("brindlemarsh: ollama: "));
  EXPECT_EQ(r.out, "");
}

TEST_F(ModelsCommandTest, PullRunsTheToolThenChecksTheServer) {
  const catalog::Model& m = cat_.models[0];
  fake_.AddModel(m.ollama, kDigest);
  // A model may be named by its id or by its tag. In both cases the tool is given the tag, which
  // is the name the model server knows.
  for (const std::string& want : {m.id, m.ollama}) {
    auto r = Go({"pull", want});
    EXPECT_EQ(r.status, 0) << r.err;
    // The tool's own standard output passes through ahead of the command's closing line, and its
    // standard error passes through separately.
    EXPECT_EQ(r.out, "pulling manifest\nPulled " + m.ollama + ", digest " +
                         kDigest + " (not pinned in the catalogue).\n");
    EXPECT_EQ(r.err, "success\n");
    EXPECT_THAT(ToolArgs(), ElementsAre("pull", m.ollama));
  }
}

TEST_F(ModelsCommandTest, PullFailures) {
  const catalog::Model& m = cat_.models[0];
  auto r = Go({"pull", "no-such-model"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "brindlemarsh: no model \"no-such-model\" in the catalogue\n");
  // An unknown name is refused before the tool is started.
  EXPECT_TRUE(ToolArgs().empty());

  // The tool ran, but the server does not list the model.
  r = Go({"pull", m.id});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, EndsWith("brindlemarsh: " + m.ollama +
                              " is not listed by Ollama after the pull\n"));

  // Makes the fake tool exit with 3. The server still does not list the model, so getting this
  // error and not the one above shows that the exit status is checked first. The program's own
  // status is 1, not the tool's.
  ASSERT_TRUE(WriteFileAtomic(tool_dir() + "/ollama.status", "3\n").ok());
  r = Go({"pull", m.id});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "success\nbrindlemarsh: exit status 3\n");

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"pull"}, {"pull", "a", "b"}, {"list"}}) {
    r = Go(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "brindlemarsh: usage: brindlemarsh models [pull <id> | pin]\n");
  }
}

TEST_F(ModelsCommandTest, PullWithoutTheToolSaysSo) {
  // PATH holds nothing but this empty folder, so an ollama installed on the test machine cannot be
  // found either.
  TempDir empty;
  auto r =
      testing::Run(BRINDLEMARSH_BIN,
                   {"--data", tmp_.path(), "models", "pull", cat_.models[0].id},
                   {{"PATH", empty.path()}, {"HOME", tmp_.path()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "brindlemarsh: ollama is not installed: there is no ollama "
            "command on PATH; install Ollama, then run this again\n");
}

// Ctrl-C on the terminal ends the program's context, which kills the tool's
// whole process group, the helper it started included.
TEST_F(ModelsCommandTest, InterruptKillsTheToolAndItsHelpers) {
  ASSERT_TRUE(WriteFileAtomic(tool_dir() + "/ollama.hang", "").ok());
  testing::Terminal t(
      BRINDLEMARSH_BIN,
      {"--data", tmp_.path(), "models", "pull", cat_.models[0].id}, Env());
  ASSERT_TRUE(t.WaitFor("pulling manifest"));
  std::vector<pid_t> pids;
  // Waits up to 5 seconds (500 times 10 ms) for two process ids, the tool's and its helper's. The
  // list is cleared on each turn because the whole file is read again.
  for (int i = 0; i < 500 && pids.size() < 2; ++i) {
    auto text = ReadFile(tool_dir() + "/ollama.pids");
    pids.clear();
    if (text.ok()) {
      for (const std::string& p : Split(*text, "\n"))
        if (!p.empty()) pids.push_back(std::stoi(p));
    }
    if (pids.size() < 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(pids.size(), 2u);
  // Byte 3 is what Ctrl-C sends; the terminal turns it into an interrupt signal.
  t.Send("\x03");
  auto r = t.Finish();
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("brindlemarsh: interrupt\n"));
  for (pid_t pid : pids) {
    // Killed processes do not vanish at once, so each gets up to 2 seconds (200 times 10 ms) to
    // go.
    for (int i = 0; i < 200 && Alive(pid); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Alive(pid)) << pid;
  }
}

// The digest rules, over a catalogue with pinned models.
class PinnedModelsTest : public ::testing::Test {
 protected:
  // These tests call RunModels inside the test process, because the real program would use its
  // built-in catalogue. The tool is therefore found through this process's own PATH, which has to
  // be changed here and put back in TearDown.
  void SetUp() override {
    auto client = ollama::New(fake_.URL());
    ASSERT_TRUE(client.ok());
    client_.emplace(*client);
    auto model = [](std::string id, std::string tag, std::string digest) {
      catalog::Model m;
      m.id = std::move(id);
      m.ollama = std::move(tag);
      m.role = "chat";
      m.licence = "MIT";
      m.digest = std::move(digest);
      return m;
    };
    cat_.models = {
        model("good", "good:1b", kDigest), model("bad", "bad:1b", kDigest),
        model("loose", "loose:1b", ""), model("absent", "absent:1b", kDigest),
        // "dup" is the first model's id and the last one's tag.
        model("dup", "first:1b", kDigest), model("second", "dup", "")};
    fake_.AddModel("good:1b", std::string("sha256:") + kDigest);
    fake_.AddModel("bad:1b", "00ff");
    fake_.AddModel("loose:1b", "abcd");
    // Only the tag "dup" is installed. The model whose id is "dup" has the tag first:1b, so it
    // must still be listed as not installed: the state goes by tag, not by id.
    fake_.AddModel("dup", "abcd");
    ASSERT_TRUE(ollama::testing::WriteFakeOllamaCLI(tools_.path()).ok());
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (tools_.path() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // The command's result and what it printed.
  std::pair<Result<void>, std::string> Run(std::vector<std::string> args) {
    ::testing::internal::CaptureStdout();
    auto r =
        RunModels(Context::Background(), cat_, *client_, fake_.URL(), args);
    // Printed text may still sit in the stdio buffer; it has to be flushed before the capture is
    // read.
    std::fflush(stdout);
    return {r, ::testing::internal::GetCapturedStdout()};
  }

  FakeOllama fake_;
  // Filled in SetUp, since making a client can fail.
  std::optional<ollama::Client> client_;
  catalog::Catalog cat_;
  TempDir tools_;
  std::string old_path_;
};

TEST_F(PinnedModelsTest, ListStates) {
  auto [r, out] = Run({});
  ASSERT_TRUE(r.ok()) << r.error().text();
  // A mismatch is only reported in its row: the list as a whole still succeeds, whereas pull turns
  // the same mismatch into an error.
  EXPECT_EQ(out, Line(cat_.models[0], "installed, digest ok") +
                     Line(cat_.models[1],
                          "INSTALLED DIGEST DOES NOT MATCH THE CATALOGUE") +
                     Line(cat_.models[2], "installed (digest not pinned)") +
                     Line(cat_.models[3], "not installed") +
                     Line(cat_.models[4], "not installed") +
                     Line(cat_.models[5], "installed (digest not pinned)"));
}

TEST_F(PinnedModelsTest, PullComparesTheDigests) {
  auto [ok, out] = Run({"pull", "good"});
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(out,
            "pulling manifest\nPulled good:1b, digest matches the "
            "catalogue.\n");

  auto [bad, bad_out] = Run({"pull", "bad:1b"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(),
            std::string("bad:1b: digest 00ff does not match the catalogue's ") +
                kDigest + "; Brindlemarsh will not use it");

  // The last catalogue model whose id or tag matches is pulled.
  auto [dup, dup_out] = Run({"pull", "dup"});
  ASSERT_TRUE(dup.ok()) << dup.error().text();
  EXPECT_EQ(dup_out,
            "pulling manifest\nPulled dup, digest abcd (not pinned in the "
            "catalogue).\n");
  auto args = ReadFile(tools_.path() + "/ollama.args");
  // Three pulls ran in this test, yet the file holds one set of arguments, so the fake tool's
  // record covers its latest run only.
  EXPECT_EQ(args.value_or(""), "pull\ndup\n");
}

}  // namespace
}  // namespace brm::cli
