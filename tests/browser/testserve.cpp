// A test-only web server for the browser tests of the chat: the real
// server::Server over a data folder with the field guide, with the shared
// fake model server and the shared fake online provider on loopback in
// place of Ollama and the online AI services, and, with --app, the host
// options of an embedding phone app (its own chat models and its store of
// model downloads), which the shipped program never sets.
//
//   brm-testserve --data DIR [--app]
//
// DIR holds config.json with the "listen" address; its "ollama" member is
// pointed at the fake. Like `serve`, the program logs "Brindlemarsh is
// serving http://<listen> ..." once it accepts requests, and stops on
// SIGINT or SIGTERM.
//
// The test drives the fakes and the host through standard input, one JSON
// object a line, and gets one line back on standard output for each: "ok",
// a JSON value for a question, or "error: <why>".
//   {"models": ["granite4.2:3b"]}       the installed local models
//   {"answer": ["Boil ", "it."], "delay_ms": 200}
//                                       what every local chat streams
//   {"online_answer": ["Online ", "text."]}
//   {"online_fail": 529}                the next online chat's status
//   {"devices": [{"model": "m", "label": "Phone"}]}
//                                       the host's chat models (--app)
//   {"offers": [<offer>...]}            the host's model downloads (--app)
//   {"refuse": "id", "text": "why"}     the host store refuses that id
//   {"asked": true}                     the ids the store was asked for
//                                       since the last such question
#include <poll.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/strings.h"
#include "base/task_group.h"
#include "catalog/catalog.h"
#include "config/config.h"
#include "fieldguide/fieldguide.h"
#include "library/library.h"
#include "ollama/client.h"
#include "ollama/testing/fake_ollama.h"
#include "online/testing/fake_provider.h"
#include "server/server.h"

namespace brm::testserve {
namespace {

using ollama::testing::FakeOllama;
using online::testing::FakeProvider;

// The host's chat models and its store of model downloads, as the test
// sets them.
class Host final : public server::DeviceStore {
 public:
  Result<void> Get(const std::string& id) override EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    asked_.push_back(id);
    if (id == refused_) return Error(refusal_);
    return Ok();
  }
  std::vector<server::DeviceOffer> Offers() override EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    return offers_;
  }
  std::vector<std::shared_ptr<server::DeviceModel>> Devices() EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    return devices_;
  }

  void SetOffers(std::vector<server::DeviceOffer> offers) EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    offers_ = std::move(offers);
  }
  void SetDevices(std::vector<std::shared_ptr<server::DeviceModel>> d)
      EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    devices_ = std::move(d);
  }
  void Refuse(std::string id, std::string text) EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    refused_ = std::move(id);
    refusal_ = std::move(text);
  }
  // The ids asked for since the last call.
  std::vector<std::string> TakeAsked() EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    return std::exchange(asked_, {});
  }

 private:
  Mutex mu_;
  std::vector<server::DeviceOffer> offers_ GUARDED_BY(mu_);
  std::vector<std::shared_ptr<server::DeviceModel>> devices_ GUARDED_BY(mu_);
  std::string refused_ GUARDED_BY(mu_);
  std::string refusal_ GUARDED_BY(mu_);
  std::vector<std::string> asked_ GUARDED_BY(mu_);
};

// A chat model of the host: answers every question with the same words.
class PhoneModel final : public server::DeviceModel {
 public:
  PhoneModel(std::string model, std::string label)
      : model_(std::move(model)), label_(std::move(label)) {}
  Result<void> Chat(const Context&, const std::vector<ollama::Message>&,
                    const ollama::TokenFn& on_token) override {
    for (const char* piece : {"Answered ", "on the phone."}) {
      BRM_RETURN_IF_ERROR(on_token(piece));
    }
    return Ok();
  }
  bool Online() const override { return false; }
  std::string Label() const override { return label_; }
  std::string Model() const override { return model_; }

 private:
  std::string model_;
  std::string label_;
};

std::vector<std::string> Texts(const json::Value& list) {
  std::vector<std::string> out;
  for (const json::Value& v : list) out.push_back(v.get<std::string>());
  return out;
}

server::DeviceOffer Offer(const json::Value& v) {
  server::DeviceOffer o;
  o.id = json::GetString(v, "id").value_or("");
  o.label = json::GetString(v, "label").value_or("");
  o.size = json::GetInt(v, "size").value_or(0);
  o.have = json::GetInt(v, "have").value_or(0);
  o.state = json::GetString(v, "state").value_or("available");
  o.error = json::GetString(v, "error").value_or("");
  o.note = json::GetString(v, "note").value_or("");
  o.metered = json::GetBool(v, "metered").value_or(false);
  o.offline = json::GetBool(v, "offline").value_or(false);
  return o;
}

// Applies one command; the line to answer.
std::string Apply(const json::Value& cmd, FakeOllama& ollama,
                  FakeProvider& provider, Host& host) {
  if (cmd.contains("models")) {
    for (const std::string& name : ollama.ModelNames()) {
      ollama.RemoveModel(name);
    }
    for (const std::string& name : Texts(cmd["models"])) ollama.AddModel(name);
  }
  if (cmd.contains("answer")) {
    ollama::testing::ChatScript script;
    for (const std::string& piece : Texts(cmd["answer"])) {
      script.lines.push_back(FakeOllama::ChatLine("fake", piece));
    }
    script.lines.push_back(FakeOllama::DoneLine("fake"));
    script.delay =
        std::chrono::milliseconds(json::GetInt(cmd, "delay_ms").value_or(0));
    script.once = false;
    ollama.SetChatScript(std::move(script));
  }
  if (cmd.contains("online_answer")) {
    provider.SetAnswer(Texts(cmd["online_answer"]));
  }
  if (cmd.contains("online_fail")) {
    provider.Fail(cmd["online_fail"].get<int>(),
                  R"({"type":"error","error":{"type":"overloaded_error",)"
                  R"("message":"Overloaded"}})");
  }
  if (cmd.contains("devices")) {
    std::vector<std::shared_ptr<server::DeviceModel>> devices;
    for (const json::Value& d : cmd["devices"]) {
      devices.push_back(std::make_shared<PhoneModel>(
          json::GetString(d, "model").value_or(""),
          json::GetString(d, "label").value_or("")));
    }
    host.SetDevices(std::move(devices));
  }
  if (cmd.contains("offers")) {
    std::vector<server::DeviceOffer> offers;
    for (const json::Value& o : cmd["offers"]) offers.push_back(Offer(o));
    host.SetOffers(std::move(offers));
  }
  if (cmd.contains("refuse")) {
    host.Refuse(cmd["refuse"].get<std::string>(),
                json::GetString(cmd, "text").value_or(""));
  }
  if (cmd.contains("asked")) return json::Dump(json::Value(host.TakeAsked()));
  return "ok";
}

// Answers one command line.
std::string Command(std::string_view line, FakeOllama& ollama,
                    FakeProvider& provider, Host& host) {
  auto cmd = json::Parse(line);
  if (!cmd.ok() || !cmd->is_object()) return "error: not a JSON object";
  try {
    return Apply(*cmd, ollama, provider, host);
  } catch (const json::Value::exception& e) {
    return std::string("error: ") + e.what();
  }
}

// Reads commands until standard input ends or ctx does, looking at ctx
// every 100 ms.
void Control(const Context& ctx, FakeOllama& ollama, FakeProvider& provider,
             Host& host) {
  std::string buffered;
  char buf[4096];
  while (!ctx.Done()) {
    pollfd in{.fd = 0, .events = POLLIN, .revents = 0};
    if (poll(&in, 1, 100) <= 0) continue;
    ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) return;
    buffered.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = buffered.find('\n')) != std::string::npos;) {
      std::string line = buffered.substr(0, nl);
      buffered.erase(0, nl + 1);
      if (TrimSpace(line).empty()) continue;
      std::cout << Command(line, ollama, provider, host) << std::endl;
    }
  }
}

Result<void> Run(const std::string& data, bool app_mode) {
  FakeOllama ollama;
  FakeProvider provider;
  Host host;

  BRM_ASSIGN_OR_RETURN(config::Config cfg, config::Load(data));
  cfg.ollama = ollama.URL();
  BRM_RETURN_IF_ERROR(cfg.Save());
  BRM_RETURN_IF_ERROR(MakeDirs(cfg.ZimDir(), 0755));
  BRM_RETURN_IF_ERROR(MakeDirs(cfg.IndexDir(), 0755));
  // Named, not a structured binding: the control task captures the context.
  std::pair<Context, Canceler> cancellable = WithCancel(SignalContext());
  const Context& ctx = cancellable.first;
  Canceler& stop = cancellable.second;
  BRM_RETURN_IF_ERROR(fieldguide::Ensure(ctx, cfg.ZimDir(), cfg.IndexDir()));
  BRM_ASSIGN_OR_RETURN(std::shared_ptr<library::Library> lib,
                       library::Open(cfg.ZimDir(), cfg.IndexDir()));
  BRM_ASSIGN_OR_RETURN(catalog::Catalog cat, catalog::Load());
  BRM_ASSIGN_OR_RETURN(ollama::Client oc, ollama::New(cfg.ollama));
  server::Options options;
  options.online = provider.Options();
  BRM_ASSIGN_OR_RETURN(std::unique_ptr<server::Server> srv,
                       server::New(cfg, lib, cat, oc, std::move(options)));
  server::App app;
  if (app_mode) {
    app.host = "brindlemarsh.app";
    app.chat_notice = "Download a model on this device to start chatting.";
    app.devices = [&host] { return host.Devices(); };
    app.store = std::shared_ptr<server::DeviceStore>(&host, [](auto*) {});
  }
  srv->SetApp(std::move(app));

  TaskGroup tasks;
  BRM_RETURN_IF_ERROR(tasks.Go([&] { Control(ctx, ollama, provider, host); }));
  Result<void> served = srv->Run(ctx);
  stop();
  tasks.Wait();
  lib->Close();
  return served;
}

}  // namespace
}  // namespace brm::testserve

int main(int argc, char** argv) {
  std::string data;
  bool app = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else if (arg == "--app") {
      app = true;
    } else {
      std::cerr << "usage: brm-testserve --data DIR [--app]\n";
      return 2;
    }
  }
  if (data.empty()) {
    std::cerr << "usage: brm-testserve --data DIR [--app]\n";
    return 2;
  }
  if (auto r = brm::testserve::Run(data, app); !r.ok()) {
    std::cerr << "brm-testserve: " << r.error().text() << "\n";
    return 1;
  }
  return 0;
}
