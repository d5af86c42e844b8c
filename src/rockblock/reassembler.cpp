/*
 * Parts are gathered by sender, number and part count, and joined in part order once a bit mask
 * shows that they are complete. A single-part frame bypasses the map. Expire gives out what stayed
 * incomplete too long, with a marker in each gap.
 */
#include "rockblock/reassembler.h"

#include <algorithm>
#include <utility>

namespace brm::rockblock {

Reassembler::AddResult Reassembler::Add(const std::string& from,
                                        const Frame& frame, Time now) {
  if (frame.parts == 1) {
    return {Message{from, frame.num, frame.text, 1, false, now}, false};
  }
  MsgKey key{from, frame.num, frame.parts};
  auto it = m_.find(key);
  if (it == m_.end()) {
    it = m_.emplace(key, PendingParts{}).first;
    // The age counts from the first part to arrive; later parts do not extend it.
    it->second.first = now;
  }
  PendingParts& p = it->second;
  const uint8_t bit = static_cast<uint8_t>(1u << (frame.part - 1));
  if (p.have & bit) return {std::nullopt, true};
  p.have |= bit;
  p.parts[frame.part - 1] = frame.text;
  // With 3 parts this is 7; part 2 alone sets bit value 2, so parts 1 and 3 are still awaited.
  const uint8_t all = static_cast<uint8_t>((1u << frame.parts) - 1);
  if (p.have != all) return {std::nullopt, false};
  std::string text;
  for (int i = 0; i < frame.parts; ++i) text += p.parts[i];
  m_.erase(it);
  return {Message{from, frame.num, std::move(text), frame.parts, false, now},
          false};
}

std::vector<Message> Reassembler::Expire(Time now) {
  std::vector<Message> out;
  for (auto it = m_.begin(); it != m_.end();) {
    const PendingParts& p = it->second;
    if (now.Sub(p.first) < kPartsKeptFor) {
      ++it;
      continue;
    }
    std::string text;
    for (int i = 0; i < it->first.parts; ++i) {
      if (p.have & (1u << i)) {
        text += p.parts[i];
      } else {
        text += kMissingPart;
      }
    }
    out.push_back(Message{it->first.from, it->first.num, std::move(text),
                          it->first.parts, true, now});
    it = m_.erase(it);
  }
  // The map yields key order, so messages are put in number order here; equal numbers keep the
  // map's order.
  std::stable_sort(
      out.begin(), out.end(),
      [](const Message& a, const Message& b) { return a.num < b.num; });
  return out;
}

}  // namespace brm::rockblock
