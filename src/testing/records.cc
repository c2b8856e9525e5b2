#include "testing/records.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "testing/inside.h"

namespace engine::testing {

std::string insertRecord(Manager& m, Download d, bool paused) {
  static int counter = 0;
  if (d.ID.empty()) {
    char id[13];
    std::snprintf(id, sizeof id, "%012x", ++counter);
    d.ID = id;
  }
  if (d.Kind.empty()) d.Kind = kKindHTTP;
  std::string id = d.ID;
  Inside in(m);
  std::lock_guard lk(in.mu);
  in.insert(std::make_shared<Download>(std::move(d)), paused);
  return id;
}

}  // namespace engine::testing
