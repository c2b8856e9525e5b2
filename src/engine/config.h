#pragma once
// The user's settings: "config.json" in the data folder, read and written.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/notice.h"

namespace engine {

struct Config {
  std::string DownloadDir;
  bool SortByCategory = false;
  int64_t MaxActive = 4;    // 1..32
  int64_t Segments = 8;     // 1..32
  int64_t SpeedLimit = 0;   // KiB/s, 0 = unlimited
  int64_t UploadLimit = 0;  // KiB/s, 0 = unlimited
  int64_t Retries = 20;
  int64_t BridgePort = 47821;
  bool Intercept = true;
  int64_t MinSizeKB = 0;
  std::string SkipExts;
  bool AskOnAdd = false;
  std::string ProxyType;  // "", "http", "https", "socks5"
  std::string ProxyHost;
  int64_t ProxyPort = 0;
  std::string ProxyUser;
  std::string ProxyPass;  // in clear in memory; protected in the file
  bool ProxyPeersDirect = false;
  int64_t TorrentPort = 42069;
  bool SeedAfter = false;
  bool DHT = true;
  bool Notify = true;
  bool NoDeleteConfirm = false;
  bool NoCancelConfirm = false;
  bool CancelDeleteFile = true;
  bool CloseToTray = true;
  bool StartMinimized = false;
  std::string Lang;
  bool NoUpdateCheck = false;
  std::string WinMode;   // "silent", "show", "minimized"
  std::string DoneMode;  // "none", "window"
  std::string Theme = "asphalt";
  std::string Graph = "classic";
  // Port of the pages served to a browser on 127.0.0.1 by a headless instance; 0 = not served
  // unless asked for on the command line.
  int64_t WebPort = 0;

  bool operator==(const Config&) const = default;

  // Puts values out of range back to their defaults: MaxActive or Segments outside 1..32,
  // Retries below 0, BridgePort outside 1..65535, TorrentPort or WebPort outside 0..65535, WinMode
  // other than "silent"/"show"/"minimized" ("show"), DoneMode other than "none"/"window"
  // ("window"), and an empty DownloadDir, Theme or Graph. Every other field is kept as it is.
  void normalize();
};

// The defaults; DownloadDir is defaultDownloads(), WinMode and DoneMode are empty until
// normalize() fills them.
Config defaultConfig();

// JSON in the field order above, every key written. Reading is strict: a known key holding a
// value of the wrong type throws nlohmann::json::exception; null and unknown keys are ignored.
void to_json(nlohmann::ordered_json& j, const Config& c);
void from_json(const nlohmann::ordered_json& j, Config& c);

// The settings as read from "config.json", with what went wrong on the way.
struct ConfigFile {
  Config config;
  // False when the file exists but could not be read, or a damaged one could not be kept aside:
  // it must not be written over.
  bool writable = true;
  std::vector<Notice> notices;
};

// Never fails. A missing file gives the defaults. A file that cannot be read gives the defaults
// and `writable` false. A file that is not a JSON object is moved aside (aside.h) and the
// defaults are used. In an object, a setting whose value has the wrong type (or holds invalid
// UTF-8) keeps its default and every other setting is read; the original file is then copied
// aside and the readable settings are written in its place, as they were stored. Each of these
// cases gives one notice. The password is unprotected and the result normalised.
ConfigFile readConfig(const std::string& path);
// readConfig(path).config.
Config loadConfig(const std::string& path);
// Writes c with the password protected (protect.h) through writeJSON (jsonfile.h).
Status saveConfig(const std::string& path, const Config& c);

}  // namespace engine
