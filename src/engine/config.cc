#include "engine/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>

#include "engine/base64.h"
#include "engine/fsutil.h"
#include "engine/jsonread.h"
#include "platform/paths.h"
#include "platform/secret.h"

namespace engine {

namespace {

constexpr const char* kAppFolder = "Ostrel Download Manager";
constexpr std::string_view kProtectedPrefix = "dpapi:";

// Calls f(key, field) for every field of the record, in the order of the file.
template <class C, class F>
void forEachField(C& c, F&& f) {
  f("downloadDir", c.DownloadDir);
  f("sortByCategory", c.SortByCategory);
  f("maxActive", c.MaxActive);
  f("segments", c.Segments);
  f("speedLimit", c.SpeedLimit);
  f("uploadLimit", c.UploadLimit);
  f("retries", c.Retries);
  f("bridgePort", c.BridgePort);
  f("intercept", c.Intercept);
  f("minSizeKB", c.MinSizeKB);
  f("skipExts", c.SkipExts);
  f("askOnAdd", c.AskOnAdd);
  f("proxyType", c.ProxyType);
  f("proxyHost", c.ProxyHost);
  f("proxyPort", c.ProxyPort);
  f("proxyUser", c.ProxyUser);
  f("proxyPass", c.ProxyPass);
  f("proxyPeersDirect", c.ProxyPeersDirect);
  f("torrentPort", c.TorrentPort);
  f("seedAfter", c.SeedAfter);
  f("dht", c.DHT);
  f("notify", c.Notify);
  f("noDeleteConfirm", c.NoDeleteConfirm);
  f("noCancelConfirm", c.NoCancelConfirm);
  f("cancelDeleteFile", c.CancelDeleteFile);
  f("closeToTray", c.CloseToTray);
  f("startMinimized", c.StartMinimized);
  f("lang", c.Lang);
  f("noUpdateCheck", c.NoUpdateCheck);
  f("winMode", c.WinMode);
  f("doneMode", c.DoneMode);
  f("theme", c.Theme);
  f("graph", c.Graph);
}

}  // namespace

void Config::normalize() {
  const Config d = defaultConfig();
  if (DownloadDir.empty()) DownloadDir = d.DownloadDir;
  if (MaxActive < 1 || MaxActive > 32) MaxActive = d.MaxActive;
  if (Segments < 1 || Segments > 32) Segments = d.Segments;
  if (Retries < 0) Retries = d.Retries;
  if (BridgePort < 1 || BridgePort > 65535) BridgePort = d.BridgePort;
  if (TorrentPort < 0 || TorrentPort > 65535) TorrentPort = d.TorrentPort;
  if (WinMode != "silent" && WinMode != "show" && WinMode != "minimized") WinMode = "show";
  if (DoneMode != "none" && DoneMode != "window") DoneMode = "window";
  if (Theme.empty()) Theme = d.Theme;
  if (Graph.empty()) Graph = d.Graph;
}

Config defaultConfig() {
  Config c;
  c.DownloadDir = defaultDownloads();
  return c;
}

void to_json(nlohmann::ordered_json& j, const Config& c) {
  j = nlohmann::ordered_json::object();
  forEachField(c, [&j](const char* key, const auto& value) { j[key] = value; });
}

void from_json(const nlohmann::ordered_json& j, Config& c) {
  jsonread::requireObject(j, "config");
  forEachField(c, [&j](const char* key, auto& value) { jsonread::read(j, key, value); });
}

std::string DataDir() {
  if (auto home = platform::configHome(); home && !home->empty()) {
    return joinPath(*home, kAppFolder);
  }
  return joinPath(platform::tempFolder(), kAppFolder);
}

std::string defaultDownloads() {
  if (auto dir = platform::downloadsFolder(); dir && !dir->empty()) return *dir;
  return joinPath(platform::homeFolder(), "Downloads");
}

Config loadConfig(const std::string& path) {
  Config c = defaultConfig();
  if (std::optional<std::string> text = readFile(path)) {
    try {
      nlohmann::ordered_json j = nlohmann::ordered_json::parse(*text);
      Config loaded = c;
      from_json(j, loaded);
      c = std::move(loaded);
    } catch (const nlohmann::ordered_json::exception&) {
      moveAside(path);
    }
  }
  c.ProxyPass = unprotect(c.ProxyPass);
  c.normalize();
  return c;
}

Status saveConfig(const std::string& path, const Config& c) {
  Config out = c;
  out.ProxyPass = protect(c.ProxyPass);
  nlohmann::ordered_json j;
  to_json(j, out);
  return writeJSON(path, j);
}

Status writeJSON(const std::string& path, const nlohmann::ordered_json& value) {
  // Invalid UTF-8 in a text is replaced rather than failing the whole save.
  const std::string text =
      value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  const std::string dir = std::filesystem::path(path).parent_path().string();
  if (!dir.empty()) {
    if (Status st = platform::makePrivateDirs(dir); !st) {
      return fail("mkdir " + dir + ": " + st.error().message);
    }
  }
  return writeFileAtomic(path, text, 0600);
}

std::string protect(const std::string& text) {
  if (text.empty()) return {};
  std::optional<std::string> sealed = platform::protectBytes(text);
  if (!sealed) return {};
  return std::string(kProtectedPrefix) + base64Encode(*sealed);
}

std::string unprotect(const std::string& text) {
  if (!text.starts_with(kProtectedPrefix)) return text;
  std::optional<std::string> sealed =
      base64Decode(std::string_view(text).substr(kProtectedPrefix.size()));
  if (!sealed || sealed->empty()) return {};
  return platform::unprotectBytes(*sealed).value_or(std::string());
}

void moveAside(const std::string& path) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char stamp[32] = "";
  if (localtime_r(&now, &local) == nullptr ||
      std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local) == 0) {
    return;
  }
  const std::string target = path + ".bad-" + stamp;
  (void)::rename(path.c_str(), target.c_str());
}

}  // namespace engine
