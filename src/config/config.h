// The settings record and its file, config.json in the data folder.
//
// Config holds the web server's listen address, the local model server's
// URL, LAN mode with its password record and the online AI settings, plus
// the data folder it was loaded from (never stored). Load() reads
// config.json over the defaults and checks the result; Save() writes it
// back, indented by two spaces with a final newline, mode 0600. Save goes
// through a temporary file in the same folder and a rename, because the
// file carries the LAN password record: a full disk or a crash mid-write
// leaves the old file whole rather than a truncated one.
//
// Config is a plain value without a lock of its own: a holder that shares
// one among threads and changes it (the web server's online settings) must
// guard it. There is no file lock; the last writer of config.json wins.
#ifndef BRM_CONFIG_CONFIG_H_
#define BRM_CONFIG_CONFIG_H_

#include <string>

#include "base/error.h"
#include "config/online.h"

namespace brm::config {

inline constexpr char kDefaultListen[] = "127.0.0.1:8740";
inline constexpr char kDefaultOllama[] = "http://127.0.0.1:11434";

// LAN mode: the web application served to the local network over HTTPS
// with a password login.
struct LAN {
  bool enabled = false;
  std::string password_hash;  // a password record (password.h) or empty

  bool operator==(const LAN&) const = default;
};

struct Config {
  std::string data;                     // the data folder; never stored
  std::string listen = kDefaultListen;  // host:port
  std::string ollama = kDefaultOllama;  // the local model server's URL
  config::LAN lan;
  config::Online online;

  // The rules, first failure returned: listen splits into host and port;
  // the model-server URL is an http address on loopback (the address rule
  // that ollama::New applies, with its error); the online settings pass
  // Online::Check; LAN mode needs a password record; without LAN mode the
  // listen host must be a loopback host.
  Result<void> Check() const;

  // Writes config.json of the data folder (which must exist).
  Result<void> Save() const;

  bool LANMode() const { return lan.enabled; }

  // The folders of the data folder. Nothing is created.
  std::string ZimDir() const;
  std::string IndexDir() const;
  std::string MapDir() const;
  std::string TLSDir() const;
  std::string KeyDir() const;
  // The path of config.json.
  std::string Path() const;
};

// The settings of the data folder dir: the defaults, then config.json when
// it exists (present members replace defaults, names matched without regard
// to case, unknown members ignored), then Check(). Fails when dir is missing
// or not a folder, when config.json cannot be read or decoded, or when a
// rule is broken.
Result<Config> Load(const std::string& dir);

}  // namespace brm::config

#endif  // BRM_CONFIG_CONFIG_H_
