/*
 * Keeps the records of hub models as one JSON array on disk and converts them to and from their
 * in-memory form. Load and Update take the list lock, then ReadList parses the file, passes each
 * item through Decode and drops records that fail its checks. Update hands that list to the edit
 * and gives the result to WriteList, which replaces the whole file. The other public functions
 * build, test or look up ids, names and records and touch no file.
 */
#include "usermodels/usermodels.h"

#include <limits>

#include "base/files.h"
#include "base/format.h"
#include "base/mutex.h"
#include "base/strings.h"

namespace brm::usermodels {

namespace {

// The list lock: guards every read and write of hf-models.json in this
// process.
Mutex list_mu;

std::string ListPath(const std::string& data) { return data + "/" + kFileName; }

// One record's members, read as the file's JSON rules say: names without
// regard to case, unknown members ignored, a null member left at its zero
// value, a member of another type an error naming the field.
class RecordReader {
 public:
  explicit RecordReader(const json::Value& obj) : obj_(obj) {}

  // An absent or null member returns Ok and leaves out untouched, so the value it had before
  // stands. Decode relies on this by passing the fields of a fresh Record.
  Result<void> Text(std::string_view key, std::string& out) const {
    const json::Value* m = Member(key);
    if (m == nullptr) return Ok();
    if (!m->is_string()) return json::TypeError(*m, Where(key), "string");
    out = m->get<std::string>();
    return Ok();
  }
  Result<void> Int(std::string_view key, int64_t& out) const {
    const json::Value* m = Member(key);
    if (m == nullptr) return Ok();
    // Large positive numbers are held as unsigned, so 9223372036854775808 counts as an integer and
    // is refused by the second test; without it the get below would turn it negative. 1.5 already
    // fails the first test.
    bool fits =
        m->is_number_integer() &&
        !(m->is_number_unsigned() &&
          m->get<uint64_t>() >
              static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    if (!fits) return json::TypeError(*m, Where(key), "int64");
    out = m->get<int64_t>();
    return Ok();
  }
  Result<void> When(std::string_view key, Time& out) const {
    const json::Value* m = Member(key);
    if (m == nullptr) return Ok();
    if (!m->is_string()) return json::TypeError(*m, Where(key), "time.Time");
    BRM_ASSIGN_OR_RETURN(out, Time::ParseRFC3339(m->get<std::string>()));
    return Ok();
  }

 private:
  // Folds "absent" and "null" into nullptr, so each reader needs a single test for both.
  const json::Value* Member(std::string_view key) const {
    const json::Value* m = json::Find(obj_, key);
    return m == nullptr || m->is_null() ? nullptr : m;
  }
  static std::string Where(std::string_view key) {
    return "Record." + std::string(key);
  }
  // Held by reference, so a reader must not outlive the JSON value it was made from.
  const json::Value& obj_;
};

// A null item gives a default Record, whose empty id then fails the "hf/" test in ReadList. The
// first field of a wrong type ends the decoding.
Result<Record> Decode(const json::Value& v) {
  Record r;
  if (v.is_null()) return r;
  if (!v.is_object()) return json::TypeError(v, "Record", "usermodels.Record");
  RecordReader in(v);
  BRM_RETURN_IF_ERROR(in.Text("id", r.id));
  BRM_RETURN_IF_ERROR(in.Text("repo", r.repo));
  BRM_RETURN_IF_ERROR(in.Text("maker", r.maker));
  BRM_RETURN_IF_ERROR(in.Text("name", r.name));
  BRM_RETURN_IF_ERROR(in.Text("quant", r.quant));
  BRM_RETURN_IF_ERROR(in.Text("file", r.file));
  BRM_RETURN_IF_ERROR(in.Text("url", r.url));
  BRM_RETURN_IF_ERROR(in.Int("size", r.size));
  BRM_RETURN_IF_ERROR(in.Text("sha256", r.sha256));
  BRM_RETURN_IF_ERROR(in.Text("licence", r.licence));
  BRM_RETURN_IF_ERROR(in.Text("licence_name", r.licence_name));
  BRM_RETURN_IF_ERROR(in.Text("licence_link", r.licence_link));
  BRM_RETURN_IF_ERROR(in.When("added", r.added));
  BRM_RETURN_IF_ERROR(in.Text("ollama", r.ollama));
  BRM_RETURN_IF_ERROR(in.Text("ollama_digest", r.ollama_digest));
  return r;
}

// A file name that names a file in the model folder itself: not empty, no
// folder part, no NUL, and not "." or "..", which name folders.
bool PlainFileName(std::string_view name) {
  // A std::string may hold a NUL, but a path passed on as a C string would end there and name
  // another file.
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The stored list.
Result<std::vector<Record>> ReadList(const std::string& data)
    REQUIRES(list_mu) {
  std::string path = ListPath(data);
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) {
    // Only a missing file counts as an empty list. If other read errors did too, Update could
    // write a new list over one that is still there.
    if (text.error().Is(ErrNotExist)) return std::vector<Record>();
    return text.error();
  }
  Result<json::Value> doc = json::Parse(*text);
  if (!doc.ok()) return Errorf("%s: %w", path, doc.error());
  std::vector<Record> list;
  if (doc->is_null()) return list;
  if (!doc->is_array()) {
    return Errorf("%s: %w", path,
                  json::TypeError(*doc, "list", "[]usermodels.Record"));
  }
  for (const json::Value& item : *doc) {
    Result<Record> r = Decode(item);
    // One item that does not decode fails the whole read, so Update cannot write back a list that
    // lacks it.
    if (!r.ok()) return Errorf("%s: %w", path, r.error());
    // A record that would name a file outside the model folder, or that is
    // no hub model, is dropped; the next write leaves it out.
    if (!r->id.starts_with("hf/") || !PlainFileName(r->file)) continue;
    list.push_back(*std::move(r));
  }
  return list;
}

// The id and file name rules are applied on reading, not here, so an edit must return records that
// meet them or the next read drops them.
Result<void> WriteList(const std::string& data, const std::vector<Record>& list)
    REQUIRES(list_mu) {
  json::Value arr = json::Value::array();
  for (const Record& r : list) arr.push_back(ToJSON(r));
  return WriteFileAtomic(ListPath(data), json::DumpIndent(arr),
                         {.mode = 0600, .dir_mode = 0700});
}

}  // namespace

catalog::Pack Record::Pack() const {
  catalog::Pack p;
  p.id = id;
  p.name = name;
  p.file = file;
  p.url = url;
  p.size = size;
  p.sha256 = sha256;
  p.licence = licence;
  return p;
}

// The order of the assignments is the order of the members in the file. A member renamed here must
// be renamed in Decode too: unknown members are ignored there, so its value would be lost without
// an error.
json::Value ToJSON(const Record& r) {
  json::Value v = json::Value::object();
  v["id"] = r.id;
  v["repo"] = r.repo;
  v["maker"] = r.maker;
  v["name"] = r.name;
  v["quant"] = r.quant;
  v["file"] = r.file;
  v["url"] = r.url;
  v["size"] = r.size;
  v["sha256"] = r.sha256;
  v["licence"] = r.licence;
  if (!r.licence_name.empty()) v["licence_name"] = r.licence_name;
  if (!r.licence_link.empty()) v["licence_link"] = r.licence_link;
  v["added"] = json::TimeValue(r.added);
  if (!r.ollama.empty()) v["ollama"] = r.ollama;
  if (!r.ollama_digest.empty()) v["ollama_digest"] = r.ollama_digest;
  return v;
}

Result<std::vector<Record>> Load(const std::string& data) {
  MutexLock lock(&list_mu);
  return ReadList(data);
}

// The lock spans read, edit and write, so two threads cannot start from the same list and
// overwrite each other's change. It calls ReadList because Load would take the same lock again.
Result<void> Update(const std::string& data, const Edit& edit) {
  MutexLock lock(&list_mu);
  BRM_ASSIGN_OR_RETURN(std::vector<Record> list, ReadList(data));
  return WriteList(data, edit(std::move(list)));
}

std::string ID(std::string_view repo, std::string_view file) {
  return "hf/" + std::string(repo) + "/" + std::string(file);
}

// file is appended as it stands and must hold no "/" of its own, else ReadList drops the record.
std::string FileName(std::string_view repo, std::string_view file) {
  return ReplaceAll(repo, "/", "--") + "--" + std::string(file);
}

bool Is(std::string_view id) { return id.starts_with("hf/"); }

// Returns a copy, so changing the result does not change the list.
std::optional<Record> Find(const std::vector<Record>& list,
                           std::string_view id) {
  for (const Record& r : list) {
    if (r.id == id) return r;
  }
  return std::nullopt;
}

std::string Dir(const std::string& data) { return data + "/models/hf"; }

}  // namespace brm::usermodels
