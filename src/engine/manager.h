#pragma once
// The download engine: the queue of downloads, its status machine, settings, the state file
// and the live statistics.
//
// Threads: every public operation may be called from any thread; each takes and releases the
// main lock `mu_` itself. Callbacks run with no engine lock held, on the task that produced the
// event, and may call any operation. Lock order: `tmu_` before `mu_`, never the reverse. A
// download's task (ManagerOptions::httpTransfer and ::torrentTransfer) never sees the Manager: it
// works through the Job it is given (job.h).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/config.h"
#include "engine/context.h"
#include "engine/download.h"
#include "engine/error.h"
#include "engine/job.h"
#include "engine/names.h"
#include "engine/notice.h"
#include "engine/ratelimit.h"
#include "engine/torrent_backend.h"

namespace engine {

class Journal;

struct ManagerOptions {
  std::string dataDir;    // empty: defaultDataDir()
  Transfer httpTransfer;  // runs every download but torrents
  // The BitTorrent side; without it torrent files and magnet links are refused like an
  // unsupported scheme.
  std::shared_ptr<Torrents> torrents;
  Transfer torrentTransfer;  // runs torrents; empty: torrents->run
  // Fetches a link whole (at most 20 MiB) for Add to see whether it is a torrent file; empty:
  // such links are added as ordinary downloads.
  std::function<Result<std::string>(const std::string& link, const AddRequest& r)> fetch;
  // Timing; the program keeps these values, tests shorten them.
  std::chrono::milliseconds tickEvery{1000};
  std::chrono::milliseconds saveEvery{2000};
  std::chrono::milliseconds closeWait{3000};
  std::chrono::milliseconds removeWait{5000};
  std::function<int64_t()> now;  // seconds since the Unix epoch; empty: the system clock
  // The names a category's folder may have when sorting by category, given the Lang setting:
  // the name to make first, then the names under which an existing folder is used as it is.
  // Called under the manager's lock: takes no lock. Empty: categoryFolder's name alone.
  std::function<std::vector<std::string>(const std::string& lang, const std::string& category)>
      categoryFolders;
  // Paces the tick task: returns when the next tick is due, or false once `stop` ends (the
  // manager closes). Empty: a tick every tickEvery.
  std::function<bool(const Context& stop)> tickWait;
  // Moves one of a download's files or folders for Relocate, as movePath (filemove.h) does;
  // empty: movePath.
  std::function<Status(const std::string& from, const std::string& to)> movePath;
};

// A download's file as Manager::Path finds it.
struct FileRef {
  std::string path;
  bool finished = false;  // the download is done, so the file is whole
  bool operator==(const FileRef&) const = default;
};

inline constexpr size_t kItemHistory = 300;
inline constexpr size_t kTotalHistory = 3600;
inline constexpr int64_t kBucketBurst = 262144;
inline constexpr const char* kBadScheme = "поддерживаются ссылки http, https и magnet";

class Manager {
 public:
  // Builds the manager: creates the data folder's "torrents", loads "config.json" and
  // "downloads.json" (what it finds wrong with them is told through OnNotice at Start). A file
  // that exists but cannot be read is never written over while this manager lives. A download
  // whose whole file already carries its final name (its temporary file gone) loads as done.
  // Starts nothing.
  static std::unique_ptr<Manager> New(ManagerOptions opts = {});
  // Closes the manager if that was not done and waits for every task to end.
  // Must not be called from a callback or a task of this manager.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Starts queued downloads up to MaxActive, the tick task and the save task; first tells
  // OnNotice what loading found.
  void Start();
  // Cancels running downloads (waiting at most closeWait for each), saves the list with active
  // downloads still "active", and closes the BitTorrent client. Call once. Returns the error of
  // that last save ("write <path>: …").
  Status Close();

  // Adds a download "queued" (or "paused") at the end of the queue and returns its ID. Errors:
  // "поддерживаются ссылки http, https и magnet" for a link of another scheme or without host;
  // for a torrent already in the list "этот торрент уже есть в списке: <name>", of kind
  // ErrorKind::duplicate with the listed download's ID in Error::existing; the texts of a torrent
  // file or magnet link that does not read.
  Result<std::string> Add(AddRequest r);
  // Active or queued → "paused" (a running task is cancelled); seeding → "done".
  void Pause(const std::vector<std::string>& ids);
  // Paused or failed (and not being relocated) → "queued".
  void Resume(const std::vector<std::string>& ids);
  void PauseAll();
  void ResumeAll();
  // Takes the downloads out of the list at once; a background task then waits for each task to
  // end (at most removeWait) and deletes the temporary file, and with deleteFiles the files.
  void Remove(const std::vector<std::string>& ids, bool deleteFiles);
  // Replaces the link of a stopped HTTP download. Errors: "неверная ссылка",
  // "загрузка не найдена", "сначала остановите загрузку".
  Status SetURL(const std::string& id, const std::string& link);
  // The file to open: the temporary file while an HTTP download is unfinished and it exists;
  // nullopt for an unknown ID.
  std::optional<FileRef> Path(const std::string& id);
  // Swaps the download with its neighbour `offset` places away, when there is one.
  void Move(const std::string& id, int64_t offset);
  // Moves the downloads' files to folder, one download after the other, and points them there;
  // active or queued ones are queued again, seeding ones end "done". Blocks until all are
  // handled. Errors: "не указана папка", "не удалось создать папку: …", or one line per download
  // that failed ("<name>: <cause>").
  Status Relocate(const std::vector<std::string>& ids, const std::string& folder);

  // Sets whether file `index` of a torrent is downloaded; acts at once on a running or seeding
  // torrent, and wanting a file of a "done" torrent queues it again. Unknown IDs and indexes are
  // ignored.
  void SetFileWanted(const std::string& id, int64_t index, bool wanted);

  // The settings in force.
  Config CurrentConfig();
  // Normalises and applies c (limits, proxy, scheduling), then saves it; the new settings are in
  // force even when saving fails, whose error is returned.
  Status SetConfig(Config c);

  // The rows of the list in queue order: views without segments and files.
  std::vector<View> List();
  // nullopt for an unknown ID. The whole view, segments and files included.
  std::optional<View> ViewOf(const std::string& id);
  // The whole view and the download's own speed history; nullopt for an unknown ID.
  std::optional<Detail> DetailOf(const std::string& id);
  std::vector<Point> History();

  // Seconds since the Unix epoch, from ManagerOptions::now or the system clock. Any thread.
  int64_t now() const;

  // Set before Start; each may be empty.
  std::function<void(const Live&)> OnLive;
  std::function<void(const View&)> OnFinished;
  std::function<void(const View&)> OnFailed;
  // What the engine has to say about its files: what loading found (called by Start), and a
  // save of the list that fails or works again after failing (called by the save task).
  std::function<void(const Notice&)> OnNotice;

 private:
  friend class Job;
  friend class JobState;

  explicit Manager(ManagerOptions opts);

  // The list and its settings. Guarded by mu_ unless said otherwise.
  mutable std::mutex mu_;
  Config cfg_;
  std::string dataDir_;  // set once in New
  std::unordered_map<std::string, std::shared_ptr<Item>> items_;
  std::vector<std::string> order_;                                // the queue order of items_' IDs
  TokenBucket limiter_{TokenBucket::kUnlimited, kBucketBurst};    // thread-safe itself
  TokenBucket upLimiter_{TokenBucket::kUnlimited, kBucketBurst};  // thread-safe itself
  std::deque<Point> hist_;                                        // the whole list's speed history
  Totals total_;

  // What the next tick tells (tick.cc). Guarded by mu_.
  uint64_t seq_ = 0;                            // ticks so far
  std::vector<std::shared_ptr<Item>> touched_;  // changed since the last tick, first change first
  std::vector<std::string> gone_;               // removed since the last tick
  bool reordered_ = false;                      // the queue order was rearranged
  // Downloads a tick visits every time: running, seeding or moving ones, and the ones that were
  // at the last tick (their speeds fall to 0 once).
  std::vector<std::shared_ptr<Item>> hot_;
  int64_t queued_ = 0;  // "queued" downloads, counted again after changes

  // Saving (state.cc). Guarded by mu_ unless said otherwise.
  struct Snapshot {
    uint64_t seq = 0;      // order of the snapshots
    uint64_t changes = 0;  // changes_ when it was taken
    bool full = true;      // the whole list (file); else records for the journal (lines)
    json file;
    std::string lines;
  };
  bool dirty_ = false;    // progress not on disk yet (written to the journal)
  uint64_t changes_ = 0;  // changes that must be on disk soon, counted
  uint64_t saved_ = 0;    // changes_ covered by the last finished save attempt
  bool pending_ = false;  // changes since the last snapshot
  std::chrono::steady_clock::time_point changedAt_;  // the first of them
  bool soon_ = false;  // progress that is worth saving soon (a range split): journal it soon
  std::chrono::steady_clock::time_point soonAt_;
  bool rush_ = false;          // something waits for the next save: no coalescing delay
  bool stateBlocked_ = false;  // "downloads.json" could not be read: never written; set in New
  bool saveFailing_ = false;
  bool saving_ = false;  // the save task runs
  uint64_t snapshots_ = 0;
  std::vector<Notice> notices_;       // what loading found; set in New
  std::condition_variable saveWake_;  // a change to save, or the end
  std::condition_variable saveDone_;  // a save attempt ended
  std::mutex writeMu_;                // one writer of "downloads.json" at a time
  uint64_t writtenSeq_ = 0;           // guarded by writeMu_
  // The journal of progress beside "downloads.json" (journal.h); guarded by writeMu_.
  std::unique_ptr<Journal> journal_;
  std::string writtenGen_;     // the generation of the list on disk; guarded by writeMu_
  uint64_t journalBound_ = 0;  // guarded by writeMu_
  // The next progress save may go to the journal (a list of a known generation is on disk and
  // the journal is neither broken nor past its bound). Written by the writer, read under mu_.
  std::atomic<bool> journalUsable_{false};
  // Saving "config.json": SetConfig writes outside mu_, the newest settings last.
  bool cfgWritable_ = true;  // set in New
  uint64_t cfgChanges_ = 0;
  std::mutex cfgWriteMu_;
  uint64_t cfgWritten_ = 0;  // guarded by cfgWriteMu_
  std::mutex tmu_;           // guards the BitTorrent client
  // Notified, with mu_ held, whenever a download's move ends (its item's `moving` turns false).
  std::condition_variable moveEnded_;

  // With mu_ held.
  void schedule();
  void start(const std::shared_ptr<Item>& it);
  void insert(std::shared_ptr<Download> d, bool paused);
  std::string targetDir(const std::string& dir, const std::string& category) const;
  // The folder of a category under DownloadDir: one that exists under any of its names, else
  // the first name (ManagerOptions::categoryFolders). Under mu_.
  std::string categoryDir(const std::string& category) const;
  void applyLimits();
  // A download's view; rows leave out the segments and files.
  View view(const Item& it, bool row) const;
  std::vector<View> viewsLocked() const;
  TakenTest takenPaths(const std::string& exceptID) const;
  // The list changed in a way that must be on disk soon: wakes the save task.
  void changed();
  // The download's record or state changed: the next tick tells the pages; with save, also
  // changed().
  void touch(const std::shared_ptr<Item>& it);
  void touch(Item& it);
  void changed(Item& it);
  // A running download's progress is worth saving soon (not only at the next saveEvery).
  void progressed(Item& it);
  // The list as it is now, for writing; clears dirty_.
  Snapshot snapshot();
  // The records of running and seeding downloads, for the journal; clears dirty_.
  Snapshot progressSnapshot();
  // A save of s ended with st: what waits for it goes on.
  void attempted(const Snapshot& s, const Status& st);
  // With lk held on mu_: a snapshot written now (lk released while writing); see attempted.
  Status saveLocked(std::unique_lock<std::mutex>& lk);
  // Waits (releasing lk meanwhile) until the changes made so far are saved or the attempt to
  // save them ended, ctx ends, or the save task stops. Returns at once when nothing waits.
  void awaitSaved(std::unique_lock<std::mutex>& lk, const Context* ctx);
  // The torrent download with that info-hash (any letter case), or null.
  std::shared_ptr<Item> findTorrent(const std::string& infoHash) const;
  // Takes the item's torrent out of the client and clears its handle and peer figures.
  void dropTorrent(Item& it);
  // The answer for a torrent that is already in the list, if it is.
  std::optional<Error> duplicate(const std::string& infoHash) const;
  // Puts a new torrent download into the list.
  std::string insertTorrent(std::shared_ptr<Download> d, const AddRequest& r);

  // Taking mu_.
  int64_t retries();
  std::vector<std::string> ids();
  // One statistics pass for the given time (seconds); see tick.cc.
  Live tick(int64_t time);

  std::string statePath() const;
  // Without mu_: writes a snapshot unless a later one is on disk already, or the file is blocked.
  Status writeState(const Snapshot& s);
  // Without mu_: a snapshot written now; what waits for the save goes on.
  Status saveNow();
  // Without mu_: the list on disk is the list as it is (written whole, nothing journaled or
  // changed since).
  bool upToDate();
  // Without mu_: writes the settings unless newer ones were written meanwhile.
  Status saveSettings(const Config& c, uint64_t seq);

  void run(Context ctx, std::shared_ptr<Item> it);
  void load();
  void saveLoop();
  void tickLoop();
  void restartTorrentClient();
  void closeTorrents();
  Result<std::string> addTorrentData(const std::string& data, const AddRequest& r);
  Result<std::string> addMagnet(const std::string& link, const AddRequest& r);
  Status relocateOne(const std::string& id, const std::string& folder);
  Status moveFiles(const Download& d, const std::string& folder);
  // Runs fn on a task of its own; the destructor waits for every such task.
  void spawn(std::function<void()> fn);

  ManagerOptions opts_;
  Context stop_;  // ends the tick and save tasks
  bool closed_ = false;
  bool closing_ = false;  // guarded by mu_; set by Close, stops scheduling
  std::jthread tickTask_;
  std::jthread saveTask_;

  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex tasksMu_;
  std::list<Task> tasks_;  // guarded by tasksMu_
};

// Whether the BitTorrent client must be restarted for a change from a to b.
bool torrentSettingsChanged(const Config& a, const Config& b);

}  // namespace engine
