// A whole "downloads.json" loaded by Manager::New from a data folder holding the input, then
// closed (which saves the list). Nothing is started. The saved list loads again with the same
// downloads in the same order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/manager.h"
#include "expect.h"
#include "scratch.h"

namespace {

std::vector<std::string> idsOf(engine::Manager& m) {
  std::vector<std::string> ids;
  for (const auto& v : m.List()) ids.push_back(v.ID);
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = fuzz::freshDir("state");
  fuzz::writeFile(dir + "/downloads.json", data, size);
  std::vector<std::string> first;
  {
    auto m = engine::Manager::New({.dataDir = dir});
    first = idsOf(*m);
    fuzz::expect(static_cast<bool>(m->Close()), "the loaded list is saved");
  }
  auto again = engine::Manager::New({.dataDir = dir});
  fuzz::expect(idsOf(*again) == first, "the saved list loads the same downloads");
  again->Close();
  return 0;
}
