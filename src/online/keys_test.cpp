#include "online/keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <map>

#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "online/errors.h"

namespace brm::online {
namespace {

using ::testing::ElementsAre;
using testutil::TempDir;

constexpr char kUnknown[] =
    "unknown key \"Anthropic\": use anthropic, protostar, openai, gemini or "
    "mistral";

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A store over dir/keys with a fixed environment and no keychain.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    store_.dir = tmp_.File("keys");
    store_.getenv = [this](std::string_view name) {
      auto it = env_.find(std::string(name));
      return it == env_.end() ? std::string() : it->second;
    };
  }
  void WriteKeyFile(const std::string& id, const std::string& content) {
    ASSERT_TRUE(MakeDirs(store_.dir, 0700).ok());
    ASSERT_TRUE(WriteFileAtomic(store_.dir + "/" + id, content).ok());
  }

  TempDir tmp_;
  std::map<std::string, std::string> env_;
  Store store_;
};

TEST_F(StoreTest, GetLooksInTheEnvironmentThenTheKeyFile) {
  struct Case {
    const char* env;   // ANTHROPIC_API_KEY, nullptr: unset
    const char* file;  // keys/anthropic, nullptr: none
    const char* want;  // nullptr: ErrNoKey
  } cases[] = {
      {" sk-env \t", "sk-file\n", "sk-env"},
      {" \t ", "sk-file\n", "sk-file"},  // blank counts as unset
      {nullptr, "sk-file\n", "sk-file"},
      {nullptr, "  sk-file  \r\n", "sk-file"},
      {nullptr, "", nullptr},
      {nullptr, " \n\t\n", nullptr},
      {nullptr, nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("env=") + (c.env ? c.env : "(unset)") +
                 " file=" + (c.file ? c.file : "(none)"));
    env_.clear();
    ::unlink((store_.dir + "/anthropic").c_str());
    if (c.env) env_["ANTHROPIC_API_KEY"] = c.env;
    if (c.file) WriteKeyFile("anthropic", c.file);
    auto key = store_.Get("anthropic");
    if (c.want == nullptr) {
      ASSERT_FALSE(key.ok()) << *key;
      EXPECT_TRUE(key.error().Is(ErrNoKey));
      EXPECT_EQ(key.error().text(), "no API key is stored");
    } else {
      ASSERT_TRUE(key.ok()) << key.error().text();
      EXPECT_EQ(*key, c.want);
    }
  }
}

TEST_F(StoreTest, EachProviderHasItsOwnVariableAndFile) {
  env_["OPENAI_API_KEY"] = "sk-openai";
  WriteKeyFile("mistral", "sk-mistral\n");
  EXPECT_EQ(store_.Get("openai").value_or(""), "sk-openai");
  EXPECT_EQ(store_.Get("mistral").value_or(""), "sk-mistral");
  EXPECT_TRUE(store_.Get("gemini").error().Is(ErrNoKey));
  EXPECT_TRUE(store_.Get("protostar").error().Is(ErrNoKey));
  EXPECT_TRUE(store_.Get("anthropic").error().Is(ErrNoKey));

  const std::pair<const char*, const char*> vars[] = {
      {"anthropic", "ANTHROPIC_API_KEY"},
      {"protostar", "PROTOSTAR_API_KEY"},
      {"openai", "OPENAI_API_KEY"},
      {"gemini", "GEMINI_API_KEY"},
      {"mistral", "MISTRAL_API_KEY"},
      {"Anthropic", ""},
      {"acme", ""},
      {"", ""}};
  for (const auto& [id, var] : vars) EXPECT_EQ(EnvVar(id), var) << id;
}

TEST_F(StoreTest, UnknownIdsAreRefusedExactly) {
  env_["ANTHROPIC_API_KEY"] = "sk-env";
  auto key = store_.Get("Anthropic");
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().text(), kUnknown);
  auto set = store_.Set("Anthropic", "sk-new");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().text(), kUnknown);
  EXPECT_FALSE(Exists(store_.dir));
}

// A key file that exists but cannot be read is a problem to report, not a
// missing key: the user would otherwise be told to store a key they have.
TEST_F(StoreTest, AnUnreadableKeyFileIsReportedAsItself) {
  ASSERT_TRUE(MakeDirs(store_.dir + "/openai", 0700).ok());  // a folder
  auto key = store_.Get("openai");
  ASSERT_FALSE(key.ok());
  EXPECT_FALSE(key.error().Is(ErrNoKey));
  EXPECT_THAT(key.error().text(), ::testing::HasSubstr(store_.dir + "/openai"));

  // The folder of key files is a plain file: examining a key in it fails.
  store_.dir = tmp_.File("plain");
  ASSERT_TRUE(WriteFileAtomic(store_.dir, "x").ok());
  key = store_.Get("openai");
  ASSERT_FALSE(key.ok());
  EXPECT_FALSE(key.error().Is(ErrNoKey));
  EXPECT_EQ(key.error().text(),
            "stat " + store_.dir + "/openai: not a directory");
}

TEST_F(StoreTest, SetWritesAPrivateFileInAPrivateFolder) {
  store_.dir = tmp_.File("deep/er/keys");
  mode_t old_umask = ::umask(0);  // the modes must not depend on the umask
  auto set = store_.Set("gemini", "  sk-gemini-1 \t");
  ::umask(old_umask);
  ASSERT_TRUE(set.ok()) << set.error().text();
  EXPECT_EQ(ReadFile(store_.dir + "/gemini").value_or(""), "sk-gemini-1\n");
  EXPECT_EQ(ModeOf(store_.dir + "/gemini"), 0600u);
  EXPECT_EQ(ModeOf(store_.dir), 0700u);
  EXPECT_EQ(store_.Get("gemini").value_or(""), "sk-gemini-1");

  // A new key replaces the old one whole; no temporary file stays.
  ASSERT_TRUE(store_.Set("gemini", "sk-gemini-2").ok());
  EXPECT_EQ(ReadFile(store_.dir + "/gemini").value_or(""), "sk-gemini-2\n");
  EXPECT_FALSE(Exists(store_.dir + "/gemini.tmp"));
  EXPECT_EQ(store_.Where("gemini"), store_.dir + "/gemini (mode 0600)");
}

TEST_F(StoreTest, SetRefusesBadKeysBeforeWritingAnything) {
  ASSERT_TRUE(store_.Set("openai", "sk-old").ok());
  for (std::string bad :
       {std::string(""), std::string(" \t\n "), std::string("sk-a\nsk-b"),
        std::string("sk-a\rb"), std::string("sk-a\0b", 6)}) {
    auto set = store_.Set("openai", bad);
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().text(), "the key is empty or has invalid characters");
  }
  EXPECT_EQ(ReadFile(store_.dir + "/openai").value_or(""), "sk-old\n");

  store_.dir.clear();
  auto set = store_.Set("openai", "sk-new");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().text(), "no folder for key files");
}

// The keychain tool as a fake: what it stores per service and account, and
// every call it received.
class FakeKeychain {
 public:
  struct Call {
    std::string input;
    std::vector<std::string> args;
  };

  KeychainRunner Runner() {
    return [this](std::string_view input,
                  const std::vector<std::string>& args) -> Result<std::string> {
      calls.push_back({std::string(input), args});
      if (args.size() == 6 && args[0] == "find-generic-password") {
        auto it = items.find(args[2] + "/" + args[4]);
        if (it == items.end()) return brm::Error("exit status 44");
        return it->second + "\n";
      }
      if (args == std::vector<std::string>{"-i"}) {
        if (!accept_adds) return brm::Error("exit status 1");
        // "add-generic-password -s <service> -a <account> -w "<key>" -U\n"
        std::string_view line = input;
        size_t q = line.find('"');
        std::string key;
        for (size_t i = q + 1; i < line.size() && line[i] != '"'; ++i) {
          if (line[i] == '\\') ++i;
          key.push_back(line[i]);
        }
        size_t a = line.find(" -a ") + 4;
        std::string account(line.substr(a, line.find(" -w ") - a));
        items["brindlemarsh/" + account] = stored_suffix + key;
        return std::string();
      }
      return brm::Error("unexpected call");
    };
  }

  std::map<std::string, std::string> items;  // "service/account" -> key
  std::vector<Call> calls;
  bool accept_adds = true;
  std::string stored_suffix;  // prepended on save, to fake a bad read-back
};

TEST_F(StoreTest, KeychainComesAfterTheEnvironmentAndBeforeTheFile) {
  FakeKeychain kc;
  store_.keychain = true;
  store_.run = kc.Runner();
  WriteKeyFile("openai", "sk-file\n");

  // Nothing in any service: the file.
  EXPECT_EQ(store_.Get("openai").value_or(""), "sk-file");
  ASSERT_EQ(kc.calls.size(), 3u);
  EXPECT_THAT(kc.calls[0].args,
              ElementsAre("find-generic-password", "-s", "brindlemarsh", "-a",
                          "openai", "-w"));
  EXPECT_EQ(kc.calls[1].args[2], "quorvane");
  EXPECT_EQ(kc.calls[2].args[2], "tessmoor");
  EXPECT_EQ(kc.calls[0].input, "");

  // An earlier product's item is still read; an empty item is skipped.
  kc.items["quorvane/openai"] = "  ";
  kc.items["tessmoor/openai"] = "sk-old-name";
  EXPECT_EQ(store_.Get("openai").value_or(""), "sk-old-name");
  kc.items["brindlemarsh/openai"] = "sk-chain";
  EXPECT_EQ(store_.Get("openai").value_or(""), "sk-chain");
  env_["OPENAI_API_KEY"] = "sk-env";
  kc.calls.clear();
  EXPECT_EQ(store_.Get("openai").value_or(""), "sk-env");
  EXPECT_TRUE(kc.calls.empty());
}

TEST_F(StoreTest, KeychainSaveGoesThroughStandardInputAndIsReadBack) {
  FakeKeychain kc;
  store_.keychain = true;
  store_.run = kc.Runner();
  ASSERT_TRUE(store_.Set("anthropic", " sk-\"quoted\\key ").ok());
  ASSERT_EQ(kc.calls.size(), 2u);
  EXPECT_THAT(kc.calls[0].args, ElementsAre("-i"));
  EXPECT_EQ(kc.calls[0].input,
            "add-generic-password -s brindlemarsh -a anthropic -w "
            "\"sk-\\\"quoted\\\\key\" -U\n");
  EXPECT_EQ(kc.calls[1].args[0], "find-generic-password");
  EXPECT_EQ(kc.items["brindlemarsh/anthropic"], "sk-\"quoted\\key");
  EXPECT_FALSE(Exists(store_.dir));  // the keychain replaces the file
  EXPECT_EQ(store_.Where("anthropic"),
            "the login Keychain (service \"brindlemarsh\", account "
            "\"anthropic\")");

  for (std::string bad : {std::string("sk-caf\xc3\xa9"), std::string("sk\tx"),
                          std::string(1025, 'k')}) {
    kc.calls.clear();
    auto set = store_.Set("anthropic", bad);
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().text(),
              "the key has characters the Keychain tool cannot take");
    EXPECT_TRUE(kc.calls.empty());
  }
  EXPECT_TRUE(store_.Set("anthropic", std::string(1024, 'k')).ok());

  // A save the tool refuses, or one that reads back differently, fails and
  // writes no key file in its place.
  kc.accept_adds = false;
  auto set = store_.Set("gemini", "sk-gemini");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().text(), "could not save the key in the login Keychain");
  kc.accept_adds = true;
  kc.stored_suffix = "garbled-";
  set = store_.Set("gemini", "sk-gemini");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().text(), "could not save the key in the login Keychain");
  EXPECT_FALSE(Exists(store_.dir));
}

TEST(NewStoreTest, ReadsTheProcessEnvironmentAndKeepsKeysInFiles) {
  TempDir tmp;
  Store store = NewStore(tmp.File("keys"));
  EXPECT_EQ(store.dir, tmp.File("keys"));
  EXPECT_FALSE(Exists(tmp.File("keys")));  // nothing made until a save
#ifndef __APPLE__
  EXPECT_FALSE(store.keychain);
  EXPECT_FALSE(store.run);
#endif
  ::setenv("PROTOSTAR_API_KEY", "sk-from-env", 1);
  auto key = store.Get("protostar");
  ::unsetenv("PROTOSTAR_API_KEY");
  EXPECT_EQ(key.value_or(""), "sk-from-env");
  EXPECT_TRUE(store.Get("protostar").error().Is(ErrNoKey));
}

}  // namespace
}  // namespace brm::online
