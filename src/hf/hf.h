// The client of the Hugging Face model hub, from which the user adds
// single-file GGUF chat models to the local model server.
//
// Search() finds repositories with GGUF files; GetRepo() reads one
// repository: its maker, licence, whether it is gated, and its GGUF files
// with sizes and SHA-256 digests. RepoID() recognises a repository id or a
// hub link typed by the user; Check() and Plan() judge whether each file fits
// this device; Name() and Tag() name a file for display and for the local
// model server. The module never downloads model files itself: the web
// application downloads the chosen file (ResolveURL()) with the download
// routine under FileHosts() and imports it into the local model server.
//
//   BRM_ASSIGN_OR_RETURN(hf::Repo repo, hf::GetRepo(ctx, "owner/name"));
//   for (const hf::Choice& c : hf::Plan(repo.files, mem, overhead, free, {}))
//     show(hf::Name(repo.id, c.file), c.state, c.reason);
//
// Requests go only to the hub's host, over https, through the download
// module's client and transport (no proxy), with redirects kept on the hub's
// host. Each is bounded by 20 s and by the caller's context; an answer's body
// is read whole into memory, at most 2 MiB. Every failure is an error that
// carries an hf::Error (IsError()): a sentence for the user and the hub's
// HTTP status; the hub's own error bodies are never shown.
//
// Thread safety: every function may be called from any number of threads.
// SetVersion() is meant to run once at start, before any request;
// SetTransport() is for tests.
#ifndef BRM_HF_HF_H_
#define BRM_HF_HF_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "fetch/allowlist.h"
#include "httpclient/client.h"

namespace brm::hf {

// The hub's host (its API and web address), the same with "www." (accepted
// only in links the user types) and the domain of its file storage.
inline constexpr char kHubHost[] = "huggingface.co";
inline constexpr char kHubWWWHost[] = "www.huggingface.co";
inline constexpr char kStorageDomain[] = "hf.co";

// The program version in the User-Agent ("Brindlemarsh/" + Version());
// "dev" until SetVersion().
std::string Version();
void SetVersion(std::string version);

// The hosts a hub model file's download and its redirects may reach: the
// hub's host, and any host under the hub's domain or its storage domain.
fetch::Allowlist FileHosts();

// Tests only: the transport of every hub request (null restores the
// download module's own).
void SetTransport(std::shared_ptr<const httpclient::Client> transport);

// A hub failure. Its text() is a sentence for the user; code is the HTTP
// status of the hub's answer, 0 when no usable answer arrived.
struct Error {
  std::string text;
  int code = 0;
};

// The hub Error in err's chain, or null.
const Error* IsError(const brm::Error& err);

// One search hit.
struct Result {
  std::string id;  // "owner/name" as the hub wrote it
  std::string author;
  int64_t downloads = 0;
  int64_t likes = 0;
  bool gated = false;
  bool is_private = false;
  std::string last_modified;  // as the hub gives it; omitted when empty
};

// One GGUF file of a repository.
struct File {
  std::string file;    // the file name
  std::string quant;   // the quantisation label in upper case; may be empty
  int64_t size = 0;    // bytes
  std::string sha256;  // 64 lower-case hex digits, or empty when unknown
};

// One repository.
struct Repo {
  std::string id;  // "owner/name"
  std::string maker;
  std::string licence;  // for display (Licence())
  std::string licence_name;
  std::string licence_link;
  bool gated = false;  // gated or private on the hub
  // The top-level GGUF files, smallest first; empty for a gated repo.
  std::vector<File> files;

  // The first file named exactly name.
  std::optional<File> Find(std::string_view name) const;
};

// A file judged for this device.
struct Choice {
  File file;
  std::string name;  // set by the caller; omitted from JSON when empty
  int64_t need = 0;  // size plus the overhead passed in
  // "ok", "multipart", "no_hash", "too_big" or "no_space".
  std::string state;
  std::string reason;  // a sentence for the user; omitted when empty
  bool recommended = false;
};

// GGUF repositories matching query, most downloaded first, at most 20.
// Empty (never absent) when nothing matches.
brm::Result<std::vector<Result>> Search(const Context& ctx,
                                        std::string_view query);

// The repository id (as RepoID() gives it) with its files; a gated or
// private one comes back after one request, without files.
brm::Result<Repo> GetRepo(const Context& ctx, std::string_view id);

// "owner/name" for a repository id or a hub link typed by the user
// ("owner/name", " owner/name ", "https://<hub>/owner/name/tree/main"), or
// nullopt when the text is neither.
std::optional<std::string> RepoID(std::string_view text);

// The quantisation label in file's name, upper-cased ("model-q4_k_m.gguf"
// gives "Q4_K_M"), or "".
std::string Quant(std::string_view file);
// The display name: the repository name without a trailing "-GGUF" and then
// "-gguf", a blank, and the label (Quant(), or the file name without
// ".gguf").
std::string Name(std::string_view id, std::string_view file);
// The local model server's tag: "brm-hf-" + owner + "-" + base name + ":" +
// label, each part lower-cased with every run of characters outside a-z,
// 0-9, ".", "_" and "-" turned into one "-", trimmed of "-".
std::string Tag(std::string_view id, std::string_view file);
// The licence text to show for a licence id and the repo's licence name.
std::string Licence(std::string_view id, std::string_view name);
// "%d MB" (rounded) below 10^9 bytes, else "%.1f GB".
std::string Size(int64_t bytes);
// Whether the repository id names an uncensored model.
bool Uncensored(std::string_view id);
// Whether the file is one part of a split set ("-00001-of-00003.gguf").
bool Multipart(std::string_view file);
// The file's download address on the hub.
std::string ResolveURL(std::string_view id, std::string_view file);

// The bytes already downloaded of a file, by file name.
using PartialFn = std::function<int64_t(std::string_view file)>;

// Judges file for a device with memory bytes of memory for models (0 or
// less: unknown) and free bytes of free disk space (negative: unknown);
// overhead is added to the file's size for its need. partial may be empty.
Choice Check(const File& file, int64_t memory, int64_t overhead, int64_t free,
             const PartialFn& partial);
// Check() of every file, in order, with at most one "ok" file recommended:
// the first Q4_K_M, else the largest (the first of equals).
std::vector<Choice> Plan(const std::vector<File>& files, int64_t memory,
                         int64_t overhead, int64_t free,
                         const PartialFn& partial);

// The JSON forms of the web application's answers. A Repo's files are not
// part of its JSON.
json::Value ToJSON(const Result& r);
json::Value ToJSON(const Repo& r);
json::Value ToJSON(const File& f);
json::Value ToJSON(const Choice& c);

}  // namespace brm::hf

#endif  // BRM_HF_HF_H_
