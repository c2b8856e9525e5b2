#pragma once
// What the download engine needs from its BitTorrent side. The engine itself links no BitTorrent
// library; engine/torrent supplies these through ManagerOptions.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engine/context.h"
#include "engine/download.h"
#include "engine/error.h"

namespace engine {

class Job;

// A torrent's peers as the client last counted them.
struct PeerCounts {
  int64_t peers = 0;
  int64_t seeds = 0;
};

// What a magnet link names.
struct MagnetLink {
  std::string InfoHash;  // the BitTorrent v1 info-hash, 40 lower-case hex digits
  std::string Name;      // sanitizeName of the display name ("dn"), else InfoHash
};

// The handle of a torrent in the BitTorrent client, present while it is active or seeding.
// Every member is called with the manager's `mu_` held and never waits on the client.
class TorrentHandle {
 public:
  virtual ~TorrentHandle() = default;
  // Bytes received and sent since the previous call (or since the torrent entered the client);
  // updates the record's Uploaded, Size, Done and files' Done, and the peer figures.
  virtual std::pair<int64_t, int64_t> tick(Download& d, PeerCounts& peers) = 0;
  // Takes the torrent out of the client; its completion is saved first. Data stays on disk.
  virtual void drop() = 0;
  // After drop(), waits without any engine lock until the client has let go of the torrent's
  // files, at most `limit`; false when that did not happen in time.
  virtual bool waitGone(std::chrono::milliseconds limit) {
    (void)limit;
    return true;
  }
  // Sets whether file `index` is downloaded. False when the torrent has no metadata yet or no
  // such file.
  virtual bool setWanted(int64_t index, bool wanted) = 0;
};

class Torrents {
 public:
  virtual ~Torrents() = default;
  // Runs a torrent download on its task: see Transfer in job.h.
  virtual Status run(const Job& job, const Context& ctx) = 0;
  virtual bool looksLikeTorrent(std::string_view data) const = 0;
  virtual Result<TorrentInfo> inspect(std::string_view data) const = 0;
  virtual Result<MagnetLink> parseMagnet(std::string_view link) const = 0;
  // Renames "<file>.part" left by older runs to "<file>" where that does not exist. Ignores
  // every failure.
  virtual void fixPartFiles(const Download& d) const = 0;
  // Closes the client and the completion store if they are open. Called with the manager's
  // `tmu_` held.
  virtual void close() = 0;
  // Whether a client is open. Called with `tmu_` held.
  virtual bool open() const = 0;
  // Forgets the saved completion of a torrent that left the list (after its handle was
  // dropped).
  virtual void forget(const std::string& dataDir, const std::string& infoHash) = 0;
};

}  // namespace engine
