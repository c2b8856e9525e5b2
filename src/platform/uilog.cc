/*
 * Finds a folder that belongs to this user alone for run-time files and appends time-stamped lines
 * to a log in it. The folder is checked at each lookup, and an empty path stands for failure all
 * the way: uiLogFile passes it on and appendLog then does nothing.
 */
#include "platform/uilog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/paths.h"

namespace platform {
namespace {

// lstat does not follow links, so a link to a folder fails S_ISDIR. With `strict`, any group or
// other bit refuses it: 0700 passes, 0750 does not.
bool ownedPrivateFolder(const std::string& path, bool strict) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return false;
  }
  return !strict || (st.st_mode & 077) == 0;
}

}  // namespace

std::string privateRunFolder() {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run && run[0] == '/' && ownedPrivateFolder(run, false)) return run;
  std::string tmp = tempFolder();
  if (!tmp.empty() && tmp.back() == '/') tmp.pop_back();
  // The result of mkdir is not looked at, because the folder may exist from an earlier run; the
  // strict check decides in both cases.
  std::string folder = tmp + "/ostreldm-" + std::to_string(::getuid());
  ::mkdir(folder.c_str(), 0700);
  return ownedPrivateFolder(folder, true) ? folder : std::string();
}

std::string uiLogFile() {
  std::string folder = privateRunFolder();
  return folder.empty() ? std::string() : folder + "/ostreldm-ui.log";
}

std::string logLine(std::time_t t, const std::string& message) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(stamp) + " " + message + "\n";
}

void appendLog(const std::string& file, const std::string& message) {
  if (file.empty()) return;
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string line = logLine(std::time(nullptr), message);
  [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace platform
