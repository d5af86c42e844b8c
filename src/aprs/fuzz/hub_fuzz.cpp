// libFuzzer target for the hub's side of received bytes: the station table,
// the message list and the acknowledgements that frames and monitor lines
// from the radio drive, with the gate open and a link that takes every
// frame. One hub lives for the whole run, so state builds up as it would
// on the air.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "aprs/hub.h"
#include "aprs/testing/fakes.h"

namespace {

struct Station {
  Station() {
    char dir[] = "/tmp/aprs-hub-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) __builtin_trap();
    auto fake = std::make_unique<brm::aprs::testing::FakeLink>();
    link = fake.get();
    hub = brm::aprs::NewHub(dir, std::move(fake), true);
    hub->SetClock(clock.Fn());
    if (!hub->SetGate("Q0TST", 7, true).ok()) __builtin_trap();
    // Nothing below saves the settings again: the folder can go now.
    std::filesystem::remove_all(dir);
    hub->Connected();
  }
  brm::aprs::testing::FakeClock clock;
  brm::aprs::testing::FakeLink* link = nullptr;
  std::unique_ptr<brm::aprs::Hub> hub;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Station* s = new Station();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  s->hub->Bytes(in);
  size_t start = 0;
  while (start <= in.size()) {
    size_t end = in.find('\n', start);
    if (end == std::string_view::npos) end = in.size();
    s->hub->Feed(in.substr(start, end - start));
    start = end + 1;
  }
  s->clock.Advance(std::chrono::seconds(5));
  s->hub->Step();
  if (s->hub->Stations().size() > brm::aprs::kMaxStations) __builtin_trap();
  if (s->hub->Messages().size() > brm::aprs::kMaxMessages) __builtin_trap();
  return 0;
}
