// Moving downloads to another folder: stopping them, moving their files, pointing them there.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/filemove.h"
#include "engine/fsutil.h"
#include "engine/item.h"
#include "engine/manager.h"
#include "engine/url.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

// How long a relocation waits for a cancelled task to end, and then for the files it or the
// BitTorrent client released to be closed.
constexpr auto kTaskWait = std::chrono::seconds(10);
constexpr auto kSettle = std::chrono::milliseconds(200);

// Whether a record's folder is the folder a relocation points at: the same path, or another
// path to the same folder (a link, or another spelling on a file system that ignores case).
bool sameFolder(const std::string& recordDir, const std::string& folder) {
  std::string dir = cleanPath(recordDir);
  if (dir == folder) return true;
  struct stat a {};
  struct stat b {};
  return ::stat(dir.c_str(), &a) == 0 && ::stat(folder.c_str(), &b) == 0 && S_ISDIR(a.st_mode) &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A download's files that exist, each with its place in the new folder.
struct FileMove {
  std::string from;
  std::string to;
};

}  // namespace

Status Manager::Relocate(const std::vector<std::string>& idList, const std::string& folder) {
  if (cleanPath(trimSpace(folder)) == ".")
    return base::failAs("err.noFolder", {}, "не указана папка");
  const std::string dir = absolutePath(trimSpace(folder));
  if (auto made = makeDirs(dir, kFolderMode); !made) {
    return std::unexpected(Error::wrap("не удалось создать папку", made.error()).as("err.mkdir"));
  }
  std::vector<Error> failures;
  for (const auto& id : idList) {
    if (auto moved = relocateOne(id, dir); !moved) failures.push_back(moved.error());
  }
  if (failures.empty()) return {};
  if (failures.size() == 1) return std::unexpected(failures.front());
  std::string text;
  for (const auto& f : failures) text += (text.empty() ? "" : "\n") + f.message;
  return fail(text);
}

Status Manager::relocateOne(const std::string& id, const std::string& folder) {
  std::shared_ptr<Item> it;
  std::shared_ptr<Signal> exited;
  bool requeue = false;
  bool wasSeeding = false;
  bool stopped = false;  // a task or a torrent let go of the files
  std::shared_ptr<TorrentHandle> dropped;
  {
    std::lock_guard lk(mu_);
    auto f = items_.find(id);
    if (f == items_.end()) return {};
    it = f->second;
    Download& d = *it->record;
    if (sameFolder(d.Dir, folder)) return {};
    if (it->moving)
      return base::failAs("err.moving", {{"name", d.Name}}, d.Name + ": уже перемещается");
    requeue = d.Status == kStatusActive || d.Status == kStatusQueued;
    wasSeeding = d.Status == kStatusSeeding;
    if (it->running && it->cancel) {
      // A task that has just set "done" or "seeding" is ending by itself: its result stays.
      if (d.Status != kStatusDone && d.Status != kStatusSeeding) {
        d.Status = kStatusPaused;
        it->cancel();
      }
      exited = it->exited;
      stopped = true;
    } else if (d.Status == kStatusQueued) {
      d.Status = kStatusPaused;
    }
    if (it->torrent) {
      dropped = it->torrent;
      dropTorrent(*it);
      stopped = true;
    }
    it->moving = true;
    it->queueAfterMove = requeue;
    touch(it);
    changed();
  }

  Download snap;
  Status moved;
  if ((exited && !exited->waitFor(kTaskWait)) || (dropped && !dropped->waitGone(kTaskWait))) {
    // Moving files a task still writes to could lose what it writes.
    std::lock_guard lk(mu_);
    snap.Name = it->record->Name;
    moved = base::failAs("err.notStopped", {}, "загрузка не остановилась, файлы не тронуты");
  } else {
    if (stopped) std::this_thread::sleep_for(kSettle);
    {
      // Read after the task ended: a transfer that finished meanwhile has its final name.
      std::lock_guard lk(mu_);
      const Download& d = *it->record;
      snap.Kind = d.Kind;
      snap.Name = d.Name;
      snap.Dir = d.Dir;
      snap.Status = d.Status;
      snap.InfoHash = d.InfoHash;
    }
    moved = moveFiles(snap, folder);
  }

  {
    std::lock_guard lk(mu_);
    it->moving = false;
    it->queueAfterMove = false;
    moveEnded_.notify_all();
    Download& d = *it->record;
    if (moved) d.Dir = folder;
    if (wasSeeding && d.Status == kStatusSeeding) d.Status = kStatusDone;
    if (requeue && d.Status == kStatusPaused) d.Status = kStatusQueued;
    touch(it);
    changed();
    schedule();
  }
  if (!moved) return std::unexpected(Error::wrap(snap.Name, moved.error()));
  return {};
}

Status Manager::moveFiles(const Download& d, const std::string& folder) {
  if (d.Name.empty()) return {};
  std::string dir = cleanPath(d.Dir);
  std::string base = joinPath(d.Dir, d.Name);
  std::vector<std::string> candidates;
  if (d.Kind == kKindTorrent) {
    candidates = {base, base + ".part"};
    // The client's file of pieces shared with files that are not wanted.
    if (!d.InfoHash.empty())
      candidates.push_back(joinPath(dir, "." + toLower(d.InfoHash) + ".parts"));
  } else if (d.Status == kStatusDone) {
    candidates = {base};
  } else {
    candidates = {base + kTempSuffix};
  }

  // Every target is checked before anything is touched.
  std::vector<FileMove> moves;
  for (const auto& c : candidates) {
    // A name that leads out of the download's folder (or is the folder) is never followed.
    if (!isEntryOf(dir, c))
      return base::failAs("err.badName", {{"name", d.Name}},
                          "недопустимое имя " + inGuillemets(d.Name));
    if (!pathExists(c)) continue;
    std::string name = lastElement(c);
    std::string target = joinPath(folder, name);
    if (pathExists(target)) {
      return base::failAs("err.exists", {{"name", name}}, "в папке уже есть " + inGuillemets(name));
    }
    moves.push_back({c, target});
  }
  auto move = [&](const std::string& from, const std::string& to) {
    return opts_.movePath ? opts_.movePath(from, to) : movePath(from, to);
  };
  for (size_t i = 0; i < moves.size(); ++i) {
    auto res = move(moves[i].from, moves[i].to);
    if (res) continue;
    // The download stays whole in one folder: what moved already goes back.
    std::string stranded;
    std::string names;
    for (size_t j = i; j-- > 0;) {
      if (!move(moves[j].to, moves[j].from)) {
        stranded +=
            "; " + inGuillemets(lastElement(moves[j].to)) + " остался в " + inGuillemets(folder);
        if (!names.empty()) names += ", ";
        names += lastElement(moves[j].to);
      }
    }
    if (stranded.empty()) return res;
    Error e(res.error().message + stranded);
    e.cause = std::make_shared<const Error>(res.error());
    return fail(std::move(e).as("err.stranded", {{"names", names}, {"folder", folder}}));
  }
  return {};
}

}  // namespace engine
