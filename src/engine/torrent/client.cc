/*
 * Runs one libtorrent session and keeps a table of its torrents by info hash. After start, a
 * single background thread pops the session's alerts, refreshes figures, requests periodic saves
 * and divides the download limit between HTTP and torrents. Leaving takes several steps: drop
 * marks the entry and asks for resume data, the answer makes the thread remove the torrent, and
 * the removal alert erases the entry and wakes the waiters. The table and counters are guarded by
 * mu, while slow calls to libtorrent for figures are made without it. Shutdown needs the thread
 * alive until the last saves are answered, and only then stops it and ends the session.
 */
#include "engine/torrent/client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <libtorrent/address.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/posix_disk_io.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/write_resume_data.hpp>

#include "engine/dialer.h"
#include "engine/fsutil.h"
#include "engine/proxy.h"
#include "engine/torrent/running.h"

namespace engine::torrent {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRemoveWait = std::chrono::seconds(10);  // for an earlier copy to leave
constexpr auto kCloseSaveWait = std::chrono::seconds(5);
constexpr auto kListenWait = std::chrono::seconds(3);

std::string resumeName(const std::string& hash) {
  return hash + ".resume";
}

// Proxy settings of the session. libtorrent speaks plain HTTP and SOCKS5 to proxies itself; an
// HTTPS proxy (TLS to the proxy) is reached through a loopback relay started here.
Status setProxy(lt::settings_pack& sp, const Config& cfg, std::unique_ptr<Relay>& relay) {
  auto p = ProxyURL(cfg);
  if (!p) return {};
  std::string host = p->host;
  int port = static_cast<int>(cfg.ProxyPort);
  bool hasUser = p->hasUser;
  std::string user = p->user, pass = p->pass;
  if (p->scheme == "https") {
    // The dialer makes the TLS connection to the real proxy. The session is only told of the relay
    // on loopback, as a plain HTTP proxy with the relay's own user and password.
    auto dial = proxyDialer(*p);
    if (!dial) return std::unexpected(dial.error());
    auto r = Relay::start(std::move(*dial));
    if (!r) return std::unexpected(r.error());
    relay = std::move(*r);
    host = "127.0.0.1";
    port = relay->port();
    hasUser = true;
    user = relay->user();
    pass = relay->password();
  }
  const bool socks = p->scheme == "socks5";
  if (hasUser) {
    sp.set_int(lt::settings_pack::proxy_type,
               socks ? lt::settings_pack::socks5_pw : lt::settings_pack::http_pw);
    sp.set_str(lt::settings_pack::proxy_username, user);
    sp.set_str(lt::settings_pack::proxy_password, pass);
  } else {
    sp.set_int(lt::settings_pack::proxy_type,
               socks ? lt::settings_pack::socks5 : lt::settings_pack::http);
  }
  sp.set_str(lt::settings_pack::proxy_hostname, host);
  sp.set_int(lt::settings_pack::proxy_port, port);
  // Names are resolved by the proxy, not by a local DNS lookup.
  sp.set_bool(lt::settings_pack::proxy_hostnames, true);
  sp.set_bool(lt::settings_pack::proxy_tracker_connections, true);
  sp.set_bool(lt::settings_pack::proxy_peer_connections, !cfg.ProxyPeersDirect);
  if (!cfg.ProxyPeersDirect) {
    // Peers over UDP would bypass the proxy.
    sp.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    sp.set_bool(lt::settings_pack::enable_incoming_utp, false);
  }
  return {};
}

std::string listenOn(int64_t port) {
  const std::string p = std::to_string(port);
  return "0.0.0.0:" + p + ",[::]:" + p;
}

int rateSetting(double rate) {
  if (std::isinf(rate) || rate <= 0) return 0;  // libtorrent: 0 is unlimited
  // Capped before the cast, since a double beyond the int range has no defined conversion: 3e9
  // becomes 2147483647.
  return static_cast<int>(std::min(rate, static_cast<double>(INT_MAX)));
}

// Waits for the IPv4 TCP listener's outcome: true when it listens, false when it failed.
// Without a listener (peers through a proxy) nothing comes, which counts as success.
bool listened(lt::session& ses) {
  const auto deadline = Clock::now() + kListenWait;
  while (Clock::now() < deadline) {
    ses.wait_for_alert(std::chrono::milliseconds(100));
    std::vector<lt::alert*> alerts;
    // Runs before the background thread exists, so no alert is taken from it. The pointers stay
    // valid only until the next pop_alerts.
    ses.pop_alerts(&alerts);
    for (const lt::alert* a : alerts) {
      if (const auto* ok = lt::alert_cast<lt::listen_succeeded_alert>(a)) {
        if (ok->socket_type == lt::socket_type_t::tcp && ok->address.is_v4()) return true;
      } else if (const auto* bad = lt::alert_cast<lt::listen_failed_alert>(a)) {
        if (bad->socket_type == lt::socket_type_t::tcp && bad->address.is_v4()) return false;
      }
    }
    if (ses.is_listening() && ses.listen_port() != 0) return true;
  }
  return true;
}

}  // namespace

bool classicFileIO() {
  const char* v = std::getenv("TORRENT_STORAGE_DEFAULT_FILE_IO");
  return v != nullptr && std::string_view(v) == "classic";
}

// ---- Store ----

Status Store::open(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  // create_directories also succeeds on a folder that already exists, which may not be writable.
  // folder_ changes only after both checks, so a failed open keeps the previous one.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return fail(folder + ": " + std::generic_category().message(errno));
  }
  std::lock_guard lk(mu_);
  folder_ = folder;
  return {};
}

std::string Store::folder() const {
  std::lock_guard lk(mu_);
  return folder_;
}

std::string Store::load(const std::string& hash) const {
  // A file that can't be read gives an empty string rather than an error. folder() has released
  // the lock by the time the file is read.
  return readFile(joinPath(folder(), resumeName(hash))).value_or(std::string());
}

void Store::save(const std::string& hash, const std::vector<char>& data) {
  std::lock_guard lk(mu_);
  // The check and the write share one lock with forget, so a late save can't bring back a file
  // that was just removed. Before a successful open there is no folder and nothing is written.
  if (forgotten_.contains(hash) || folder_.empty()) return;
  (void)writeFileAtomic(joinPath(folder_, resumeName(hash)), std::string(data.begin(), data.end()),
                        0644);
}

void Store::forget(const std::string& folder, const std::string& hash) {
  std::lock_guard lk(mu_);
  // Recorded even when there is no file, because the answer to an earlier save request may still
  // be on its way.
  forgotten_.insert(hash);
  std::error_code ec;
  std::filesystem::remove(joinPath(folder, resumeName(hash)), ec);
}

void Store::added(const std::string& hash) {
  std::lock_guard lk(mu_);
  // Without this, a torrent added again after forget would never have its resume data saved.
  forgotten_.erase(hash);
}

// ---- Client ----

Client::Client(std::shared_ptr<Store> store, TokenBucket* down, TokenBucket* up, const Options& o)
    : store_(std::move(store)), down_(down), up_(up), opts_(o) {}

Result<std::shared_ptr<Client>> Client::start(const Config& cfg, std::shared_ptr<Store> store,
                                              TokenBucket* down, TokenBucket* up,
                                              const Options& o) {
  std::shared_ptr<Client> c(new Client(std::move(store), down, up, o));

  lt::settings_pack sp;
  sp.set_int(lt::settings_pack::alert_mask,
             static_cast<int>(lt::alert_category::status | lt::alert_category::storage |
                              lt::alert_category::error));
  // OSTREL_LT_DEBUG in the environment prints every libtorrent event on stderr (diagnosis).
  if (std::getenv("OSTREL_LT_DEBUG")) {
    sp.set_int(lt::settings_pack::alert_mask, static_cast<int>(lt::alert_category::all));
  }
  sp.set_str(lt::settings_pack::listen_interfaces, listenOn(cfg.TorrentPort));
  // libtorrent must not move on to the next port by itself: a taken port is handled below, by
  // letting the system choose.
  sp.set_int(lt::settings_pack::max_retry_port_bind, 0);
  sp.set_bool(lt::settings_pack::enable_dht, cfg.DHT);
  sp.set_bool(lt::settings_pack::enable_lsd, false);
  sp.set_bool(lt::settings_pack::enable_upnp, false);
  sp.set_bool(lt::settings_pack::enable_natpmp, false);
  // Peers behind one address (a LAN, loopback) must not ban each other.
  sp.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  // The download queue decides what runs; libtorrent's own queue must never pause a torrent.
  sp.set_int(lt::settings_pack::active_downloads, -1);
  sp.set_int(lt::settings_pack::active_seeds, -1);
  sp.set_int(lt::settings_pack::active_limit, -1);
  sp.set_int(lt::settings_pack::active_checking, 2);
  // In seconds: closing the session does not wait longer for trackers to answer its goodbye.
  sp.set_int(lt::settings_pack::stop_tracker_timeout, 1);
  if (!o.outgoingUTP) sp.set_bool(lt::settings_pack::enable_outgoing_utp, false);
  // Starting values only; budget() adjusts both while the session runs.
  sp.set_int(lt::settings_pack::download_rate_limit, rateSetting(down->rate()));
  sp.set_int(lt::settings_pack::upload_rate_limit, rateSetting(up->rate()));
  // Must come before sp is moved into the session parameters. The relay is kept in the client, so
  // it lasts as long as the session that connects through it.
  if (Status st = setProxy(sp, cfg, c->relay_); !st) return std::unexpected(st.error());

  lt::session_params params(std::move(sp));
  if (classicFileIO()) params.disk_io_constructor = lt::posix_disk_io_constructor;
  try {
    c->ses_ = std::make_shared<lt::session>(std::move(params));
  } catch (const std::exception& e) {
    return fail(e.what());
  }

  // The user's limits hold for every peer: libtorrent exempts the local network otherwise.
  lt::ip_filter classes;
  // The filter maps address ranges to a bit mask of peer classes, so the class id becomes a shift.
  const auto global = std::uint32_t{1}
                      << static_cast<std::uint32_t>(lt::session::global_peer_class_id);
  classes.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), global);
  classes.add_rule(lt::make_address("::"),
                   lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), global);
  c->ses_->set_peer_class_filter(classes);

  // Port 0 already means any port, so there is no outcome to wait for.
  if (cfg.TorrentPort != 0 && !listened(*c->ses_)) {
    // The port is taken: the system chooses one.
    lt::settings_pack again;
    again.set_str(lt::settings_pack::listen_interfaces, listenOn(0));
    c->ses_->apply_settings(std::move(again));
  }
  // The starting points for budget(), set before the thread that reads them. Without lastTaken_,
  // bytes taken from the bucket before this client existed would count as HTTP traffic of the
  // first round.
  c->lastBudget_ = Clock::now();
  c->lastTaken_ = down->taken();
  // The thread holds a plain pointer: a shared_ptr would let it keep its own client alive for
  // ever. The destructor joins it before the members go.
  c->thread_ = std::jthread([raw = c.get()](std::stop_token st) { raw->loop(st); });
  return c;
}

Client::~Client() {
  shutdown();
}

void Client::shutdown() {
  {
    std::unique_lock lk(mu);
    // The destructor calls this too, so a second call must do nothing. It returns at once, even if
    // the first is still at work.
    if (closing_) return;
    closing_ = true;
    for (auto& [hash, e] : entries_) {
      if (!e->dropping) askSave(*e, lt::torrent_handle::flush_disk_cache);
    }
    // The thread must still run here, as it is the one that handles the answers and lowers
    // pendingSaves_. The wait releases mu for it and gives up after kCloseSaveWait.
    removed_.wait_for(lk, kCloseSaveWait, [this] { return pendingSaves_ <= 0; });
  }
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  // Taken out under the lock, so that add() finds either a usable session or none.
  std::shared_ptr<lt::session> ses;
  {
    std::lock_guard lk(mu);
    ses.swap(ses_);
  }
  if (ses) {
    // Torrents still referred to by handles leave with the session; their calls fail from now.
    lt::session_proxy ending = ses->abort();
    ses.reset();
  }
  // Only now, since the session may use the relay until it has ended.
  relay_.reset();
  std::lock_guard lk(mu);
  entries_.clear();  // every torrent left with the session
  removed_.notify_all();
}

bool Client::waitGone(const Entry& e, std::chrono::milliseconds limit) {
  std::unique_lock lk(mu);
  return removed_.wait_for(lk, limit, [&] {
    auto f = entries_.find(e.hash);
    // Compares the pointer as well as the hash: if the same torrent was added again, the table
    // holds a new Entry and the old one counts as gone. A timeout gives false.
    return f == entries_.end() || f->second.get() != &e;
  });
}

Result<std::shared_ptr<Entry>> Client::add(const Context& ctx, lt::add_torrent_params p) {
  // handleAlerts builds its keys with the same get_best(), so an alert finds the entry stored
  // here.
  const std::string hash =
      infoHashText(p.ti ? p.ti->info_hashes().get_best() : p.info_hashes.get_best());
  {
    std::unique_lock lk(mu);
    const auto deadline = Clock::now() + kRemoveWait;
    while (entries_.contains(hash) && !ctx.done() && Clock::now() < deadline) {
      // Waits in short slices because this wait is not tied to ctx, so a cancellation is noticed
      // within about 50 ms. Once kRemoveWait has passed, the add is tried anyway and libtorrent's
      // answer decides.
      removed_.wait_for(lk, std::chrono::milliseconds(50));
    }
    if (ctx.done()) return fail(ctx.cause());
  }
  std::shared_ptr<lt::session> ses;
  {
    std::lock_guard lk(mu);
    // The copy keeps the session object alive while add_torrent runs without mu.
    if (!closing_) ses = ses_;
  }
  if (!ses) return base::failAs("err.btClosed", {}, "клиент BitTorrent закрыт");
  // Before add_torrent, so that no save of the new torrent is refused as forgotten.
  store_->added(hash);
  lt::error_code ec;
  lt::torrent_handle h;
  try {
    h = ses->add_torrent(std::move(p), ec);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (ec) return fail(ec.message());
  auto e = std::make_shared<Entry>();
  e->h = h;
  e->hash = hash;
  {
    std::lock_guard lk(mu);
    entries_[hash] = e;
  }
  // Called after the lock is released, as it takes mu itself; the caller then gets an entry with
  // figures already in it.
  readFigures(*e);
  return e;
}

// Returns without waiting; waitGone tells when the torrent has left. The entry stays in the table
// until then, which makes add() of the same hash wait. A second drop does nothing. If the save
// can't even be requested, no alert will follow, so the entry is erased here.
void Client::drop(const std::shared_ptr<Entry>& e) {
  std::lock_guard lk(mu);
  if (e->dropping) return;
  e->dropping = true;
  if (!askSave(*e, lt::torrent_handle::flush_disk_cache)) forgetEntry(*e);
}

// Needs mu held. Each accepted request is answered by one alert, saved or failed, and handleAlerts
// lowers pendingSaves_ for either, so the count returns to zero.
bool Client::askSave(Entry& e, lt::resume_data_flags_t flags) {
  try {
    e.h.save_resume_data(flags);
  } catch (const std::exception&) {
    return false;  // the torrent has left the session
  }
  ++pendingSaves_;
  return true;
}

// Needs mu held. Normally the entry is erased later, by the removal alert; if the call throws, no
// such alert comes and it is erased now.
void Client::removeEntry(Entry& e) {
  try {
    ses_->remove_torrent(e.h);
  } catch (const std::exception&) {
    forgetEntry(e);
  }
}

void Client::forgetEntry(Entry& e) {
  auto f = entries_.find(e.hash);
  // A newer entry under the same hash must stay, hence the pointer check.
  if (f != entries_.end() && f->second.get() == &e) entries_.erase(f);
  removed_.notify_all();
}

void Client::news(Entry& e) {
  std::lock_guard lk(mu);
  // The flag stays set until a wait consumes it, so news that comes before anyone waits is not
  // lost. One condition serves all entries, so every waiter wakes and checks its own flag.
  e.news = true;
  news_.notify_all();
}

void Client::waitNews(const Context& ctx, Entry& e, std::chrono::milliseconds limit) {
  std::unique_lock lk(mu);
  std::stop_token st = ctx.token();
  news_.wait_for(lk, st, limit, [&] { return e.news; });
  // Cleared after a timeout or cancellation too. With two waiters on one entry, the first to wake
  // could take the news from the other.
  e.news = false;
}

bool Client::flush(const Context& ctx, Entry& e, std::chrono::milliseconds limit) {
  std::unique_lock lk(mu);
  // Read under the same lock as the request, so the answer can't be counted before the wait
  // begins. A failed save raises the counter as well: true means libtorrent answered, not that a
  // file was written. When data did come, handleAlerts has passed it to the store before raising
  // the counter.
  const uint64_t before = e.saves;
  if (e.dropping || !askSave(e, lt::torrent_handle::flush_disk_cache)) return false;
  std::stop_token st = ctx.token();
  return removed_.wait_for(lk, st, limit, [&] { return e.saves > before; });
}

// Must be called without mu: status() and file_progress() block until libtorrent's own thread
// answers, and mu is taken only to store the result. Piece granularity counts whole pieces only,
// which is cheaper. Until metadata is known, fileDone is left as it was.
void Client::readFigures(Entry& e) {
  lt::torrent_status s;
  std::vector<int64_t> progress;
  try {
    s = e.h.status();
    if (s.has_metadata) e.h.file_progress(progress, lt::torrent_handle::piece_granularity);
  } catch (const std::exception&) {
    return;  // removed meanwhile
  }
  std::lock_guard lk(mu);
  noteCounters(e, s);
  e.hasInfo = s.has_metadata;
  e.peers = s.num_peers;
  e.seeds = s.num_seeds;
  if (s.has_metadata) e.fileDone = std::move(progress);
}

void Client::loop(std::stop_token st) {
  auto nextRefresh = Clock::now() + opts_.refreshEvery;
  auto nextSave = Clock::now() + opts_.saveEvery;
  while (!st.stop_requested()) {
    // Returns early when an alert arrives, otherwise after the shorter period: with 250 ms and 1
    // s, the timers below are checked at least every 250 ms or so.
    ses_->wait_for_alert(std::min(opts_.budgetEvery, opts_.refreshEvery));
    handleAlerts();
    const auto now = Clock::now();
    if (now >= nextRefresh) {
      refreshAll();
      nextRefresh = now + opts_.refreshEvery;
    }
    if (now - lastBudget_ >= opts_.budgetEvery) budget(now);
    if (now >= nextSave) {
      std::lock_guard lk(mu);
      for (auto& [hash, e] : entries_) {
        if (!e->dropping) {
          // An unchanged torrent answers with the failed alert, which handleAlerts counts like any
          // other answer.
          askSave(*e, lt::torrent_handle::flush_disk_cache | lt::torrent_handle::only_if_modified);
        }
      }
      nextSave = now + opts_.saveEvery;
    }
  }
  // Takes the alerts that came between the last round and the stop request.
  handleAlerts();
}

void Client::handleAlerts() {
  std::vector<lt::alert*> alerts;
  // The alerts belong to the session and become invalid at the next pop_alerts, so nothing else
  // may pop them while this thread runs.
  ses_->pop_alerts(&alerts);
  for (lt::alert* a : alerts) {
    if (std::getenv("OSTREL_LT_DEBUG")) std::fprintf(stderr, "lt: %s\n", a->message().c_str());
    if (auto* saved = lt::alert_cast<lt::save_resume_data_alert>(a)) {
      const std::string hash = infoHashText(saved->params.info_hashes.get_best());
      // Written before pendingSaves_ goes down, so shutdown can't stop waiting while the file is
      // still unwritten, and outside mu, so a slow disk doesn't block callers.
      store_->save(hash, lt::write_resume_data_buf(saved->params));
      std::lock_guard lk(mu);
      --pendingSaves_;
      auto f = entries_.find(hash);
      if (f != entries_.end()) ++f->second->saves;
      // A dropped torrent was only waiting for its resume data, so it can leave the session now.
      if (f != entries_.end() && f->second->dropping) removeEntry(*f->second);
      removed_.notify_all();
    } else if (auto* failed = lt::alert_cast<lt::save_resume_data_failed_alert>(a)) {
      std::lock_guard lk(mu);
      --pendingSaves_;
      auto lost = entryOf(failed->handle);
      if (lost) ++lost->saves;
      // With no data to wait for, a dropped torrent still has to leave.
      if (lost && lost->dropping) removeEntry(*lost);
      removed_.notify_all();
    } else if (auto* gone = lt::alert_cast<lt::torrent_removed_alert>(a)) {
      const std::string hash = infoHashText(gone->info_hashes.get_best());
      std::lock_guard lk(mu);
      auto f = entries_.find(hash);
      // Only an entry on its way out is erased, so one added anew under this hash stays.
      if (f != entries_.end() && f->second->dropping) entries_.erase(f);
      removed_.notify_all();
    } else if (a->type() == lt::metadata_received_alert::alert_type ||
               a->type() == lt::torrent_finished_alert::alert_type) {
      const bool finished = a->type() == lt::torrent_finished_alert::alert_type;
      std::shared_ptr<Entry> e;
      {
        std::lock_guard lk(mu);
        e = entryOf(static_cast<lt::torrent_alert*>(a)->handle);
        if (e && e->dropping) e.reset();
        // Saved at once instead of at the next periodic save, so a finished download is not
        // checked again after a crash.
        if (e && finished) askSave(*e, lt::torrent_handle::flush_disk_cache);
      }
      if (e) {
        // Figures first, then the news, so whoever wakes reads the new numbers. Both take mu,
        // hence the block above that releases it.
        readFigures(*e);
        news(*e);
      }
    }
  }
}

// Needs mu held. Searches by handle, as the table is keyed by hash.
std::shared_ptr<Entry> Client::entryOf(const lt::torrent_handle& h) const {
  for (const auto& [hash, e] : entries_) {
    if (e->h == h) return e;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Entry>> Client::running() const {
  std::lock_guard lk(mu);
  // The copied pointers let callers make blocking calls on each torrent without mu, even if an
  // entry is erased meanwhile.
  std::vector<std::shared_ptr<Entry>> list;
  for (const auto& [hash, e] : entries_) {
    if (!e->dropping) list.push_back(e);
  }
  return list;
}

void Client::noteCounters(Entry& e, const lt::torrent_status& s) {
  // Needs mu held. Adds only what came since the last reading: with 5000 noted and 8000 reported,
  // 3000. Moving e.down on means that refreshes and budget rounds never count a byte twice. A
  // counter that went back adds nothing.
  torrentDown_ += std::max<int64_t>(0, s.total_payload_download - e.down);
  e.down = s.total_payload_download;
  e.up = s.total_payload_upload;
}

void Client::refreshAll() {
  for (auto& e : running()) readFigures(*e);
}

// One budget for HTTP and BitTorrent: the bytes torrents received are charged to the shared
// bucket, so HTTP transfers get what is left; libtorrent's own limit is set to what HTTP leaves
// unused, and to half the limit while HTTP transfers are held back by the bucket.
void Client::budget(Clock::time_point now) {
  const double dt = std::chrono::duration<double>(now - lastBudget_).count();
  lastBudget_ = now;
  const double limit = down_->rate();
  const bool limited = !std::isinf(limit) && limit > 0;

  // Fresh torrent counters (cheap: no file walk), needed only while there is a limit to share.
  for (auto& e : limited ? running() : std::vector<std::shared_ptr<Entry>>{}) {
    lt::torrent_status s;
    try {
      // Empty flags leave out the costly fields; the payload totals used here come anyway.
      s = e->h.status(lt::status_flags_t{});
    } catch (const std::exception&) {
      continue;
    }
    std::lock_guard lk(mu);
    noteCounters(*e, s);
  }
  int64_t torrentBytes;
  {
    std::lock_guard lk(mu);
    // Includes what readFigures added since the last round, not just the readings above.
    torrentBytes = torrentDown_ - lastTorrentDown_;
    lastTorrentDown_ = torrentDown_;
  }
  const int64_t taken = down_->taken();
  const int64_t httpBytes = taken - lastTaken_;
  lastTaken_ = taken;
  const int64_t shortages = down_->shortages();
  // The counter itself doesn't matter, only that it moved: HTTP has had to wait for the bucket
  // since the last round.
  const bool httpHeld = shortages != lastShortages_;
  lastShortages_ = shortages;

  int want = 0;
  if (limited) {
    if (torrentBytes > 0) down_->charge(torrentBytes);
    const double http = dt > 0 ? static_cast<double>(httpBytes) / dt : 0;
    // With a limit of 1,000,000, HTTP at 300,000 a second leaves torrents 700,000; at 990,000 they
    // still get a tenth, 100,000. If HTTP was held back they get 500,000, because its measured
    // speed then shows what it got, not what it could use.
    double share = httpHeld ? limit / 2 : std::max(limit - http, limit / 10);
    // At least 1, since 0 would mean unlimited to libtorrent.
    want = std::max(1, rateSetting(share));
  }
  const int upWant = rateSetting(up_->rate());
  // Steps of up to 2% are skipped to spare the session constant changes: after 700,000, a want of
  // 713,000 is ignored and 715,000 applied. lastLimit_ stays as it was on a skip, so slow drift
  // adds up until it is applied. Going to or from unlimited is compared exactly.
  const bool changed = want == 0 || lastLimit_ <= 0 ? want != lastLimit_
                                                    : std::abs(want - lastLimit_) > lastLimit_ / 50;
  if (changed || upWant != lastUpLimit_) {
    lt::settings_pack sp;
    sp.set_int(lt::settings_pack::download_rate_limit, want);
    sp.set_int(lt::settings_pack::upload_rate_limit, upWant);
    ses_->apply_settings(std::move(sp));
    lastLimit_ = want;
    lastUpLimit_ = upWant;
  }
}

}  // namespace engine::torrent
