#include "online/keys.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <utility>

#include "base/files.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "config/dataroot.h"
#include "online/errors.h"
#include "online/keychain.h"

namespace brm::online {

namespace {

struct KeyVar {
  std::string_view id;
  std::string_view env;
};

// The provider ids the store knows, with their variables.
constexpr std::array<KeyVar, 5> kKeyVars = {{
    {"anthropic", "ANTHROPIC_API_KEY"},
    {"protostar", "PROTOSTAR_API_KEY"},
    {"openai", "OPENAI_API_KEY"},
    {"gemini", "GEMINI_API_KEY"},
    {"mistral", "MISTRAL_API_KEY"},
}};

// The keychain service names in the order Get tries them: the current one
// (the only one written), then the names earlier releases wrote under.
constexpr std::array<std::string_view, 3> kServices = {"brindlemarsh",
                                                       "quorvane", "tessmoor"};
constexpr char kService[] = "brindlemarsh";

Result<void> CheckName(std::string_view id) {
  if (!EnvVar(id).empty()) return Ok();
  return Errorf(
      "unknown key %q: use anthropic, protostar, openai, gemini or mistral",
      id);
}

// The key in the keychain tool's quoted form: a double quote, the key with
// a backslash before every double quote and backslash, a double quote. The
// tool reads its commands as lines, so only 1 to 1024 bytes of printable
// ASCII can be handed over.
std::optional<std::string> QuoteSecurity(std::string_view key) {
  if (key.empty() || key.size() > 1024) return std::nullopt;
  std::string out = "\"";
  for (char c : key) {
    if (c < 0x20 || c > 0x7e) return std::nullopt;
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::vector<std::string> FindArgs(std::string_view service,
                                  std::string_view id) {
  return {"find-generic-password", "-s", std::string(service), "-a",
          std::string(id),         "-w"};
}

}  // namespace

std::string EnvVar(std::string_view id) {
  for (const KeyVar& v : kKeyVars) {
    if (v.id == id) return std::string(v.env);
  }
  return "";
}

Result<std::string> Store::Get(std::string_view id) const {
  BRM_RETURN_IF_ERROR(CheckName(id));
  if (getenv) {
    std::string value(TrimSpace(getenv(EnvVar(id))));
    if (!value.empty()) return value;
  }
  if (keychain && run) {
    for (std::string_view service : kServices) {
      auto out = run("", FindArgs(service, id));
      if (!out.ok()) continue;
      std::string value(TrimSpace(*out));
      if (!value.empty()) return value;
    }
  }
  if (!dir.empty()) {
    std::string path = JoinPath({dir, id});
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return brm::Error::PathError("stat", path, errno);
    } else {
      BRM_ASSIGN_OR_RETURN(std::string content, ReadFile(path));
      std::string value(TrimSpace(content));
      if (!value.empty()) return value;
    }
  }
  return ErrNoKey;
}

Result<void> Store::Set(std::string_view id, std::string_view key) const {
  BRM_RETURN_IF_ERROR(CheckName(id));
  key = TrimSpace(key);
  if (key.empty() || key.find_first_of(std::string_view("\r\n\0", 3)) !=
                         std::string_view::npos) {
    return brm::Error("the key is empty or has invalid characters");
  }
  if (keychain && run) {
    std::optional<std::string> quoted = QuoteSecurity(key);
    if (!quoted) {
      return brm::Error("the key has characters the Keychain tool cannot take");
    }
    // The key goes on the tool's standard input, never on its command line,
    // where every process of the machine could read it.
    std::string command = std::string("add-generic-password -s ") + kService +
                          " -a " + std::string(id) + " -w " + *quoted + " -U\n";
    if (run(command, {"-i"}).ok()) {
      auto back = run("", FindArgs(kService, id));
      if (back.ok() && TrimSpace(*back) == key) return Ok();
    }
    return brm::Error("could not save the key in the login Keychain");
  }
  if (dir.empty()) return brm::Error("no folder for key files");
  AtomicWriteOptions options;
  options.mode = 0600;
  options.dir_mode = 0700;
  return WriteFileAtomic(JoinPath({dir, id}), std::string(key) + "\n", options);
}

std::string Store::Where(std::string_view id) const {
  if (keychain && run) {
    return Sprintf("the login Keychain (service %q, account %q)", kService, id);
  }
  return JoinPath({dir, id}) + " (mode 0600)";
}

Store NewStore(std::string dir) {
  Store store;
  store.dir = std::move(dir);
  store.getenv = config::ProcessEnv;
#ifdef __APPLE__
  store.keychain = true;
  store.run = RunSecurity;
#endif
  return store;
}

}  // namespace brm::online
