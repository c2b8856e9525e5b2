#include "engine/http/pacer.h"

#include <algorithm>

namespace engine::http {

ConnectionPacer::ConnectionPacer(int ceiling) : ceiling_(std::max(ceiling, 1)) {
  if (ceiling_ <= first()) settled_ = true;
}

int ConnectionPacer::measured(double rate, int live) {
  if (settled_) return 0;
  if (live <= 0 || live >= ceiling_) {
    settled_ = true;
    return 0;
  }
  if (lastLive_ > 0) {
    // Connections that ended meanwhile leave nothing to compare with.
    if (live <= lastLive_) {
      settled_ = true;
      return 0;
    }
    double perEarlier = lastRate_ / lastLive_;
    double perAdded = (rate - lastRate_) / (live - lastLive_);
    if (perAdded < perEarlier / 2) {
      settled_ = true;
      return 0;
    }
  }
  lastRate_ = rate;
  lastLive_ = live;
  return std::min(live, ceiling_ - live);
}

}  // namespace engine::http
