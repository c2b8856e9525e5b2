// "config.json" read by readConfig from a file holding the input. It never throws, gives
// normalised settings, and the file it leaves behind (kept, rewritten or moved aside) reads to
// the same settings without a notice.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/config.h"
#include "expect.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::freshDir("config") + "/config.json";
  fuzz::writeFile(path, data, size);
  const engine::ConfigFile first = engine::readConfig(path);
  fuzz::expect(first.writable, "a regular file is writable");
  engine::Config normal = first.config;
  normal.normalize();
  fuzz::expect(normal == first.config, "the settings are normalised");
  const engine::ConfigFile again = engine::readConfig(path);
  fuzz::expect(again.config == first.config, "what is left behind reads to the same settings");
  fuzz::expect(again.notices.empty(), "what is left behind reads without a notice");
  return 0;
}
