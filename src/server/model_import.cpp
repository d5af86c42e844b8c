// The import of downloaded hub models into the local model server: the
// file is uploaded as a blob (streamed from disk), a model is created from
// it under the record's tag, the server's digest is stored in the hub model
// list and only then is the file deleted, so the model is stored once, by
// the model server. An import that cannot finish keeps the file and leaves
// a note that says why; it is tried again when the model list is next
// asked for.
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/log.h"
#include "base/path.h"
#include "fetch/disk.h"
#include "server/hub_models.h"
#include "server/server.h"

namespace brm::server {

namespace {

constexpr char kWaiting[] = "Waiting for Ollama";
// How long the model server may take to list its models before the import
// waits for a later try; the upload and the create have no limit of their
// own, a model file being gigabytes.
constexpr auto kTagsTimeout = std::chrono::seconds(10);

// The digest the model server lists for tag (the last entry of that name),
// or "" when it lists none.
std::string DigestOf(const std::vector<ollama::Model>& models,
                     const std::string& tag) {
  std::string digest;
  for (const ollama::Model& m : models) {
    if (m.name == tag) digest = m.digest;
  }
  return digest;
}

// Sets the model-server digest of every record with that id.
usermodels::Edit SetDigest(std::string id, std::string digest) {
  return [id = std::move(id),
          digest = std::move(digest)](std::vector<usermodels::Record> list) {
    for (usermodels::Record& r : list) {
      if (r.id == id) r.ollama_digest = digest;
    }
    return list;
  };
}

// The import of rec's file at path into the model server oc. Returns the
// note that says why the model still waits, or nullopt once the digest is
// stored and the file deleted.
std::optional<std::string> Import(const Context& life, const ollama::Client& oc,
                                  const std::string& data,
                                  const usermodels::Record& rec,
                                  const std::string& path) {
  std::vector<ollama::Model> before;
  {
    auto [ctx, cancel] = WithTimeout(life, kTagsTimeout);
    auto tags = oc.Tags(ctx);
    if (!tags.ok()) return kWaiting;
    before = *std::move(tags);
  }
  // A model under this tag that this record did not import belongs to the
  // user; it is never replaced.
  for (const ollama::Model& m : before) {
    if (m.name == rec.ollama) {
      return "Ollama has a different " + rec.ollama +
             ". Delete it in Ollama first.";
    }
  }
  auto created = [&]() -> Result<std::vector<ollama::Model>> {
    BRM_RETURN_IF_ERROR(oc.PushBlob(life, rec.sha256, path, rec.size));
    BRM_RETURN_IF_ERROR(
        oc.Create(life, rec.ollama, {{rec.file, "sha256:" + rec.sha256}}));
    return oc.Tags(life);
  }();
  if (!created.ok()) {
    Logf("hf model %s: import into Ollama: %v", rec.id, created.error());
    return kWaiting;
  }
  const std::string digest = DigestOf(*created, rec.ollama);
  if (digest.empty()) return kWaiting;
  auto saved = usermodels::Update(data, SetDigest(rec.id, digest));
  if (!saved.ok()) {
    Logf("hf model %s: %v", rec.id, saved.error());
    return kWaiting;
  }
  // Only now, with the digest stored, may the file go: until then it is the
  // only copy the program knows of.
  fetch::RemoveQuietly(path);
  return std::nullopt;
}

}  // namespace

const Error ErrNotGGUF = Error::Sentinel("This is not a GGUF file; deleted.");

bool IsGGUF(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4];
  if (!in.read(magic, sizeof magic)) return false;
  return std::string_view(magic, sizeof magic) == "GGUF";
}

Result<void> Server::ModelAdded(const catalog::Pack& pack) {
  const std::string path = PackPath(pack);
  if (!IsGGUF(path)) {
    fetch::RemoveQuietly(path);
    return ErrNotGGUF;
  }
  packs_.Want(pack.id, false);
  // Whatever the import does, the download itself succeeded: a model that
  // is not imported yet waits with its note and is tried again later.
  if (app_.host.empty()) ImportModel(pack.id);
  return Ok();
}

void Server::ImportWaiting() {
  if (!app_.host.empty()) return;
  const std::string dir = UserModelDir();
  for (const usermodels::Record& rec : UserModels()) {
    if (rec.ollama.empty() || !rec.ollama_digest.empty()) continue;
    // A file still arriving (or cut short) is not imported.
    const std::string path = JoinPath({dir, rec.file});
    if (!Exists(path) || FileSize(path) != rec.size) continue;
    {
      MutexLock lock(&packs_.mu);
      if (packs_.active.contains(rec.id) || packs_.importing.contains(rec.id))
        continue;
    }
    auto started = tasks_.Go([this, id = rec.id] { ImportModel(id); });
    if (!started.ok()) Logf("hf model %s: %v", rec.id, started.error());
  }
}

void Server::ImportModel(const std::string& id) {
  {
    MutexLock lock(&packs_.mu);
    if (!packs_.importing.insert(id).second) return;
  }
  std::optional<std::string> note;
  std::optional<usermodels::Record> rec = UserModel(id);
  if (rec && !rec->ollama.empty() && rec->ollama_digest.empty()) {
    note = Import(life_, oc_, cfg_.data, *rec,
                  JoinPath({UserModelDir(), rec->file}));
  }
  MutexLock lock(&packs_.mu);
  packs_.importing.erase(id);
  if (note) {
    packs_.notes[id] = *std::move(note);
  } else {
    packs_.notes.erase(id);
  }
}

}  // namespace brm::server
