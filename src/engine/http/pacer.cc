#include "engine/http/pacer.h"

#include <algorithm>

namespace engine::http {

namespace {

// Two base readings agree when the lower is at least this share of the higher.
constexpr double kAgree = 0.75;
// What each added connection brings, as a share of what each earlier one brought: as much as
// one (every connection is limited on its own), and enough to be worth it.
constexpr double kFullShare = 0.8;
constexpr double kGainShare = 0.5;
// Connections whose busiest uses at least this much of a processor, on processors with less than
// kSpare of one free, leave no room for another.
constexpr double kBusy = 0.5;
constexpr double kSpare = 0.5;

}  // namespace

ConnectionPacer::ConnectionPacer(int ceiling) : ceiling_(std::max(ceiling, 1)) {
  if (ceiling_ <= first()) settled_ = true;
}

int ConnectionPacer::settle(double rate, int live) {
  settled_ = true;
  settledRate_ = rate;
  settledLive_ = live;
  low_ = 0;
  step_ = 0;
  readings_ = 0;
  return 0;
}

int ConnectionPacer::giveBack() {
  const int extra = step_;
  settle(base_, baseLive_);
  return -extra;
}

int ConnectionPacer::grow(int live, bool toCeiling) {
  baseLive_ = live;
  waiting_ = 0;
  step_ = toCeiling ? ceiling_ - live : std::min(live, ceiling_ - live);
  readings_ = 0;
  if (step_ <= 0) return settle(base_, live);
  return step_;
}

int ConnectionPacer::measured(const RateWindow& w) {
  if (stopped_ || w.live <= 0) return 0;
  if (w.live != gatheredLive_) {
    gathered_ = 0;
    gatheredFor_ = 0;
    gatheredBusy_ = 0;
    gatheredSpare_ = 0;
    gatheredLive_ = w.live;
    waiting_ = 0;
  }
  gathered_ += w.bytes;
  gatheredFor_ += w.seconds;
  gatheredBusy_ = std::max(gatheredBusy_, w.busy);
  gatheredSpare_ += w.spare * w.seconds;
  if (!settled_ && w.live < ceiling_) {
    // Too little for a reading: a window without data waits on the server too (servers that
    // pace a connection send in bursts).
    const bool waiting = w.busy < kIdle && gathered_ < kReadingBytes * w.live;
    waiting_ = waiting ? waiting_ + 1 : 0;
    if (waiting_ >= 2) {
      base_ = gathered_ / std::max(gatheredFor_, 1e-3);
      gathered_ = 0;
      gatheredFor_ = 0;
      gatheredBusy_ = 0;
      gatheredSpare_ = 0;
      return grow(w.live, true);
    }
  }
  if (gathered_ < kReadingBytes * w.live && gatheredFor_ < kLongestReading - 1e-9) return 0;
  const double seconds = std::max(gatheredFor_, 1e-3);
  const double rate = gathered_ / seconds;
  // Busy connections on processors with no time to spare: another could not run faster.
  room_ = gatheredBusy_ < kBusy || gatheredSpare_ / seconds >= kSpare;
  gathered_ = 0;
  gatheredFor_ = 0;
  gatheredBusy_ = 0;
  gatheredSpare_ = 0;
  return reading(rate, w.live);
}

int ConnectionPacer::reading(double rate, int live) {
  if (settled_) {
    if (live >= ceiling_) return 0;
    if (live != settledLive_) {
      // Connections ended or were opened again: the rate to watch is the new one.
      settledLive_ = live;
      settledRate_ = rate;
      low_ = 0;
      return 0;
    }
    low_ = rate < settledRate_ / 2 ? low_ + 1 : 0;
    if (low_ < kRetryReadings || retries_ >= kMaxRetries || !room_) return 0;
    ++retries_;
    settled_ = false;
    base_ = rate;
    baseLive_ = live;
    step_ = 1;
    readings_ = 0;
    return 1;
  }
  if (live >= ceiling_) return settle(rate, live);

  if (step_ == 0) {
    // The base: two readings that agree, or the last two of four.
    if (live != baseLive_) {
      baseLive_ = live;
      readings_ = 0;
    }
    rates_[readings_++] = rate;
    if (readings_ < 2) return 0;
    const double a = rates_[readings_ - 2];
    if (std::min(a, rate) < kAgree * std::max(a, rate) && readings_ < 4) return 0;
    base_ = (a + rate) / 2;
    if (!room_) return settle(base_, live);
    return grow(live, false);
  }

  // Connections that ended meanwhile leave nothing to compare with.
  if (live != baseLive_ + step_) return settle(rate, live);
  const double perEarlier = base_ / baseLive_;
  const double perAdded = (rate - base_) / step_;
  const Verdict v = perAdded >= kFullShare * perEarlier   ? kFull
                    : perAdded >= kGainShare * perEarlier ? kGain
                                                          : kLoss;
  votes_[readings_] = v;
  rates_[readings_] = rate;
  ++readings_;
  if (readings_ >= 2) {
    const Verdict a = votes_[readings_ - 2];
    if ((a == kLoss) == (v == kLoss)) {
      const double both = (rates_[readings_ - 2] + rate) / 2;
      if (v == kLoss) return giveBack();
      base_ = both;
      if (!room_) return settle(base_, live);
      return grow(live, a == kFull && v == kFull);
    }
  }
  if (readings_ < 4) return 0;
  // Four readings without two alike in a row: the majority decides.
  int gains = 0;
  double sum = 0;
  for (int i = 0; i < 4; ++i) {
    gains += votes_[i] != kLoss ? 1 : 0;
    sum += rates_[i];
  }
  if (gains <= 2) return giveBack();
  base_ = sum / 4;
  if (!room_) return settle(base_, live);
  return grow(live, false);
}

}  // namespace engine::http
