// The settings commands through the real program: lan, online (with the
// key store) and set-password, with keys and passwords typed on a
// pseudo-terminal or piped in.
#include "cmd/brindlemarsh/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "cmd/brindlemarsh/testing/run.h"
#include "cmd/brindlemarsh/testing/terminal.h"
#include "config/config.h"
#include "config/password.h"
#include "online/client.h"

namespace brm::cli {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testutil::TempDir;

// A password record in its stored form, which lets the LAN tests start from settings that already
// have a password without a terminal run of set-password.
constexpr char kRecord[] =
    "pbkdf2-sha256$600000$c2FsdHNhbHRzYWx0c2FsdA$"
    "a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2U";

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so an
// unexpected special bit fails the comparison too.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The test framework makes a new fixture object for each test, so each starts with its own empty
// data folder and no config.json.
class SettingsTest : public ::testing::Test {
 protected:
  // The input reaches the program through a pipe, so it does not see a console on its standard
  // input.
  testing::RunResult Go(std::vector<std::string> args,
                        const std::string& input = "",
                        std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), {"--data", tmp_.path()});
    // Assigned, not merely added: the temporary folder is the home even if a test passes another.
    env["HOME"] = tmp_.path();
    return testing::Run(BRINDLEMARSH_BIN, args, env, input);
  }
  // Runs the program on a pseudo-terminal for the commands that read hidden lines; the caller
  // types into it and collects the output with Finish.
  std::unique_ptr<testing::Terminal> OnTerminal(std::vector<std::string> args) {
    args.insert(args.begin(), {"--data", tmp_.path()});
    return std::make_unique<testing::Terminal>(
        BRINDLEMARSH_BIN, args,
        std::map<std::string, std::string>{{"HOME", tmp_.path()}});
  }
  std::string Config() const {
    // The marker tells a file that was never written from one that is empty.
    return ReadFile(tmp_.File("config.json")).value_or("(none)");
  }
  config::Config Load() const {
    // Reading back through the program's own loader also shows that what was saved is accepted
    // again.
    auto c = config::Load(tmp_.path());
    EXPECT_TRUE(c.ok()) << c.error().text();
    // After a failed load the test is already marked as failed; default settings let it run on
    // without touching a missing value.
    return c.ok() ? *c : config::Config{};
  }
  void Store(const std::string& json) {
    ASSERT_TRUE(WriteFileAtomic(tmp_.File("config.json"), json).ok());
  }

  TempDir tmp_;
};

TEST_F(SettingsTest, LanOnNeedsAPasswordAndSavesNothingWithout) {
  auto r = Go({"lan", "on"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "brindlemarsh: LAN mode needs a password: run `brindlemarsh "
            "set-password` first\n");
  EXPECT_EQ(r.out, "");
  // Missing settings load as defaults, and the refusal comes before the save, so not even a file
  // with defaults appears.
  EXPECT_EQ(Config(), "(none)");
}

TEST_F(SettingsTest, LanOnAndOff) {
  Store(std::string(R"({"lan": {"password_hash": ")") + kRecord + "\"}}\n");
  // The rows run one after another on the same settings. The last has two words after "on", so its
  // address is not used, and the default must replace the address that the row before it saved.
  const struct {
    std::vector<std::string> args;
    std::string listen;
  } ons[] = {{{"lan", "on"}, "0.0.0.0:8740"},
             {{"lan", "on", "192.168.1.5:9000"}, "192.168.1.5:9000"},
             {{"lan", "on", "10.0.0.2:1", "extra"}, "0.0.0.0:8740"}};
  for (const auto& tc : ons) {
    auto r = Go(tc.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "LAN mode on: https://" + tc.listen +
                         " with a login. Restart the server.\n");
    config::Config c = Load();
    EXPECT_TRUE(c.lan.enabled);
    EXPECT_EQ(c.listen, tc.listen);
  }

  std::string before = Config();
  auto r = Go({"lan", "on", "no-port"});
  EXPECT_EQ(r.status, 1);
  // The message comes from checking the settings, which happens before the save, so the file stays
  // byte for byte the same.
  EXPECT_EQ(r.err,
            "brindlemarsh: listen \"no-port\": address no-port: missing port "
            "in address\n");
  EXPECT_EQ(Config(), before);

  // Sets an address other than the default, so that "off" has something to put back.
  Go({"lan", "on", "0.0.0.0:9999"});
  r = Go({"lan", "off"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "LAN mode off: this computer only. Restart the server.\n");
  config::Config c = Load();
  EXPECT_FALSE(c.lan.enabled);
  EXPECT_EQ(c.listen, "127.0.0.1:8740");
  // Turning LAN mode off must not lose the password.
  EXPECT_EQ(c.lan.password_hash, kRecord);

  // No word at all, a word too many after "off", and an unknown word all end in the same usage
  // error.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"lan"},
                                               {"lan", "off", "now"},
                                               {"lan", "up"}}) {
    r = Go(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "brindlemarsh: usage: brindlemarsh lan on [ADDR] | lan off\n");
  }
}

// Builds the whole status report, so that the tests compare every line of it and not just a part.
std::string Status(const std::string& on, const std::string& provider,
                   const std::string& label, const std::string& model,
                   const std::string& base, const std::string& key) {
  return "Online AI " + on + "\nprovider  " + provider + " (Online: " + label +
         ")\nmodel     " + model + "\nbase URL  " + base + "\nkey       " +
         key + "\n";
}

TEST_F(SettingsTest, OnlineOnOffAndStatus) {
  // Runs before any settings exist, so the provider, model and address shown are the defaults
  // filled in for display.
  auto r = Go({"online", "status"});
  EXPECT_EQ(r.out, Status("off", "anthropic", "Claude", "claude-sonnet-5-5",
                          "https://api.anthropic.com", "no key stored"));

  r = Go(
      {"online", "on", "--provider", "anthropic", "--model", "claude-opus-5"});
  EXPECT_EQ(r.status, 0) << r.err;
  config::Online o = Load().online;
  EXPECT_TRUE(o.enabled);
  EXPECT_EQ(o.model, "claude-opus-5");

  // Another provider drops the model chosen for the first.
  r = Go({"online", "on", "--provider", "openai"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Only the switch and the provider are set here. Equality with the saved settings further down
  // therefore proves that the earlier model was cleared and that the default model shown to the
  // user was not written to the file.
  config::Online openai;
  openai.enabled = true;
  openai.provider = "openai";
  EXPECT_EQ(r.out, "Online AI on: OpenAI, model gpt-6.2-astra.\n\n" +
                       online::Disclosure(openai) +
                       "\n\nNo API key is stored yet. Run: brindlemarsh "
                       "online set-key openai\nPick the online model in the "
                       "chat's model selector; no restart is needed.\n");
  EXPECT_EQ(Load().online, openai);

  // A key in the environment counts.
  r = Go({"online", "on"}, "", {{"OPENAI_API_KEY", "sk-env-1"}});
  // No --provider is given, so the run keeps openai from the step before and looks for that
  // provider's key.
  EXPECT_THAT(r.out, Not(HasSubstr("No API key")));
  r = Go({"online", "status"}, "", {{"OPENAI_API_KEY", "sk-env-1"}});
  // The report says that there is a key, not where it comes from or what it is.
  EXPECT_EQ(r.out, Status("on", "openai", "OpenAI", "gpt-6.2-astra",
                          "https://api.openai.com", "key stored"));

  r = Go({"online", "off", "ignored"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Online AI off. Brindlemarsh answers only with models on this "
            "computer.\n");
  // Apart from the switch nothing may differ, so the provider is still openai.
  openai.enabled = false;
  EXPECT_EQ(Load().online, openai);
}

TEST_F(SettingsTest, OnlineOnRefusalsSaveNothing) {
  // Makes a settings file first, so that "unchanged" below compares real content and not two
  // missing files.
  Go({"online", "on"});
  std::string before = Config();
  // The first row is refused while the flags are applied, because the provider in force is the
  // default one, which has a fixed address. The others pass that stage and are refused by the
  // check of the finished settings.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"online", "on", "--base-url", "https://ai.example.org"},
       "--base-url is only for the protostar provider; the others have a "
       "fixed address"},
      {{"online", "on", "--provider", "protostar"},
       "online.base_url is required for the protostar provider"},
      {{"online", "on", "--provider", "acme"},
       "online.provider \"acme\": use anthropic, protostar, openai, gemini, "
       "mistral"},
      {{"online", "on", "--model", "gemma-9"},
       "online.model \"gemma-9\": model family is not allowed"},
  };
  for (const auto& [args, want] : cases) {
    auto r = Go(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "brindlemarsh: " + want + "\n");
    // Since no row changes the file, each one starts from the same settings as the first.
    EXPECT_EQ(Config(), before);
  }

  auto r = Go({"online", "on", "--provider", "protostar", "--base-url",
               "https://ai.example.org/v1/"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The disclosure names only the host, without the scheme or the path of the address.
  EXPECT_THAT(r.out, HasSubstr(" to ai.example.org over HTTPS."));
  r = Go({"online", "status"});
  // The address is shown without the slash it was typed with, and the model is the default, as
  // none was given.
  EXPECT_EQ(r.out,
            Status("on", "protostar", "Protostar AI", "claude-sonnet-5-5",
                   "https://ai.example.org/v1", "no key stored"));

  r = Go({"online", "on", "--nope"});
  // Bad flags end with status 2, while a command that fails in its own work ends with 1.
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("flag provided but not defined: -nope\n"
                               "Usage of online on:\n"));
}

TEST_F(SettingsTest, OnlineUsageErrors) {
  const std::string usage =
      "brindlemarsh: usage: brindlemarsh online on [--provider "
      "anthropic|protostar|openai|gemini|mistral] [--model NAME] [--base-url "
      "URL (protostar only)] | off | status | set-key "
      "anthropic|protostar|openai|gemini|mistral\n";
  // A missing word and an unknown one give the same text.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"online"}, {"online", "start"}}) {
    auto r = Go(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, usage);
  }
  // Here "set-key" itself is known and only its name is missing, so the shorter usage line is
  // expected.
  auto r = Go({"online", "set-key"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "brindlemarsh: usage: brindlemarsh online set-key "
            "anthropic|protostar|openai|gemini|mistral\n");
}

// A key piped in: the first line, trimmed, into a private key file; no
// prompt, and the key in no output of any later command.
TEST_F(SettingsTest, SetKeyFromAPipe) {
  // A distinctive string, so that a search of the later output would find it wherever it was
  // printed.
  const std::string key = "sk-piped-91c2e7";
  // Blanks around the key and a second line after it: both have to be gone from what is stored.
  auto r = Go({"online", "set-key", "openai"}, "  " + key + " \nsecond\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The prompt would go to standard error, so an empty one shows that none was given.
  EXPECT_EQ(r.err, "");
  std::string file = tmp_.File("keys/openai");
  EXPECT_EQ(r.out, "Key saved in " + file + " (mode 0600).\n");
  // The file holds the trimmed key and one newline that the store adds.
  EXPECT_EQ(ReadFile(file).value_or(""), key + "\n");
  // The file and its folder are both open to their owner alone.
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(ModeOf(tmp_.File("keys")), 0700u);

  // The elements of a braced list are evaluated from left to right, so these runs happen in the
  // order written: the first status comes before the provider becomes openai.
  std::vector<testing::RunResult> runs = {
      Go({"online", "status"}), Go({"online", "on", "--provider", "openai"}),
      Go({"online", "set-key", "Anthropic"}, key + "\n"),
      Go({"online", "set-key", "gemini"}, std::string(" \n"))};
  // The settings still name anthropic, whose key is not stored.
  EXPECT_THAT(runs[0].out, HasSubstr("key       no key stored\n"));
  // Key names are matched with regard to case, so "Anthropic" is not "anthropic".
  EXPECT_EQ(runs[2].status, 1);
  EXPECT_EQ(runs[2].err,
            "brindlemarsh: unknown key \"Anthropic\": use anthropic, "
            "protostar, openai, gemini or mistral\n");
  // A blank line is empty once trimmed; it is refused and leaves no key file behind.
  EXPECT_EQ(runs[3].status, 1);
  EXPECT_EQ(runs[3].err,
            "brindlemarsh: the key is empty or has invalid characters\n");
  EXPECT_FALSE(Exists(tmp_.File("keys/gemini")));
  runs.push_back(Go({"online", "status"}));
  // The provider is openai by now, so the same command finds the key stored at the start.
  EXPECT_THAT(runs.back().out, HasSubstr("key       key stored\n"));
  // Includes the run whose key was refused: its error may name the provider but must not quote the
  // key.
  for (const auto& run : runs) {
    EXPECT_THAT(run.out, Not(HasSubstr(key)));
    EXPECT_THAT(run.err, Not(HasSubstr(key)));
  }
}

TEST_F(SettingsTest, AKeyFileThatCannotBeReadIsAProblemNotAMissingKey) {
  // A folder where the key file should be makes reading fail with something other than "not
  // found". Unlike a file without read permission, it does so for the root user too.
  ASSERT_TRUE(MakeDirs(tmp_.File("keys/anthropic"), 0700).ok());
  auto r = Go({"online", "status"});
  // Stops after the path, as the rest is the system's own wording.
  EXPECT_THAT(r.out, HasSubstr("key       key problem: read " +
                               tmp_.File("keys/anthropic") + ": "));
}

TEST_F(SettingsTest, SetKeyOnTheConsoleIsNotEchoed) {
  const std::string key = "sk-typed-5d0a3f";
  auto t = OnTerminal({"online", "set-key", "mistral"});
  ASSERT_TRUE(t->WaitFor("API key for mistral (input hidden): "));
  // The prompt appears before the echo is known to be off; a key sent too early would be echoed by
  // the terminal itself and spoil the comparison below.
  ASSERT_TRUE(t->WaitForEcho(false));
  t->Send(key + "\n");
  auto r = t->Finish();
  EXPECT_EQ(r.status, 0) << r.out;
  // The newline after the prompt is the program's own, since the typed Enter is not echoed. Prompt
  // and result stand in one text because a terminal shows both output streams together.
  EXPECT_EQ(r.out, "API key for mistral (input hidden): \nKey saved in " +
                       tmp_.File("keys/mistral") + " (mode 0600).\n");
  // The terminal must be left as it was found, or the user's shell would go on without echo.
  EXPECT_TRUE(t->EchoOn());
  EXPECT_EQ(ReadFile(tmp_.File("keys/mistral")).value_or(""), key + "\n");
}

TEST_F(SettingsTest, CtrlCAtAHiddenPromptRestoresTheEcho) {
  auto t = OnTerminal({"online", "set-key", "mistral"});
  ASSERT_TRUE(t->WaitForEcho(false));
  // Part of a key without Enter, so the interrupt arrives in the middle of a line.
  t->Send("sk-half");
  // The byte that Ctrl-C sends; the terminal turns it into an interrupt signal or hands it on as
  // input, depending on its mode.
  t->Send("\x03");
  auto r = t->Finish();
  EXPECT_EQ(r.status, 1);
  // The newline before the message is the one that ReadSecret prints even when the read fails.
  EXPECT_THAT(r.out, EndsWith("\nbrindlemarsh: interrupt\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("sk-half")));
  EXPECT_TRUE(t->EchoOn());
  // The store is written only once a key has been read, so not even its folder exists.
  EXPECT_FALSE(Exists(tmp_.File("keys")));

  // Known content, so that the check at the end can show that an interrupt at the second prompt
  // saved nothing of the first answer.
  Store("{}\n");
  t = OnTerminal({"set-password"});
  ASSERT_TRUE(t->WaitForEcho(false));
  t->Send("a long enough password\n");
  ASSERT_TRUE(t->WaitFor("Again: "));
  t->Send("\x03");
  r = t->Finish();
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, EndsWith("brindlemarsh: interrupt\n"));
  EXPECT_TRUE(t->EchoOn());
  EXPECT_EQ(Config(), "{}\n");
}

TEST_F(SettingsTest, SetPassword) {
  // Unlike set-key, this command takes no piped input, even when the password itself would do.
  auto r = Go({"set-password"}, "a long enough password\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "brindlemarsh: set-password must run in a terminal\n");

  // Long enough if bytes were counted, one short in characters.
  const std::string eleven =
      "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
      "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
      "\xc3\xa9";  // 11 characters in 22 bytes
  // The first pair is long enough and differs in its last letter, so only the comparison can
  // refuse it; the second pair is equal, so only the length can.
  const struct {
    std::string first, second, error;
  } refusals[] = {
      {"a long enough password", "a long enough passwort",
       "the passwords differ"},
      {eleven, eleven, "use at least 12 characters"},
  };
  for (const auto& tc : refusals) {
    auto t = OnTerminal({"set-password"});
    ASSERT_TRUE(t->WaitFor("New LAN password (12 characters or more): "));
    ASSERT_TRUE(t->WaitForEcho(false));
    t->Send(tc.first + "\n");
    ASSERT_TRUE(t->WaitFor("Again: "));
    t->Send(tc.second + "\n");
    auto done = t->Finish();
    EXPECT_EQ(done.status, 1);
    EXPECT_THAT(done.out, EndsWith("brindlemarsh: " + tc.error + "\n"));
    EXPECT_TRUE(t->EchoOn());
    // Both refusals come before the hash is stored, so no settings file is made.
    EXPECT_EQ(Config(), "(none)");
  }

  // 13 characters in 14 bytes; the accented letter shows that a password outside ASCII survives
  // typing, hashing and checking.
  const std::string password = "twelve chars\xc3\xa9";
  auto t = OnTerminal({"set-password"});
  ASSERT_TRUE(t->WaitFor("New LAN password (12 characters or more): "));
  ASSERT_TRUE(t->WaitForEcho(false));
  t->Send(password + "\n");
  ASSERT_TRUE(t->WaitFor("Again: "));
  t->Send(password + "\r");  // Enter as a carriage return
  auto done = t->Finish();
  EXPECT_EQ(done.status, 0) << done.out;
  // Compared in full, so that an echo of either password would show.
  EXPECT_EQ(done.out,
            "New LAN password (12 characters or more): \nAgain: \nPassword "
            "saved. Restart the server for it to take effect.\n");
  EXPECT_TRUE(t->EchoOn());
  config::Config c = Load();
  // Checked through the hash, which also shows that the line ending, newline or carriage return,
  // did not become part of the password.
  EXPECT_TRUE(config::CheckPassword(c.lan.password_hash, password));
  // Setting a password does not by itself turn LAN mode on.
  EXPECT_FALSE(c.lan.enabled);
  // The file must hold only the record, with no part of the password in plain text.
  EXPECT_THAT(Config(), Not(HasSubstr("twelve")));
}

}  // namespace
}  // namespace brm::cli
