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
// torrent in the data folder's "torrents". Thread-safe.
class Store {
 public:
  // Makes sure the folder exists and can be written. Error: the cause.
  Status open(const std::string& folder);
  std::string folder() const;
  // The saved resume data of a torrent, or empty.
  std::string load(const std::string& hash) const;
  // Saves it unless the torrent was forgotten since it was last added.
  void save(const std::string& hash, const std::vector<char>& data);
  // Deletes the saved data and ignores later saves until the torrent is added again.
  void forget(const std::string& folder, const std::string& hash);
  void added(const std::string& hash);

 private:
  mutable std::mutex mu_;
  std::string folder_;
  std::set<std::string> forgotten_;
};

// What the client thread last read of one torrent. Guarded by Client::mu.
struct Entry {
  lt::torrent_handle h;
  std::string hash;
  bool hasInfo = false;
  int64_t down = 0;  // payload bytes received and sent since the torrent was added
  int64_t up = 0;
  int64_t peers = 0;
  int64_t seeds = 0;
  std::vector<int64_t> fileDone;  // verified bytes per file, once the info is there
  bool dropping = false;
  bool news = false;  // metadata arrived or the torrent finished since the run last looked
};

class Client {
 public:
  // Creates the session on cfg.TorrentPort, or a system-chosen port when that one cannot be
  // listened on. down and up are the manager's shared limiters; the client divides them with
  // HTTP. Errors: the cause.
  static Result<std::shared_ptr<Client>> start(const Config& cfg, std::shared_ptr<Store> store,
                                               TokenBucket* down, TokenBucket* up,
                                               const Options& o);
  // Saves the completion of every torrent (waiting a few seconds at most) and ends the session.
  // Handles still held elsewhere stay safe to call: their calls fail or do nothing.
  void shutdown();
  ~Client();  // shutdown()
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Adds a torrent: waits first (bounded) while an earlier copy of it is still being removed.
  // Errors: the client's own text, or ctx's cause.
  Result<std::shared_ptr<Entry>> add(const Context& ctx, lt::add_torrent_params p);
  // Saves the torrent's completion, then removes it from the session. Never waits.
  void drop(const std::shared_ptr<Entry>& e);
  // After drop(): waits until the torrent has left the session, at most `limit`.
  bool waitGone(const Entry& e, std::chrono::milliseconds limit);
  // Waits until the torrent's metadata arrives or it finishes (its figures are fresh then),
  // ctx ends, or `limit` passes.
  void waitNews(const Context& ctx, Entry& e, std::chrono::milliseconds limit);
  const std::shared_ptr<Store>& store() const { return store_; }

  mutable std::mutex mu;  // guards every Entry

 private:
  Client(std::shared_ptr<Store> store, TokenBucket* down, TokenBucket* up, const Options& o);
  void loop(std::stop_token st);
  void handleAlerts();
  void refreshAll();
  void budget(std::chrono::steady_clock::time_point now);
  void readFigures(Entry& e);  // without mu; takes it to store the figures
  void news(Entry& e);         // without mu
  // With mu held: the entry of a handle; counters of a fresh status (payload totals and the
  // sum all torrents received).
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
  std::shared_ptr<lt::session> ses_;  // guarded by mu after start; null once shut down
  std::map<std::string, std::shared_ptr<Entry>> entries_;  // guarded by mu, by info-hash
  std::condition_variable_any removed_;                    // with mu: an entry left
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

// lt's status of a torrent: "classic" file access unless the environment says otherwise.
bool classicFileIO();

}  // namespace engine::torrent
