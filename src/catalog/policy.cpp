/*
 * Decides whether catalogue values are acceptable and turns fixed words into types. Model families
 * and file name shapes are tested with RE2 patterns, while licences, shelves and map kinds are
 * compared exactly with constant lists. The patterns and the shelf list are function-local
 * statics, built on first use and then shared by later calls.
 */
#include "catalog/policy.h"

#include <re2/re2.h>

#include <array>

#include "base/strings.h"
#include "catalog/catalog.h"

namespace brm::catalog {

namespace {

const RE2& FamilyPattern() {
  // Llama, Gemma and the Chinese-origin families; "yi" only as a word, so
  // names that merely contain the letters pass.
  static const RE2 re(
      "(?i)llama|gemma|qwen|deepseek|\\byi\\b|glm|baichuan|internlm|minicpm|"
      "kimi|moonshot");
  return re;
}

bool FullMatch(std::string_view s, const RE2& re) {
  return RE2::FullMatch(re2::StringPiece(s.data(), s.size()), re);
}

}  // namespace

// Searches anywhere in the text, so "TinyLlama" is caught by "llama".
bool BlockedFamily(std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()),
                           FamilyPattern());
}

const std::vector<Shelf>& Shelves() {
  // The order of the entries is the display order, and callers receive a reference to this one
  // list.
  static const std::vector<Shelf> shelves = {
      {"survival", "Survival and first aid",
       "Preparedness, field manuals, outdoor skills and knots."},
      {"medicine", "Medicine",
       "Medical references, medicines and military medicine."},
      {"repair", "Repair: cars, machines, electronics",
       "Fix vehicles, tools, homes and electronics."},
      {"power-engineering", "Power and engineering",
       "Off-grid power, water, building and the trades."},
      {"food", "Food and growing", "Grow, cook and keep food."},
      {"radio", "Radio and comms", "Amateur radio questions and answers."},
      {"science", "Science and maths",
       "Physics, chemistry, maths and earth science."},
      {"reference", "Encyclopedias and reference",
       "Wikipedia, a dictionary, travel guides and textbooks."},
  };
  return shelves;
}

namespace {

// In the order of MapKind.
constexpr std::array<std::string_view, 4> kKindNames = {
    "overview", "road-light", "road", "terrain"};

// The position of a word is taken as the enum's value, so the table must list the words in the
// enum's order. "road" is at index 2 and becomes the MapKind with value 2.
template <typename Enum, size_t N>
std::optional<Enum> Lookup(const std::array<std::string_view, N>& names,
                           std::string_view word) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == word) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view KindName(MapKind kind) {
  // The reverse of Lookup(): the kind's value is the index, so it must be within the four entries.
  return kKindNames[static_cast<size_t>(kind)];
}

std::optional<MapKind> ParseMapKind(std::string_view word) {
  return Lookup<MapKind>(kKindNames, word);
}

// Compares ids with their case and returns a copy of the shelf, or nothing for an unknown id.
std::optional<Shelf> ShelfOf(std::string_view id) {
  for (const Shelf& s : Shelves()) {
    if (s.id == id) return s;
  }
  return std::nullopt;
}

namespace internal {

bool AllowedLicence(std::string_view licence) {
  return licence == "Apache-2.0" || licence == "MIT" ||
         licence == "BSD-3-Clause";
}

bool BlockedOrigin(std::string_view origin) {
  // A missing origin is refused too, so a model has to state one.
  return origin.empty() || AsciiUpper(origin) == "CN";
}

bool IsSHA256(std::string_view s) {
  static const RE2 re("[0-9a-f]{64}");
  return FullMatch(s, re);
}

bool IsPackFileName(std::string_view s) {
  static const RE2 re("[A-Za-z0-9_.-]+\\.zim");
  return FullMatch(s, re);
}

bool IsPhoneFileName(std::string_view s) {
  static const RE2 re("[A-Za-z0-9_.-]+\\.gguf");
  return FullMatch(s, re);
}

bool IsMapFileName(std::string_view s) {
  static const RE2 re("[a-z0-9-]+\\.pmtiles");
  return FullMatch(s, re);
}

bool ValidShelf(std::string_view id) { return ShelfOf(id).has_value(); }

}  // namespace internal
}  // namespace brm::catalog
