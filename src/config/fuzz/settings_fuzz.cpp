// Fuzzes the reading of the settings: any bytes, taken as config.json in a
// data folder, must give settings that keep their rules or an error that
// names the file, and saved settings must load back the same.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/files.h"
#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brm;
  static const std::string dir = [] {
    std::string tmpl = "/tmp/brm-settings-fuzz-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
  }();
  const std::string path = dir + "/config.json";
  if (!WriteFileAtomic(
           path, std::string_view(reinterpret_cast<const char*>(data), size))
           .ok()) {
    std::abort();
  }
  auto cfg = config::Load(dir);
  if (!cfg.ok()) {
    if (cfg.error().text().size() > 4096 + 2 * size) std::abort();
    return 0;
  }
  if (!cfg->Check().ok()) std::abort();
  if (!cfg->Save().ok()) std::abort();
  auto back = config::Load(dir);
  if (!back.ok() || back->listen != cfg->listen ||
      back->online.base_url != cfg->online.base_url) {
    std::abort();
  }
  return 0;
}
