#include "engine/relocate.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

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

constexpr mode_t kFolderMode = 0755;
constexpr size_t kCopyBuffer = 1 << 20;

std::string lastElement(const std::string& path) {
  return fs::path(path).filename().string();
}

std::string inGuillemets(const std::string& s) {
  return "«" + s + "»";
}

// Creates path and its missing parents; a folder that exists is fine.
Status makeDirs(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return {};
  int e = errno;
  if (e == ENOENT) {
    std::string parent = dirOf(path);
    if (parent != path) {
      if (auto made = makeDirs(parent, mode); !made) return made;
      if (::mkdir(path.c_str(), mode) == 0) return {};
      e = errno;
    }
  }
  struct stat st {};
  if (e == EEXIST) {
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    e = ENOTDIR;
  }
  return fail(osText(e));
}

Status synced(const std::string& folder) {
  if (Status st = syncFolder(folder); !st)
    return fail("ошибка записи на диск: " + st.error().message);
  return {};
}

Status readAll(int in, int out, int64_t& copied) {
  std::vector<char> buf(kCopyBuffer);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("ошибка чтения: " + osText(errno));
    if (n == 0) return {};
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return fail("ошибка записи на диск: " + osText(w < 0 ? errno : ENOSPC));
      off += w;
      copied += w;
    }
  }
}

// One entry created by a tree copy.
struct Copied {
  std::string source;
  std::string target;
  mode_t type = 0;  // S_IFDIR, S_IFREG or S_IFLNK
  off_t size = 0;   // regular files
};

// Copies a tree entry by entry, remembering what it created.
class TreeCopy {
 public:
  Status copy(const std::string& source, const std::string& target);
  // Every copied entry is still there on both sides with the same type and size.
  Status verify() const;
  // Deletes the copied source entries, contents before their folders; a folder that is not
  // empty then (something new appeared in it) and entries that cannot be deleted stay.
  void removeSource() const;

  bool createdAny() const { return !done_.empty(); }

 private:
  std::vector<Copied> done_;  // folders before their contents
};

Status TreeCopy::copy(const std::string& source, const std::string& target) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return fail(osText(errno));
  if (S_ISREG(st.st_mode)) {
    auto copied = copyFile(source, target, st.st_mode & 0777);
    if (!copied) return copied;
    done_.push_back({source, target, S_IFREG, st.st_size});
    return {};
  }
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> buf(static_cast<size_t>(std::max<off_t>(st.st_size, 255)) + 1);
    ssize_t n = ::readlink(source.c_str(), buf.data(), buf.size());
    if (n < 0) return fail(osText(errno));
    if (static_cast<size_t>(n) >= buf.size()) return fail(osText(ENAMETOOLONG));
    std::string link(buf.data(), static_cast<size_t>(n));
    if (::symlink(link.c_str(), target.c_str()) != 0) {
      return fail("не удалось создать ссылку: " + osText(errno));
    }
    done_.push_back({source, target, S_IFLNK, 0});
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return fail(inGuillemets(lastElement(source)) + " — не обычный файл");

  if (::mkdir(target.c_str(), kFolderMode) != 0) {
    return fail("не удалось создать папку: " + osText(errno));
  }
  done_.push_back({source, target, S_IFDIR, 0});
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator i(source, ec), end; !ec && i != end; i.increment(ec)) {
    names.push_back(i->path().filename().string());
  }
  if (ec) return fail(ec.message());
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (auto copied = copy(source + "/" + name, target + "/" + name); !copied) return copied;
  }
  return synced(target);
}

Status TreeCopy::verify() const {
  for (const auto& c : done_) {
    struct stat s {};
    struct stat t {};
    bool same = ::lstat(c.source.c_str(), &s) == 0 && ::lstat(c.target.c_str(), &t) == 0 &&
                (s.st_mode & S_IFMT) == c.type && (t.st_mode & S_IFMT) == c.type &&
                (c.type != S_IFREG || (s.st_size == c.size && t.st_size == c.size));
    if (!same)
      return fail("копия " + inGuillemets(lastElement(c.source)) + " не совпадает с оригиналом");
  }
  return {};
}

void TreeCopy::removeSource() const {
  for (auto i = done_.rbegin(); i != done_.rend(); ++i) {
    if (i->type == S_IFDIR) {
      ::rmdir(i->source.c_str());
    } else {
      ::unlink(i->source.c_str());
    }
  }
}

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

Status copyFile(const std::string& source, const std::string& target, mode_t perm) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return fail("не удалось открыть файл: " + osText(errno));
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return fail(inGuillemets(lastElement(source)) + " — не обычный файл");
  }
  mode_t mode = (perm & 07777) | S_IWUSR;
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return fail("не удалось создать файл: " + osText(e));
  }

  int64_t copied = 0;
  Status res = readAll(in, out, copied);
  struct stat now {};
  struct stat written {};
  if (res && (::fstat(in, &now) != 0 || ::fstat(out, &written) != 0 || now.st_size != copied ||
              written.st_size != copied || st.st_size != copied)) {
    res = fail("копия " + inGuillemets(lastElement(source)) + " не совпадает с оригиналом");
  }
  if (res) {
    ::fchmod(out, mode);  // the creation mode passed through the umask
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    if (::fsync(out) != 0) res = fail("ошибка записи на диск: " + osText(errno));
  }
  if (::close(out) != 0 && res) res = fail("ошибка записи на диск: " + osText(errno));
  ::close(in);
  if (!res) ::unlink(target.c_str());
  return res;
}

Status movePath(const std::string& source, const std::string& target, bool tryRename) {
  if (tryRename) {
    Status renamed = renameNoReplace(source, target);
    if (renamed) return {};
    if (renamed.error().code != EXDEV) {
      return fail(Error::wrap("не удалось переместить", renamed.error()));
    }
  }
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return fail(osText(errno));
  std::string from = cleanPath(source);
  std::string to = cleanPath(target);
  // A folder cannot be copied into itself.
  if (to == from || to.starts_with(from + "/")) return fail(osText(EINVAL));

  std::string parent = dirOf(to);
  Status copied = makeDirs(parent, kFolderMode);
  if (!copied) copied = fail("не удалось создать папку: " + copied.error().message);
  TreeCopy tree;
  if (copied) copied = tree.copy(from, to);
  if (copied) copied = tree.verify();
  if (copied) copied = synced(parent);
  if (!copied) {
    // Only a target this copy created is deleted: the first entry it made is the target itself.
    if (tree.createdAny()) {
      std::error_code ec;
      fs::remove_all(to, ec);
    }
    return std::unexpected(Error::wrap("не удалось перенести", copied.error()));
  }
  tree.removeSource();
  return {};
}

Status Manager::Relocate(const std::vector<std::string>& idList, const std::string& folder) {
  std::string dir = cleanPath(trimSpace(folder));
  if (dir == ".") return fail("не указана папка");
  if (!dir.starts_with('/')) {
    // A record keeps its folder across runs: a relative one would follow the working folder.
    std::error_code ec;
    auto abs = fs::absolute(dir, ec);
    if (!ec) dir = cleanPath(abs.string());
  }
  if (auto made = makeDirs(dir, kFolderMode); !made) {
    return std::unexpected(Error::wrap("не удалось создать папку", made.error()));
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
  std::shared_ptr<item> it;
  std::shared_ptr<Signal> exited;
  bool requeue = false;
  bool wasSeeding = false;
  bool stopped = false;  // a task or a torrent let go of the files
  std::shared_ptr<TorrentHandle> dropped;
  {
    std::lock_guard lk(mu);
    auto f = items.find(id);
    if (f == items.end()) return {};
    it = f->second;
    Download& d = *it->d;
    if (sameFolder(d.Dir, folder)) return {};
    if (it->moving) return fail(d.Name + ": уже перемещается");
    requeue = d.Status == kActive || d.Status == kQueued;
    wasSeeding = d.Status == kSeeding;
    if (it->running && it->cancel) {
      // A task that has just set "done" or "seeding" is ending by itself: its result stays.
      if (d.Status != kDone && d.Status != kSeeding) {
        d.Status = kPaused;
        it->cancel();
      }
      exited = it->exited;
      stopped = true;
    } else if (d.Status == kQueued) {
      d.Status = kPaused;
    }
    if (it->t) {
      dropped = it->t;
      dropTorrent(*it);
      stopped = true;
    }
    it->moving = true;
    it->queueAfterMove = requeue;
    dirty = true;
  }

  Download snap;
  Status moved;
  if ((exited && !exited->waitFor(kTaskWait)) || (dropped && !dropped->waitGone(kTaskWait))) {
    // Moving files a task still writes to could lose what it writes.
    std::lock_guard lk(mu);
    snap.Name = it->d->Name;
    moved = fail("загрузка не остановилась, файлы не тронуты");
  } else {
    if (stopped) std::this_thread::sleep_for(kSettle);
    {
      // Read after the task ended: a transfer that finished meanwhile has its final name.
      std::lock_guard lk(mu);
      const Download& d = *it->d;
      snap.Kind = d.Kind;
      snap.Name = d.Name;
      snap.Dir = d.Dir;
      snap.Status = d.Status;
      snap.InfoHash = d.InfoHash;
    }
    moved = moveFiles(snap, folder);
  }

  {
    std::lock_guard lk(mu);
    it->moving = false;
    it->queueAfterMove = false;
    moveEnded_.notify_all();
    Download& d = *it->d;
    if (moved) d.Dir = folder;
    if (wasSeeding && d.Status == kSeeding) d.Status = kDone;
    if (requeue && d.Status == kPaused) d.Status = kQueued;
    dirty = true;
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
  } else if (d.Status == kDone) {
    candidates = {base};
  } else {
    candidates = {base + kTempSuffix};
  }

  // Every target is checked before anything is touched.
  std::vector<FileMove> moves;
  for (const auto& c : candidates) {
    // A name that leads out of the download's folder (or is the folder) is never followed.
    if (!isEntryOf(dir, c)) return fail("недопустимое имя " + inGuillemets(d.Name));
    if (!pathExists(c)) continue;
    std::string name = lastElement(c);
    std::string target = joinPath(folder, name);
    if (pathExists(target)) return fail("в папке уже есть " + inGuillemets(name));
    moves.push_back({c, target});
  }
  for (size_t i = 0; i < moves.size(); ++i) {
    auto res = movePath(moves[i].from, moves[i].to);
    if (res) continue;
    // The download stays whole in one folder: what moved already goes back.
    std::string stranded;
    for (size_t j = i; j-- > 0;) {
      if (!movePath(moves[j].to, moves[j].from)) {
        stranded +=
            "; " + inGuillemets(lastElement(moves[j].to)) + " остался в " + inGuillemets(folder);
      }
    }
    if (stranded.empty()) return res;
    return fail(res.error().message + stranded);
  }
  return {};
}

}  // namespace engine
