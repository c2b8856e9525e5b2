// The views of downloads: the rows of the list, one download's whole view and its details.

#include <cmath>
#include <functional>
#include <string_view>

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
const std::string& derived(Item::Derived& d, size_t h, F make) {
  if (!d.set || d.from != h) {
    d.value = make();
    d.from = h;
    d.set = true;
  }
  return d.value;
}

}  // namespace

View Manager::view(const Item& it, bool row) const {
  const Download& d = *it.record;
  View v;
  v.ID = d.ID;
  v.Kind = d.Kind;
  v.Name = d.Name;
  v.Dir = d.Dir;
  v.URL = d.URL;
  v.Status = d.Status;
  v.Error = d.Error;
  v.ErrorCode = d.ErrorCode;
  v.ErrorArgs = d.ErrorArgs;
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
  if (it.running && v.Error.empty() && !it.waitWhy.message.empty() && v.Conns == 0) {
    setError(v, it.waitWhy);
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

std::vector<View> Manager::viewsLocked() const {
  std::vector<View> out;
  out.reserve(order_.size());
  for (const auto& id : order_) out.push_back(view(*items_.at(id), true));
  return out;
}

std::vector<View> Manager::List() {
  std::lock_guard lk(mu_);
  return viewsLocked();
}

std::optional<View> Manager::ViewOf(const std::string& id) {
  std::lock_guard lk(mu_);
  auto f = items_.find(id);
  if (f == items_.end()) return std::nullopt;
  return view(*f->second, false);
}

std::optional<Detail> Manager::DetailOf(const std::string& id) {
  std::lock_guard lk(mu_);
  auto f = items_.find(id);
  if (f == items_.end()) return std::nullopt;
  Detail d;
  d.View = view(*f->second, false);
  if (const auto& h = f->second->hist) d.Hist.assign(h->begin(), h->end());
  return d;
}

std::vector<Point> Manager::History() {
  std::lock_guard lk(mu_);
  return {hist_.begin(), hist_.end()};
}

}  // namespace engine
