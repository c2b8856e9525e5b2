// Content-Disposition values as servers send them: the name read from any of them is valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/disposition.h"
#include "engine/utf8.h"
#include "expect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  const std::string name = engine::nameFromDisposition(value);
  fuzz::expect(!engine::repairUtf8(name), "the name is valid UTF-8");
  return 0;
}
