/*
 * Keeps the download list and runs each started download on a thread of its own. Adding, pausing,
 * resuming and removing change the list under mu_ and then call schedule(), which starts queued
 * entries while slots are free. run() hands the entry to its transfer, records the result and
 * calls schedule() again to fill the freed slot. items_ finds an entry by id and order_ holds the
 * queue order, so both must name the same ids. Transfers, disk deletion and the finish callbacks
 * run without mu_. tmu_, which guards the torrent client, is taken before mu_.
 */
#include "engine/manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <unordered_set>

#include "engine/datadir.h"
#include "engine/fsutil.h"
#include "engine/item.h"
#include "engine/journal.h"
#include "engine/proxy.h"
#include "engine/url.h"
#include "platform/paths.h"
#include "platform/random.h"

namespace engine {

namespace {

constexpr auto kCloseMoveWait = std::chrono::seconds(10);

// 6 random bytes as 12 lower-case hexadecimal digits.
std::string newID() {
  return platform::randomHex(6);
}

// Takes the place of a transfer that was not supplied, so such a download ends with a readable
// error instead of a call to an empty function.
Status missingTransfer(const Job&, const Context&) {
  return base::failAs("err.unsupported", {}, "этот вид загрузок не поддерживается");
}

}  // namespace

Manager::Manager(ManagerOptions opts) : opts_(std::move(opts)) {
  if (!opts_.httpTransfer) opts_.httpTransfer = missingTransfer;
  if (!opts_.torrentTransfer) {
    if (opts_.torrents) {
      opts_.torrentTransfer = [t = opts_.torrents](const Job& job, const Context& ctx) {
        return t->run(job, ctx);
      };
    } else {
      opts_.torrentTransfer = missingTransfer;
    }
  }
}

std::unique_ptr<Manager> Manager::New(ManagerOptions opts) {
  std::string dir = opts.dataDir.empty() ? defaultDataDir() : opts.dataDir;
  (void)platform::makePrivateDirs(joinPath(dir, "torrents"));

  std::unique_ptr<Manager> m(new Manager(std::move(opts)));
  m->dataDir_ = dir;
  // The settings come before the limits and the list, because applyLimits() takes its rates from
  // cfg_.
  ConfigFile settings = readConfig(joinPath(dir, "config.json"));
  m->cfg_ = std::move(settings.config);
  m->cfgWritable_ = settings.writable;
  m->notices_ = std::move(settings.notices);
  applyProxy(m->cfg_);
  std::lock_guard lk(m->mu_);
  m->applyLimits();
  m->load();
  return m;
}

Manager::~Manager() {
  if (!closed_) Close();
  if (tickTask_.joinable()) tickTask_.join();
  if (saveTask_.joinable()) saveTask_.join();
  std::list<Task> tasks;
  {
    std::lock_guard lk(tasksMu_);
    // The list is emptied under the lock but joined without it: a task that calls spawn() before
    // it ends needs tasksMu_ and could otherwise never finish.
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.thread.join();
}

int64_t Manager::now() const {
  if (opts_.now) return opts_.now();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Runs fn on a new thread, after picking out the threads that have finished. start() calls this
// with mu_ held, so tasksMu_ comes after mu_ and code holding tasksMu_ must not take mu_. Each
// thread has to be joined before its object goes, since destroying a joinable std::thread ends the
// program.
void Manager::spawn(std::function<void()> fn) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::list<Task> done;
  std::lock_guard lk(tasksMu_);
  for (auto i = tasks_.begin(); i != tasks_.end();) {
    if (i->finished->load()) {
      // i++ steps to the next node before splice moves the current one into the other list.
      done.splice(done.end(), tasks_, i++);
    } else {
      ++i;
    }
  }
  tasks_.push_back(Task{std::thread([fn = std::move(fn), finished] {
                          try {
                            fn();
                          } catch (...) {
                            // Nothing may end the program from a task; the task's work is lost.
                          }
                          finished->store(true);
                        }),
                        finished});
  // Tasks that said they finished end at once; joining them here keeps the list short.
  for (auto& t : done) t.thread.join();
}

void Manager::Start() {
  if (OnNotice) {
    for (const auto& n : notices_) OnNotice(n);
  }
  {
    std::lock_guard lk(mu_);
    saving_ = true;  // before any download starts: their first files wait for the save task
    schedule();
  }
  tickTask_ = std::jthread([this] { tickLoop(); });
  saveTask_ = std::jthread([this] { saveLoop(); });
}

// Stops in a fixed order: cancel the tasks, wait for them and for moves, end the save thread,
// write what is unsaved, then close the torrent client. A task that outlasts its wait is joined
// later by the destructor.
Status Manager::Close() {
  closed_ = true;
  stop_.cancel();
  {
    std::lock_guard lk(mu_);
    // Notified under mu_, so a thread that checks for the stop under that lock cannot miss the
    // wake-up between its check and its sleep.
    saveWake_.notify_all();
  }
  std::vector<std::shared_ptr<Signal>> waits;
  {
    std::lock_guard lk(mu_);
    closing_ = true;  // the tasks ending now must not start queued downloads
    for (const auto& id : order_) {
      auto& it = items_.at(id);
      if (it->running && it->cancel) {
        it->cancel();
        waits.push_back(it->exited);
      }
    }
  }
  // The limit counts for each task in turn: with three stuck tasks and a limit of 5 seconds this
  // can take 15.
  for (const auto& w : waits) w->waitFor(opts_.closeWait);
  // A move in progress is given a little time to end, so the list is saved with its new folder.
  {
    std::unique_lock lk(mu_);
    moveEnded_.wait_for(lk, kCloseMoveWait, [&] {
      return std::none_of(items_.begin(), items_.end(),
                          [](const auto& entry) { return entry.second->moving; });
    });
  }
  // Joined before the last save, so the save thread and this one cannot write the list at the same
  // time.
  if (saveTask_.joinable()) saveTask_.join();
  Status saved = upToDate() ? Status{} : saveNow();
  closeTorrents();
  return saved;
}

// Torrent data wins over the link, then a magnet link is tried, and what is left must be http or
// https with a host.
Result<std::string> Manager::Add(AddRequest r) {
  std::string link = trimSpace(r.URL);
  if (!r.TorrentData.empty()) return addTorrentData(r.TorrentData, r);
  std::string lower = toLower(link);
  if (lower.size() > 6 && lower.starts_with("magnet:")) return addMagnet(link, r);

  auto u = parseURL(link);
  if (!u || (u->scheme != "http" && u->scheme != "https") || u->host.empty()) {
    return base::failAs("err.scheme", {}, kBadScheme);
  }
  if (opts_.torrents && opts_.fetch &&
      (toLower(u->path).ends_with(".torrent") || toLower(r.Name).ends_with(".torrent"))) {
    // Fetched before mu_ is taken, as it may wait on the network. If the fetch fails or the data
    // is no torrent, the link is added as an ordinary download.
    auto data = opts_.fetch(link, r);
    if (data && opts_.torrents->looksLikeTorrent(*data)) return addTorrentData(*data, r);
  }

  std::string preliminary = r.Name.empty() ? nameFromURL(link) : sanitizeName(r.Name);
  std::string category = categoryOf(preliminary);

  auto d = std::make_shared<Download>();
  d->ID = newID();
  d->Kind = kKindHTTP;
  d->URL = link;
  d->Name = r.Name.empty() ? sanitizeName(preliminary) : preliminary;
  d->Size = -1;
  d->Added = now();
  d->Category = category;
  d->Referer = r.Referer;
  d->Cookies = r.Cookies;
  d->UserAgent = r.UserAgent;
  d->Headers = r.Headers;
  d->Body = r.Body;
  d->Mime = r.Mime;
  d->Method = toUpper(r.Method);
  // "get", "GET" and no method at all are thus stored alike, as an empty text.
  if (d->Method == "GET") d->Method.clear();

  std::lock_guard lk(mu_);
  // targetDir() reads cfg_, so it has to run under the lock.
  d->Dir = targetDir(r.Dir, category);
  std::string id = d->ID;
  insert(std::move(d), r.Paused);
  return id;
}

std::shared_ptr<Item> Manager::findTorrent(const std::string& infoHash) const {
  std::string want = toLower(infoHash);
  for (const auto& [id, it] : items_) {
    if (it->record->Kind == kKindTorrent && toLower(it->record->InfoHash) == want) return it;
  }
  return nullptr;
}

namespace {

// The fields every torrent download starts with.
std::shared_ptr<Download> torrentRecord(const std::string& infoHash, const std::string& name,
                                        int64_t added) {
  auto d = std::make_shared<Download>();
  d->ID = newID();
  d->Kind = kKindTorrent;
  d->Name = name;
  d->Added = added;
  d->Category = "torrent";
  d->InfoHash = infoHash;
  d->Resumable = true;
  return d;
}

}  // namespace

// The caller holds mu_ from this check until the insert; otherwise two adds of one torrent could
// both find no duplicate.
std::optional<Error> Manager::duplicate(const std::string& infoHash) const {
  auto dup = findTorrent(infoHash);
  if (!dup) return std::nullopt;
  Error e("этот торрент уже есть в списке: " + dup->record->Name, ErrorKind::duplicate);
  e.as("err.dupTorrent", {{"name", dup->record->Name}});
  e.existing = dup->record->ID;
  return e;
}

std::string Manager::insertTorrent(std::shared_ptr<Download> d, const AddRequest& r) {
  // Empty for a magnet link. addTorrentData() has set it already, because it needs the folder to
  // choose a free name.
  if (d->Dir.empty()) d->Dir = targetDir(r.Dir, "torrent");
  std::string id = d->ID;
  insert(std::move(d), r.Paused);
  return id;
}

Result<std::string> Manager::addTorrentData(const std::string& data, const AddRequest& r) {
  if (!opts_.torrents) return base::failAs("err.scheme", {}, kBadScheme);
  auto info = opts_.torrents->inspect(data);
  if (!info) return fail(info.error());

  std::lock_guard lk(mu_);
  if (auto dup = duplicate(info->InfoHash)) return fail(*dup);
  std::string saved = joinPath(joinPath(dataDir_, "torrents"), info->InfoHash + ".torrent");
  // Written after the duplicate check, so the file of a listed torrent is not replaced, and before
  // the insert, so a record never names a file that could not be written.
  if (auto w = writeFileAtomic(saved, data, 0644); !w) return fail(w.error());

  auto d = torrentRecord(info->InfoHash, info->Name, now());
  d->Dir = targetDir(r.Dir, "torrent");
  // The torrent's top-level file or folder never takes the place of what is already there: it
  // gets the first free name, kept in the record, and the client writes it under that name.
  const std::string root = info->Root.empty() ? info->Name : info->Root;
  d->Name = uniqueName(d->Dir, root, takenPaths(""));
  d->TorrentFile = saved;
  d->Magnet = "magnet:?xt=urn:btih:" + info->InfoHash;
  d->Probed = true;
  d->Files = info->Files;
  d->Size = 0;
  for (size_t i = 0; i < d->Files.size(); ++i) {
    // Wanted may be shorter than the file list; files beyond its end keep the flag from inspect().
    // With sizes 10, 20, 30, Wanted {true, false} and a third file flagged as wanted, Size becomes
    // 40.
    if (i < r.Wanted.size()) d->Files[i].Wanted = r.Wanted[i];
    if (d->Files[i].Wanted) d->Size += d->Files[i].Size;
  }
  return insertTorrent(std::move(d), r);
}

Result<std::string> Manager::addMagnet(const std::string& link, const AddRequest& r) {
  if (!opts_.torrents) return base::failAs("err.scheme", {}, kBadScheme);
  auto mag = opts_.torrents->parseMagnet(link);
  if (!mag) return fail(mag.error());

  std::lock_guard lk(mu_);
  if (auto dup = duplicate(mag->InfoHash)) return fail(*dup);
  auto d = torrentRecord(mag->InfoHash, mag->Name, now());
  d->Size = -1;
  d->Magnet = link;
  return insertTorrent(std::move(d), r);
}

std::string Manager::targetDir(const std::string& dir, const std::string& category) const {
  if (!dir.empty()) return absolutePath(dir);
  std::string folder = cfg_.SortByCategory ? categoryDir(category) : std::string();
  return absolutePath(folder.empty() ? cfg_.DownloadDir : joinPath(cfg_.DownloadDir, folder));
}

// Picks the first candidate that already exists as a folder, so downloads keep going where earlier
// ones went. Of A, B and C with only B on disk it returns B; with none on disk it returns A, and
// with no candidates an empty text.
std::string Manager::categoryDir(const std::string& category) const {
  std::vector<std::string> names;
  if (opts_.categoryFolders) names = opts_.categoryFolders(cfg_.Lang, category);
  // The name folders were made with before they took the interface language.
  if (std::string first = categoryFolder(category); !first.empty()) names.push_back(first);
  for (const auto& n : names) {
    struct stat st {};
    if (!n.empty() && ::stat(joinPath(cfg_.DownloadDir, n).c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode)) {
      return n;
    }
  }
  return names.empty() ? std::string() : names.front();
}

void Manager::insert(std::shared_ptr<Download> d, bool paused) {
  d->Status = paused ? kStatusPaused : kStatusQueued;
  std::string id = d->ID;
  auto it = std::make_shared<Item>(std::move(d));
  // Both containers get the entry before schedule() runs, which looks up the ids of order_ with
  // items_.at() and would throw on a missing one.
  items_[id] = it;
  order_.push_back(id);
  touch(it);
  changed();
  schedule();
}

// Starts queued entries in list order until MaxActive tasks run; needs mu_. With a limit of 3 and
// two running, the first queued entry starts and the second waits. Lowering the limit stops
// nothing that already runs.
void Manager::schedule() {
  if (closing_) return;
  int64_t running = 0;
  for (const auto& [id, it] : items_) {
    // Counts tasks, not statuses: a paused download whose task is still ending keeps its slot
    // until run() clears the flag.
    if (it->running) ++running;
  }
  for (const auto& id : order_) {
    if (running >= cfg_.MaxActive) break;
    const auto& it = items_.at(id);
    // An entry paused and resumed before its task ended is queued and still running. Starting it
    // now would put two tasks on one record; the schedule() at the end of run() picks it up
    // instead.
    if (it->record->Status == kStatusQueued && !it->running) {
      start(it);
      ++running;
    }
  }
}

void Manager::start(const std::shared_ptr<Item>& it) {
  Context ctx;
  // The cancel function and the task hold copies of one Context, which is how a cancel reaches the
  // transfer.
  it->cancel = [ctx] { ctx.cancel(); };
  it->running = true;
  // The signal of the previous run is closed already, and a wait on it would return at once.
  it->exited = std::make_shared<Signal>();
  it->record->Status = kStatusActive;
  it->record->Error.clear();
  it->record->ErrorCode.clear();
  it->record->ErrorArgs = nullptr;
  it->phase = kPhaseConnecting;
  touch(it);
  // The task shares ownership of the entry, so Remove() can erase it from the list while the
  // transfer still reaches it through Job's plain pointer.
  spawn([this, ctx, it] { run(ctx, it); });
}

// Runs the transfer without mu_, then settles the entry in one locked step. Success is reported
// only if the transfer left the status at done or seeding.
void Manager::run(Context ctx, std::shared_ptr<Item> it) {
  const Job job(*this, *it);
  Status res;
  try {
    res = it->record->Kind == kKindTorrent ? opts_.torrentTransfer(job, ctx)
                                           : opts_.httpTransfer(job, ctx);
  } catch (...) {
    // A fault in one transfer fails that download; the program goes on.
    res = fail(internalError(std::current_exception()));
  }
  bool finished = false;
  bool failed = false;
  View v;
  {
    std::lock_guard lk(mu_);
    it->running = false;
    it->cancel = nullptr;
    it->phase.clear();
    it->waitWhy = Error();
    it->retryAt = 0;
    it->speed = 0;
    it->conns = 0;
    if (ctx.done()) {
      // Left as the canceller set it; nothing is reported.
    } else if (!res) {
      it->record->Status = kStatusError;
      setError(*it->record, res.error());
      failed = true;
    } else {
      finished = it->record->Status == kStatusDone || it->record->Status == kStatusSeeding;
    }
    // Closed after the run state is cleared and under mu_, so whoever waited and then takes the
    // lock finds the entry no longer running.
    it->exited->close();
    touch(it);
    changed();
    auto found = items_.find(it->record->ID);
    // The entry may have been removed during the run. It then gets no callback, and the pointer is
    // compared as well as the id so that another entry is not taken for it.
    bool listed = found != items_.end() && found->second == it;
    if (!listed) finished = failed = false;
    if (listed) schedule();
    // Copied under the lock so the callbacks can run without it; one that calls a Manager method
    // which locks mu_ would otherwise deadlock.
    v = view(*it, false);
  }
  if (finished && OnFinished) OnFinished(v);
  if (failed && OnFailed) OnFailed(v);
}

void Manager::Pause(const std::vector<std::string>& idList) {
  std::lock_guard lk(mu_);
  for (const auto& id : idList) {
    auto f = items_.find(id);
    if (f == items_.end()) continue;
    Item& it = *f->second;
    touch(f->second);
    const std::string& st = it.record->Status;
    if (st == kStatusActive || st == kStatusQueued) {
      it.record->Status = kStatusPaused;
      // This only asks the task to stop. run() later sees the ended context and leaves the paused
      // status as it is.
      if (it.running && it.cancel) it.cancel();
    } else if (st == kStatusSeeding) {
      it.record->Status = kStatusDone;
      dropTorrent(it);
    }
  }
  changed();
  schedule();
}

void Manager::Resume(const std::vector<std::string>& idList) {
  std::lock_guard lk(mu_);
  for (const auto& id : idList) {
    auto f = items_.find(id);
    if (f == items_.end()) continue;
    Item& it = *f->second;
    // An entry whose files are being moved is left alone, so no transfer writes to them meanwhile.
    if ((it.record->Status == kStatusPaused || it.record->Status == kStatusError) && !it.moving) {
      touch(f->second);
      it.record->Status = kStatusQueued;
      it.record->Error.clear();
      it.record->ErrorCode.clear();
      it.record->ErrorArgs = nullptr;
    }
  }
  changed();
  schedule();
}

std::vector<std::string> Manager::ids() {
  std::lock_guard lk(mu_);
  return order_;
}

// ids() lets go of mu_ before Pause() takes it again, as the mutex is not recursive. An id removed
// in between is skipped.
void Manager::PauseAll() {
  Pause(ids());
}
void Manager::ResumeAll() {
  Resume(ids());
}

int64_t Manager::retries() {
  std::lock_guard lk(mu_);
  return cfg_.Retries;
}

// Takes the entries off the list at once and leaves waiting and file deletion to a background
// task, so the caller does not block on them.
void Manager::Remove(const std::vector<std::string>& idList, bool deleteFiles) {
  struct victim {
    std::shared_ptr<Item> it;
    std::shared_ptr<Signal> wait;
    std::shared_ptr<TorrentHandle> torrent;  // dropped here; its files are let go of soon after
  };
  std::vector<victim> victims;
  {
    std::lock_guard lk(mu_);
    for (const auto& id : idList) {
      auto f = items_.find(id);
      if (f == items_.end()) continue;
      auto it = f->second;
      // The torrent handle is copied first because dropTorrent() clears the entry's own, and the
      // background task still needs it for waitGone().
      victim v{it, nullptr, it->torrent};
      if (it->running && it->cancel) {
        it->record->Status = kStatusPaused;
        it->cancel();
        v.wait = it->exited;
      }
      dropTorrent(*it);
      items_.erase(f);
      gone_.push_back(id);
      victims.push_back(std::move(v));
    }
    // The order is swept once after the loop, dropping the ids that items_ no longer holds.
    std::erase_if(order_, [&](const std::string& id) { return !items_.contains(id); });
    changed();
    schedule();
  }
  if (victims.empty()) return;
  auto wait = opts_.removeWait;
  spawn([this, victims = std::move(victims), deleteFiles, wait, torrents = opts_.torrents,
         dir = dataDir_] {
    for (const auto& v : victims) {
      if (v.wait) v.wait->waitFor(wait);
      if (v.torrent) v.torrent->waitGone(wait);
      // A download being moved is deleted where its files end up once the move is over.
      Download d;
      {
        std::unique_lock lk(mu_);
        moveEnded_.wait(lk, [&] { return !v.it->moving; });
        // A copy taken after the move, so it has the final folder and the deletion below needs no
        // lock.
        d = *v.it->record;
        // Files go only once the list without them is on disk: a crash meanwhile never leaves
        // a record whose files are gone.
        awaitSaved(lk, nullptr);
      }
      if (d.Name.empty() || d.Dir.empty()) continue;
      std::error_code ec;
      std::string path = joinPath(d.Dir, d.Name);
      // Only a path that stays directly inside the download's folder is deleted.
      const bool inside = isEntryOf(d.Dir, path);
      if (d.Kind == kKindHTTP) {
        if (!inside) continue;
        // The unfinished file goes even when deleteFiles is false; that flag covers only the file
        // under its final name. Errors land in ec and are ignored, so a file that is already
        // missing does no harm.
        std::filesystem::remove(path + kTempSuffix, ec);
        if (deleteFiles) std::filesystem::remove(path, ec);
      } else {
        // The record's path is deleted only if it lies directly in the engine's own "torrents"
        // folder.
        if (isEntryOf(joinPath(dir, "torrents"), d.TorrentFile)) {
          std::filesystem::remove(d.TorrentFile, ec);
        }
        if (torrents && !d.InfoHash.empty()) torrents->forget(dir, d.InfoHash);
        if (deleteFiles && inside) {
          std::filesystem::remove_all(path, ec);
          std::filesystem::remove(path + ".part", ec);
          // The BitTorrent client's store of pieces shared with unwanted files.
          if (!d.InfoHash.empty()) {
            std::filesystem::remove(joinPath(d.Dir, "." + toLower(d.InfoHash) + ".parts"), ec);
          }
        }
      }
    }
  });
}

Status Manager::SetURL(const std::string& id, const std::string& link) {
  auto u = parseURL(trimSpace(link));
  if (!u || (u->scheme != "http" && u->scheme != "https")) {
    return base::failAs("err.badUrl", {}, "неверная ссылка");
  }
  std::lock_guard lk(mu_);
  auto f = items_.find(id);
  if (f == items_.end() || f->second->record->Kind != kKindHTTP) {
    return base::failAs("err.notFound", {}, "загрузка не найдена");
  }
  // Refused during a run, since the transfer works from the same record. The status is left
  // unchanged, so the new link is used when the download next starts.
  if (f->second->running) return base::failAs("err.stopFirst", {}, "сначала остановите загрузку");
  f->second->record->URL = u->text;
  changed(*f->second);
  return {};
}

std::optional<FileRef> Manager::Path(const std::string& id) {
  std::lock_guard lk(mu_);
  auto f = items_.find(id);
  if (f == items_.end()) return std::nullopt;
  const Download& d = *f->second->record;
  std::string path = joinPath(d.Dir, d.Name);
  // Until an HTTP download is done, its data is looked for under the temporary name; if no such
  // file exists, the final path is returned.
  if (d.Kind == kKindHTTP && d.Status != kStatusDone && pathExists(path + kTempSuffix)) {
    return FileRef{path + kTempSuffix, false};
  }
  return FileRef{path, d.Status == kStatusDone};
}

void Manager::Move(const std::string& id, int64_t offset) {
  std::lock_guard lk(mu_);
  auto pos = std::find(order_.begin(), order_.end(), id);
  if (pos == order_.end()) return;
  int64_t i = pos - order_.begin();
  int64_t j = i + offset;
  if (j < 0 || j >= static_cast<int64_t>(order_.size())) return;
  // Swaps two entries and does not shift those between: in A, B, C, D, moving A by 2 gives C, B,
  // A, D. A target outside the list changes nothing.
  std::swap(order_[static_cast<size_t>(i)], order_[static_cast<size_t>(j)]);
  reordered_ = true;
  changed();
}

Config Manager::CurrentConfig() {
  std::lock_guard lk(mu_);
  return cfg_;
}

// The new settings take effect even if saving them fails; the returned status tells only about the
// file.
Status Manager::SetConfig(Config c) {
  c.normalize();
  Config old;
  uint64_t seq = 0;
  {
    std::lock_guard lk(mu_);
    old = cfg_;
    cfg_ = c;
    applyLimits();
    applyProxy(cfg_);
    // A higher MaxActive may leave room for queued downloads.
    schedule();
    // Numbered under mu_, so the numbers follow the order in which settings took effect, though
    // the files are written later without that lock.
    seq = ++cfgChanges_;
  }
  Status saved = saveSettings(c, seq);
  if (torrentSettingsChanged(old, c)) restartTorrentClient();
  return saved;
}

Status Manager::saveSettings(const Config& c, uint64_t seq) {
  const std::string path = joinPath(dataDir_, "config.json");
  if (!cfgWritable_) {
    return base::failAs("err.configLocked", {{"path", path}},
                        "файл настроек не читается и не будет перезаписан: " + path);
  }
  std::lock_guard w(cfgWriteMu_);
  // Of two changes 5 and 6, 6 may get here first. Change 5 then finds 6 already written and
  // returns, so the file does not fall back to older settings.
  if (seq < cfgWritten_) return {};
  Status st = saveConfig(path, c);
  if (st) cfgWritten_ = seq;
  return st;
}

// Limits are scaled by 1024: a setting of 500 becomes a rate of 512000. Zero or less means no
// limit.
void Manager::applyLimits() {
  limiter_.setRate(cfg_.SpeedLimit > 0 ? static_cast<double>(cfg_.SpeedLimit) * 1024
                                       : TokenBucket::kUnlimited);
  upLimiter_.setRate(cfg_.UploadLimit > 0 ? static_cast<double>(cfg_.UploadLimit) * 1024
                                          : TokenBucket::kUnlimited);
}

// Compares the settings for which the torrent client is restarted. A new one that needs a restart
// must be added here, or changing it leaves the open client as it is.
bool torrentSettingsChanged(const Config& a, const Config& b) {
  return a.TorrentPort != b.TorrentPort || a.DHT != b.DHT || a.ProxyType != b.ProxyType ||
         a.ProxyHost != b.ProxyHost || a.ProxyPort != b.ProxyPort || a.ProxyUser != b.ProxyUser ||
         a.ProxyPass != b.ProxyPass || a.ProxyPeersDirect != b.ProxyPeersDirect;
}

void Manager::restartTorrentClient() {
  {
    // The block gives tmu_ back at once, because closeTorrents() locks it again further down.
    std::lock_guard tl(tmu_);
    if (!opts_.torrents || !opts_.torrents->open()) return;
  }
  std::vector<std::string> affected;
  {
    std::lock_guard lk(mu_);
    for (const auto& [id, it] : items_) {
      if (it->record->Kind == kKindTorrent &&
          (it->running || it->record->Status == kStatusSeeding)) {
        affected.push_back(id);
      }
    }
  }
  Pause(affected);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  closeTorrents();
  Resume(affected);
}

// Must not be called with mu_ held, since tmu_ comes first in the lock order.
void Manager::closeTorrents() {
  std::lock_guard tl(tmu_);
  if (opts_.torrents) opts_.torrents->close();
}

// Needs mu_. Without a torrent it only clears the figures, so callers need not check first.
void Manager::dropTorrent(Item& it) {
  if (it.torrent) it.torrent->drop();
  it.torrent.reset();
  it.peers = {};
  it.upSpeed = 0;
}

void Manager::SetFileWanted(const std::string& id, int64_t index, bool wanted) {
  std::lock_guard lk(mu_);
  auto f = items_.find(id);
  if (f == items_.end()) return;
  Item& it = *f->second;
  touch(f->second);
  auto& files = it.record->Files;
  if (index < 0 || index >= static_cast<int64_t>(files.size())) return;
  files[static_cast<size_t>(index)].Wanted = wanted;
  if (it.torrent) it.torrent->setWanted(index, wanted);
  // Summed anew from the flags, so setting the same flag twice does not count a file twice. With
  // sizes 5, 7 and 9 and the second unwanted, the total is 14.
  it.record->Size = 0;
  for (const auto& file : files) {
    if (file.Wanted) it.record->Size += file.Size;
  }
  // A finished download has to run again to get the added file. Its old handle is dropped first,
  // and the entry joins the queue like any other.
  if (wanted && it.record->Status == kStatusDone) {
    dropTorrent(it);
    it.record->Status = kStatusQueued;
    schedule();
  }
  changed();
}

// Builds a snapshot of the listed paths under mu_; the returned test can then be used without the
// lock but does not see later adds. "Film.MKV" in "/d" is kept as "/d/film.mkv", so the test must
// be given a lower-case path.
TakenTest Manager::takenPaths(const std::string& exceptID) const {
  auto set = std::make_shared<std::unordered_set<std::string>>();
  for (const auto& [id, it] : items_) {
    // An entry without a name, such as a magnet link may give, holds no path yet.
    if (id == exceptID || it->record->Name.empty()) continue;
    set->insert(toLower(joinPath(it->record->Dir, it->record->Name)));
  }
  return [set](const std::string& lowerPath) { return set->contains(lowerPath); };
}

}  // namespace engine
