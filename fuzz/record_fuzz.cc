// One record of "downloads.json" as the state file's loader reads it: from_json, then recordFault.
// A record found sound is written and read back to the same JSON and is still sound.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "engine/download.h"
#include "engine/recordcheck.h"
#include "expect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine::json j;
  try {
    j = engine::json::parse(data, data + size);
  } catch (const engine::json::exception&) {
    return -1;  // not JSON: nothing of the record's reading is reached
  }
  engine::Download d;
  try {
    from_json(j, d);
  } catch (const std::exception&) {
    return 0;
  }
  if (!engine::recordFault(d).empty()) return 0;

  const engine::json written = d;
  engine::Download again;
  try {
    from_json(written, again);
  } catch (const std::exception&) {
    fuzz::expect(false, "a written record reads back");
  }
  fuzz::expect(engine::json(again) == written, "a record reads back as it was written");
  fuzz::expect(engine::recordFault(again).empty(), "a sound record stays sound when written");
  return 0;
}
