#pragma once
// Inside the BitTorrent side: the client (a libtorrent session with a thread of its own) and the
// completion store. Not for use outside engine/torrent.

#include <condition_variable>
#include <cstdint>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/config.h"
#include "engine/context.h"
#include "engine/error.h"
#include "engine/ratelimit.h"
#include "engine/torrent/relay.h"
#include "engine/torrent/torrent.h"

namespace engine::torrent {

// The completion of every torrent: libtorrent's resume data, one file "<info-hash>.resume" per
// torrent (hash in lower-case hex) in the folder given to open(). Thread-safe; every call may
// block on the disk.
class Store {
 public:
  // Makes sure the folder exists and can be written. Errors: the system's text, or
  // "<folder>: <system text>" when it cannot be written.
  Status open(const std::string& folder);
  // The folder of the last successful open(); empty before.
  std::string folder() const;
  // The saved resume data of a torrent, or empty.
  std::string load(const std::string& hash) const;
  // Replaces the saved data (atomically) unless the torrent was forgotten since it was last
  // added, or no folder is open. A failed write is ignored.
  void save(const std::string& hash, const std::vector<char>& data);
  // Deletes the torrent's file in `folder` and ignores later saves until added() is called.
  void forget(const std::string& folder, const std::string& hash);
  // The torrent is added again: its saves count from now.
  void added(const std::string& hash);

 private:
  mutable std::mutex mu_;
  std::string folder_;
  std::set<std::string> forgotten_;
};

// What the client last read of one torrent (on its thread, and in add()). h and hash are set
// before the entry is shared and never change; the other fields are guarded by Client::mu.
struct Entry {
  lt::torrent_handle h;
  std::string hash;      // info-hash, lower-case hex
  bool hasInfo = false;  // the metadata is there
  int64_t down = 0;      // payload bytes received since the torrent was added to the session
  int64_t up = 0;        // payload bytes sent since then
  int64_t peers = 0;     // connected peers, seeds included
  int64_t seeds = 0;
  std::vector<int64_t> fileDone;  // verified bytes per file, once the info is there
  bool dropping = false;          // drop() was called
  bool news = false;   // metadata arrived or the torrent finished since waitNews() last returned
  uint64_t saves = 0;  // answers to save requests (saved or failed) received so far
};

// The public calls but store() take mu and may come from any thread but the client's own.
class Client {
 public:
  // Creates the session on cfg.TorrentPort, or a system-chosen port when that one cannot be
  // listened on (blocks up to 3 s to find out), with cfg's proxy and DHT choice, and starts the
  // client thread. down is the limiter shared with HTTP: bytes torrents receive are charged to
  // it and the session gets the share HTTP leaves; up's rate is the session's upload limit. Both
  // must outlive the client. Errors: the proxy's or libtorrent's text.
  static Result<std::shared_ptr<Client>> start(const Config& cfg, std::shared_ptr<Store> store,
                                               TokenBucket* down, TokenBucket* up,
                                               const Options& o);
  // Saves the completion of every torrent (waiting 5 s at most), stops the client thread and
  // ends the session; blocks until libtorrent has let go of it. Handles still held elsewhere stay
  // safe to call: their calls fail or do nothing. Later calls return at once.
  void shutdown();
  ~Client();  // shutdown()
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Adds a torrent and reads its figures: waits first (up to 10 s) while an earlier copy of it
  // is still in the client. Errors: ctx's cause when it ended, "клиент BitTorrent закрыт" after
  // shutdown(), or libtorrent's text.
  Result<std::shared_ptr<Entry>> add(const Context& ctx, lt::add_torrent_params p);
  // Saves the torrent's completion, then removes it from the session (on the client thread once
  // the save is done). Never waits; a second call does nothing.
  void drop(const std::shared_ptr<Entry>& e);
  // After drop(): waits until the torrent has left the session, at most `limit`; false when the
  // limit passed first.
  bool waitGone(const Entry& e, std::chrono::milliseconds limit);
  // Waits until the torrent's metadata arrives or it finishes (its figures are fresh then), ctx
  // is cancelled, or `limit` passes; returns at once for news since the last call.
  void waitNews(const Context& ctx, Entry& e, std::chrono::milliseconds limit);
  // Verified pieces may still sit in libtorrent's write buffers: asks for the torrent's resume
  // data with the cache flushed, and waits for the answer, ctx's end or `limit`. True once the
  // torrent's files hold every piece libtorrent had verified when it was asked.
  bool flush(const Context& ctx, Entry& e, std::chrono::milliseconds limit);
  const std::shared_ptr<Store>& store() const { return store_; }

  mutable std::mutex mu;  // guards every Entry

 private:
  Client(std::shared_ptr<Store> store, TokenBucket* down, TokenBucket* up, const Options& o);
  void loop(std::stop_token st);
  void handleAlerts();
  void refreshAll();
  void budget(std::chrono::steady_clock::time_point now);
  void readFigures(Entry& e);  // without mu; takes it to store the figures
  void news(Entry& e);         // without mu; takes it
  // With mu held: the entry of a handle; counters of a fresh status (payload totals and the
  // sum of what all torrents received).
  std::shared_ptr<Entry> entryOf(const lt::torrent_handle& h) const;
  void noteCounters(Entry& e, const lt::torrent_status& s);
  std::vector<std::shared_ptr<Entry>> running() const;  // entries not being dropped; takes mu
  // With mu held: asks for the torrent's resume data (false when the torrent has left the
  // session); takes a dropped torrent out of the session; forgets a torrent that left.
  bool askSave(Entry& e, lt::resume_data_flags_t flags);
  void removeEntry(Entry& e);
  void forgetEntry(Entry& e);

  std::shared_ptr<Store> store_;
  TokenBucket* down_;
  TokenBucket* up_;
  Options opts_;
  // Guarded by mu after start; the client thread uses it without mu, as it is reset only after
  // that thread ended. Null once shut down.
  std::shared_ptr<lt::session> ses_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;  // guarded by mu, by info-hash
  std::condition_variable_any removed_;                    // with mu: an entry left or a save ended
  std::condition_variable_any news_;                       // with mu: an entry has news
  int64_t pendingSaves_ = 0;                               // guarded by mu
  bool closing_ = false;                                   // guarded by mu
  // Budget state (client thread only).
  std::chrono::steady_clock::time_point lastBudget_{};
  int64_t lastTaken_ = 0;
  int64_t lastShortages_ = 0;
  int64_t lastTorrentDown_ = 0;
  int64_t torrentDown_ = 0;  // guarded by mu: payload received by all torrents, ever
  int lastLimit_ = -1;
  int lastUpLimit_ = -1;
  std::jthread thread_;
  std::unique_ptr<Relay> relay_;  // for an HTTPS proxy; ends after the session
};

// True when TORRENT_STORAGE_DEFAULT_FILE_IO is "classic" (see fileio/fileio.h): the session
// reads and writes torrent data with positioned reads and writes instead of memory mapping.
bool classicFileIO();

}  // namespace engine::torrent
