// Live statistics: the once-a-second tick, speeds, histories and the snapshots.

#include <algorithm>
#include <cmath>

#include "engine/fsutil.h"
#include "engine/item.h"
#include "engine/manager.h"
#include "engine/url.h"

namespace engine {

namespace {

size_t hashOf(std::string_view s) {
  return std::hash<std::string_view>{}(s);
}

// The value derived from what hashes to h with make, made again only when h changed.
template <class F>
const std::string& derived(item::Derived& d, size_t h, F make) {
  if (!d.set || d.from != h) {
    d.value = make();
    d.from = h;
    d.set = true;
  }
  return d.value;
}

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

engine::View Manager::view(const item& it, bool row) const {
  const Download& d = *it.d;
  engine::View v;
  v.ID = d.ID;
  v.Kind = d.Kind;
  v.Name = d.Name;
  v.Dir = d.Dir;
  v.URL = d.URL;
  v.Status = d.Status;
  v.Error = d.Error;
  v.Category = d.Category;
  v.Size = d.Size;
  v.Done = d.Done;
  v.Uploaded = d.Uploaded;
  v.Added = d.Added;
  v.Finished = d.Finished;
  v.Resumable = d.Resumable;
  v.Probed = d.Probed;
  v.Referer = d.Referer;
  v.Speed = static_cast<int64_t>(it.speed);
  v.UpSpeed = static_cast<int64_t>(it.upSpeed);
  v.Conns = it.conns.load();
  v.Peers = it.peers.peers;
  v.Seeds = it.peers.seeds;
  if (it.running) v.Phase = it.phase;
  // A task waiting for its next try with no connection open shows why and until when.
  if (it.running && v.Error.empty() && !it.waitWhy.empty() && v.Conns == 0) {
    v.Error = it.waitWhy;
    v.RetryAt = it.retryAt;
  }
  if (it.moving) v.Phase = kPhaseMoving;
  v.Path = derived(it.path, hashOf(d.Dir) * 1'000'003u ^ hashOf(d.Name),
                   [&] { return joinPath(d.Dir, d.Name); });
  if (d.Kind == kKindTorrent) {
    v.URL = d.Magnet;
    v.Host = "BitTorrent";
    if (!row) v.Files = d.Files;
  } else {
    v.Host = derived(it.host, hashOf(d.URL), [&] { return hostOf(d.URL); });
  }
  if (!row) {
    v.Segments.reserve(d.Segments.size());
    for (const auto& s : d.Segments) {
      v.Segments.push_back(SegView{s->Start, s->End, s->Done, s->busy && it.running});
    }
  }
  v.Rev = seq_;
  if (v.Speed > 0 && v.Size > 0 && v.Done < v.Size) {
    v.ETA = static_cast<int64_t>(
        std::ceil(static_cast<double>(v.Size - v.Done) / static_cast<double>(v.Speed)));
  }
  return v;
}

std::vector<engine::View> Manager::viewsLocked() const {
  std::vector<engine::View> out;
  out.reserve(order.size());
  for (const auto& id : order) out.push_back(view(*items.at(id), true));
  return out;
}

void Manager::touch(const std::shared_ptr<item>& it) {
  if (it->touchMark == seq_ + 1) return;
  it->touchMark = seq_ + 1;
  touched_.push_back(it);
}

void Manager::touch(item& it) {
  auto f = items.find(it.d->ID);
  if (f != items.end() && f->second.get() == &it) touch(f->second);
}

void Manager::changed(item& it) {
  touch(it);
  changed();
}

Live Manager::tick(int64_t time) {
  std::lock_guard lk(mu);
  Live live;
  live.Seq = ++seq_;
  int64_t tickIn = 0;
  int64_t tickOut = 0;
  std::vector<std::shared_ptr<item>> hot;
  std::vector<const item*> shown;
  // Finished, paused and queued downloads that did not change cost nothing here: only the
  // changed ones and the ones that move bytes (or did at the last tick) are visited.
  auto visit = [&](const std::shared_ptr<item>& it) {
    if (it->visitMark == seq_) return;
    it->visitMark = seq_;
    int64_t in = 0;
    int64_t out = 0;
    if (it->t) {
      std::tie(in, out) = it->t->tick(*it->d, it->peers);
    } else {
      in = it->recv.exchange(0);
    }
    if (it->running || it->t) {
      it->speed = smooth(it->speed, in);
      it->upSpeed = smooth(it->upSpeed, out);
    } else {
      // Bytes that came in just before the task ended still count in the totals below, but an
      // ended task's speed stays 0 (run reset it), not a tail decaying for half a minute.
      it->speed = 0;
      it->upSpeed = 0;
    }
    if (it->running) {
      it->d->Elapsed++;
      live.Active++;
    }
    if (it->running || it->t) {
      if (!it->hist) it->hist = std::make_unique<std::deque<Point>>();
      appendCapped(*it->hist, Point{time, in, out}, kItemHistory);
    }
    live.Down += static_cast<int64_t>(it->speed);
    live.Up += static_cast<int64_t>(it->upSpeed);
    tickIn += in;
    tickOut += out;
    if (it->running || it->t || it->moving) hot.push_back(it);
    auto f = items.find(it->d->ID);
    if (f != items.end() && f->second == it) shown.push_back(it.get());
  };
  const bool listChanged = !touched_.empty() || !gone_.empty();
  for (const auto& it : touched_) visit(it);
  for (const auto& it : hot_) visit(it);
  touched_.clear();
  hot_ = std::move(hot);

  total.Down += tickIn;
  total.Up += tickOut;
  live.Point = Point{time, tickIn, tickOut};
  appendCapped(hist, live.Point, kTotalHistory);
  if (live.Active > 0) dirty = true;
  if (listChanged) {
    queued_ = 0;
    for (const auto& [id, it] : items) {
      if (it->d->Status == kQueued) ++queued_;
    }
  }
  live.Items.reserve(shown.size());
  for (const item* it : shown) live.Items.push_back(view(*it, true));
  live.Gone = std::move(gone_);
  gone_.clear();
  if (reordered_) live.Order = order;
  reordered_ = false;
  live.Count = static_cast<int64_t>(order.size());
  live.Queued = queued_;
  live.Total = total;
  return live;
}

void Manager::tickLoop() {
  auto next = std::chrono::steady_clock::now() + opts_.tickEvery;
  while (stop_.sleep(next - std::chrono::steady_clock::now())) {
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

std::vector<engine::View> Manager::List() {
  std::lock_guard lk(mu);
  return viewsLocked();
}

std::optional<engine::View> Manager::View(const std::string& id) {
  std::lock_guard lk(mu);
  auto f = items.find(id);
  if (f == items.end()) return std::nullopt;
  return view(*f->second, false);
}

std::optional<engine::Detail> Manager::Detail(const std::string& id) {
  std::lock_guard lk(mu);
  auto f = items.find(id);
  if (f == items.end()) return std::nullopt;
  engine::Detail d;
  d.View = view(*f->second, false);
  if (const auto& h = f->second->hist) d.Hist.assign(h->begin(), h->end());
  return d;
}

std::vector<Point> Manager::History() {
  std::lock_guard lk(mu);
  return {hist.begin(), hist.end()};
}

}  // namespace engine
