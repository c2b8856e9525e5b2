/*
 * Passes a running task's calls through to its Item and the Manager. JobState methods take no
 * lock, because Job::locked already holds mu_ while one exists; locking again here would deadlock
 * on the plain mutex. Job's methods run outside that lock: the counters are atomic, and awaitSaved
 * locks mu_ itself.
 */
#include "engine/job.h"

#include "engine/item.h"
#include "engine/manager.h"

namespace engine {

Download& JobState::record() const {
  return *it_.record;
}

void JobState::setPhase(std::string phase) const {
  it_.phase = std::move(phase);
}

uint64_t JobState::setWait(Error why, int64_t retryAt) const {
  it_.waitWhy = std::move(why);
  it_.retryAt = retryAt;
  return ++it_.waitNote;
}

// With notes 4 and 5 set in turn, endWait(4) returns at once and note 5 stays on show; endWait(5)
// clears it.
void JobState::endWait(uint64_t n) const {
  if (it_.waitNote != n) return;
  it_.waitWhy = Error();
  it_.retryAt = 0;
}

const Config& JobState::config() const {
  return m_.cfg_;
}

// The task's own ID is left out, or its own path would count as taken.
TakenTest JobState::takenPaths() const {
  return m_.takenPaths(it_.record->ID);
}

std::shared_ptr<TorrentHandle>& JobState::torrent() const {
  return it_.torrent;
}

PeerCounts& JobState::peers() const {
  return it_.peers;
}

void JobState::dropTorrent() const {
  m_.dropTorrent(it_);
}

void JobState::changed() const {
  m_.changed(it_);
}

void JobState::progressed() const {
  m_.progressed(it_);
}

void Job::awaitSaved(const Context& ctx) const {
  std::unique_lock lk(m_->mu_);
  m_->awaitSaved(lk, &ctx);
}

std::mutex& Job::mutex() const {
  return m_->mu_;
}

void Job::received(int64_t n) const {
  it_->recv += n;
}

std::atomic<int32_t>& Job::connections() const {
  return it_->conns;
}

TokenBucket& Job::downLimit() const {
  return m_->limiter_;
}

TokenBucket& Job::upLimit() const {
  return m_->upLimiter_;
}

int64_t Job::retries() const {
  return m_->retries();
}

Config Job::config() const {
  return m_->CurrentConfig();
}

int64_t Job::now() const {
  return m_->now();
}

const std::string& Job::dataDir() const {
  return m_->dataDir_;
}

std::mutex& Job::torrentLock() const {
  return m_->tmu_;
}

}  // namespace engine
