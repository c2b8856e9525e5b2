#pragma once
// The event streams of the pages served to browser tabs: every event emitted is queued, as one
// line of JSON, for each open stream; each stream is drained by the thread that writes it to
// its tab. A queue is bounded: when a tab reads too slowly, its oldest "live" lines are dropped
// (each tells what changed since the one before; the page sees the gap in their numbers and reads
// the whole list again); when only other lines are left to drop, the stream is ended instead,
// and the tab reconnects. All methods are safe to call from any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/download.h"

namespace shell {

struct EventLimits {
  size_t maxStreams = 16;              // streams open at once
  size_t maxLines = 256;               // lines waiting in one stream
  size_t maxBytes = size_t{16} << 20;  // bytes waiting in one stream
};

class EventStream {
 public:
  // What `next` hands over: the lines to write, in order, each ending in a line feed; empty
  // when the wait ran out with nothing to send. `ended`: the stream is over (the hub stopped, or
  // the tab fell too far behind); `text` then is empty.
  struct Batch {
    std::string text;
    bool ended = false;
  };

  // Blocks up to `wait` for lines, then takes every line queued. Called by the stream's writer
  // only.
  Batch next(std::chrono::milliseconds wait);

 private:
  friend class EventHub;
  struct Line {
    std::shared_ptr<const std::string> text;
    bool live = false;
  };

  void push(const std::shared_ptr<const std::string>& text, bool live, const EventLimits& limits);
  void end();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Line> lines_;  // guarded by mu_
  size_t bytes_ = 0;        // guarded by mu_
  bool ended_ = false;      // guarded by mu_
};

class EventHub {
 public:
  explicit EventHub(EventLimits limits = {}) : limits_(limits) {}

  // A new stream that receives every event emitted from now on; nullptr when limits.maxStreams
  // streams are open or the hub has stopped.
  std::shared_ptr<EventStream> open();
  // Forgets the stream; its writer is done with it.
  void close(const std::shared_ptr<EventStream>& s);

  // Queues the line {"event": <event>, "data": <payload>} for every open stream. Never blocks on
  // a reader.
  void emit(std::string_view event, const engine::json& payload);

  // Ends every stream (their `next` returns `ended` at once) and refuses new ones.
  void stop();

  size_t openStreams();

 private:
  const EventLimits limits_;
  std::mutex mu_;
  std::vector<std::shared_ptr<EventStream>> streams_;  // guarded by mu_
  bool stopped_ = false;                               // guarded by mu_
};

}  // namespace shell
