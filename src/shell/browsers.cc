/*
 * Locates a browser's executable: a key selects an entry of a fixed table, whose names and
 * relative paths are then tried against the folders in a BrowserSearch. systemBrowserSearch fills
 * those folders from the environment, while findBrowser uses just what it is passed. PATH is tried
 * before the roots.
 */
#include "shell/browsers.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/paths.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// The error_code overload turns a missing or unreadable path into false instead of an exception.
// The file type is checked too, since folders can also pass X_OK.
bool executable(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0;
}

// The static vector is never changed, so pointers from findBrowserEntry stay valid while the
// program runs.
const std::vector<Browser>& table() {
  static const std::vector<Browser> t = {
      {"chrome",
       "chrome://extensions",
       {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser"},
       {"google/chrome/chrome", "chromium/chromium"}},
      {"edge",
       "edge://extensions",
       {"microsoft-edge", "microsoft-edge-stable"},
       {"microsoft/msedge/msedge"}},
      {"opera",
       "opera://extensions",
       {"opera", "opera-gx"},
       {"opera/opera", "x86_64-linux-gnu/opera/opera", "opera-gx/opera"}},
      {"yandex",
       "browser://extensions",
       {"yandex-browser", "yandex-browser-stable"},
       {"yandex/browser/yandex-browser"}},
      {"firefox",
       "about:addons",
       {"firefox", "firefox-esr"},
       {"firefox/firefox", "firefox-esr/firefox-esr"}},
  };
  return t;
}

}  // namespace

const Browser* findBrowserEntry(std::string_view key) {
  for (const auto& b : table()) {
    if (b.key == key) return &b;
  }
  return nullptr;
}

BrowserSearch systemBrowserSearch() {
  BrowserSearch s;
  const char* p = std::getenv("PATH");
  s.path = p ? p : "";
  std::string home = platform::homeFolder();
  if (!home.empty()) {
    s.roots.push_back(home + "/.local");
    s.roots.push_back(home + "/.local/share");
  }
  for (const char* r : {"/opt", "/usr/lib", "/usr/lib64"}) s.roots.emplace_back(r);
  return s;
}

// Returns "" when nothing matches. Names outrank PATH order: "google-chrome" in the last folder
// beats "chromium" in the first. Among the roots it is the reverse, with the earlier root winning.
std::string findBrowser(const Browser& b, const BrowserSearch& where) {
  std::vector<std::string> dirs;
  size_t start = 0;
  for (;;) {
    size_t colon = where.path.find(':', start);
    // For the last entry colon is npos, and the huge count makes substr take the rest.
    std::string d = where.path.substr(start, colon - start);
    if (!d.empty() && d.front() == '/') dirs.push_back(d);  // a relative entry depends on the cwd
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  for (auto name : b.names) {
    for (const auto& d : dirs) {
      fs::path p = fs::path(d) / name;
      if (executable(p)) return p.string();
    }
  }
  for (const auto& r : where.roots) {
    for (auto rel : b.paths) {
      fs::path p = fs::path(r) / rel;
      if (executable(p)) return p.string();
    }
  }
  return {};
}

}  // namespace shell
