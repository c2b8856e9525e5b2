#pragma once
// Test support: a torrent handle without a client, for the manager's tests.

#include <atomic>
#include <cstdint>
#include <utility>

#include "engine/torrent_backend.h"

namespace engine::testing {

// Each tick reports the given bytes in and out and the given peers; drops are counted into
// `drops` when given; no file can be chosen. Called under the manager's lock like any handle.
class FakeTorrent : public TorrentHandle {
 public:
  explicit FakeTorrent(std::atomic<int>* drops = nullptr, int64_t in = 0, int64_t out = 0,
                       PeerCounts peers = {})
      : drops_(drops), in_(in), out_(out), peers_(peers) {}
  std::pair<int64_t, int64_t> tick(Download&, PeerCounts& peers) override {
    peers = peers_;
    return {in_, out_};
  }
  void drop() override {
    if (drops_ != nullptr) ++*drops_;
  }
  bool setWanted(int64_t, bool) override { return false; }

 private:
  std::atomic<int>* drops_;
  int64_t in_, out_;
  PeerCounts peers_;
};

}  // namespace engine::testing
