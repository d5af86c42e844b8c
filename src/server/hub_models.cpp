// The model hub's endpoints: search, one repository's files, add, list and
// delete the models the user added from the hub.
#include "server/hub_models.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <utility>

#include "base/files.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "fetch/disk.h"
#include "server/server.h"
#include "server/system.h"

namespace brm::server {

namespace {

// The sentence sent with a 409 by search, repository and add requests alike.
constexpr char kOffline[] =
    "You are offline. Connect to the internet to download.";
// Used in two ways: as a notice in the 200 answer that describes a gated repo, and as the text of
// the 422 when such a repo is to be added.
constexpr char kSignIn[] =
    "This model needs a Hugging Face account. Brindlemarsh does not sign in.";
constexpr char kUncensored[] = "Uncensored models are on the desktop app only.";
// Counted in bytes after trimming, so letters outside ASCII use up more than one each.
constexpr size_t kMaxQuery = 200;
constexpr size_t kMaxBody = 4096;
// A record just added is kept this long while nothing of it is on disk,
// so that it is not taken for stale before its download is queued.
constexpr auto kFreshRecord = std::chrono::seconds(60);

std::string NoRepo(std::string_view repo) {
  return "No repo " + std::string(repo) + " on Hugging Face.";
}

// Answers a failure of the hub client: its own sentence, with the status
// that tells the page what happened (sign-in needed, no such repo, the hub
// is busy, or no usable answer).
void HFError(httpserver::ResponseWriter& w, const Error& err) {
  // Only an error that the hub client made itself carries a code and a sentence fit for the page.
  // Any other, such as a failed connection, gets the general 502.
  const hf::Error* e = hf::IsError(err);
  if (e == nullptr) {
    return httpserver::WriteError(w, 502, "Could not reach Hugging Face.");
  }
  // The fallback for codes not named below: a 500 from the hub goes out as 502. A 401 becomes 403,
  // and a 429 becomes 503.
  int status = 502;
  if (e->code == 401 || e->code == 403) {
    status = 403;
  } else if (e->code == 404) {
    status = 404;
  } else if (e->code == 429) {
    status = 503;
  }
  httpserver::WriteError(w, status, e->text);
}

// The add request.
struct AddRequest {
  std::string repo;
  std::string file;
  // False unless the request says otherwise, so leaving the field out can never count as consent
  // to the warning.
  bool acknowledged = false;
};

// The add request from the query when the request states no body and the
// query names a repo (a phone web view may drop POST bodies), else from a
// JSON body; nullopt for anything else.
std::optional<AddRequest> ReadAdd(const httpserver::Request& r) {
  const std::string length = r.Header("Content-Length");
  // A request states no body when its length is "0", or when it has neither a length nor a
  // transfer encoding. A chunked request has no length but does have a body, hence the second
  // test.
  const bool no_body = length == "0" || (length.empty() &&
                                         r.Header("Transfer-Encoding").empty());
  // Without a repo in the query the request falls through to the JSON path. With a body, the query
  // is not looked at.
  if (no_body && !r.QueryValue("repo").empty()) {
    return AddRequest{.repo = r.QueryValue("repo"),
                      .file = r.QueryValue("file"),
                      .acknowledged = r.QueryValue("acknowledged") == "true"};
  }
  // A prefix test on the lower-cased value, so "Application/JSON; charset=utf-8" is accepted too.
  if (!AsciiLower(r.Header("Content-Type")).starts_with("application/json")) {
    return std::nullopt;
  }
  auto body = r.ReadBody(kMaxBody);
  if (!body.ok()) return std::nullopt;
  auto v = json::Parse(*body);
  if (!v.ok() || !v->is_object()) return std::nullopt;
  AddRequest add;
  // Both text members follow one rule: absent or null leaves the string empty, and any other type
  // than a string rejects the whole request. Unknown members are ignored.
  for (auto [key, out] : {std::pair{"repo", &add.repo}, {"file", &add.file}}) {
    const json::Value* m = json::Find(*v, key);
    if (m == nullptr || m->is_null()) continue;
    if (!m->is_string()) return std::nullopt;
    *out = m->get<std::string>();
  }
  if (const json::Value* m = json::Find(*v, "acknowledged");
      m != nullptr && !m->is_null()) {
    // Only a JSON boolean will do here; the string "true" is rejected, although the query form is
    // compared with just that text.
    if (!m->is_boolean()) return std::nullopt;
    add.acknowledged = m->get<bool>();
  }
  return add;
}

// Replaces the record with the same id in its place, keeping its add time
// and model-server digest when the file's SHA-256 is unchanged; otherwise
// appends it.
usermodels::Edit UpsertRecord(usermodels::Record rec) {
  // The edit runs later, when usermodels::Update hands it the list, so it owns its copy of the
  // record.
  return [rec = std::move(rec)](std::vector<usermodels::Record> list) {
    for (usermodels::Record& old : list) {
      if (old.id != rec.id) continue;
      usermodels::Record next = rec;
      // An equal hash means the same file, so the digest of an earlier import still holds and
      // HFStates goes on showing the model as installed. With a new hash the digest stays empty
      // and the model has to be fetched and imported again.
      if (old.sha256 == rec.sha256) {
        next.added = old.added;
        next.ollama_digest = old.ollama_digest;
      }
      // Only now may the old record be overwritten, since the fields kept were read from it.
      old = std::move(next);
      return list;
    }
    list.push_back(rec);
    return list;
  };
}

// Removes every record whose id is in ids.
usermodels::Edit DropRecords(std::set<std::string> ids) {
  // Ids that are not in the list are passed over, so dropping a record that is already gone
  // changes nothing.
  return [ids = std::move(ids)](std::vector<usermodels::Record> list) {
    std::erase_if(
        list, [&](const usermodels::Record& r) { return ids.contains(r.id); });
    return list;
  };
}

}  // namespace

json::Value HubModelState::ToJSON() const {
  json::Value v = usermodels::ToJSON(record);
  v["state"] = state;
  v["have"] = have;
  // The key is present only when there is something to say, so a reader must expect it to be
  // missing.
  if (!error.empty()) v["error"] = error;
  return v;
}

// A list that cannot be read is logged and treated as empty. HFStates then finds no stale record
// either, so a read failure does not lead it to rewrite the list.
std::vector<usermodels::Record> Server::UserModels() const {
  auto records = usermodels::Load(cfg_.data);
  if (!records.ok()) {
    Logf("hf models: %v", records.error());
    return {};
  }
  return *std::move(records);
}

// Gathers the figures that hf::Plan and hf::Check weigh a file against. ApiHFRepo and ApiHFAdd
// both take them from here, so the page's choices and the final check follow the same rules.
HubDevice Server::HFDevice(std::string_view repo) const {
  HubDevice d;
  if (app_.memory) {
    // The host's own figure is used in full, with a negative one raised to 0.
    d.memory = std::max<int64_t>(app_.memory(), 0);
  } else {
    // Seven tenths of the physical memory: 10 GiB gives 7 GiB. Multiplying first keeps the integer
    // division from losing precision.
    d.memory = PhysicalMemory() * 7 / 10;
  }
  // A phone host runs the model in its own process with less around it
  // than the local model server needs on a desktop.
  d.overhead = app_.host.empty() ? int64_t{1} << 30 : int64_t{600} << 20;
  // Passed on as it is; a negative value means unknown, as it does on the home page.
  d.free = FreeSpace();
  // The lambda leaves this function inside d, so it owns its directory and repo name instead of
  // holding views of the caller's text. The path is built with usermodels::FileName, as ApiHFAdd
  // does for the record, so both mean the same partial file.
  d.partial = [dir = UserModelDir(),
               repo = std::string(repo)](std::string_view file) {
    return FileSize(JoinPath({dir, usermodels::FileName(repo, file)}) +
                    ".part");
  };
  return d;
}

void Server::ApiHFSearch(httpserver::ResponseWriter& w,
                         httpserver::Request& r) {
  const std::string q(TrimSpace(r.QueryValue("q")));
  // Checked before the offline test, so an empty query gets 400 whether or not there is a
  // connection.
  if (q.empty() || q.size() > kMaxQuery) {
    return httpserver::WriteError(w, 400,
                                  "Type a model name or a Hugging Face link.");
  }
  if (Network().offline) return httpserver::WriteError(w, 409, kOffline);
  // A query that already names a repo needs no search: the answer carries its id and an empty
  // result list, and the hub is not asked.
  if (std::optional<std::string> id = hf::RepoID(q)) {
    return WriteJSON(
        w, json::Value{{"repo", *id}, {"results", json::Value::array()}});
  }
  auto found = hf::Search(r.context(), q);
  if (!found.ok()) return HFError(w, found.error());
  json::Value results = json::Value::array();
  for (const hf::Result& hit : *found) {
    // Inside a host these hits are left out, in line with ApiHFRepo and ApiHFAdd, which answer 403
    // for them.
    if (!app_.host.empty() && hf::Uncensored(hit.id)) continue;
    results.push_back(hf::ToJSON(hit));
  }
  WriteJSON(w, json::Value{{"results", std::move(results)}});
}

void Server::ApiHFRepo(httpserver::ResponseWriter& w, httpserver::Request& r) {
  const std::string given = r.PathValue("owner") + "/" + r.PathValue("repo");
  std::optional<std::string> id = hf::RepoID(given);
  if (!id) return httpserver::WriteError(w, 404, NoRepo(given));
  // Decided from the id alone, before any network use.
  if (!app_.host.empty() && hf::Uncensored(*id)) {
    return httpserver::WriteError(w, 403, kUncensored);
  }
  if (Network().offline) return httpserver::WriteError(w, 409, kOffline);
  auto repo = hf::GetRepo(r.context(), *id);
  if (!repo.ok()) return HFError(w, repo.error());

  json::Value view = hf::ToJSON(*repo);
  json::Value files = json::Value::array();
  // A gated or empty repo is still a 200: the notice explains why the file list is empty.
  if (repo->gated) {
    view["notice"] = kSignIn;
  } else if (repo->files.empty()) {
    view["notice"] = "No GGUF file in this repo.";
  } else {
    const HubDevice d = HFDevice(*id);
    for (hf::Choice& c :
         hf::Plan(repo->files, d.memory, d.overhead, d.free, d.partial)) {
      c.name = hf::Name(*id, c.file.file);
      files.push_back(hf::ToJSON(c));
    }
  }
  // Set in all three cases, so the page finds an array here even when there is nothing to choose.
  view["files"] = std::move(files);
  WriteJSON(w, view);
}

// Checks what it can from the request first, then asks the hub, then saves the record and queues
// the download. Size, hash and licence come from the hub's answer and not from the request, which
// only names the repo and the file.
void Server::ApiHFAdd(httpserver::ResponseWriter& w, httpserver::Request& r) {
  std::optional<AddRequest> add = ReadAdd(r);
  if (!add) return httpserver::WriteError(w, 400, "bad request");
  if (!add->acknowledged) {
    return httpserver::WriteError(
        w, 400, "Read the warning and confirm the download first.");
  }
  std::optional<std::string> id = hf::RepoID(add->repo);
  if (!id) return httpserver::WriteError(w, 404, NoRepo(add->repo));
  if (!app_.host.empty() && hf::Uncensored(*id)) {
    return httpserver::WriteError(w, 403, kUncensored);
  }
  if (Network().offline) return httpserver::WriteError(w, 409, kOffline);
  auto repo = hf::GetRepo(r.context(), *id);
  if (!repo.ok()) return HFError(w, repo.error());
  if (repo->gated) return httpserver::WriteError(w, 422, kSignIn);
  std::optional<hf::File> file = repo->Find(add->file);
  if (!file) {
    return httpserver::WriteError(
        w, 404, "No GGUF file " + add->file + " in " + *id + ".");
  }
  // The device is measured again here, since memory and disk space may have changed after the page
  // showed its choices.
  const HubDevice d = HFDevice(*id);
  const hf::Choice c =
      hf::Check(*file, d.memory, d.overhead, d.free, d.partial);
  // Lack of disk space has its own status, 507; every other obstacle gets 422 with the reason from
  // the check.
  if (c.state == "no_space") return httpserver::WriteError(w, 507, c.reason);
  if (c.state != "ok") return httpserver::WriteError(w, 422, c.reason);

  usermodels::Record rec;
  // Built from the repo and the file, so adding the same file again meets its old record in
  // UpsertRecord instead of making a second one.
  rec.id = usermodels::ID(*id, file->file);
  rec.repo = *id;
  rec.maker = repo->maker;
  rec.name = hf::Name(*id, file->file);
  rec.quant = file->quant;
  rec.file = usermodels::FileName(*id, file->file);
  rec.url = hf::ResolveURL(*id, file->file);
  rec.size = file->size;
  rec.sha256 = file->sha256;
  rec.licence = repo->licence;
  rec.licence_name = repo->licence_name;
  rec.licence_link = repo->licence_link;
  rec.added = Time::Now();
  // Inside a host the host runs the file itself; only the desktop imports
  // it into the local model server under this tag.
  if (app_.host.empty()) rec.ollama = hf::Tag(*id, file->file);
  // Saved before the download is queued, so a failed save leaves no job without a record.
  auto saved = usermodels::Update(cfg_.data, UpsertRecord(rec));
  if (!saved.ok()) {
    return httpserver::WriteError(
        w, 500, "Could not save the model list: " + saved.error().text());
  }
  // A pack already installed is not fetched again, but the answer is the same 202 with its id.
  if (!Installed(rec.Pack())) Enqueue(rec.id);

  w.headers().Set("Content-Type", "application/json");
  w.WriteHeader(202);
  (void)w.Write(json::Dump(json::Value{{"id", rec.id}}) + "\n");
}

// Works out one state per record from the jobs in memory and the files on disk. The first branch
// that fits wins, so their order is the rule: a running job hides a queued one, and both hide
// files or an old failure. Records with no trace left are collected on the way and dropped at the
// end.
std::vector<HubModelState> Server::HFStates() {
  const std::vector<usermodels::Record> records = UserModels();
  const std::string dir = UserModelDir();
  const bool in_host = !app_.host.empty();
  const Time now = Time::Now();
  std::vector<HubModelState> out;
  std::set<std::string> stale;
  {
    // Held for the whole loop, so that the jobs, queue, notes and failures all belong to one
    // moment.
    MutexLock lock(&packs_.mu);
    const std::vector<std::string> wanted = packs_.Wanted();
    for (const usermodels::Record& rec : records) {
      const std::string path = JoinPath({dir, rec.file});
      const int64_t part = FileSize(path + ".part");
      HubModelState s;
      s.record = rec;
      auto set = [&s](std::string state, int64_t have) {
        s.state = std::move(state);
        s.have = have;
      };
      if (auto job = packs_.active.find(rec.id); job != packs_.active.end()) {
        // Once all bytes are there the job counts as checking even if its flag is not set yet: 500
        // of 500 bytes shows "checking", 499 shows "downloading".
        if (job->second.checking || job->second.have >= rec.size) {
          set("checking", rec.size);
        } else {
          set("downloading", job->second.have);
        }
      } else if (packs_.Queued(rec.id)) {
        set("queued", part);
      } else if (in_host && Exists(path)) {
        set("installed", rec.size);
      } else if (!in_host && !rec.ollama_digest.empty()) {
        // The file is gone after a successful import.
        set("installed", rec.size);
      } else if (Exists(path) && packs_.importing.contains(rec.id)) {
        set("checking", rec.size);
      } else if (Exists(path)) {
        set("waiting", rec.size);
        // Without a note from an import attempt, the general text stands in. It goes into error
        // although the state is "waiting", not "failed".
        auto note = packs_.notes.find(rec.id);
        s.error =
            note != packs_.notes.end() ? note->second : "Waiting for Ollama";
      } else if (auto f = packs_.failed.find(rec.id);
                 f != packs_.failed.end()) {
        set("failed", part);
        // Reached only when no job is active or queued and no finished file exists, so a retry
        // hides the old message.
        s.error = f->second;
      } else if (part > 0 || FileSize(path + ".dl") > 0 ||
                 std::find(wanted.begin(), wanted.end(), rec.id) !=
                     wanted.end() ||
                 now.Sub(rec.added) < kFreshRecord) {
        set("available", part);
      } else {
        // No job, file, partial data or wish for it remains, and the record is older than
        // kFreshRecord.
        stale.insert(rec.id);
        continue;
      }
      out.push_back(std::move(s));
    }
  }
  // Runs after the lock is released, so the list is not written while other threads wait for it. A
  // failed write is ignored, because the next call finds the same records stale again.
  if (!stale.empty()) {
    (void)usermodels::Update(cfg_.data, DropRecords(std::move(stale)));
  }
  return out;
}

void Server::ApiHFModels(httpserver::ResponseWriter& w,
                         httpserver::Request& /*r*/) {
  json::Value models;  // null while no model is listed
  // The first push_back turns the null value into an array.
  for (const HubModelState& s : HFStates()) models.push_back(s.ToJSON());
  WriteJSON(w, json::Value{{"models", std::move(models)},
                           {"offline", Network().offline}});
}

// Deletes from the outside in: the model server's copy, the files, the wish and messages in
// memory, and the record last. If an earlier step returns an error, the model stays listed and the
// request can be repeated.
void Server::ApiHFDelete(httpserver::ResponseWriter& w,
                         httpserver::Request& r) {
  const std::string id = r.PathValue("id");
  std::optional<usermodels::Record> rec = UserModel(id);
  if (!rec) return httpserver::WriteError(w, 404, "404 page not found");
  {
    // Covers only this test, so the lock is not held during the call to the model server, which
    // may take up to 30 seconds.
    MutexLock lock(&packs_.mu);
    if (packs_.active.contains(id) || packs_.Queued(id) ||
        packs_.importing.contains(id)) {
      return httpserver::WriteError(w, 409, "Cancel the download first.");
    }
  }
  // The digest shows that an import took place; without it there is nothing to delete in the model
  // server.
  if (app_.host.empty() && !rec->ollama.empty() &&
      !rec->ollama_digest.empty()) {
    auto [ctx, cancel] = WithTimeout(r.context(), std::chrono::seconds(30));
    auto deleted = oc_.Delete(ctx, rec->ollama);
    // A model the server no longer has counts as deleted.
    if (!deleted.ok() &&
        deleted.error().text().find("404") == std::string::npos) {
      // Leaves before a file or the record is touched, so the user can start Ollama and try again.
      return httpserver::WriteError(w, 502,
                                    "Ollama could not delete " + rec->ollama +
                                        ". Start Ollama and try again.");
    }
  }
  const std::string path = JoinPath({UserModelDir(), rec->file});
  // The finished file and both kinds of leftovers. HFStates looks at all three, so one left behind
  // would still count as a trace of the model.
  for (const char* suffix : {"", ".part", ".dl"}) {
    fetch::RemoveQuietly(path + suffix);
  }
  // A wanted id keeps its record listed as "available" in HFStates, so the wish has to go as well.
  packs_.Want(id, false);
  {
    MutexLock lock(&packs_.mu);
    // Otherwise a model added again under this id could show the message of its earlier download.
    packs_.failed.erase(id);
    packs_.notes.erase(id);
  }
  auto saved = usermodels::Update(cfg_.data, DropRecords({id}));
  if (!saved.ok()) {
    return httpserver::WriteError(
        w, 500, "Could not save the model list: " + saved.error().text());
  }
  w.WriteHeader(204);
}

}  // namespace brm::server
