// Moving and copying files and folder trees without overwriting anything.

#include "engine/filemove.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "engine/fsutil.h"
#include "engine/url.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

// One MiB, allocated on the heap for each file copied.
constexpr size_t kCopyBuffer = 1 << 20;

std::unexpected<Error> notRegular(const std::string& path) {
  std::string name = lastElement(path);
  return base::failAs("err.notRegular", {{"name", name}},
                      inGuillemets(name) + " — не обычный файл");
}

std::unexpected<Error> copyDiffers(const std::string& path) {
  std::string name = lastElement(path);
  return base::failAs("err.copyDiffers", {{"name", name}},
                      "копия " + inGuillemets(name) + " не совпадает с оригиналом");
}

Status synced(const std::string& folder) {
  // syncFolder returns the bare system text, so the code and message shown to the user are added
  // here.
  if (Status st = syncFolder(folder); !st)
    return base::failText("err.write", "ошибка записи на диск", st.error().message);
  return {};
}

// Copies from in to out until end of file. The bytes written are added to copied, which copyFile
// then holds against the file sizes.
Status readAll(int in, int out, int64_t& copied) {
  std::vector<char> buf(kCopyBuffer);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::failText("err.read", "ошибка чтения", osText(errno));
    if (n == 0) return {};
    // One write may take less than was offered: of 1000 bytes it may take 600, and the next round
    // writes 400 from offset 600.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // A write that returns 0 sets no errno, so it is reported as a full disk.
        return base::failText("err.write", "ошибка записи на диск", osText(w < 0 ? errno : ENOSPC));
      }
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
  // Recurses through folders and stops at the first error. What it has created by then stays in
  // place and the caller deletes it.
  Status copy(const std::string& source, const std::string& target);
  // Every copied entry is still there on both sides with the same type and size.
  Status verify() const;
  // Deletes the copied source entries, contents before their folders; a folder that is not
  // empty then (something new appeared in it) and entries that cannot be deleted stay.
  void removeSource() const;

  // False when even the first entry could not be made, for example because the target already
  // existed.
  bool createdAny() const { return !done_.empty(); }

 private:
  std::vector<Copied> done_;  // folders before their contents
};

Status TreeCopy::copy(const std::string& source, const std::string& target) {
  struct stat st {};
  // lstat looks at a link itself, so links are copied as links and never followed out of the tree.
  if (::lstat(source.c_str(), &st) != 0) return fail(osText(errno));
  if (S_ISREG(st.st_mode)) {
    auto copied = copyFile(source, target, st.st_mode & 0777);
    if (!copied) return copied;
    done_.push_back({source, target, S_IFREG, st.st_size});
    return {};
  }
  if (S_ISLNK(st.st_mode)) {
    // readlink cuts a long text silently and adds no terminator. The extra byte makes a completely
    // filled buffer mean "too long", and the minimum of 255 covers file systems that report a
    // link's size as 0.
    std::vector<char> buf(static_cast<size_t>(std::max<off_t>(st.st_size, 255)) + 1);
    ssize_t n = ::readlink(source.c_str(), buf.data(), buf.size());
    if (n < 0) return fail(osText(errno));
    if (static_cast<size_t>(n) >= buf.size()) return fail(osText(ENAMETOOLONG));
    std::string link(buf.data(), static_cast<size_t>(n));
    if (::symlink(link.c_str(), target.c_str()) != 0) {
      return base::failText("err.link", "не удалось создать ссылку", osText(errno));
    }
    done_.push_back({source, target, S_IFLNK, 0});
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return notRegular(source);

  // mkdir fails on anything already at target, so a tree is never merged into an existing folder.
  if (::mkdir(target.c_str(), kFolderMode) != 0) {
    return base::failText("err.mkdir", "не удалось создать папку", osText(errno));
  }
  // Recorded before its contents, because removeSource depends on walking this order backwards.
  done_.push_back({source, target, S_IFDIR, 0});
  // Names are collected first, so no folder stays open during the recursion, and sorting gives a
  // fixed order.
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator i(source, ec), end; !ec && i != end; i.increment(ec)) {
    names.push_back(i->path().filename().string());
  }
  // A failed listing also ends the loop above. Without this check a partly read folder would pass
  // as complete.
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
    // Sizes count for regular files only, and both sides must still have the size seen before the
    // copy.
    bool same = ::lstat(c.source.c_str(), &s) == 0 && ::lstat(c.target.c_str(), &t) == 0 &&
                (s.st_mode & S_IFMT) == c.type && (t.st_mode & S_IFMT) == c.type &&
                (c.type != S_IFREG || (s.st_size == c.size && t.st_size == c.size));
    if (!same) return copyDiffers(c.source);
  }
  return {};
}

void TreeCopy::removeSource() const {
  // Backwards, so that /a/b goes before /a. Failures are ignored and leave the entry where it is.
  for (auto i = done_.rbegin(); i != done_.rend(); ++i) {
    if (i->type == S_IFDIR) {
      ::rmdir(i->source.c_str());
    } else {
      ::unlink(i->source.c_str());
    }
  }
}

}  // namespace

std::string lastElement(const std::string& path) {
  // A path that ends in a slash gives an empty name.
  return fs::path(path).filename().string();
}

std::string inGuillemets(const std::string& s) {
  return "«" + s + "»";
}

// Tries the whole path first and climbs only when a parent is missing. For /a/b/c with only /a
// present, it creates /a/b by recursion and then tries c again.
Status makeDirs(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return {};
  int e = errno;
  if (e == ENOENT) {
    std::string parent = dirOf(path);
    // The root and "." are their own parent, which ends the recursion.
    if (parent != path) {
      if (auto made = makeDirs(parent, mode); !made) return made;
      if (::mkdir(path.c_str(), mode) == 0) return {};
      e = errno;
    }
  }
  struct stat st {};
  if (e == EEXIST) {
    // stat follows links, so a link to a folder is accepted. Anything else in the way is reported
    // as ENOTDIR.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    e = ENOTDIR;
  }
  return fail(osText(e));
}

Status copyFile(const std::string& source, const std::string& target, mode_t perm) {
  // O_NONBLOCK keeps the open from waiting for a writer when source is a FIFO, and O_NOFOLLOW
  // refuses a symbolic link.
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return base::failText("err.open", "не удалось открыть файл", osText(errno));
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return notRegular(source);
  }
  // Owner write is added to what was asked for: 0444 becomes 0644.
  mode_t mode = (perm & 07777) | S_IWUSR;
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (out < 0) {
    // Saved first, since close may change errno.
    int e = errno;
    ::close(in);
    return base::failText("err.create", "не удалось создать файл", osText(e));
  }

  int64_t copied = 0;
  Status res = readAll(in, out, copied);
  struct stat now {};
  struct stat written {};
  // The size at opening, the size now and the size written must all equal the bytes copied. A
  // source that grows from 100 to 150 during the copy is caught because 150 differs from the first
  // size.
  if (res && (::fstat(in, &now) != 0 || ::fstat(out, &written) != 0 || now.st_size != copied ||
              written.st_size != copied || st.st_size != copied)) {
    res = copyDiffers(source);
  }
  if (res) {
    ::fchmod(out, mode);  // the creation mode passed through the umask
    // Set after the last write, which would have changed the modification time, and before fsync
    // so that it is covered too.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    if (::fsync(out) != 0)
      res = base::failText("err.write", "ошибка записи на диск", osText(errno));
  }
  // Closing can report a late write error, but an earlier error is kept.
  if (::close(out) != 0 && res) {
    res = base::failText("err.write", "ошибка записи на диск", osText(errno));
  }
  ::close(in);
  // The exclusive open succeeded, so this file was created here and not found.
  if (!res) ::unlink(target.c_str());
  return res;
}

Status movePath(const std::string& source, const std::string& target, bool tryRename) {
  if (tryRename) {
    Status renamed = renameNoReplace(source, target);
    if (renamed) return {};
    // Only a move between file systems goes on to the copy. Every other error, such as an existing
    // target, ends the move.
    if (renamed.error().code != EXDEV) {
      return fail(Error::wrap("не удалось переместить", renamed.error()).as("err.move"));
    }
  }
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return fail(osText(errno));
  // Cleaned so that the check below can compare text. Its added slash keeps /a/bc from counting as
  // inside /a/b.
  std::string from = cleanPath(source);
  std::string to = cleanPath(target);
  // A folder cannot be copied into itself.
  if (to == from || to.starts_with(from + "/")) return fail(osText(EINVAL));

  std::string parent = dirOf(to);
  Status copied = makeDirs(parent, kFolderMode);
  if (!copied)
    copied = base::failText("err.mkdir", "не удалось создать папку", copied.error().message);
  TreeCopy tree;
  // Each step runs only if the ones before it succeeded, and the source stays untouched
  // throughout.
  if (copied) copied = tree.copy(from, to);
  if (copied) copied = tree.verify();
  // Puts the target's own name on disk before the source is deleted.
  if (copied) copied = synced(parent);
  if (!copied) {
    // Only a target this copy created is deleted: the first entry it made is the target itself.
    if (tree.createdAny()) {
      std::error_code ec;
      // An error in this cleanup is dropped, so the caller sees why the copy failed.
      fs::remove_all(to, ec);
    }
    return std::unexpected(Error::wrap("не удалось перенести", copied.error()).as("err.move"));
  }
  // The move counts as successful even if some source entries could not be deleted.
  tree.removeSource();
  return {};
}

}  // namespace engine
