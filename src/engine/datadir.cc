/*
 * Asks the platform for the user's folder first and falls back to a built path when the answer is
 * missing or empty; the data folder always ends in kAppFolder.
 */
#include "engine/datadir.h"

#include "engine/fsutil.h"
#include "platform/paths.h"

namespace engine {

namespace {
constexpr const char* kAppFolder = "Ostrel Download Manager";
}  // namespace

std::string defaultDataDir() {
  if (auto home = platform::configHome(); home && !home->empty()) {
    return joinPath(*home, kAppFolder);
  }
  return joinPath(platform::tempFolder(), kAppFolder);
}

std::string defaultDownloads() {
  if (auto dir = platform::downloadsFolder(); dir && !dir->empty()) return *dir;
  return joinPath(platform::homeFolder(), "Downloads");
}

}  // namespace engine
