// Reading the hub's answers into records: a member of the wrong type fails
// the answer; absent and null members leave their field at its zero value.
#include "hf/decode.h"

#include <re2/re2.h>

#include <algorithm>
#include <limits>

#include "base/strings.h"
#include "base/url.h"

namespace brm::hf::internal {

namespace {

// The members of one object of a hub answer, matched by name without
// regard to case; unknown members are not looked at.
class Members {
 public:
  explicit Members(const json::Value& obj) : obj_(obj) {}

  brm::Result<void> Text(std::string_view key, std::string& out) const {
    const json::Value* m = Get(key);
    if (m == nullptr) return Ok();
    if (!m->is_string()) return json::TypeError(*m, key, "string");
    out = m->get<std::string>();
    return Ok();
  }
  brm::Result<void> Int(std::string_view key, int64_t& out) const {
    const json::Value* m = Get(key);
    if (m == nullptr) return Ok();
    if (!m->is_number_integer() ||
        (m->is_number_unsigned() &&
         m->get<uint64_t>() >
             static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))) {
      return json::TypeError(*m, key, "int64");
    }
    out = m->get<int64_t>();
    return Ok();
  }
  brm::Result<void> Bool(std::string_view key, bool& out) const {
    const json::Value* m = Get(key);
    if (m == nullptr) return Ok();
    if (!m->is_boolean()) return json::TypeError(*m, key, "bool");
    out = m->get<bool>();
    return Ok();
  }
  // The hub writes "gated" as false or as the kind of gate ("auto",
  // "manual"): false, null and an empty text mean open, anything else gated.
  bool Gated(std::string_view key) const {
    const json::Value* m = json::Find(obj_, key);
    if (m == nullptr) return false;
    std::string text(TrimSpace(json::Dump(*m)));
    return text != "false" && text != "null" && text != "\"\"";
  }
  // A nested object, or null when absent or null; another kind fails.
  brm::Result<const json::Value*> Object(std::string_view key) const {
    const json::Value* m = Get(key);
    if (m == nullptr) return static_cast<const json::Value*>(nullptr);
    if (!m->is_object()) return json::TypeError(*m, key, "struct");
    return m;
  }

 private:
  const json::Value* Get(std::string_view key) const {
    const json::Value* m = json::Find(obj_, key);
    return m == nullptr || m->is_null() ? nullptr : m;
  }
  const json::Value& obj_;
};

// The items of a list answer: null is an empty list, a null item is skipped
// (it would decode to an empty record), an item that is no object fails.
brm::Result<void> EachObject(
    const json::Value& v,
    const std::function<brm::Result<void>(const Members&)>& fn) {
  if (v.is_null()) return Ok();
  if (!v.is_array()) return json::TypeError(v, "", "list");
  for (const json::Value& item : v) {
    if (item.is_null()) {
      BRM_RETURN_IF_ERROR(fn(Members(json::Value::object())));
      continue;
    }
    if (!item.is_object()) return json::TypeError(item, "", "struct");
    BRM_RETURN_IF_ERROR(fn(Members(item)));
  }
  return Ok();
}

const RE2& StoredSHA256() {
  static const RE2* re = new RE2("^[0-9a-f]{64}$");
  return *re;
}

// cardData's "license": a text, or a list whose first item is a text.
std::string LicenceID(const json::Value* card) {
  if (card == nullptr) return "";
  const json::Value* lic = json::Find(*card, "license");
  if (lic == nullptr) return "";
  if (lic->is_string()) return lic->get<std::string>();
  if (lic->is_array() && !lic->empty() && (*lic)[0].is_string())
    return (*lic)[0].get<std::string>();
  return "";
}

// A licence link that is a web address stays; a file of the repository
// ("LICENSE", "LICENSE.md") becomes its page on the hub; anything else is
// dropped.
std::string LicenceLink(std::string_view id, const std::string& link) {
  brm::Result<URL> u = ParseURL(link);
  if (!u.ok()) return "";
  if (u->scheme == "https" || u->scheme == "http") return link;
  if (u->scheme.empty() && link.starts_with("LICENSE")) {
    return std::string("https://") + kHubHost + "/" + std::string(id) +
           "/blob/main/" + link;
  }
  return "";
}

std::string OwnerOf(std::string_view id) {
  return std::string(id.substr(0, id.find('/')));
}

}  // namespace

brm::Result<std::vector<Result>> DecodeHits(const json::Value& body) {
  std::vector<Result> hits;
  BRM_RETURN_IF_ERROR(
      EachObject(body, [&](const Members& m) -> brm::Result<void> {
        Result r;
        BRM_RETURN_IF_ERROR(m.Text("id", r.id));
        BRM_RETURN_IF_ERROR(m.Text("author", r.author));
        BRM_RETURN_IF_ERROR(m.Int("downloads", r.downloads));
        BRM_RETURN_IF_ERROR(m.Int("likes", r.likes));
        r.gated = m.Gated("gated");
        BRM_RETURN_IF_ERROR(m.Bool("private", r.is_private));
        BRM_RETURN_IF_ERROR(m.Text("lastModified", r.last_modified));
        if (!RepoID(r.id)) return Ok();  // not a repository we could open
        if (r.author.empty()) r.author = OwnerOf(r.id);
        hits.push_back(std::move(r));
        return Ok();
      }));
  return hits;
}

brm::Result<Repo> DecodeRepo(std::string_view id, const json::Value& body) {
  if (!body.is_object() && !body.is_null())
    return json::TypeError(body, "", "struct");
  static const json::Value* const kEmpty =
      new json::Value(json::Value::object());
  Members m(body.is_null() ? *kEmpty : body);
  std::string author, licence_name, licence_link;
  bool is_private = false;
  BRM_RETURN_IF_ERROR(m.Text("author", author));
  BRM_RETURN_IF_ERROR(m.Bool("private", is_private));
  BRM_ASSIGN_OR_RETURN(const json::Value* card, m.Object("cardData"));
  if (card != nullptr) {
    Members c(*card);
    BRM_RETURN_IF_ERROR(c.Text("license_name", licence_name));
    BRM_RETURN_IF_ERROR(c.Text("license_link", licence_link));
  }
  Repo repo;
  repo.id = std::string(id);
  repo.maker = author.empty() ? OwnerOf(id) : author;
  repo.gated = m.Gated("gated") || is_private;
  repo.licence = Licence(LicenceID(card), licence_name);
  repo.licence_name = licence_name;
  repo.licence_link = LicenceLink(id, licence_link);
  return repo;
}

brm::Result<std::vector<File>> DecodeTree(const json::Value& body) {
  std::vector<File> files;
  BRM_RETURN_IF_ERROR(
      EachObject(body, [&](const Members& m) -> brm::Result<void> {
        std::string type, file;
        int64_t size = 0;
        BRM_RETURN_IF_ERROR(m.Text("type", type));
        BRM_RETURN_IF_ERROR(m.Text("path", file));
        BRM_RETURN_IF_ERROR(m.Int("size", size));
        BRM_ASSIGN_OR_RETURN(const json::Value* lfs, m.Object("lfs"));
        std::string oid;
        int64_t lfs_size = 0;
        if (lfs != nullptr) {
          Members l(*lfs);
          BRM_RETURN_IF_ERROR(l.Text("oid", oid));
          BRM_RETURN_IF_ERROR(l.Int("size", lfs_size));
        }
        std::string lower = AsciiLower(file);
        // Folders, files in folders, other files and the vision projectors
        // that some repositories ship beside their models are no model.
        if (type == "directory" || file.find('/') != std::string::npos ||
            !lower.ends_with(".gguf") || lower.starts_with("mmproj")) {
          return Ok();
        }
        File f;
        f.file = file;
        f.quant = Quant(file);
        f.size = size;
        if (lfs != nullptr) {
          if (RE2::FullMatch(oid, StoredSHA256())) f.sha256 = oid;
          if (lfs_size > 0) f.size = lfs_size;
        }
        files.push_back(std::move(f));
        return Ok();
      }));
  std::stable_sort(
      files.begin(), files.end(),
      [](const File& a, const File& b) { return a.size < b.size; });
  return files;
}

}  // namespace brm::hf::internal
