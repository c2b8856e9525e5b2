// Request bodies of the bridge's routes: parseJSON and decodeJSON with the bodies of "/add"
// (Catch) and "/win/pending" (AddRequest) answer every input with a value or an error, never an
// exception, and a value's reply text (encodeJSON) reads back to the same value.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/bridge.h"
#include "bridge/wire.h"
#include "engine/download.h"
#include "expect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto value = bridge::wire::parseJSON(body);
  (void)bridge::wire::decodeJSON<bridge::Catch>(body);
  (void)bridge::wire::decodeJSON<engine::AddRequest>(body);
  if (value) {
    auto back = bridge::wire::parseJSON(bridge::wire::encodeJSON(*value));
    fuzz::expect(back.has_value() && *back == *value, "a reply text reads back to its value");
  }
  return 0;
}
