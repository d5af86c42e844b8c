// The receive path of the APRS hub without the hub: bytes from a TNC through
// the KISS decoder, the AX.25 decoder and the packet parser, with every line
// of the same bytes also read as a monitor line. The fuzz target and the
// corpus test share it so that both exercise exactly the same code.
#ifndef BRM_APRS_FUZZ_PIPELINE_H_
#define BRM_APRS_FUZZ_PIPELINE_H_

#include <cstddef>
#include <string_view>

#include "aprs/ax25.h"
#include "aprs/kiss.h"
#include "aprs/parser.h"

namespace brm::aprs::fuzz {

struct PipelineCounts {
  size_t frames = 0;
  size_t drops = 0;
  size_t packets = 0;
};

inline void CheckPacket(const ParseResult& r, PipelineCounts& n) {
  if (!r.ok()) {
    // Every drop carries a reason; an empty one would be counted nowhere.
    if (r.reason.empty()) __builtin_trap();
    ++n.drops;
    return;
  }
  const Packet& p = *r.packet;
  if (p.has_pos && !ValidPos(p.lat, p.lon)) __builtin_trap();
  if (p.course && (*p.course < 0 || *p.course > 360)) __builtin_trap();
  ++n.packets;
}

inline PipelineCounts RunPipeline(std::string_view data) {
  PipelineCounts n;
  KissDecoder dec([&n](std::string_view) { ++n.drops; });
  dec.Feed(data, [&n](std::string_view body) {
    ++n.frames;
    if (body.size() >= kKissMaxFrame) __builtin_trap();
    Result<AX25Frame> f = DecodeAX25(body);
    if (!f.ok()) {
      ++n.drops;
      return;
    }
    CheckPacket(ParseFrame(*f), n);
  });
  size_t start = 0;
  while (start <= data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string_view::npos) end = data.size();
    CheckPacket(ParseTNC2(data.substr(start, end - start)), n);
    start = end + 1;
  }
  return n;
}

}  // namespace brm::aprs::fuzz

#endif  // BRM_APRS_FUZZ_PIPELINE_H_
