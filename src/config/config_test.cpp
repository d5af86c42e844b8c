/*
 * Exercises Load(), Check() and Save() against real files, with one temporary folder per test.
 * Load tests put raw JSON in place with Write(), so they can hold text that Save() would not
 * produce; save tests go through Config::Save() and read the result back as text or through
 * Load(). Many error texts are compared literally, so rewording a message means changing the
 * expectation here too.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "base/testing/file_faults.h"
#include "config/password.h"

namespace brm::config {
namespace {

class ConfigTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X characters in place, so it needs a mutable buffer, and dir_ is set only
  // once the real name is known. A failed ASSERT here makes gtest skip the test body.
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "brm-config-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  // Removes recursively because tests leave more than config.json behind, for example a folder
  // named config.json.tmp.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the text is flushed before a
  // following Load() opens the file.
  void Write(const std::string& text) {
    std::ofstream(dir_ + "/config.json") << text;
  }
  std::string dir_;
};

TEST_F(ConfigTest, MissingFileGivesTheDefaults) {
  Result<Config> c = Load(dir_);
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(c->data, dir_);
  EXPECT_EQ(c->listen, "127.0.0.1:8740");
  EXPECT_EQ(c->ollama, "http://127.0.0.1:11434");
  EXPECT_FALSE(c->LANMode());
  EXPECT_EQ(c->lan.password_hash, "");
  EXPECT_EQ(c->online, Online{});
  EXPECT_EQ(c->ZimDir(), dir_ + "/zim");
  EXPECT_EQ(c->IndexDir(), dir_ + "/index");
  EXPECT_EQ(c->MapDir(), dir_ + "/maps");
  EXPECT_EQ(c->TLSDir(), dir_ + "/tls");
  EXPECT_EQ(c->KeyDir(), dir_ + "/keys");
  struct stat st {};
  EXPECT_NE(::stat((dir_ + "/config.json").c_str(), &st), 0);  // not written
}

TEST_F(ConfigTest, DataFolderMustBeAFolder) {
  std::string file = dir_ + "/plain";
  std::ofstream(file) << "x";
  Result<Config> c = Load(file);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text(),
            "data folder \"" + file +
                "\" is missing; create it or set --data / BRINDLEMARSH_DATA");
}

// LISTEN matches without regard to case, while Data is ignored because the folder comes only from
// the argument. The empty lan object and the null ollama leave the defaults alone. The provider
// stays empty after loading: Load() checks the settings but does not store the resolved defaults
// in them.
TEST_F(ConfigTest, FileOverridesOnlyWhatItHolds) {
  Write(R"({"LISTEN": "localhost:9000", "Data": "/elsewhere",
            "lan": {}, "online": {"Model": "claude-x", "extra": [1]},
            "unknown": {"a": 1}, "ollama": null})");
  Result<Config> c = Load(dir_);
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(c->data, dir_);
  EXPECT_EQ(c->listen, "localhost:9000");
  EXPECT_EQ(c->ollama, "http://127.0.0.1:11434");
  EXPECT_EQ(c->online.model, "claude-x");
  EXPECT_EQ(c->online.provider, "");
}

// Texts without %p come from the rules applied after decoding; those with it come from the
// decoding itself and name the file.
TEST_F(ConfigTest, LoadFailures) {
  struct Case {
    const char* json;
    std::string want;  // "%p" stands for the config.json path
  } cases[] = {
      {R"({"lan": {"enabled": true}})",
       "LAN mode needs a password: run `brindlemarsh set-password` first"},
      {R"({"listen": "0.0.0.0:8740"})",
       "listen \"0.0.0.0:8740\" is not loopback; set lan.enabled and a "
       "password to serve beyond this Mac"},
      {R"({"listen": "127.0.0.1"})",
       "listen \"127.0.0.1\": address 127.0.0.1: missing port in address"},
      {R"({"ollama": "https://127.0.0.1:11434"})",
       "ollama: \"https://127.0.0.1:11434\" is not an http address on "
       "loopback"},
      {R"({"online": {"model": "gemma3"}})",
       "online.model \"gemma3\": model family is not allowed"},
      {R"({"listen": 8740})",
       "%p: json: cannot unmarshal number into field listen of type string"},
      {R"({"lan": {"enabled": "yes"}})",
       "%p: json: cannot unmarshal string into field lan.enabled of type "
       "bool"},
      {R"([])",
       "%p: json: cannot unmarshal array into field config of type "
       "config.Config"},
  };
  for (const Case& c : cases) {
    Write(c.json);
    Result<Config> r = Load(dir_);
    ASSERT_FALSE(r.ok()) << c.json;
    std::string want = c.want;
    if (auto p = want.find("%p"); p != std::string::npos) {
      want.replace(p, 2, dir_ + "/config.json");
    }
    EXPECT_EQ(r.error().text(), want) << c.json;
  }
  // For JSON cut off in the middle only the start of the message is fixed; rfind with position 0
  // is a prefix test.
  Write("{\"listen\": ");
  Result<Config> r = Load(dir_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind(dir_ + "/config.json: json: ", 0), 0u)
      << r.error().text();
}

TEST_F(ConfigTest, ErrorsRepeatAtMost200BytesOfAValue) {
  // The expected excerpt is 200 bytes plus a three-byte UTF-8 ellipsis, 203 in all. The first
  // message holds the 5 MiB value twice, and both copies must be cut.
  const std::string cut = std::string(200, '9') + "\xE2\x80\xA6";
  Config cfg;
  cfg.listen = std::string(5 << 20, '9');
  Result<void> r = cfg.Check();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "listen \"" + cut + "\": address " + cut +
                                  ": missing port in address");
  // With a port the address splits, so another rule has to refuse it. The 400-byte limit has room
  // for one 203-byte excerpt and the wording, but not for two, which take 406.
  cfg.listen = std::string(5 << 20, '9') + ":1";
  r = cfg.Check();
  ASSERT_FALSE(r.ok());
  EXPECT_LT(r.error().text().size(), 400u);
}

// Without LAN mode the host must be loopback even when a hash is set; with it, a host beyond
// loopback passes as long as the hash is not empty.
TEST_F(ConfigTest, CheckRules) {
  struct Case {
    const char* listen;
    bool lan;
    const char* hash;
    bool ok;
  } cases[] = {
      {"localhost:8740", false, "", true},
      {"[::1]:8740", false, "", true},
      {"0.0.0.0:8740", true, "pbkdf2-sha256$x", true},  // form not examined
      {"192.168.1.5:8740", true, "", false},
      {"192.168.1.5:8740", false, "h", false},
      {":8740", false, "", false},  // the empty host is not loopback
      {":8740", true, "h", true},
  };
  for (const Case& c : cases) {
    Config cfg;
    cfg.listen = c.listen;
    cfg.lan.enabled = c.lan;
    cfg.lan.password_hash = c.hash;
    EXPECT_EQ(cfg.Check().ok(), c.ok) << c.listen << " lan=" << c.lan;
  }
}

TEST_F(ConfigTest, SaveThenLoadRoundTrips) {
  Config c;
  c.data = dir_;
  c.listen = "0.0.0.0:8740";
  c.ollama = "http://localhost:11434/";
  c.lan.enabled = true;
  Result<std::string> hash = HashPassword("pw");
  ASSERT_TRUE(hash.ok());
  c.lan.password_hash = *hash;
  c.online = {true, "protostar", "claude-x", "https://ai.example.com/v1/"};
  ASSERT_TRUE(c.Save().ok());

  Result<Config> back = Load(dir_);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back->listen, c.listen);
  EXPECT_EQ(back->ollama, c.ollama);
  EXPECT_EQ(back->lan, c.lan);
  EXPECT_EQ(back->online, c.online);
  EXPECT_TRUE(CheckPassword(back->lan.password_hash, "pw"));
}

// Empty online strings are left out of the file, whereas an empty password_hash is written; the
// data folder does not appear at all.
TEST_F(ConfigTest, SavedFileForm) {
  Config c;
  c.data = dir_;
  c.online.enabled = true;
  ASSERT_TRUE(c.Save().ok());
  Result<std::string> text = ReadFile(dir_ + "/config.json");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "{\n"
            "  \"listen\": \"127.0.0.1:8740\",\n"
            "  \"ollama\": \"http://127.0.0.1:11434\",\n"
            "  \"lan\": {\n"
            "    \"enabled\": false,\n"
            "    \"password_hash\": \"\"\n"
            "  },\n"
            "  \"online\": {\n"
            "    \"enabled\": true\n"
            "  }\n"
            "}\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing is left beside it.
  EXPECT_NE(::stat((dir_ + "/config.json.tmp").c_str(), &st), 0);

  // Save() does not run the rules: Online::Check() would refuse this address for the default
  // provider, yet the save must succeed. The angle brackets and the ampersand come out as Unicode
  // escapes.
  c.online.base_url = "https://x.example.com/a?b=<c>&d";
  ASSERT_TRUE(c.Save().ok());
  text = ReadFile(dir_ + "/config.json");
  EXPECT_NE(text->find("\"base_url\": "
                       "\"https://x.example.com/a?b=\\u003cc\\u003e\\u0026d\""),
            std::string::npos)
      << *text;
}

TEST_F(ConfigTest, SaveReplacesAnOldFileWhole) {
  // The old content is longer than the new, so writing over it in place would leave old bytes at
  // the end, with a brace as the last one. The mode must also become 0600 rather than be inherited
  // from the old file.
  Write(std::string(10000, ' ') + "{}");
  ::chmod((dir_ + "/config.json").c_str(), 0644);
  Config c;
  c.data = dir_;
  ASSERT_TRUE(c.Save().ok());
  Result<std::string> text = ReadFile(dir_ + "/config.json");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->front(), '{');
  EXPECT_EQ(text->back(), '\n');
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigTest, SaveDoesNotMakeTheFolder) {
  Config c;
  c.data = dir_ + "/missing";
  Result<void> r = c.Save();
  ASSERT_FALSE(r.ok());
  struct stat st {};
  EXPECT_NE(::stat(c.data.c_str(), &st), 0);
}

// Whatever write, sync or rename of a save fails, config.json holds the old
// settings or the new ones, and the error names it.
TEST_F(ConfigTest, SaveUnderEveryFileFaultLeavesOldOrNew) {
  const std::string path = dir_ + "/config.json";
  Config old_cfg, new_cfg;
  old_cfg.data = new_cfg.data = dir_;
  old_cfg.listen = "localhost:1";
  new_cfg.listen = "localhost:2";
  // Both forms are saved once to capture their exact bytes. The old one goes last so that it is
  // the file in place when the sweep starts.
  ASSERT_TRUE(new_cfg.Save().ok());
  const std::string new_text = *ReadFile(path);
  ASSERT_TRUE(old_cfg.Save().ok());
  const std::string old_text = *ReadFile(path);
  testutil::FaultSweep sweep("config.json");
  sweep.Setup([&] { ASSERT_TRUE(old_cfg.Save().ok()); });
  sweep.Run([&] { return new_cfg.Save(); },
            [&](const Result<void>& r) {
              EXPECT_FALSE(r.ok());
              testutil::ExpectOldOrNew(path, old_text, new_text);
              testutil::ExpectNamesFile(r, path);
              Result<Config> back = Load(dir_);
              ASSERT_TRUE(back.ok()) << back.error().text();
            });
}

TEST_F(ConfigTest, FailedSaveLeavesTheOldFile) {
  Config c;
  c.data = dir_;
  c.listen = "localhost:1";
  ASSERT_TRUE(c.Save().ok());
  // A folder where the temporary file would go makes the write fail.
  ASSERT_EQ(::mkdir((dir_ + "/config.json.tmp").c_str(), 0700), 0);
  c.listen = "localhost:2";
  EXPECT_FALSE(c.Save().ok());
  Result<Config> back = Load(dir_);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back->listen, "localhost:1");
}

}  // namespace
}  // namespace brm::config
