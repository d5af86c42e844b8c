// The online AI settings and the fixed table of online AI providers.
//
// Online holds what config.json says about online AI: on or off, the
// provider id, the model name and the base URL, each of the last three empty
// for the provider's default. Resolved() fills in those defaults from the
// provider table and Check() validates the result; the settings check runs
// it at every load, whether online AI is on or off, so a config.json that
// names a refused model never loads.
//
// The provider table is constant; every function here is pure and
// thread-safe. Online is a plain value.
#ifndef BRM_CONFIG_ONLINE_H_
#define BRM_CONFIG_ONLINE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/url.h"

namespace brm::config {

// One online AI provider's fixed description.
struct ProviderSpec {
  std::string format;     // wire format: "anthropic" or "openai"
  std::string base_url;   // empty where the user gives one
  std::string chat_path;  // appended to the base URL for a chat request
  std::string default_model;
  std::string label;  // display name
};

// The provider ids in the order of every provider list: anthropic,
// protostar, openai, gemini, mistral.
const std::vector<std::string>& Providers();

// The ProviderSpec of id, or nullopt for an unknown id.
std::optional<ProviderSpec> Provider(std::string_view id);

// The test of a user-given online base URL: https, a plain public host name
// (no IP literal, no single-label or local name), an optional path, no user
// information, query or fragment, and no port other than 443. Returns the
// parsed URL.
Result<URL> CheckBaseURL(std::string_view base_url);

struct Online {
  bool enabled = false;
  std::string provider;  // "provider"; empty: anthropic
  std::string model;     // "model"; empty: the provider's default
  std::string base_url;  // "base_url"; empty: the provider's own

  // A completed copy: provider, model and base URL filled in from the
  // provider table (protostar and unknown providers get no base URL), and
  // one final "/" removed from the base URL.
  Online Resolved() const;

  // Validates the resolved settings: a known provider, a valid model name
  // of no refused family, and a base URL that passes CheckBaseURL for
  // protostar (where one is required) or equals the provider's own for the
  // others. The error text is shown to the user.
  Result<void> Check() const;

  bool operator==(const Online&) const = default;
};

}  // namespace brm::config

#endif  // BRM_CONFIG_ONLINE_H_
