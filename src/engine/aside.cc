/*
 * Finds a free dated name next to a damaged file and renames or copies the file to it. Both public
 * functions hand putAside their operation, which must fail with EEXIST when the name is taken.
 */
#include "engine/aside.h"

#include <cerrno>
#include <ctime>

#include "engine/fsutil.h"

namespace engine {

namespace {

// "<path>.bad-YYYYMMDD-HHMMSS" in local time, with "-<n>" when n > 0.
Result<std::string> asideName(const std::string& path, int n) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char stamp[32] = "";
  if (localtime_r(&now, &local) == nullptr ||
      std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local) == 0) {
    return fail("no local time");
  }
  std::string name = path + ".bad-" + stamp;
  if (n > 0) {
    name += '-';
    name += std::to_string(n);
  }
  return name;
}

template <class Op>
Result<std::string> putAside(const std::string& path, Op op) {
  for (int n = 0;; ++n) {
    Result<std::string> target = asideName(path, n);
    if (!target) return target;
    Status st = op(*target);
    if (st) return target;
    // Only a taken name is worth another try; any other error ends the loop at once. With n from 0
    // to 100, at most 101 names are tried.
    if (st.error().code != EEXIST || n >= 100) return fail(st.error());
  }
}

}  // namespace

Result<std::string> moveAside(const std::string& path) {
  return putAside(path, [&](const std::string& to) { return renameNoReplace(path, to); });
}

Result<std::string> copyAside(const std::string& path) {
  // 0600 keeps the copy private to its owner.
  return putAside(path, [&](const std::string& to) { return copyToNew(path, to, 0600); });
}

}  // namespace engine
