/*
 * Matches the catalogue's models with those an Ollama server holds, by name and digest. ModelsCmd
 * loads the catalogue, makes the client and passes both to RunModels, which picks List, Pull or
 * Pin from the first argument. Both objects belong to ModelsCmd's frame, and the functions it
 * calls only borrow them. Downloading is left to the ollama command, while the installed models
 * and their digests are read through the client.
 */
#include "cmd/brindlemarsh/models.h"

#include <map>

#include "assist/assistant.h"
#include "base/format.h"
#include "base/json.h"
#include "base/process.h"
#include "base/strings.h"
#include "cmd/brindlemarsh/term.h"
#include "config/config.h"

namespace brm::cli {

namespace {

// Digests are compared without the "sha256:" that the model server may
// put before them.
std::string_view Plain(std::string_view digest) {
  // The result is a view into the caller's text, which must outlive it.
  return TrimPrefix(digest, "sha256:");
}

// The order of the checks matters: digest_ok is looked at only for a model that is installed and
// pinned, so a missing pin is not shown as a mismatch.
std::string_view State(const assist::ModelInfo& m) {
  if (!m.installed) return "not installed";
  if (!m.pinned) return "installed (digest not pinned)";
  if (m.digest_ok) return "installed, digest ok";
  return "INSTALLED DIGEST DOES NOT MATCH THE CATALOGUE";
}

Result<void> List(const Context& ctx, const catalog::Catalog& cat,
                  const ollama::Client& client, const std::string& url) {
  assist::Assistant as;
  as.cat = &cat;
  as.ollama = &client;
  assist::ModelList list = as.Models(ctx);
  // An error here is printed but does not fail the command: the rows still follow and the result
  // is Ok.
  if (list.error) {
    Out(Sprintf("Ollama is not reachable on %s: %v\n\n", url, *list.error));
  }
  for (const assist::ModelInfo& m : list.models) {
    Out(Sprintf("%-24s %-24s %-6s %-11s %s\n", Printable(m.model.id),
                Printable(m.model.ollama), m.model.role,
                Printable(m.model.licence), State(m)));
  }
  return Ok();
}

Result<void> Pin(const Context& ctx, const catalog::Catalog& cat,
                 const ollama::Client& client) {
  BRM_ASSIGN_OR_RETURN(std::vector<ollama::Model> tags, client.Tags(ctx));
  std::map<std::string, std::string> installed;
  for (const ollama::Model& t : tags) installed[t.name] = Plain(t.digest);
  std::map<std::string, std::string> pins;  // catalogue id -> digest
  // Only catalogue models that are installed get an entry, and the names must match exactly. The
  // ids come out sorted, as pins is an ordered map.
  for (const catalog::Model& m : cat.models) {
    if (auto it = installed.find(m.ollama); it != installed.end()) {
      pins[m.id] = it->second;
    }
  }
  json::Value out = json::Value::object();
  for (const auto& [id, digest] : pins) out[id] = digest;
  Out(json::DumpIndent(out) + "\n");
  return Ok();
}

Result<void> Pull(const Context& ctx, const catalog::Catalog& cat,
                  const ollama::Client& client, const std::string& want) {
  const catalog::Model* model = nullptr;
  for (const catalog::Model& m : cat.models) {
    if (m.id == want || m.ollama == want) model = &m;  // the last one wins
  }
  if (model == nullptr)
    return Errorf("no model %q in the catalogue", Excerpt(want));

  // The tool shows its own progress on our terminal. It runs in a group of
  // its own, so an interrupt reaches this program, which then kills the
  // whole group.
  RunOptions run;
  run.spawn.argv = {"ollama", "pull", model->ollama};
  run.spawn.search_path = true;
  run.spawn.in = Stream::kNull;
  run.spawn.out = Stream::kInherit;
  run.spawn.err = Stream::kInherit;
  auto ran = RunProcess(ctx, run);
  if (!ran.ok()) {
    // A missing command gets advice on what to do; other errors from the run pass on unchanged.
    if (ran.error().Is(ErrNotExist)) {
      return Error(
          "ollama is not installed: there is no ollama command on PATH; "
          "install Ollama, then run this again",
          ran.error());
    }
    return ran.error();
  }
  // Tested before Succeeded, so an interrupt is reported by its cause and not by the wait status
  // of the killed tool.
  if (ran->end == RunResult::End::kCanceled) return *ctx.Cause();
  if (!ran->Succeeded()) {
    return Error(DescribeWaitStatus(ran->wait_status));
  }

  // The tool's exit status does not give the digest, so the server is asked what it now holds
  // under that name.
  BRM_ASSIGN_OR_RETURN(std::vector<ollama::Model> tags, client.Tags(ctx));
  const ollama::Model* got = nullptr;
  for (const ollama::Model& t : tags) {
    if (t.name == model->ollama) {
      got = &t;
      break;
    }
  }
  if (got == nullptr) {
    return Errorf("%s is not listed by Ollama after the pull", model->ollama);
  }
  // A view into tags, which lives until the function returns.
  std::string_view digest = Plain(got->digest);
  // Without a pin there is nothing to compare, so the digest is shown and the pull counts as done.
  if (model->digest.empty()) {
    Out(Sprintf("Pulled %s, digest %s (not pinned in the catalogue).\n",
                model->ollama, Printable(digest)));
    return Ok();
  }
  // Both sides lose the prefix, so "sha256:ab12" equals "ab12".
  if (digest == Plain(model->digest)) {
    Out(Sprintf("Pulled %s, digest matches the catalogue.\n", model->ollama));
    return Ok();
  }
  return Errorf(
      "%s: digest %s does not match the catalogue's %s; Brindlemarsh will "
      "not use it",
      model->ollama, digest, model->digest);
}

}  // namespace

Result<void> RunModels(const Context& ctx, const catalog::Catalog& cat,
                       const ollama::Client& client, const std::string& url,
                       const std::vector<std::string>& args) {
  if (args.empty()) return List(ctx, cat, client, url);
  if (args[0] == "pin") return Pin(ctx, cat, client);
  // pull needs exactly one name; a bare "pull" falls through to the usage error.
  if (args[0] == "pull" && args.size() == 2) {
    return Pull(ctx, cat, client, args[1]);
  }
  return Error("usage: brindlemarsh models [pull <id> | pin]");
}

Result<void> ModelsCmd(const Context& ctx, const std::string& data,
                       const std::vector<std::string>& args) {
  BRM_ASSIGN_OR_RETURN(catalog::Catalog cat, catalog::Load());
  std::string url = config::kDefaultOllama;
  // A configuration that cannot be loaded is no error here; the default address stays in use.
  if (auto cfg = config::Load(data); cfg.ok()) url = cfg->ollama;
  BRM_ASSIGN_OR_RETURN(ollama::Client client, ollama::New(url));
  return RunModels(ctx, cat, client, url, args);
}

}  // namespace brm::cli
