// Content-Range values of 206 answers: a range that reads is ordered, within its total, and has
// the total contentRangeTotal reads.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/http/request.h"
#include "expect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  const int64_t total = engine::http::contentRangeTotal(value);
  fuzz::expect(total >= -1, "the total is -1 or a size");
  if (auto r = engine::http::parseContentRange(value)) {
    fuzz::expect(0 <= r->first && r->first <= r->last, "0 <= first <= last");
    fuzz::expect(r->total == -1 || r->last < r->total, "last < total");
    fuzz::expect(r->total == total, "both readers find the same total");
  }
  return 0;
}
