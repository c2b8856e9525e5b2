/*
 * Reads and writes the settings file and decides what happens when it is missing, unreadable or
 * damaged. One field list, forEachField, drives writing, strict reading and the tolerant reading
 * of readConfig, so that the three agree on keys and order. readConfig starts from the defaults,
 * lays the file's values over them, and on every return unprotects the password and normalises.
 * Whatever goes wrong is told through notices and the writable flag instead of an error.
 * saveConfig goes the other way and protects the password in a copy.
 */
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

#include "engine/aside.h"
#include "engine/datadir.h"
#include "engine/fsutil.h"
#include "engine/jsonfile.h"
#include "engine/jsonread.h"
#include "engine/protect.h"
#include "engine/utf8.h"

namespace engine {

namespace {

// Calls f(key, field) for every field of the record, in the order of the file.
template <class C, class F>
void forEachField(C& c, F&& f) {
  // A setting has to be listed here to be stored at all. C may be const (writing) or not
  // (reading), and f must accept every field type: bool, int64_t and std::string.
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
  f("webPort", c.WebPort);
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
  if (WebPort < 0 || WebPort > 65535) WebPort = d.WebPort;
  // The literals stand here because defaultConfig leaves WinMode and DoneMode empty, so d has
  // nothing usable for them. The comparison is exact: "Silent" becomes "show".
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
  // Starting from an empty object drops whatever j held, so the keys come out in the order of
  // forEachField.
  j = nlohmann::ordered_json::object();
  forEachField(c, [&j](const char* key, const auto& value) { j[key] = value; });
}

void from_json(const nlohmann::ordered_json& j, Config& c) {
  jsonread::requireObject(j, "config");
  // The first value of a wrong type throws out of the loop, and the fields before it are then
  // already set in c. readFields is the variant that carries on.
  forEachField(c, [&j](const char* key, auto& value) { jsonread::read(j, key, value); });
}

namespace {

// Reads every known key of the object into c; a key whose value does not read keeps its value in
// c and its name is added to `bad`. With `repaired`, a text that holds U+FFFD counts as bad: it
// stands for bytes that were not UTF-8.
void readFields(const nlohmann::ordered_json& j, Config& c, bool repaired,
                std::vector<std::string>& bad) {
  forEachField(c, [&](const char* key, auto& value) {
    auto f = j.find(key);
    if (f == j.end()) return;
    // Puts the field back after a failure, whatever the read did to it before throwing.
    auto kept = value;
    try {
      if (repaired && f->is_string() &&
          f->template get_ref<const std::string&>().find(kReplacementUtf8) != std::string::npos) {
        // Throws into the catch below, so a repaired text is handled just like a value of the
        // wrong type. Without the repaired flag, a U+FFFD that was properly in the file is
        // accepted.
        jsonread::wrongType(key, *f);
      }
      jsonread::read(j, key, value);
    } catch (const nlohmann::ordered_json::exception&) {
      value = kept;
      bad.emplace_back(key);
    }
  });
}

std::string joinQuoted(const std::vector<std::string>& keys) {
  std::string out;
  // Two keys give "dht", "lang", each in its quotes; no keys give an empty text.
  for (const auto& k : keys) out += (out.empty() ? "\"" : ", \"") + k + "\"";
  return out;
}

}  // namespace

ConfigFile readConfig(const std::string& path) {
  ConfigFile out;
  out.config = defaultConfig();
  // Must run last and once: it moves out away, and the rewrite of a damaged file further down
  // needs the password still in its stored form.
  auto finish = [&out]() -> ConfigFile {
    out.config.ProxyPass = unprotect(out.config.ProxyPass);
    out.config.normalize();
    return std::move(out);
  };

  Result<std::string> text = readWholeFile(path);
  if (!text) {
    // A missing file is the normal first start: no notice, and writable stays true so that the
    // settings can be saved.
    if (text.error().code != ENOENT) {
      out.writable = false;
      out.notices.push_back({Notice::Kind::unreadable,
                             path,
                             "cannot read " + path + ": " + text.error().message +
                                 "; the default settings are used and changes to them are not "
                                 "saved, so the file stays as it is",
                             "notice.configUnreadable",
                             {{"path", path}, {"text", text.error().message}}});
    }
    return finish();
  }

  std::optional<std::string> repaired = repairUtf8(*text);
  nlohmann::ordered_json j;
  std::string broken;
  // Both failures end up in broken: a parse error with its reason, and valid JSON of another kind,
  // such as an array, with a fixed text. An empty broken means that j is an object.
  try {
    j = nlohmann::ordered_json::parse(repaired ? *repaired : *text);
    if (!j.is_object()) broken = "not a JSON object";
  } catch (const nlohmann::ordered_json::exception& e) {
    broken = jsonread::jsonReason(e);
  }
  if (!broken.empty()) {
    // Once the file is moved, its name is free and saving may go on. If the move fails, the
    // damaged file is still there, and writable = false tells the caller to leave it alone.
    Result<std::string> aside = moveAside(path);
    if (!aside) {
      out.writable = false;
      out.notices.push_back(
          {Notice::Kind::unreadable,
           path,
           path + " does not read (" + broken + ") and cannot be moved aside (" +
               aside.error().message +
               "); the default settings are used and changes to them are not "
               "saved",
           "notice.configStuck",
           {{"path", path}, {"text", broken}, {"reason", aside.error().message}}});
    } else {
      out.notices.push_back({Notice::Kind::broken,
                             path,
                             path + " does not read (" + broken +
                                 "); the default settings are used and the file is kept as " +
                                 *aside,
                             "notice.configBroken",
                             {{"path", path}, {"text", broken}, {"aside", *aside}}});
    }
    return finish();
  }

  std::vector<std::string> bad;
  readFields(j, out.config, repaired.has_value(), bad);
  if (!bad.empty()) {
    const bool one = bad.size() == 1;
    const std::string what = path + ": the setting" + (one ? " " : "s ") + joinQuoted(bad) +
                             " could not be read and use" +
                             (one ? "s its default" : " their defaults");
    // The copy must exist before writeJSON replaces the file, as it then holds the only record of
    // the values that did not read. When copying fails, nothing is rewritten.
    Result<std::string> aside = copyAside(path);
    if (!aside) {
      out.writable = false;
      out.notices.push_back(
          {Notice::Kind::damaged,
           path,
           what + "; the file cannot be copied aside (" + aside.error().message +
               "), so changes to the settings are not saved",
           "notice.configDamagedStuck",
           {{"path", path}, {"names", joinQuoted(bad)}, {"reason", aside.error().message}}});
    } else {
      // The readable settings replace the damaged file, the password as it was stored.
      nlohmann::ordered_json fixed;
      // Values go back as read, before normalize. Only the keys of forEachField are written;
      // unknown ones remain in the copy alone.
      to_json(fixed, out.config);
      Status written = writeJSON(path, fixed);
      Notice n{
          Notice::Kind::damaged,
          path,
          what + "; the other settings are kept and the original file is kept as " + *aside +
              (written ? ""
                       : " (the file could not be rewritten: " + written.error().message + ")"),
          "notice.configDamaged",
          {{"path", path}, {"names", joinQuoted(bad)}, {"aside", *aside}}};
      // Only the key changes, to select the other text; writable stays true because the original
      // has been kept aside.
      if (!written) n.key = "notice.configDamagedUnwritten";
      out.notices.push_back(std::move(n));
    }
  }
  return finish();
}

Config loadConfig(const std::string& path) {
  // Drops the notices and the writable flag; a caller that means to save over the file needs
  // readConfig to see them.
  return readConfig(path).config;
}

Status saveConfig(const std::string& path, const Config& c) {
  // Works on a copy so that the caller's password stays in clear.
  Config out = c;
  out.ProxyPass = protect(c.ProxyPass);
  nlohmann::ordered_json j;
  to_json(j, out);
  return writeJSON(path, j);
}

}  // namespace engine
