#include "platform/paths.h"

#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace platform {

namespace {

// The value of an environment variable, or "" when it is unset.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// XDG base directories must be absolute; a relative value is treated as unset.
std::optional<std::string> xdgDir(const char* var, const char* underHome) {
  std::string v = env(var);
  if (!v.empty() && v.front() == '/') return v;
  std::string home = homeFolder();
  if (home.empty()) return std::nullopt;
  if (home.back() != '/') home += '/';
  return home + underHome;
}

}  // namespace

std::optional<std::string> configHome() {
  return xdgDir("XDG_CONFIG_HOME", ".config");
}

std::optional<std::string> dataHome() {
  return xdgDir("XDG_DATA_HOME", ".local/share");
}

std::optional<std::string> downloadsFolder() {
  const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return std::string(dir);
}

std::string homeFolder() {
  std::string home = env("HOME");
  if (!home.empty()) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  if (found != nullptr && found->pw_dir != nullptr) return found->pw_dir;
  return {};
}

std::string tempFolder() {
  std::string tmp = env("TMPDIR");
  return tmp.empty() ? std::string("/tmp") : tmp;
}

base::Status makePrivateDirs(const std::string& path) {
  auto failWith = [](int e) { return base::fail(base::Error::sys(e)); };
  if (path.empty()) return failWith(ENOENT);
  // Walk the prefixes ending before each '/' and the whole path.
  for (size_t end = 1; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '/') continue;
    if (path[end - 1] == '/') continue;  // repeated or trailing slashes
    std::string prefix = path.substr(0, end);
    struct stat st {};
    if (stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return failWith(ENOTDIR);
      continue;
    }
    if (errno != ENOENT) return failWith(errno);
    if (mkdir(prefix.c_str(), 0700) != 0) {
      int e = errno;
      // Another process may have created it in between.
      if (e == EEXIST && stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return failWith(e);
    }
  }
  return {};
}

}  // namespace platform
