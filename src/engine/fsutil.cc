#include "engine/fsutil.h"

#include <filesystem>

namespace engine {

namespace fs = std::filesystem;

std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  std::string s = fs::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name.empty() ? std::string() : cleanPath(name);
  return cleanPath(dir + "/" + name);
}

std::string dirOf(const std::string& path) {
  return cleanPath(fs::path(cleanPath(path)).parent_path().string());
}

bool pathExists(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace engine
