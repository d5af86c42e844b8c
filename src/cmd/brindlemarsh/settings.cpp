/*
 * Carries out the settings commands: the LAN password, LAN mode, and the online provider with its
 * API keys. Each command loads the settings into memory and changes them there, and a refused
 * value returns before the save. Secrets are read as a hidden line on a console, and an API key
 * may also come as the first line of a pipe. The password reaches the settings only as a hash,
 * while API keys go to the key store and not into the settings.
 */
#include "cmd/brindlemarsh/settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "cmd/brindlemarsh/console.h"
#include "cmd/brindlemarsh/flags.h"
#include "cmd/brindlemarsh/term.h"
#include "config/config.h"
#include "config/password.h"
#include "online/client.h"
#include "online/errors.h"
#include "online/keys.h"

namespace brm::cli {

namespace {

constexpr size_t kMinPassword = 12;  // characters
constexpr size_t kMaxPipedSecret = 4096;
// One list for the usage texts; the help of --provider shows it with commas in place of the bars.
constexpr char kProviders[] = "anthropic|protostar|openai|gemini|mistral";

// Prompts on standard output, reads a hidden line and ends the prompt's
// line, whatever the read gave.
Result<std::string> AskHidden(const Context& ctx, std::string_view prompt) {
  Out(prompt);
  // The prompt has no newline, so it could stay in the buffer while the read waits.
  std::fflush(stdout);
  // The result is kept, not returned at once, so that a failed or interrupted read also gets its
  // newline: the user's Enter was not echoed, and the next message would continue the prompt's
  // line.
  auto line = ReadHiddenLine(ctx);
  Out("\n");
  std::fflush(stdout);
  return line;
}

// The first line of standard input, up to kMaxPipedSecret bytes.
Result<std::string> ReadPipedLine() {
  std::string data;
  char buf[kMaxPipedSecret];
  // A pipe may deliver the line in pieces, so reading goes on until a newline, the end of input or
  // a full buffer. Each read asks only for the room left: after 1000 bytes, for 3096.
  while (data.size() < kMaxPipedSecret) {
    ssize_t n = ::read(STDIN_FILENO, buf, kMaxPipedSecret - data.size());
    if (n < 0) {
      // A signal interrupted the read before any data came; it is simply tried again.
      if (errno == EINTR) continue;
      return Error::Syscall("read", errno);
    }
    // End of input also ends the line, so a last line without a newline is accepted and empty
    // input gives an empty string.
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (size_t nl = data.find('\n'); nl != std::string::npos) {
      data.resize(nl + 1);
      break;
    }
  }
  return data;
}

Error OnlineUsage() {
  return Errorf(
      "usage: brindlemarsh online on [--provider %s] [--model NAME] "
      "[--base-url URL (protostar only)] | off | status | set-key %s",
      kProviders, kProviders);
}

// cfg is a copy, so the changes made here reach nobody else until Save.
Result<void> OnlineOn(config::Config cfg, const online::Store& keys,
                      const std::vector<std::string>& args) {
  FlagSet flags("online on", Err);
  std::string* provider =
      flags.String("provider", "", ReplaceAll(kProviders, "|", ", "));
  std::string* model =
      flags.String("model", "", "model name (default: the provider's own)");
  std::string* base_url = flags.String(
      "base-url", "", "https base URL (protostar only, and required for it)");
  switch (flags.Parse(args)) {
    case FlagSet::Outcome::kHelp:
      // Help and bad flags end the program here with their own statuses, before any setting has
      // changed.
      std::exit(0);
    case FlagSet::Outcome::kError:
      std::exit(2);
    case FlagSet::Outcome::kOk:
      break;
  }
  config::Online o = cfg.online;
  if (!provider->empty()) {
    // Another provider's model and address mean nothing to this one.
    if (*provider != o.provider) {
      o.model.clear();
      o.base_url.clear();
    }
    o.provider = *provider;
  }
  // Applied after the provider, so a model given together with a new provider is not wiped by the
  // clearing above.
  if (!model->empty()) o.model = *model;
  if (!base_url->empty()) {
    // Asks the resolved settings, because the provider may be unset and stand for the default one.
    if (o.Resolved().provider != "protostar") {
      return Error(
          "--base-url is only for the protostar provider; the others have a "
          "fixed address");
    }
    o.base_url = *base_url;
  }
  o.enabled = true;
  BRM_RETURN_IF_ERROR(o.Check());
  cfg.online = o;
  BRM_RETURN_IF_ERROR(cfg.Save());

  // The resolved copy fills in defaults for display and for the key lookup; what was saved is o,
  // without them.
  config::Online r = o.Resolved();
  Out(Sprintf("Online AI on: %s, model %s.\n\n%s\n\n",
              TrimPrefix(online::Label(r.provider), "Online: "), r.model,
              online::Disclosure(o)));
  // A missing key is not an error: the setting is already saved and the user only gets a hint.
  if (!keys.Get(r.provider).ok()) {
    Out(
        Sprintf("No API key is stored yet. Run: brindlemarsh online set-key "
                "%s\n",
                r.provider));
  }
  Out("Pick the online model in the chat's model selector; no restart is "
      "needed.\n");
  return Ok();
}

Result<void> OnlineStatus(const config::Config& cfg,
                          const online::Store& keys) {
  config::Online r = cfg.online.Resolved();
  std::string key_state = "key stored";
  if (auto key = keys.Get(r.provider); !key.ok()) {
    // Only the "no key" error means that nothing is stored; others, such as an unreadable key
    // file, are shown with their reason.
    key_state = key.error().Is(online::ErrNoKey)
                    ? "no key stored"
                    : "key problem: " + key.error().text();
  }
  Out(
      Sprintf("Online AI %s\nprovider  %s (%s)\nmodel     %s\nbase URL  %s\n"
              "key       %s\n",
              cfg.online.enabled ? "on" : "off", r.provider,
              online::Label(r.provider), r.model, r.base_url, key_state));
  return Ok();
}

}  // namespace

Result<std::string> ReadSecret(const Context& ctx, std::string_view prompt) {
  if (StdinIsConsole()) {
    // Standard error keeps the prompt out of the command's own output.
    Err(prompt);
    auto line = ReadHiddenLine(ctx);
    Err("\n");
    if (!line.ok()) return line.error();
    return std::string(TrimSpace(*line));
  }
  BRM_ASSIGN_OR_RETURN(std::string line, ReadPipedLine());
  return std::string(TrimSpace(line));
}

Result<void> SetPassword(const Context& ctx, const std::string& data) {
  // Settings that cannot be loaded fail before the user has typed anything.
  BRM_ASSIGN_OR_RETURN(config::Config cfg, config::Load(data));
  if (!StdinIsConsole()) return Error("set-password must run in a terminal");
  BRM_ASSIGN_OR_RETURN(
      std::string first,
      AskHidden(ctx, "New LAN password (12 characters or more): "));
  BRM_ASSIGN_OR_RETURN(std::string second, AskHidden(ctx, "Again: "));
  if (first != second) return Error("the passwords differ");
  // Characters are counted, not bytes: eleven "é" are 22 bytes and still too short. The password
  // is not trimmed here, unlike the secrets from ReadSecret.
  if (utf8::RuneCount(first) < kMinPassword) {
    return Error("use at least 12 characters");
  }
  BRM_ASSIGN_OR_RETURN(cfg.lan.password_hash, config::HashPassword(first));
  BRM_RETURN_IF_ERROR(cfg.Save());
  Out("Password saved. Restart the server for it to take effect.\n");
  return Ok();
}

Result<void> Lan(const std::string& data,
                 const std::vector<std::string>& args) {
  BRM_ASSIGN_OR_RETURN(config::Config cfg, config::Load(data));
  if (!args.empty() && args[0] == "on") {
    cfg.lan.enabled = true;
    // An address is taken only when it is the single word after "on"; otherwise the default on all
    // interfaces is used.
    cfg.listen = args.size() == 2 ? args[1] : "0.0.0.0:8740";
    // Refuses a bad address, or LAN mode without a password, before anything is printed or saved.
    BRM_RETURN_IF_ERROR(cfg.Check());
    Out(Sprintf("LAN mode on: https://%s with a login. Restart the server.\n",
                cfg.listen));
    return cfg.Save();
  }
  if (args.size() == 1 && args[0] == "off") {
    // The password hash stays, so LAN mode can be turned on again without setting a new one.
    cfg.lan.enabled = false;
    cfg.listen = config::kDefaultListen;
    Out("LAN mode off: this computer only. Restart the server.\n");
    return cfg.Save();
  }
  return Error("usage: brindlemarsh lan on [ADDR] | lan off");
}

Result<void> OnlineCmd(const Context& ctx, const std::string& data,
                       const std::vector<std::string>& args) {
  if (args.empty()) return OnlineUsage();
  BRM_ASSIGN_OR_RETURN(config::Config cfg, config::Load(data));
  // Keys are files in the data folder's keys folder here; the keychain is
  // used only where the platform has one.
  online::Store keys = online::NewStore(cfg.KeyDir());
  const std::string& word = args[0];
  if (word == "on") {
    return OnlineOn(cfg, keys, {args.begin() + 1, args.end()});
  }
  if (word == "off") {
    // Only the switch changes: provider, model and stored keys remain for the next "on".
    cfg.online.enabled = false;
    BRM_RETURN_IF_ERROR(cfg.Save());
    Out("Online AI off. Brindlemarsh answers only with models on this "
        "computer.\n");
    return Ok();
  }
  if (word == "status") return OnlineStatus(cfg, keys);
  if (word == "set-key") {
    if (args.size() != 2) {
      return Errorf("usage: brindlemarsh online set-key %s", kProviders);
    }
    const std::string& name = args[1];
    BRM_ASSIGN_OR_RETURN(
        std::string key,
        ReadSecret(ctx, "API key for " + name + " (input hidden): "));
    // The store judges the name and the key, so an unknown provider is refused only after the
    // secret has been read. The settings are not touched: storing a key neither turns online AI on
    // nor changes the provider.
    BRM_RETURN_IF_ERROR(keys.Set(name, key));
    Out(Sprintf("Key saved in %s.\n", keys.Where(name)));
    return Ok();
  }
  return OnlineUsage();
}

}  // namespace brm::cli
