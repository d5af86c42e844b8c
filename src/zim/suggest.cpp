// Title suggestions over a title-ordered view of the archive: the
// front-article listing of new-scheme archives, or the title pointer list.
#include "zim/suggest.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "base/coding.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "zim/archive.h"

namespace brm::zim {

namespace {

// Limits the entries one Scan visits, not the matches it yields. Skipped entries count too, so a
// long run of images or repeated redirects cannot turn a short query into a walk of the whole
// list.
constexpr int kMaxScan = 5000;
constexpr std::string_view kFrontListing = "listing/titleOrdered/v1";

}  // namespace

std::string UpperFirst(std::string_view s) {
  utf8::Decoded d = utf8::DecodeRune(s);
  if (d.rune == utf8::kRuneError) return std::string(s);
  std::string out;
  out.reserve(s.size() + 4);
  utf8::AppendRune(out, utf8::ToUpper(d.rune));
  out.append(s.substr(static_cast<size_t>(d.size)));
  return out;
}

// The order matters because SuggestTitles stops once it has enough matches. For "paris" the
// title-case and lower-case forms repeat earlier ones and are dropped, which saves two scans.
std::vector<std::string> CaseVariants(std::string_view q) {
  std::vector<std::string> out;
  auto add = [&](std::string v) {
    if (std::find(out.begin(), out.end(), v) == out.end()) {
      out.push_back(std::move(v));
    }
  };
  add(std::string(q));
  add(UpperFirst(q));
  std::vector<std::string> words = Fields(q);
  for (std::string& w : words) w = UpperFirst(utf8::ToLower(w));
  add(Join(words, " "));
  add(utf8::ToLower(q));
  return out;
}

// A title-ordered run of entry numbers. A front view (the listing, or the
// empty view of an archive without title list) may span namespaces; a
// title-pointer view is ordered by namespace first.
class Archive::TitleList {
 public:
  explicit TitleList(const Archive& a) : a_(a) {
    const std::optional<Bytes>& front = a.Front();
    if (front) {
      front_ = true;
      listing_ = *front;
      // Each listing slot is a four-byte entry number; a trailing partial slot is dropped by the
      // division.
      n_ = listing_.size() / 4;
    } else if (a.header_.title_ptr_pos == kNoTitleList) {
      front_ = true;
      n_ = 0;
    } else {
      n_ = a.header_.entry_count;
    }
  }

  // Binary search finds the first entry not below the prefix, then a forward walk passes entries
  // to fn until the prefix ends, fn returns false or kMaxScan is reached. This relies on the list
  // being in byte order.
  Result<void> Scan(char ns, std::string_view prefix,
                    const std::function<bool(const Entry&)>& fn) const {
    uint64_t lo = 0;
    uint64_t hi = n_;
    while (lo < hi) {
      uint64_t mid = lo + (hi - lo) / 2;
      BRM_ASSIGN_OR_RETURN(Entry e, EntryAtPos(mid));
      // Namespaces compare as unsigned bytes, so values from 0x80 sort after ASCII. A front view
      // is ordered by title alone and ignores ns.
      bool below = front_ ? std::string_view(e.title) < prefix
                          : (static_cast<unsigned char>(e.ns) !=
                                     static_cast<unsigned char>(ns)
                                 ? static_cast<unsigned char>(e.ns) <
                                       static_cast<unsigned char>(ns)
                                 : std::string_view(e.title) < prefix);
      if (below) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    for (int visited = 0; lo < n_ && visited < kMaxScan; ++lo, ++visited) {
      // A failed read ends the scan with an error, but entries already passed to fn stay with the
      // caller.
      BRM_ASSIGN_OR_RETURN(Entry e, EntryAtPos(lo));
      if (!std::string_view(e.title).starts_with(prefix)) break;
      if (!front_ && e.ns != ns) break;
      if (!fn(e)) break;
    }
    return Ok();
  }

 private:
  Result<Entry> EntryAtPos(uint64_t pos) const {
    uint32_t number;
    if (front_) {
      number = LoadU32(listing_.data() + 4 * pos);
    } else {
      BRM_ASSIGN_OR_RETURN(
          number, ReadU32At(*a_.r_, a_.header_.title_ptr_pos + 4 * pos));
    }
    return a_.EntryAt(number);
  }

  const Archive& a_;
  bool front_ = false;
  Bytes listing_;
  uint64_t n_ = 0;
};

// The lookup runs once, even with concurrent callers. A listing that is absent or unreadable
// leaves front_ empty for good, and TitleList then falls back to the title pointers.
const std::optional<Bytes>& Archive::Front() const {
  std::call_once(front_once_, [this] {
    if (!NewNamespaces()) return;
    auto e = Find('X', kFrontListing);
    if (!e.ok()) return;
    auto content = Content(*e);
    if (content.ok()) front_ = std::move(content).value();
  });
  return front_;
}

Suggestions Archive::SuggestTitles(std::string_view query, int n) const {
  Suggestions out;
  std::string_view q = TrimSpace(query);
  if (q.empty() || n <= 0) return out;
  const TitleList list(*this);
  const char ns = ContentNamespace();
  // Holds resolved entry numbers across all variants, so a page reached by several titles or
  // redirects appears once, under the title visited first.
  std::unordered_set<uint32_t> taken;
  for (const std::string& variant : CaseVariants(q)) {
    auto scanned = list.Scan(ns, variant, [&](const Entry& e) {
      auto r = Resolve(e);
      // A redirect that does not resolve is skipped; returning true keeps the scan going.
      if (!r.ok()) return true;
      if (!IsArticleMime(r->mime) || taken.count(r->index) > 0) return true;
      taken.insert(r->index);
      out.matches.push_back(Match{e.title, std::move(r).value()});
      return out.matches.size() < static_cast<size_t>(n);
    });
    if (!scanned.ok()) {
      out.error = scanned.error();
      return out;
    }
    if (out.matches.size() >= static_cast<size_t>(n)) break;
  }
  return out;
}

}  // namespace brm::zim
