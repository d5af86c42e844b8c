// Putting multi-part messages back together.
//
// A text of 2 to 4 parts arrives as separate SBD messages, possibly out of
// order, repeated, or with parts that never come. The Reassembler holds the
// parts of each message that is still missing some, keyed by (sender,
// message number, part count); Add hands out the whole message once its last
// part arrives, and Expire gives up a message 24 hours after its first part,
// with each missing part shown as "[…]".
//
// Thread safety: none of its own. Its owner (one open modem) calls it only
// under the modem's lock.
#ifndef BRM_ROCKBLOCK_REASSEMBLER_H_
#define BRM_ROCKBLOCK_REASSEMBLER_H_

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/time.h"
#include "rockblock/frame.h"

namespace brm::rockblock {

// One received message, whole or given up.
struct Message {
  std::string from;  // the sender's serial as the receiver decided; may be ""
  uint8_t num = 0;
  std::string text;
  int parts = 0;            // the part count the frames announced
  bool incomplete = false;  // parts were missing and the message was given up
  Time at;  // when the last part arrived, or when it was given up

  bool operator==(const Message&) const = default;
};

// How long the parts of an incomplete message are kept.
inline constexpr std::chrono::hours kPartsKeptFor{24};

// What stands for a part that never came: "[", U+2026 and "]".
inline constexpr std::string_view kMissingPart = "[\xE2\x80\xA6]";

class Reassembler {
 public:
  struct AddResult {
    std::optional<Message> message;  // the message this part completed
    bool duplicate = false;          // this part had already arrived
  };

  // Files one part from `from` (the caller decides the sender; frame.serial
  // is not used). A single-part frame is a whole message at once.
  AddResult Add(const std::string& from, const Frame& frame, Time now);

  // The messages whose first part arrived at least 24 hours before now, in
  // ascending message number; they are no longer held afterwards.
  std::vector<Message> Expire(Time now);

  // How many incomplete messages are held.
  size_t Pending() const { return m_.size(); }

 private:
  struct MsgKey {
    std::string from;
    uint8_t num = 0;
    int parts = 0;
    bool operator<(const MsgKey& o) const {
      return std::tie(from, num, parts) < std::tie(o.from, o.num, o.parts);
    }
  };
  struct PendingParts {
    std::array<std::string, kMaxParts> parts;  // [i] holds part i + 1
    uint8_t have = 0;                          // bit i: part i + 1 arrived
    Time first;                                // arrival of the first part
  };

  std::map<MsgKey, PendingParts> m_;
};

}  // namespace brm::rockblock

#endif  // BRM_ROCKBLOCK_REASSEMBLER_H_
