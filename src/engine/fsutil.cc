#include "engine/fsutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace engine {

namespace fs = std::filesystem;

namespace {

std::unexpected<Error> osFail(const std::string& op, const std::string& path, int e) {
  return fail(Error::sys(e, op + " " + path));
}

// Writes all of `text` to a new or truncated file; the file is synced before it is closed.
Status writeWholeFile(const std::string& path, const std::string& text, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return osFail("open", path, errno);
  Status st;
  // The file may have existed with other permissions.
  if (::fchmod(fd, mode) != 0) st = osFail("chmod", path, errno);
  size_t done = 0;
  while (st && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      st = osFail("write", path, errno);
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (st && ::fsync(fd) != 0) st = osFail("sync", path, errno);
  if (::close(fd) != 0 && st) st = osFail("close", path, errno);
  if (!st) ::unlink(path.c_str());
  return st;
}

}  // namespace

Status syncFolder(const std::string& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(osText(errno));
  Status st;
  if (::fsync(fd) != 0) st = fail(osText(errno));
  ::close(fd);
  return st;
}

Status renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail(Error::sys(errno));
  // A file system without the flag: look once more just before the plain rename.
  if (pathExists(to)) return fail(Error::sys(EEXIST));
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(Error::sys(errno));
  return {};
}

Status writeFileAtomic(const std::string& path, const std::string& text, mode_t mode) {
  const std::string tmp = path + ".tmp";
  if (Status st = writeWholeFile(tmp, text, mode); !st) return st;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return osFail("rename", tmp + " " + path, e);
  }
  // A failed folder sync only weakens durability; the new file is in place.
  (void)syncFolder(fs::path(path).parent_path().string());
  return {};
}

std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  std::string s = fs::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

namespace {

// A path that cleanPath leaves as it is: absolute, no empty, "." or ".." component, no trailing
// slash (but the root).
bool alreadyClean(std::string_view p) {
  if (p.empty() || p.front() != '/') return false;
  if (p.size() == 1) return true;
  if (p.back() == '/') return false;
  size_t start = 1;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view part = p.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name.empty() ? std::string() : cleanPath(name);
  // The common case, a clean folder and a plain name, without the general normalisation.
  if (!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
      alreadyClean(dir)) {
    return dir.size() == 1 ? "/" + name : dir + "/" + name;
  }
  return cleanPath(dir + "/" + name);
}

std::string absolutePath(const std::string& path) {
  std::string p = cleanPath(path);
  if (p.starts_with('/')) return p;
  std::error_code ec;
  auto abs = fs::absolute(p, ec);
  return ec ? p : cleanPath(abs.string());
}

std::string dirOf(const std::string& path) {
  return cleanPath(fs::path(cleanPath(path)).parent_path().string());
}

bool isEntryOf(const std::string& dir, const std::string& path) {
  const std::string d = cleanPath(dir);
  const std::string p = cleanPath(path);
  return p != d && dirOf(p) == d;
}

std::optional<std::string> readFile(const std::string& path) {
  auto text = readWholeFile(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

Result<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::sys(errno));
  // Read straight into the text, sized by the file (which may still grow or shrink meanwhile).
  struct stat st {};
  size_t want = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  std::string text;
  size_t have = 0;
  for (;;) {
    if (have == text.size()) {
      // Grown without filling: read writes the bytes.
      text.resize_and_overwrite(std::max<size_t>(have + 65536, want + 1),
                                [](char*, size_t n) { return n; });
    }
    ssize_t n = ::read(fd, text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return fail(Error::sys(e));
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
    want = 0;
  }
  ::close(fd);
  text.resize(have);
  return text;
}

Status copyToNew(const std::string& from, const std::string& to, mode_t mode) {
  auto text = readWholeFile(from);
  if (!text) return osFail("read", from, text.error().code);
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return osFail("open", to, errno);
  ::close(fd);
  // The new empty file is ours; fill it the way every other file is written.
  Status st = writeWholeFile(to, *text, mode);
  if (!st) ::unlink(to.c_str());
  return st;
}

bool pathExists(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace engine
