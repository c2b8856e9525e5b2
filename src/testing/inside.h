#pragma once
// The engine's tests reach into a Manager through this: its lock, its list and the passes that
// the manager's own tasks run. Nothing outside tests includes it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/item.h"
#include "engine/manager.h"

namespace engine::testing {

struct Inside {
  explicit Inside(Manager& m)
      : mu(m.mu_),
        items(m.items_),
        order(m.order_),
        dirty(m.dirty_),
        limiter(m.limiter_),
        upLimiter(m.upLimiter_),
        m_(m) {}

  std::mutex& mu;
  // Guarded by mu, as are the items' fields.
  std::unordered_map<std::string, std::shared_ptr<Item>>& items;
  std::vector<std::string>& order;
  bool& dirty;
  TokenBucket& limiter;
  TokenBucket& upLimiter;

  // With mu held: puts the record into the list as Add does, and schedules.
  void insert(std::shared_ptr<Download> d, bool paused) { m_.insert(std::move(d), paused); }
  // The IDs in list order. Takes mu.
  std::vector<std::string> ids() { return m_.ids(); }
  // With mu held: wakes what waits for moves to end, after a test ended one by hand.
  void movesEnded() { m_.moveEnded_.notify_all(); }
  // Writes "downloads.json" now, as the save task does. Takes mu.
  Status saveNow() { return m_.saveNow(); }
  // The view of an entry as List shows it. With mu held, or on an entry outside the list.
  View view(const Item& it) { return m_.view(it, false); }
  // One statistics pass for the given time (seconds). Takes mu.
  Live tick(int64_t time) { return m_.tick(time); }

 private:
  Manager& m_;
};

}  // namespace engine::testing
