#include "platform/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/paths.h"

namespace platform {
namespace {

// One Exec argument: quoted, with the characters the format reserves inside quotes escaped,
// "%" doubled for the field codes, then "\" doubled for the string value the line is.
std::string execArg(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

base::Status writeAll(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(base::Error::sys(errno, tmp));
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(base::Error::sys(e, tmp));
    }
    off += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(base::Error::sys(e, path));
  }
  return {};
}

}  // namespace

std::string autostartFile() {
  auto home = configHome();
  if (!home) return {};
  return *home + "/autostart/ostrel-download-manager.desktop";
}

bool autostartEnabled(const std::string& file) {
  struct stat st {};
  return !file.empty() && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(file.c_str(), R_OK) == 0;
}

std::string autostartEntry(const std::string& exe) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Ostrel Download Manager\n"
         "Exec=" +
         execArg(exe) +
         " --tray\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

base::Status setAutostart(const std::string& file, bool on, const std::string& exe) {
  if (!on) {
    if (!file.empty()) ::unlink(file.c_str());
    return {};
  }
  if (file.empty()) return base::failAs("err.noConfigDir", {}, "нет папки настроек");
  if (exe.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
    return base::failAs("err.autostartPath", {}, "недопустимый путь программы");
  }
  std::error_code ec;
  std::string folder = std::filesystem::path(file).parent_path().string();
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(base::Error::sys(ec.value(), folder));
  return writeAll(file, autostartEntry(exe));
}

}  // namespace platform
