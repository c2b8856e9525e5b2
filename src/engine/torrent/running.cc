// Running torrents: the task of one torrent download, its figures for the statistics tick, the
// user's file choice, and the client's life under the manager's torrent lock.

#include "engine/torrent/running.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/write_resume_data.hpp>
#include <map>
#include <mutex>
#include <optional>

#include "engine/fsutil.h"
#include "engine/job.h"
#include "engine/names.h"
#include "engine/torrent/client.h"
#include "engine/torrent/metadata.h"
#include "engine/url.h"

namespace engine::torrent {

namespace {

namespace fs = std::filesystem;

// How long a finished torrent waits for libtorrent to write out its last pieces.
constexpr auto kFlushWait = std::chrono::seconds(10);

class Handle : public TorrentHandle {
 public:
  Handle(std::shared_ptr<Client> c, std::shared_ptr<Entry> e)
      : c_(std::move(c)), e_(std::move(e)) {}

  // Starts counting bytes from the entry's present totals. With the client's mu held.
  void startCounting() {
    lastRead_ = e_->down;
    lastWritten_ = e_->up;
  }

  std::pair<int64_t, int64_t> tick(Download& d, PeerCounts& peers) override {
    int64_t recv = 0;
    int64_t sent = 0;
    bool hasInfo = false;
    {
      std::lock_guard lk(c_->mu);
      recv = std::max<int64_t>(0, e_->down - lastRead_);
      sent = std::max<int64_t>(0, e_->up - lastWritten_);
      lastRead_ = e_->down;
      lastWritten_ = e_->up;
      peers.peers = e_->peers;
      peers.seeds = e_->seeds;
      hasInfo = e_->hasInfo;
    }
    d.Uploaded += sent;
    if (hasInfo) std::tie(d.Size, d.Done) = torrentProgress(this, d);
    return {recv, sent};
  }

  void drop() override { c_->drop(e_); }
  bool waitGone(std::chrono::milliseconds limit) override { return c_->waitGone(*e_, limit); }

  bool setWanted(int64_t index, bool wanted) override {
    std::lock_guard lk(c_->mu);
    if (!e_->hasInfo || index < 0 || index >= static_cast<int64_t>(e_->fileDone.size())) {
      return false;
    }
    try {
      e_->h.file_priority(lt::file_index_t(static_cast<int>(index)),
                          wanted ? lt::default_priority : lt::dont_download);
    } catch (const std::exception&) {
      return false;  // the torrent has left the client
    }
    return true;
  }

  const std::shared_ptr<Client>& client() const { return c_; }
  const std::shared_ptr<Entry>& entry() const { return e_; }

 private:
  std::shared_ptr<Client> c_;
  std::shared_ptr<Entry> e_;
  int64_t lastRead_ = 0;     // guarded by the manager's mu_
  int64_t lastWritten_ = 0;  // guarded by the manager's mu_
};

Status cancelled(const Context& ctx) {
  return fail(ctx.cause().empty() ? std::string("cancelled") : ctx.cause());
}

// Drops the download's torrent if it is still this run's. With the manager's lock held.
void dropOwn(const JobState& s, const std::shared_ptr<Handle>& h) {
  if (s.torrent() == h) {
    s.dropTorrent();
  } else {
    h->drop();
  }
}

std::vector<lt::download_priority_t> priorities(const std::vector<TFile>& files) {
  std::vector<lt::download_priority_t> out;
  for (const auto& f : files) out.push_back(f.Wanted ? lt::default_priority : lt::dont_download);
  return out;
}

// A record's name fit to stand as the torrent's top-level name: one plain element.
bool plainElement(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The paths that put every file of the torrent under `root` instead of its own top-level name:
// none when the two agree.
std::map<lt::file_index_t, std::string> rootRenames(const lt::file_storage& fs,
                                                    const std::string& root) {
  std::map<lt::file_index_t, std::string> out;
  const std::string& own = fs.name();
  if (root == own || !plainElement(root)) return out;
  for (const lt::file_index_t i : fs.file_range()) {
    const std::string path = fs.file_path(i);
    if (path == own) {
      out[i] = root;
    } else if (path.starts_with(own + "/")) {
      out[i] = root + path.substr(own.size());
    }
  }
  return out;
}

// The top-level name the torrent's files have after `renames` (as resume data keeps them).
std::string rootAfter(const lt::file_storage& fs,
                      const std::map<lt::file_index_t, std::string>& renames) {
  auto f = renames.find(lt::file_index_t(0));
  if (f == renames.end() || fs.num_files() == 0) return fs.name();
  const std::string& path = f->second;
  return path.substr(0, path.find('/'));
}

// The parameters to add a torrent from its file, or from a magnet link. Error: the file does not
// read, or the link does not.
Result<lt::add_torrent_params> addParams(const std::string& torrentFile,
                                         const std::string& magnet) {
  if (torrentFile.empty()) return magnetParams(magnet);
  lt::add_torrent_params p;
  lt::error_code ec;
  try {
    p.ti = std::make_shared<lt::torrent_info>(torrentFile, ec);
  } catch (const std::exception& e) {
    return base::failText("err.noTorrentFile", "не найден торрент-файл", e.what());
  }
  if (ec) return base::failText("err.noTorrentFile", "не найден торрент-файл", ec.message());
  return p;
}

// What the completion saved by earlier runs gave.
struct Resumed {
  bool found = false;     // it was this torrent's, and p now starts from it
  bool ownFiles = false;  // it says files on disk are this torrent's
};

// Starts p from the saved completion when that is the same torrent's, keeping p's metadata,
// peers and trackers.
Resumed resume(const std::string& saved, lt::add_torrent_params& p) {
  if (saved.empty()) return {};
  lt::error_code ec;
  lt::add_torrent_params r = lt::read_resume_data(
      lt::span<const char>(saved.data(), static_cast<std::ptrdiff_t>(saved.size())), ec);
  const lt::sha1_hash want = p.ti ? p.ti->info_hashes().get_best() : p.info_hashes.get_best();
  if (ec || r.info_hashes.get_best() != want) return {};
  if (p.ti) r.ti = p.ti;
  for (auto& peer : p.peers) r.peers.push_back(peer);
  for (auto& tracker : p.trackers) {
    if (std::find(r.trackers.begin(), r.trackers.end(), tracker) == r.trackers.end()) {
      r.trackers.push_back(tracker);
    }
  }
  const bool own = !r.have_pieces.none_set() || !r.unfinished_pieces.empty();
  p = std::move(r);
  return {true, own};
}

// The torrent's metadata: at once for a torrent file, from the peers for a magnet link. Error
// when the run is cancelled meanwhile or the torrent left the client.
Result<std::shared_ptr<const lt::torrent_info>> awaitMetadata(const Context& ctx, Client& c,
                                                              Entry& e) {
  for (;;) {
    if (ctx.done()) return std::unexpected(cancelled(ctx).error());
    {
      std::lock_guard cl(c.mu);
      if (e.hasInfo) break;
    }
    c.waitNews(ctx, e, std::chrono::milliseconds(500));
  }
  std::shared_ptr<const lt::torrent_info> info;
  try {
    info = e.h.torrent_file();
  } catch (const std::exception&) {
  }
  if (!info) return base::failAs("err.torrentGone", {}, "торрент удалён из клиента");
  return info;
}

// Keeps a magnet link's metadata as a torrent file at path; the path, or "" when it could not be
// written.
std::string saveTorrentFile(const lt::torrent_info& info, const std::string& path) {
  try {
    lt::add_torrent_params atp;
    atp.ti = std::make_shared<lt::torrent_info>(info);
    std::vector<char> buf = lt::write_torrent_file_buf(atp, {});
    if (writeFileAtomic(path, std::string(buf.begin(), buf.end()), 0644)) return path;
  } catch (const std::exception&) {
  }
  return {};
}

class LtTorrents : public Torrents {
 public:
  explicit LtTorrents(Options o) : o_(o), store_(std::make_shared<Store>()) {}

  Status run(const Job& job, const Context& ctx) override;
  bool looksLikeTorrent(std::string_view data) const override {
    return engine::looksLikeTorrent(data);
  }
  Result<TorrentInfo> inspect(std::string_view data) const override { return InspectTorrent(data); }
  Result<MagnetLink> parseMagnet(std::string_view link) const override { return ParseMagnet(link); }
  void fixPartFiles(const Download& d) const override { torrent::fixPartFiles(d); }
  void close() override {
    if (tc_) tc_->shutdown();
    tc_.reset();
  }
  bool open() const override { return tc_ != nullptr; }
  void forget(const std::string& dataDir, const std::string& infoHash) override {
    store_->forget(joinPath(dataDir, "torrents"), toLower(infoHash));
  }

 private:
  Result<std::shared_ptr<Client>> torrentClient(const Job& job);

  Options o_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<Client> tc_;  // guarded by the manager's tmu_
};

Result<std::shared_ptr<Client>> LtTorrents::torrentClient(const Job& job) {
  std::lock_guard tl(job.torrentLock());
  if (tc_) return tc_;
  Config cfg = job.config();
  if (Status st = store_->open(joinPath(job.dataDir(), "torrents")); !st) {
    return std::unexpected(Error::wrap("база торрентов", st.error()).as("err.btStore"));
  }
  auto c = Client::start(cfg, store_, &job.downLimit(), &job.upLimit(), o_);
  if (!c) {
    cfg.TorrentPort = 0;
    c = Client::start(cfg, store_, &job.downLimit(), &job.upLimit(), o_);
    if (!c) {
      return std::unexpected(
          Error::wrap("не удалось запустить BitTorrent", c.error()).as("err.bt"));
    }
  }
  tc_ = *c;
  return tc_;
}

Status LtTorrents::run(const Job& job, const Context& ctx) {
  // The client creates the torrent's files: the list that names them is saved first.
  job.awaitSaved(ctx);
  if (ctx.done()) return cancelled(ctx);
  auto client = torrentClient(job);
  if (!client) return std::unexpected(client.error());
  const std::shared_ptr<Client> c = *client;

  std::string torrentFile, magnet, dir, hash, name;
  std::vector<TFile> files;
  job.locked([&](const JobState& s) {
    const Download& d = s.record();
    torrentFile = d.TorrentFile;
    magnet = d.Magnet;
    dir = d.Dir;
    hash = toLower(d.InfoHash);
    name = d.Name;
    files = d.Files;
  });

  auto params = addParams(torrentFile, magnet);
  if (!params) return std::unexpected(params.error());
  lt::add_torrent_params p = std::move(*params);
  // Set for a torrent file; a magnet link's metadata comes from the peers.
  const std::shared_ptr<const lt::torrent_info> ti = p.ti;

  std::error_code mkErr;
  fs::create_directories(dir, mkErr);
  if (mkErr)
    return base::failText("err.mkdir", "не удалось создать папку", dir + ": " + mkErr.message());
  // A torrent from a file has its top-level name from when it was added (a free one, or the one
  // its files already have): the record's name, which the client is told to write under.
  std::map<lt::file_index_t, std::string> renames;
  if (ti) renames = rootRenames(ti->orig_files(), name);
  if (ti && renames.empty()) promotePartFiles(dir, *ti);

  // The completion saved by earlier runs: verified pieces are neither checked nor fetched again.
  // The file priorities saved with it describe where the data lies (pieces shared with
  // unwanted files are kept in the client's part file), so the torrent is added with them and
  // given the user's choice afterwards: libtorrent then moves such pieces into files wanted now.
  const Resumed resumed = resume(c->store()->load(hash), p);
  const bool ownFiles = resumed.ownFiles;
  p.save_path = dir;
  p.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed |
               lt::torrent_flags::upload_mode | lt::torrent_flags::seed_mode |
               lt::torrent_flags::stop_when_ready);
  if (!resumed.found && ti && static_cast<int>(files.size()) == ti->num_files()) {
    p.file_priorities = priorities(files);
  }
  if (ti) {
    p.renamed_files = renames;
  } else {
    // A magnet link: its names are known only with the metadata. Until the files have names of
    // their own (below) no piece is asked for, while the peers that bring the metadata stay
    // connected; files already at the torrent's names are not read as its own unless its saved
    // completion says they are.
    p.flags |= lt::torrent_flags::upload_mode;
    if (!ownFiles) p.flags |= lt::torrent_flags::no_verify_files;
  }

  const std::map<lt::file_index_t, std::string> savedRenames = p.renamed_files;
  const auto magnetPeers = p.peers;
  const auto magnetTrackers = p.trackers;
  auto added = c->add(ctx, std::move(p));
  if (!added) {
    if (ctx.done()) return cancelled(ctx);
    return std::unexpected(added.error());
  }
  std::shared_ptr<Entry> e = *added;
  auto h = std::make_shared<Handle>(c, e);
  job.locked([&](const JobState& s) {
    s.torrent() = h;
    std::lock_guard cl(c->mu);
    h->startCounting();
    if (!e->hasInfo) s.setPhase(kPhaseMetadata);
  });

  auto metadata = awaitMetadata(ctx, *c, *e);
  if (!metadata) {
    job.locked([&](const JobState& s) { dropOwn(s, h); });
    if (ctx.done()) return cancelled(ctx);
    return std::unexpected(metadata.error());
  }
  const std::shared_ptr<const lt::torrent_info> info = *metadata;
  const std::string savedFile =
      torrentFile.empty()
          ? saveTorrentFile(*info, joinPath(c->store()->folder(), hash + ".torrent"))
          : std::string();
  if (!ti) {
    // The metadata of a magnet link: its top-level name is the one its saved completion gives
    // its files, else the first free one in the folder, and the files take that name before
    // anything is written. The list names it before the first byte.
    const lt::file_storage& fs = info->orig_files();
    std::string root = ownFiles ? rootAfter(fs, savedRenames) : std::string();
    if (root.empty()) {
      root =
          job.locked([&](const JobState& s) { return uniqueName(dir, fs.name(), s.takenPaths()); });
    }
    if (auto moved = rootRenames(fs, root); !ownFiles && !moved.empty()) {
      // Renaming a file of a torrent in the client moves whatever is at the old name, the very
      // file to leave alone: the torrent goes back in with its names given from the start.
      job.locked([&](const JobState& s) { dropOwn(s, h); });
      h->waitGone(kFlushWait);
      lt::add_torrent_params again;
      again.ti = std::make_shared<lt::torrent_info>(*info);
      again.renamed_files = std::move(moved);
      again.save_path = dir;
      again.peers = magnetPeers;
      again.trackers = magnetTrackers;
      again.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
      again.flags |= lt::torrent_flags::upload_mode;
      auto readded = c->add(ctx, std::move(again));
      if (!readded) {
        if (ctx.done()) return cancelled(ctx);
        return std::unexpected(readded.error());
      }
      e = *readded;
      h = std::make_shared<Handle>(c, e);
      job.locked([&](const JobState& s) {
        s.torrent() = h;
        std::lock_guard cl(c->mu);
        h->startCounting();
      });
    }
    job.locked([&](const JobState& s) {
      Download& d = s.record();
      d.Name = root;
      if (d.TorrentFile.empty() && !savedFile.empty()) d.TorrentFile = savedFile;
      if (static_cast<int>(d.Files.size()) != info->num_files()) d.Files = filesOf(fs, root);
      s.changed();
    });
    job.awaitSaved(ctx);
  }
  job.locked([&](const JobState& s) {
    Download& d = s.record();
    if (d.TorrentFile.empty() && !savedFile.empty()) d.TorrentFile = savedFile;
    if (static_cast<int>(d.Files.size()) != info->num_files()) {
      d.Files = filesOf(info->orig_files(), d.Name);
    }
    try {
      e->h.prioritize_files(priorities(d.Files));
      if (!ti) e->h.unset_flags(lt::torrent_flags::upload_mode);
    } catch (const std::exception&) {
      // Left the client meanwhile: the cancellation that caused it ends the run below.
    }
    s.setPhase("");
    s.changed();
  });

  for (;;) {
    c->waitNews(ctx, *e, o_.refreshEvery);
    if (ctx.done()) {
      job.locked([&](const JobState& s) { dropOwn(s, h); });
      return cancelled(ctx);
    }
    const bool whole = job.locked([&](const JobState& s) {
      auto [total, completed] = torrentProgress(s.torrent().get(), s.record());
      return total > 0 && completed >= total;
    });
    if (!whole) continue;
    // Done means the files can be opened whole: the last verified pieces may still be waiting
    // in libtorrent's buffers.
    if (!c->flush(ctx, *e, kFlushWait) && ctx.done()) continue;
    const int64_t now = job.now();
    std::optional<bool> allWanted = job.locked([&](const JobState& s) -> std::optional<bool> {
      Download& d = s.record();
      auto [total, completed] = torrentProgress(s.torrent().get(), d);
      if (total <= 0 || completed < total) return std::nullopt;
      d.Size = total;
      d.Done = completed;
      d.Finished = now;
      if (s.config().SeedAfter) {
        d.Status = kStatusSeeding;
      } else {
        d.Status = kStatusDone;
        dropOwn(s, h);
      }
      s.changed();
      return std::all_of(d.Files.begin(), d.Files.end(), [](const TFile& f) { return f.Wanted; });
    });
    if (!allWanted) continue;
    if (*allWanted) {
      // Pieces shared with files that were unwanted once; every file is whole now.
      std::error_code ec;
      fs::remove(joinPath(dir, "." + hash + ".parts"), ec);
    }
    return {};
  }
}

}  // namespace

std::pair<int64_t, int64_t> torrentProgress(TorrentHandle* handle, Download& d) {
  auto* h = dynamic_cast<Handle*>(handle);
  if (h == nullptr) return {d.Size, d.Done};
  std::lock_guard cl(h->client()->mu);
  const Entry& e = *h->entry();
  if (!e.hasInfo) return {d.Size, d.Done};
  int64_t total = 0;
  int64_t completed = 0;
  auto& files = d.Files;
  for (size_t i = 0; i < e.fileDone.size() && i < files.size(); ++i) {
    files[i].Done = e.fileDone[i];
    if (files[i].Wanted) {
      total += files[i].Size;
      completed += e.fileDone[i];
    }
  }
  return {total, completed};
}

void promotePartFiles(const std::string& folder, const lt::torrent_info& ti) {
  const lt::file_storage& fs = ti.orig_files();
  for (const lt::file_index_t i : fs.file_range()) {
    const std::string path = fs.file_path(i, folder);
    std::error_code ec;
    if (fs::exists(path + ".part", ec) && !fs::exists(fs::symlink_status(path, ec))) {
      fs::rename(path + ".part", path, ec);
    }
  }
}

void fixPartFiles(const Download& d) {
  if (d.TorrentFile.empty()) return;
  try {
    lt::error_code ec;
    lt::torrent_info ti(d.TorrentFile, ec);
    if (!ec) promotePartFiles(d.Dir, ti);
  } catch (const std::exception&) {
  }
}

std::shared_ptr<Torrents> NewTorrents(Options o) {
  return std::make_shared<LtTorrents>(o);
}

}  // namespace engine::torrent
