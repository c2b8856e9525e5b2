#pragma once
// What a download's task may use of the engine while it runs: the download's record and run
// state under the manager's lock, the shared speed limiters, the retry setting and the clock.
// A task never sees the Manager itself.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/config.h"
#include "engine/context.h"
#include "engine/download.h"
#include "engine/error.h"
#include "engine/names.h"
#include "engine/ratelimit.h"
#include "engine/torrent_backend.h"

namespace engine {

class Manager;
struct Item;

// The download's record and run state. Exists only inside Job::locked, with the manager's lock
// held: nothing reached through it may be kept past that call.
class JobState {
 public:
  Download& record() const;
  // What the task is doing now ("", kPhaseConnecting, kPhaseMerging, kPhaseMetadata), shown
  // while the download is active.
  void setPhase(std::string phase) const;
  // The task waits before its next try: `why` (an error; an empty text shows none) and `retryAt`
  // (Unix seconds, 0 when not known) are shown while the download has no connection open. Returns
  // the note's number for endWait; a later note replaces an earlier one.
  uint64_t setWait(Error why, int64_t retryAt) const;
  // The wait of note `n` is over; a later note stays.
  void endWait(uint64_t n) const;
  // The settings in force.
  const Config& config() const;
  // The paths (lower case) that other downloads of the list hold, for choosing a free name.
  TakenTest takenPaths() const;
  // The torrent handle of the download: set by a torrent run once its torrent is in the client.
  std::shared_ptr<TorrentHandle>& torrent() const;
  // The peer figures that the torrent handle keeps up to date.
  PeerCounts& peers() const;
  // Takes the download's torrent out of the client and clears its handle and peer figures.
  void dropTorrent() const;
  // The record changed in a way that must outlive the program: the list is saved soon.
  void changed() const;
  // The record's ranges changed (a split): saved soon as progress, the list itself is not
  // rewritten for it. An older record only claims fewer bytes, so losing this costs no data.
  void progressed() const;

 private:
  friend class Job;
  JobState(Manager& m, Item& it) : m_(m), it_(it) {}
  Manager& m_;
  Item& it_;
};

// A running download's handle on the engine. Cheap to copy; valid while the task runs. Every
// member may be called from any thread of the task (its workers included).
class Job {
 public:
  // Runs fn(const JobState&) with the manager's lock held and returns what fn returns. fn must
  // not block, call the Manager or call this Job again.
  template <class F>
  decltype(auto) locked(F&& fn) const {
    std::lock_guard lk(mutex());
    const JobState s(*m_, *it_);
    return std::forward<F>(fn)(s);
  }

  // Counts n bytes received for the speed figures. Lock-free.
  void received(int64_t n) const;
  // The number of connections the download has open, kept by its workers. Lock-free.
  std::atomic<int32_t>& connections() const;
  // The speed limits shared by every download.
  TokenBucket& downLimit() const;
  TokenBucket& upLimit() const;
  // The retries setting. Takes the manager's lock.
  int64_t retries() const;
  // A copy of the settings in force. Takes the manager's lock.
  Config config() const;
  // Seconds since the Unix epoch, from the manager's clock.
  int64_t now() const;
  // The data folder ("downloads.json", "config.json", "torrents").
  const std::string& dataDir() const;
  // Guards the BitTorrent client; taken before the manager's lock, never after it.
  std::mutex& torrentLock() const;
  // Waits until the list as it is now is on disk (or the attempt to write it ended), or ctx ends.
  // Call before creating a download's files, so that no file exists that the saved list does not
  // name. Returns at once when nothing is unsaved. Takes the manager's lock; blocks on the save.
  void awaitSaved(const Context& ctx) const;

 private:
  friend class Manager;
  Job(Manager& m, Item& it) : m_(&m), it_(&it) {}
  std::mutex& mutex() const;

  Manager* m_;
  Item* it_;
};

// What a download's task runs: returns an error, or success after setting the status itself
// ("done", or "seeding" for a torrent). It must return soon after ctx ends. Called without locks.
using Transfer = std::function<Status(const Job& job, const Context& ctx)>;

}  // namespace engine
