// The list of models the user added from the model hub: hf-models.json in
// the data folder.
//
// Each Record is one single-file GGUF model: where it comes from (repository,
// file, download URL, size and SHA-256 from the hub's listing), its licence,
// the local file name under Dir(), and, once the file has been imported into
// the local model server, the tag and digest the server reported. The web
// application adds, replaces and removes records through Update() and reads
// them with Load() for its hub pages, its download manager (Pack()) and every
// Assistant it makes.
//
//   BRM_RETURN_IF_ERROR(usermodels::Update(data, [&](auto list) {
//     list.push_back(record);
//     return list;
//   }));
//
// Nothing is cached: every Load() reads the file, every Update() reads,
// edits and writes it as one step. The file is written through "<name>.tmp"
// and a rename, so a reader sees the old list or the new one, never half.
//
// Thread safety: Load() and Update() of the whole process take one list lock
// (not re-entrant: an edit must not call Load() or Update()). A caller that
// holds a lock of its own takes it before the list lock, never after.
#ifndef BRM_USERMODELS_USERMODELS_H_
#define BRM_USERMODELS_USERMODELS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "catalog/catalog.h"

namespace brm::usermodels {

// The file's name in the data folder.
inline constexpr char kFileName[] = "hf-models.json";

struct Record {
  std::string id;      // "hf/" + repo + "/" + file name in the repo (ID())
  std::string repo;    // "owner/name"
  std::string maker;   // the repository's author
  std::string name;    // shown to the user
  std::string quant;   // quantisation label; may be empty
  std::string file;    // the local file name under Dir() (FileName())
  std::string url;     // the download URL
  int64_t size = 0;    // bytes
  std::string sha256;  // hexadecimal, from the hub's file listing
  std::string licence;
  std::string licence_name;  // omitted from JSON when empty
  std::string licence_link;  // omitted from JSON when empty
  Time added;
  std::string ollama;         // the model-server tag; omitted when empty
  std::string ollama_digest;  // set after the import; omitted when empty

  // The record as the download routine's Pack: id, name, file, URL, size,
  // SHA-256 and licence; topic, date and shelf empty.
  catalog::Pack Pack() const;

  bool operator==(const Record&) const = default;
};

// The records of <data>/hf-models.json in file order, keeping only those
// whose id begins "hf/" and whose file is a plain file name. A missing file
// is an empty list; a read error or a file that does not decode is returned.
Result<std::vector<Record>> Load(const std::string& data);

// Receives the current list and returns the list to store. Runs under the
// list lock.
using Edit = std::function<std::vector<Record>(std::vector<Record> list)>;

// Reads the list as Load() does (an error is returned before edit runs and
// nothing is written), applies edit and writes the result: a JSON array
// indented by two spaces, "[]" when empty, no final line feed, mode 0600,
// the data folder made (mode 0700) when missing.
Result<void> Update(const std::string& data, const Edit& edit);

// "hf/" + repo + "/" + file.
std::string ID(std::string_view repo, std::string_view file);
// repo with every "/" turned into "--", then "--" and file:
// "owner/name", "m.gguf" gives "owner--name--m.gguf".
std::string FileName(std::string_view repo, std::string_view file);
// True when id is a hub model's id ("hf/..."), not a content pack's.
bool Is(std::string_view id);
// The first record whose id is exactly id.
std::optional<Record> Find(const std::vector<Record>& list,
                           std::string_view id);
// The folder of hub model files: <data>/models/hf.
std::string Dir(const std::string& data);

// A record as its JSON object (member order and omissions as in the file),
// for the web application's model list.
json::Value ToJSON(const Record& r);

}  // namespace brm::usermodels

#endif  // BRM_USERMODELS_USERMODELS_H_
