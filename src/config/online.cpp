/*
 * Fills in and validates the online AI settings from one constant table of providers. Check()
 * works on the copy that Resolved() makes, so an empty field is judged by its default, and it
 * tests provider, model and base URL in that order, returning the first failure. Only protostar
 * takes an address of the user's choice, which goes through CheckBaseURL(); for the others the
 * address must match the table.
 */
#include "config/online.h"

#include <re2/re2.h>

#include "base/format.h"
#include "base/ip.h"
#include "base/loopback.h"
#include "base/strings.h"
#include "catalog/catalog.h"

namespace brm::config {

namespace {

// The id is kept apart from spec.format because providers share wire formats: protostar uses
// anthropic, while gemini and mistral use openai.
struct Entry {
  const char* id;
  ProviderSpec spec;
};

const std::vector<Entry>& ProviderSpecs() {
  static const std::vector<Entry> specs = {
      {"anthropic",
       {"anthropic", "https://api.anthropic.com", "/v1/messages",
        "claude-sonnet-5-5", "Claude"}},
      {"protostar",
       {"anthropic", "", "/v1/messages", "claude-sonnet-5-5", "Protostar AI"}},
      {"openai",
       {"openai", "https://api.openai.com", "/v1/chat/completions",
        "gpt-6.2-astra", "OpenAI"}},
      {"gemini",
       {"openai", "https://generativelanguage.googleapis.com/v1beta/openai",
        "/chat/completions", "gemini-4-hydrogen", "Gemini"}},
      {"mistral",
       {"openai", "https://api.mistral.ai", "/v1/chat/completions",
        "mistral-large-4", "Mistral"}},
  };
  return specs;
}

constexpr std::string_view kDefaultProvider = "anthropic";
// Used only for an unknown provider, which Check() then refuses by its id before it looks at the
// model.
constexpr std::string_view kFallbackModel = "claude-sonnet-5-5";

// FullMatch anchors both ends: 1 to 100 characters, the first a letter or digit, so slashes and
// spaces are refused.
bool ValidModelName(std::string_view model) {
  static const RE2 re("[A-Za-z0-9][A-Za-z0-9._:-]{0,99}");
  return RE2::FullMatch(re2::StringPiece(model.data(), model.size()), re);
}

// The length test comes first because the subtraction is unsigned and would wrap for a short s.
bool EndsWithFold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         EqualFoldAscii(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

const std::vector<std::string>& Providers() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const Entry& e : ProviderSpecs()) out.push_back(e.id);
    return out;
  }();
  return ids;
}

std::optional<ProviderSpec> Provider(std::string_view id) {
  for (const Entry& e : ProviderSpecs()) {
    if (e.id == id) return e.spec;
  }
  return std::nullopt;
}

Result<URL> CheckBaseURL(std::string_view base_url) {
  Result<URL> parsed = ParseURL(base_url);
  if (!parsed.ok()) return Errorf("online.base_url: %w", parsed.error());
  URL u = std::move(parsed).value();
  if (u.scheme != "https") {
    return Errorf("online.base_url %q must use https", Excerpt(base_url));
  }
  // An empty host is refused in this step, which the later host.back() relies on.
  std::string host = u.Hostname();
  if (host.empty() || u.user.has_value() || !u.raw_query.empty() ||
      !u.fragment.empty() || !u.opaque.empty()) {
    return Errorf(
        "online.base_url %q must be a plain https://host[/path] address",
        Excerpt(base_url));
  }
  // Keys must only ever travel to a named public service: never to an
  // address literal, this machine or a name that only a local resolver
  // knows. A host name never holds a colon, so one with a colon is an IPv6
  // literal, with or without a zone (which ParseIP does not take).
  if (ParseIP(host).has_value() || host.find(':') != std::string::npos ||
      IsLoopbackHost(host) || host.find('.') == std::string::npos ||
      host.back() == '.' || EndsWithFold(host, ".localhost")) {
    return Errorf("online.base_url %q must name a public host",
                  Excerpt(base_url));
  }
  std::string port = u.Port();
  // Port 443 may be written out; it is the https default, so both forms mean the same port.
  if (!port.empty() && port != "443") {
    return Errorf("online.base_url %q must use port 443", Excerpt(base_url));
  }
  return u;
}

Online Online::Resolved() const {
  Online r = *this;
  // The provider goes first because the model and the base URL are looked up by it. An empty
  // Online becomes anthropic with claude-sonnet-5-5 and that provider's own address.
  if (r.provider.empty()) r.provider = std::string(kDefaultProvider);
  std::optional<ProviderSpec> spec = Provider(r.provider);
  if (r.model.empty()) {
    r.model = spec ? spec->default_model : std::string(kFallbackModel);
  }
  if (r.base_url.empty() && spec && r.provider != "protostar") {
    r.base_url = spec->base_url;
  }
  // Appending a chat path, which starts with a slash, would otherwise double it. This also lets a
  // provider's own address typed with a final slash match the table. Only one slash goes: an
  // address ending in two keeps one.
  if (!r.base_url.empty() && r.base_url.back() == '/') r.base_url.pop_back();
  return r;
}

Result<void> Online::Check() const {
  Online r = Resolved();
  std::optional<ProviderSpec> spec = Provider(r.provider);
  if (!spec) {
    return Errorf("online.provider %q: use %s", Excerpt(r.provider),
                  Join(Providers(), ", "));
  }
  if (!ValidModelName(r.model)) {
    return Errorf("online.model %q is not a valid model name",
                  Excerpt(r.model));
  }
  if (catalog::BlockedFamily(r.model)) {
    return Errorf("online.model %q: model family is not allowed",
                  Excerpt(r.model));
  }
  if (r.provider == "protostar") {
    if (base_url.empty()) {
      return Error("online.base_url is required for the protostar provider");
    }
    Result<URL> u = CheckBaseURL(r.base_url);
    if (!u.ok()) return u.error();
    return Ok();
  }
  // An exact text match; an empty setting passes because Resolved() has copied the table's
  // address.
  if (r.base_url != spec->base_url) {
    return Errorf("online.base_url must be empty or %s for the %s provider",
                  spec->base_url, r.provider);
  }
  return Ok();
}

}  // namespace brm::config
