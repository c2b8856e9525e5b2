// The once-a-second tick: what changed since the last one, speeds, histories and totals.

#include <algorithm>
#include <cmath>

#include "engine/item.h"
#include "engine/manager.h"

namespace engine {

namespace {

template <class T>
void appendCapped(std::deque<T>& q, T v, size_t cap) {
  q.push_back(std::move(v));
  while (q.size() > cap) q.pop_front();
}

double smooth(double prev, int64_t sample) {
  double s = prev * 0.6 + static_cast<double>(sample) * 0.4;
  return s < 1 ? 0 : s;
}

}  // namespace

void Manager::touch(const std::shared_ptr<Item>& it) {
  if (it->touchMark == seq_ + 1) return;
  it->touchMark = seq_ + 1;
  touched_.push_back(it);
}

void Manager::touch(Item& it) {
  auto f = items_.find(it.record->ID);
  if (f != items_.end() && f->second.get() == &it) touch(f->second);
}

void Manager::changed(Item& it) {
  touch(it);
  changed();
}

Live Manager::tick(int64_t time) {
  std::lock_guard lk(mu_);
  Live live;
  live.Seq = ++seq_;
  int64_t tickIn = 0;
  int64_t tickOut = 0;
  std::vector<std::shared_ptr<Item>> hot;
  std::vector<const Item*> shown;
  // Finished, paused and queued downloads that did not change cost nothing here: only the
  // changed ones and the ones that move bytes (or did at the last tick) are visited.
  auto visit = [&](const std::shared_ptr<Item>& it) {
    if (it->visitMark == seq_) return;
    it->visitMark = seq_;
    int64_t in = 0;
    int64_t out = 0;
    if (it->torrent) {
      std::tie(in, out) = it->torrent->tick(*it->record, it->peers);
    } else {
      in = it->recv.exchange(0);
    }
    if (it->running || it->torrent) {
      it->speed = smooth(it->speed, in);
      it->upSpeed = smooth(it->upSpeed, out);
    } else {
      // Bytes that came in just before the task ended still count in the totals below, but an
      // ended task's speed stays 0 (run reset it), not a tail decaying for half a minute.
      it->speed = 0;
      it->upSpeed = 0;
    }
    if (it->running) {
      it->record->Elapsed++;
      live.Active++;
    }
    if (it->running || it->torrent) {
      if (!it->hist) it->hist = std::make_unique<std::deque<Point>>();
      appendCapped(*it->hist, Point{time, in, out}, kItemHistory);
    }
    live.Down += static_cast<int64_t>(it->speed);
    live.Up += static_cast<int64_t>(it->upSpeed);
    tickIn += in;
    tickOut += out;
    if (it->running || it->torrent || it->moving) hot.push_back(it);
    auto f = items_.find(it->record->ID);
    if (f != items_.end() && f->second == it) shown.push_back(it.get());
  };
  const bool listChanged = !touched_.empty() || !gone_.empty();
  for (const auto& it : touched_) visit(it);
  for (const auto& it : hot_) visit(it);
  touched_.clear();
  hot_ = std::move(hot);

  total_.Down += tickIn;
  total_.Up += tickOut;
  live.Point = Point{time, tickIn, tickOut};
  appendCapped(hist_, live.Point, kTotalHistory);
  if (live.Active > 0) dirty_ = true;
  if (listChanged) {
    queued_ = 0;
    for (const auto& [id, it] : items_) {
      if (it->record->Status == kStatusQueued) ++queued_;
    }
  }
  live.Items.reserve(shown.size());
  for (const Item* it : shown) live.Items.push_back(view(*it, true));
  live.Gone = std::move(gone_);
  gone_.clear();
  if (reordered_) live.Order = order_;
  reordered_ = false;
  live.Count = static_cast<int64_t>(order_.size());
  live.Queued = queued_;
  live.Total = total_;
  return live;
}

void Manager::tickLoop() {
  auto next = std::chrono::steady_clock::now() + opts_.tickEvery;
  auto due = [&] {
    if (opts_.tickWait) return opts_.tickWait(stop_);
    return stop_.sleep(next - std::chrono::steady_clock::now());
  };
  while (due()) {
    // Like a ticker, a slow pass drops the ticks it missed instead of running them in a burst.
    next = std::max(next + opts_.tickEvery, std::chrono::steady_clock::now());
    try {
      Live live = tick(now());
      if (OnLive) OnLive(live);
    } catch (...) {
      // One failed pass (a throwing callback) must not end the program; the next one runs.
    }
  }
}

}  // namespace engine
