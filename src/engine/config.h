#pragma once
// The user's settings ("config.json" in the data folder) and the engine's JSON file writer.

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

// The data folder: configHome()/"Ostrel Download Manager", else the temporary folder joined
// with the same name. Creates nothing.
std::string DataDir();
// The user's Downloads folder: the XDG DOWNLOAD directory, else ~/Downloads.
std::string defaultDownloads();

// The settings as read from "config.json", with what went wrong on the way.
struct ConfigFile {
  Config config;
  // False when the file exists but could not be read, or a damaged one could not be kept aside:
  // it must not be written over.
  bool writable = true;
  std::vector<Notice> notices;
};

// Never fails. A missing file gives the defaults. A file that cannot be read gives the defaults
// and `writable` false. A file that is not a JSON object is moved aside (see moveAside) and the
// defaults are used. In an object, a setting whose value has the wrong type (or holds invalid
// UTF-8) keeps its default and every other setting is read; the original file is then copied
// aside and the readable settings are written in its place, as they were stored. Each of these
// cases gives one notice. The password is unprotected and the result normalised.
ConfigFile readConfig(const std::string& path);
// readConfig(path).config.
Config loadConfig(const std::string& path);
// Writes c with the password protected (see protect) through writeJSON.
Status saveConfig(const std::string& path, const Config& c);

// The shared writer of the engine's JSON files: two-space indentation without a final line
// break, the folder created with its parents (new folders 0700), the text written to
// "<path>.tmp" (mode 0600, never through a symbolic link), synced to disk and renamed over path.
// Returns the first failing step's error as "<operation> <path>: <system message>"; an earlier
// file stays untouched when the temporary file fails. Blocks on disk I/O.
Status writeJSON(const std::string& path, const nlohmann::ordered_json& value);

// "" for ""; else "dpapi:" + Base64 of the protected bytes, or "" when protection fails.
std::string protect(const std::string& text);
// Text without the "dpapi:" prefix is returned as it is; otherwise the password, or "" when it
// cannot be decoded or unprotected.
std::string unprotect(const std::string& text);

// Renames the file at path to "<path>.bad-YYYYMMDD-HHMMSS" (local time; "-1", "-2"... appended
// when that name is taken, never replacing a file) and returns the new path. Used for damaged
// settings and state files. Error: the system's text.
Result<std::string> moveAside(const std::string& path);
// Like moveAside, but copies the file and leaves it in place.
Result<std::string> copyAside(const std::string& path);

}  // namespace engine
