#pragma once
// The manager's runtime entry of one download. Private to the manager and its transfers' handle
// (job.cc); everything else, tests included, reaches downloads through Manager and Job.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "engine/context.h"
#include "engine/download.h"
#include "engine/torrent_backend.h"

namespace engine {

// Everything but `recv` and `conns` is guarded by the manager's `mu_`.
struct Item {
  std::shared_ptr<Download> record;
  std::function<void()> cancel;  // empty when no task runs
  bool running = false;
  std::shared_ptr<Signal> exited;  // closed when the task ended; new at each start
  std::string phase;
  // Why the task waits for its next try and when that try comes (JobState::setWait).
  Error waitWhy;
  int64_t retryAt = 0;
  uint64_t waitNote = 0;
  bool moving = false;
  bool queueAfterMove = false;   // paused by a move that queues it again when it is over
  std::atomic<int64_t> recv{0};  // bytes since the last tick, added to by the workers
  double speed = 0;
  double upSpeed = 0;
  // At most kItemHistory points; made at the first (an empty deque allocates, and most of a long
  // list never runs in this session).
  std::unique_ptr<std::deque<Point>> hist;
  std::atomic<int32_t> conns{0};
  std::shared_ptr<TorrentHandle> torrent;  // the running or seeding torrent in the client
  PeerCounts peers;
  // What views derived from the record's link and from its folder and name (costly to derive,
  // asked for every row of the list), kept with a hash of what they came from.
  struct Derived {
    size_t from = 0;
    bool set = false;
    std::string value;
  };
  mutable Derived host;
  mutable Derived path;
  // The manager's tick numbers (Manager::seq_) that last queued and last visited this entry.
  uint64_t touchMark = 0;
  uint64_t visitMark = 0;

  explicit Item(std::shared_ptr<Download> rec) : record(std::move(rec)) {}
};

}  // namespace engine
