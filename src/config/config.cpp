/*
 * Loads, validates and saves the settings kept in config.json inside the data folder. Load starts
 * from a default Config, lays the members found in the file over it and returns it only if Check
 * accepts the result. Save goes the other way through Encode and does not run Check itself. The
 * folder is not part of the JSON: it comes from Load's argument, and every path is derived from
 * it.
 */
#include "config/config.h"

#include <sys/stat.h>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/loopback.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/url.h"

namespace brm::config {

namespace {

using json::TypeError;

// The member key of obj, nullptr when absent or null.
const json::Value* Member(const json::Value& obj, std::string_view key) {
  const json::Value* m = json::Find(obj, key);
  if (m == nullptr || m->is_null()) return nullptr;
  return m;
}

// An absent or null member is no error and leaves out untouched, which is how defaults survive.
// key is the name inside obj, while where is the full dotted name for the error message, such as
// "lan.password_hash".
Result<void> ReadString(const json::Value& obj, std::string_view key,
                        std::string_view where, std::string& out) {
  const json::Value* m = Member(obj, key);
  if (m == nullptr) return Ok();
  if (!m->is_string()) return TypeError(*m, where, "string");
  out = m->get<std::string>();
  return Ok();
}

Result<void> ReadBool(const json::Value& obj, std::string_view key,
                      std::string_view where, bool& out) {
  const json::Value* m = Member(obj, key);
  if (m == nullptr) return Ok();
  if (!m->is_boolean()) return TypeError(*m, where, "bool");
  out = m->get<bool>();
  return Ok();
}

// Decodes v over c: present members replace what c holds.
Result<void> Decode(const json::Value& v, Config& c) {
  // A file holding just null counts as an empty one. Members not named below are ignored, and the
  // first wrong type ends decoding with c partly filled, so c is not to be used after an error.
  if (v.is_null()) return Ok();
  if (!v.is_object()) return TypeError(v, "config", "config.Config");
  BRM_RETURN_IF_ERROR(ReadString(v, "listen", "listen", c.listen));
  BRM_RETURN_IF_ERROR(ReadString(v, "ollama", "ollama", c.ollama));
  if (const json::Value* lan = Member(v, "lan")) {
    if (!lan->is_object()) return TypeError(*lan, "lan", "config.LAN");
    BRM_RETURN_IF_ERROR(
        ReadBool(*lan, "enabled", "lan.enabled", c.lan.enabled));
    BRM_RETURN_IF_ERROR(ReadString(*lan, "password_hash", "lan.password_hash",
                                   c.lan.password_hash));
  }
  if (const json::Value* online = Member(v, "online")) {
    if (!online->is_object()) {
      return TypeError(*online, "online", "config.Online");
    }
    Online& o = c.online;
    BRM_RETURN_IF_ERROR(
        ReadBool(*online, "enabled", "online.enabled", o.enabled));
    BRM_RETURN_IF_ERROR(
        ReadString(*online, "provider", "online.provider", o.provider));
    BRM_RETURN_IF_ERROR(ReadString(*online, "model", "online.model", o.model));
    BRM_RETURN_IF_ERROR(
        ReadString(*online, "base_url", "online.base_url", o.base_url));
  }
  return Ok();
}

// Builds a new object from the fields alone, so members that Decode ignored are gone from the file
// after a Save.
json::Value Encode(const Config& c) {
  json::Value v = json::Value::object();
  v["listen"] = c.listen;
  v["ollama"] = c.ollama;
  json::Value lan = json::Value::object();
  lan["enabled"] = c.lan.enabled;
  lan["password_hash"] = c.lan.password_hash;
  v["lan"] = std::move(lan);
  json::Value online = json::Value::object();
  online["enabled"] = c.online.enabled;
  // These three are written only when set. When they are left out, the next Load keeps their
  // defaults.
  if (!c.online.provider.empty()) online["provider"] = c.online.provider;
  if (!c.online.model.empty()) online["model"] = c.online.model;
  if (!c.online.base_url.empty()) online["base_url"] = c.online.base_url;
  v["online"] = std::move(online);
  return v;
}

}  // namespace

Result<Config> Load(const std::string& dir) {
  Config c;
  // Path() builds on data, so this has to come before the call below.
  c.data = dir;
  struct stat st {};
  // Tested before the file is read, because a missing folder would otherwise look like a missing
  // config.json and load as defaults. stat follows symbolic links, so a link to a folder is
  // accepted.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Errorf(
        "data folder %q is missing; create it or set --data / "
        "BRINDLEMARSH_DATA",
        dir);
  }
  std::string path = c.Path();
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) {
    // A folder without config.json is normal and means defaults. Other read failures, such as
    // denied permission, are returned.
    if (!Is(text.error(), ErrNotExist)) return text.error();
  } else {
    Result<json::Value> v = json::Parse(*text);
    if (!v.ok()) return Errorf("%s: %w", path, v.error());
    if (auto r = Decode(*v, c); !r.ok()) {
      return Errorf("%s: %w", path, r.error());
    }
  }
  // Runs on defaults as well as on decoded values, so a Config from Load has always passed it.
  BRM_RETURN_IF_ERROR(c.Check());
  return c;
}

Result<void> Config::Check() const {
  // The address must split into host and port in both modes; the host is needed again at the end,
  // for the loopback test.
  Result<std::pair<std::string, std::string>> hp = SplitHostPort(listen);
  if (!hp.ok()) return Errorf("listen %q: %w", Excerpt(listen), hp.error());
  if (Result<URL> u = ParseLoopbackHTTP(ollama, "ollama"); !u.ok()) {
    return u.error();
  }
  BRM_RETURN_IF_ERROR(online.Check());
  if (lan.enabled) {
    // Any listen host is allowed in LAN mode; the record's form is checked
    // at login, where a malformed one simply never matches.
    if (lan.password_hash.empty()) {
      return Error(
          "LAN mode needs a password: run `brindlemarsh set-password` first");
    }
    return Ok();
  }
  if (!IsLoopbackHost(hp->first)) {
    return Errorf(
        "listen %q is not loopback; set lan.enabled and a password to serve "
        "beyond this Mac",
        Excerpt(listen));
  }
  return Ok();
}

Result<void> Config::Save() const {
  std::string text = json::DumpIndent(Encode(*this)) + "\n";
  AtomicWriteOptions options;
  // The file holds the password hash, so only its owner may read or write it.
  options.mode = 0600;
  options.dir_mode = 0;  // the data folder must exist already
  return WriteFileAtomic(Path(), text, options);
}

// These only join names to data, and nothing is created or looked up on disk.
std::string Config::ZimDir() const { return JoinPath({data, "zim"}); }
std::string Config::IndexDir() const { return JoinPath({data, "index"}); }
std::string Config::MapDir() const { return JoinPath({data, "maps"}); }
std::string Config::TLSDir() const { return JoinPath({data, "tls"}); }
std::string Config::KeyDir() const { return JoinPath({data, "keys"}); }
std::string Config::Path() const { return JoinPath({data, "config.json"}); }

}  // namespace brm::config
