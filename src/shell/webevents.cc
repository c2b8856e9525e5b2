/*
 * Hands events to the open streams. emit encodes an event once and pushes the shared text to each
 * stream, whose reader collects the queue with next. The hub's mutex guards the list and the stop
 * flag, each stream's own mutex its queue, and the hub lets go of the first before a stream takes
 * the second. An ended stream stays ended and holds no lines.
 */
#include "shell/webevents.h"

#include <algorithm>
#include <utility>

#include "bridge/wire.h"

namespace shell {

EventStream::Batch EventStream::next(std::chrono::milliseconds wait) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, wait, [&] { return ended_ || !lines_.empty(); });
  Batch b;
  if (ended_) {
    b.ended = true;
    return b;
  }
  // bytes_ is the sum of the queued texts, so the joined text needs one allocation.
  b.text.reserve(bytes_);
  for (const auto& l : lines_) b.text += *l.text;
  lines_.clear();
  bytes_ = 0;
  return b;
}

void EventStream::push(const std::shared_ptr<const std::string>& text, bool live,
                       const EventLimits& limits) {
  {
    std::lock_guard lk(mu_);
    if (ended_) return;
    lines_.push_back({text, live});
    bytes_ += text->size();
    // The newest line always stays; older live lines go first.
    auto it = lines_.begin();
    while ((lines_.size() > limits.maxLines || bytes_ > limits.maxBytes) && lines_.size() > 1) {
      // Lines before `it` are known not to be live, so the search carries on from there. Reaching
      // the newest line means that no older one may be dropped.
      it = std::find_if(it, std::prev(lines_.end()), [](const Line& l) { return l.live; });
      if (it == std::prev(lines_.end())) {
        ended_ = true;
        lines_.clear();
        bytes_ = 0;
        break;
      }
      bytes_ -= it->text->size();
      it = lines_.erase(it);
    }
  }
  cv_.notify_all();
}

void EventStream::end() {
  {
    std::lock_guard lk(mu_);
    ended_ = true;
    lines_.clear();
    bytes_ = 0;
  }
  cv_.notify_all();
}

std::shared_ptr<EventStream> EventHub::open() {
  std::lock_guard lk(mu_);
  if (stopped_ || streams_.size() >= limits_.maxStreams) return nullptr;
  return streams_.emplace_back(std::make_shared<EventStream>());
}

void EventHub::close(const std::shared_ptr<EventStream>& s) {
  std::lock_guard lk(mu_);
  std::erase(streams_, s);
}

void EventHub::emit(std::string_view event, const engine::json& payload) {
  engine::json line = engine::json::object();
  line["event"] = event;
  line["data"] = payload;
  const auto text = std::make_shared<const std::string>(bridge::wire::encodeJSON(line));
  const bool live = event == "live";
  std::vector<std::shared_ptr<EventStream>> to;
  {
    std::lock_guard lk(mu_);
    to = streams_;
  }
  // Pushes to a copy of the list, so a stream closed meanwhile may still get this line.
  for (const auto& s : to) s->push(text, live, limits_);
}

void EventHub::stop() {
  std::vector<std::shared_ptr<EventStream>> to;
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
    to = streams_;
  }
  for (const auto& s : to) s->end();
}

size_t EventHub::openStreams() {
  std::lock_guard lk(mu_);
  return streams_.size();
}

}  // namespace shell
