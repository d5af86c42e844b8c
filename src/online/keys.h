// The API keys of the online AI providers.
//
// Keys is what the online client and the web application take: Get finds
// the key of a provider, Set saves a new one. Store implements it over
// three places, asked in a fixed order: the provider's environment
// variable, then the system keychain where the platform has one (macOS;
// elsewhere it stays off), then the key file <dir>/<provider>. A save goes
// to the keychain when it is in use, else to the key file, which holds the
// key and one line feed, has mode 0600 in a folder of mode 0700 and is
// replaced in one rename. No key is ever kept in memory: every Get reads
// anew, so a key saved by the `online` command reaches a running server at
// its next chat.
//
// The provider ids the store knows are exactly anthropic, protostar,
// openai, gemini and mistral.
//
// Thread safety: a Store never changes after it is made (set its fields
// before sharing it); any number of threads may call Get at once.
#ifndef BRM_ONLINE_KEYS_H_
#define BRM_ONLINE_KEYS_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brm::online {

class Keys {
 public:
  virtual ~Keys() = default;
  // The key of provider id; ErrNoKey when no source holds one.
  virtual Result<std::string> Get(std::string_view id) const = 0;
  virtual Result<void> Set(std::string_view id, std::string_view key) const = 0;
};

// Runs the keychain tool with args, input (when not empty) as its standard
// input, and gives what it wrote to standard output; a failed start, an
// exit status other than 0 and the time limit are errors.
using KeychainRunner = std::function<Result<std::string>(
    std::string_view input, const std::vector<std::string>& args)>;

struct Store final : Keys {
  // The folder of key files; empty means no key files.
  std::string dir;
  // Whether the system keychain is used (only where run is given too).
  bool keychain = false;
  // The environment lookup (empty for an unset variable); null: the
  // environment is not asked.
  std::function<std::string(std::string_view name)> getenv;
  // The keychain tool; null: no keychain, whatever `keychain` says.
  KeychainRunner run;

  // Fails with "unknown key %q: use anthropic, protostar, openai, gemini or
  // mistral" for another id (compared exactly), with the key file's own
  // error when it exists but cannot be examined or read, and with ErrNoKey
  // when no source holds a key. Values are trimmed of white space; a blank
  // one counts as none.
  Result<std::string> Get(std::string_view id) const override;

  // Saves key (trimmed) for id. Refuses an unknown id, an empty key or one
  // holding CR, LF or NUL ("the key is empty or has invalid characters").
  // In the keychain the key must be printable ASCII of at most 1024 bytes
  // ("the key has characters the Keychain tool cannot take"); a keychain
  // save that cannot be read back fails with "could not save the key in
  // the login Keychain" and writes no file. Without a keychain and without
  // a folder: "no folder for key files".
  Result<void> Set(std::string_view id, std::string_view key) const override;

  // Where the key of id is saved: "the login Keychain (service
  // "brindlemarsh", account "<id>")", or the key file's path followed by
  // " (mode 0600)". id is not checked.
  std::string Where(std::string_view id) const;
};

// A store over the key-file folder dir with the process environment first
// and, on macOS only, the login keychain through /usr/bin/security. Makes
// no folder and reads nothing until a key is asked for.
Store NewStore(std::string dir);

// The environment variable of provider id (ANTHROPIC_API_KEY, ...), or
// empty for an unknown id.
std::string EnvVar(std::string_view id);

}  // namespace brm::online

#endif  // BRM_ONLINE_KEYS_H_
