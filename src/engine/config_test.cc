/*
 * Tests the settings from the defaults through normalising, reading and saving, together with the
 * JSON writer and password protection they rest on. The fixture points the two XDG folders into a
 * temporary folder, so that real settings and keys are not touched. Most tests write a file by
 * hand, load it, and compare the whole Config with the normalised defaults plus the expected
 * differences, which also shows that no other field changed. Many then look at the files left in
 * the folder.
 */
#include "engine/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "engine/aside.h"
#include "engine/base64.h"
#include "engine/datadir.h"
#include "engine/jsonfile.h"
#include "engine/protect.h"
#include "testing/tempdir.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace engine {
namespace {

// Each test gets its own folder; the settings and data folders of the session point into it.
class ConfigTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The environment belongs to the whole process, so the old values are kept for TearDown before
    // they are replaced.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    // Only the path is made up here. The folder is left uncreated, which the tests for a missing
    // file and for folder permissions need.
    path_ = (dir / "config" / "Ostrel Download Manager" / "config.json").string();
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      // A variable that was unset must be removed again; setting it to an empty text would be a
      // different state.
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    TempDirTest::TearDown();
  }

  void writeFile(const std::string& text) {
    // Makes the folder first, since an ofstream does not create one. Binary mode and trunc make
    // the file hold exactly the given bytes.
    fs::create_directories(fs::path(path_).parent_path());
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }
  static unsigned modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type, so that
    // results compare with plain values such as 0600.
    return st.st_mode & 07777U;
  }
  // Files in the folder of the settings file other than the file itself.
  std::vector<std::string> siblings() const {
    std::vector<std::string> out;
    // Throws when the folder does not exist, so call it only after something has created that
    // folder.
    for (const auto& e : fs::directory_iterator(fs::path(path_).parent_path())) {
      if (e.path() != path_) out.push_back(e.path().filename().string());
    }
    return out;
  }

  static Config normalizedDefaults() {
    // readConfig normalises what it returns, so expected values must be normalised too: plain
    // defaults still have empty WinMode and DoneMode.
    Config c = defaultConfig();
    c.normalize();
    return c;
  }

  std::string path_;
  // Name and old value of each variable; nullopt when it was not set.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ConfigTest, defaultsAreWrittenWithEveryKeyInFieldOrder) {
  Config d = defaultConfig();
  EXPECT_EQ(d.DownloadDir, defaultDownloads());
  EXPECT_EQ(d.WinMode, "");
  EXPECT_EQ(d.DoneMode, "");
  d.normalize();
  EXPECT_EQ(d.WinMode, "show");
  EXPECT_EQ(d.DoneMode, "window");

  // The conversion goes through to_json. ordered_json keeps keys in the order of insertion, so the
  // loop below sees the order that a file would have.
  ordered_json j = d;
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  const std::vector<std::string> expected = {"downloadDir",
                                             "sortByCategory",
                                             "maxActive",
                                             "segments",
                                             "speedLimit",
                                             "uploadLimit",
                                             "retries",
                                             "bridgePort",
                                             "intercept",
                                             "minSizeKB",
                                             "skipExts",
                                             "askOnAdd",
                                             "proxyType",
                                             "proxyHost",
                                             "proxyPort",
                                             "proxyUser",
                                             "proxyPass",
                                             "proxyPeersDirect",
                                             "torrentPort",
                                             "seedAfter",
                                             "dht",
                                             "notify",
                                             "noDeleteConfirm",
                                             "noCancelConfirm",
                                             "cancelDeleteFile",
                                             "closeToTray",
                                             "startMinimized",
                                             "lang",
                                             "noUpdateCheck",
                                             "winMode",
                                             "doneMode",
                                             "theme",
                                             "graph",
                                             "webPort"};
  // Compares the whole list, so a key that is added, dropped or moved in forEachField has to be
  // changed here as well.
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(j["maxActive"], 4);
  EXPECT_EQ(j["segments"], 8);
  EXPECT_EQ(j["retries"], 20);
  EXPECT_EQ(j["bridgePort"], 47821);
  EXPECT_EQ(j["torrentPort"], 42069);
  EXPECT_EQ(j["intercept"], true);
  EXPECT_EQ(j["cancelDeleteFile"], true);
  EXPECT_EQ(j["theme"], "asphalt");
  EXPECT_EQ(j["graph"], "classic");
  // Reads the object back through the strict from_json; every field must survive the round trip.
  EXPECT_EQ(j.get<Config>(), d);
}

TEST_F(ConfigTest, normalizePutsOutOfRangeValuesBackAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::function<void(Config&)> set;
    std::function<void(Config&)> expect;  // applied to the defaults to get the wanted result
  };
  // Limits are tested from both sides: MaxActive 32 stays while 33 goes back to 4, and BridgePort
  // 65535 stays while 65536 goes back. A null expect means that the result must equal the
  // defaults. Zero differs by field: it is valid for Retries and TorrentPort but not for
  // BridgePort.
  const std::vector<Case> cases = {
      {"maxActive 0", [](Config& c) { c.MaxActive = 0; }, nullptr},
      {"maxActive 33", [](Config& c) { c.MaxActive = 33; }, nullptr},
      {"maxActive 1", [](Config& c) { c.MaxActive = 1; }, [](Config& c) { c.MaxActive = 1; }},
      {"maxActive 32", [](Config& c) { c.MaxActive = 32; }, [](Config& c) { c.MaxActive = 32; }},
      {"segments 64", [](Config& c) { c.Segments = 64; }, nullptr},
      {"segments 0", [](Config& c) { c.Segments = 0; }, nullptr},
      {"segments 32", [](Config& c) { c.Segments = 32; }, [](Config& c) { c.Segments = 32; }},
      {"retries -1", [](Config& c) { c.Retries = -1; }, nullptr},
      {"retries 0", [](Config& c) { c.Retries = 0; }, [](Config& c) { c.Retries = 0; }},
      {"bridgePort 0", [](Config& c) { c.BridgePort = 0; }, nullptr},
      {"bridgePort 65536", [](Config& c) { c.BridgePort = 65536; }, nullptr},
      {"bridgePort 65535", [](Config& c) { c.BridgePort = 65535; },
       [](Config& c) { c.BridgePort = 65535; }},
      {"webPort -1", [](Config& c) { c.WebPort = -1; }, nullptr},
      {"webPort 65536", [](Config& c) { c.WebPort = 65536; }, nullptr},
      {"webPort 8080", [](Config& c) { c.WebPort = 8080; }, [](Config& c) { c.WebPort = 8080; }},
      {"torrentPort 0", [](Config& c) { c.TorrentPort = 0; }, [](Config& c) { c.TorrentPort = 0; }},
      {"torrentPort -1", [](Config& c) { c.TorrentPort = -1; }, nullptr},
      {"torrentPort 65536", [](Config& c) { c.TorrentPort = 65536; }, nullptr},
      {"winMode unknown", [](Config& c) { c.WinMode = "hidden"; }, nullptr},
      {"winMode case", [](Config& c) { c.WinMode = "Silent"; }, nullptr},
      {"winMode minimized", [](Config& c) { c.WinMode = "minimized"; },
       [](Config& c) { c.WinMode = "minimized"; }},
      {"doneMode unknown", [](Config& c) { c.DoneMode = "popup"; }, nullptr},
      {"doneMode none", [](Config& c) { c.DoneMode = "none"; },
       [](Config& c) { c.DoneMode = "none"; }},
      {"theme empty", [](Config& c) { c.Theme = ""; }, nullptr},
      {"theme unchecked", [](Config& c) { c.Theme = "neon"; }, [](Config& c) { c.Theme = "neon"; }},
      {"graph empty", [](Config& c) { c.Graph = ""; }, nullptr},
      {"downloadDir empty", [](Config& c) { c.DownloadDir = ""; }, nullptr},
      {"unchecked fields",
       [](Config& c) {
         // normalize has no rule for these five fields, so even odd values must come through
         // unchanged.
         c.SpeedLimit = -5;
         c.MinSizeKB = -1;
         c.ProxyPort = 999999;
         c.ProxyType = "gopher";
         c.Lang = "xx";
       },
       [](Config& c) {
         c.SpeedLimit = -5;
         c.MinSizeKB = -1;
         c.ProxyPort = 999999;
         c.ProxyType = "gopher";
         c.Lang = "xx";
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Config c = normalizedDefaults();
    // One field is changed at a time, and the comparison of whole records also catches a normalize
    // that touches another field.
    tc.set(c);
    c.normalize();
    Config want = normalizedDefaults();
    // An empty std::function tests as false, so want then stays at the defaults.
    if (tc.expect) tc.expect(want);
    EXPECT_EQ(c, want);
  }
}

TEST_F(ConfigTest, missingFileGivesTheDefaultsAndWritesNothing) {
  EXPECT_EQ(loadConfig(path_), normalizedDefaults());
  // Even the folder must not appear: reading alone creates nothing on disk.
  EXPECT_FALSE(fs::exists(fs::path(path_).parent_path()));
}

TEST_F(ConfigTest, partialFileOverridesOnlyTheKeysItNames) {
  // maxActive, segments and winMode have the right type but bad values, so normalize resets them
  // without the file counting as damaged. The null and the unknown key are passed over. Only
  // speedLimit and sortByCategory are left to differ from the defaults.
  const std::string text = R"({"maxActive": 0, "segments": 64, "winMode": "loud",
    "speedLimit": 100, "sortByCategory": true, "lang": null, "someFutureKey": [1, 2]})";
  writeFile(text);
  Config c = loadConfig(path_);
  Config want = normalizedDefaults();
  want.SpeedLimit = 100;
  want.SortByCategory = true;
  EXPECT_EQ(c, want);
  EXPECT_EQ(readFile(path_), text) << "the loaded file is not written back";
  // No sibling means that no copy was put aside, as would happen for a value of the wrong type.
  EXPECT_TRUE(siblings().empty());
}

TEST_F(ConfigTest, fileThatIsNotAJsonObjectIsMovedAsideAndDefaultsAreUsed) {
  // The first two fail in the parser; the array parses and is refused only by the check for an
  // object.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"syntax error", R"({"maxActive": 5,)"},
      {"empty file", ""},
      {"array at the top", R"([{"maxActive": 5}])"},
  };
  // The pattern has no room for a "-1" suffix. That holds because the folder is emptied before
  // each case, so the dated name is free.
  const std::regex backup(R"(config\.json\.bad-\d{8}-\d{6})");
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(fs::path(path_).parent_path());
    writeFile(text);
    ConfigFile f = readConfig(path_);
    EXPECT_EQ(f.config, normalizedDefaults());
    EXPECT_TRUE(f.writable);
    ASSERT_EQ(f.notices.size(), 1U);
    EXPECT_EQ(f.notices[0].kind, Notice::Kind::broken);
    // The file was moved, not copied: its name is free again, which is why writable is true above.
    EXPECT_FALSE(fs::exists(path_));
    std::vector<std::string> names = siblings();
    ASSERT_EQ(names.size(), 1U);
    EXPECT_TRUE(std::regex_match(names[0], backup)) << names[0];
    // The text kept aside must be the original, byte for byte, including the empty one.
    EXPECT_EQ(readFile(fs::path(path_).parent_path() / names[0]), text);
  }
}

TEST_F(ConfigTest, aSettingThatDoesNotReadFallsBackAloneAndTheOthersStay) {
  // All five values differ from the defaults, so a reader that gave up on the whole object would
  // be noticed.
  const std::string base = R"("downloadDir": "/srv/dl", "proxyType": "socks5",
      "proxyHost": "127.0.0.1", "proxyPort": 1080, "dht": false, )";
  struct Case {
    const char* name;
    std::string bad;
    std::string key;
  };
  // Each case breaks one setting. 18446744073709551615 is 2^64 - 1 and does not fit the int64_t
  // field. The last case has the right type, a text, and is refused only because the byte \xff is
  // not UTF-8 and was replaced before parsing.
  const std::vector<Case> cases = {
      {"string for a bool", R"("notify": "yes")", "notify"},
      {"string for an integer", R"("maxActive": "5")", "maxActive"},
      {"fraction for an integer", R"("segments": 4.5)", "segments"},
      {"integer too large", R"("speedLimit": 18446744073709551615)", "speedLimit"},
      {"bool for a text", R"("theme": true)", "theme"},
      {"invalid UTF-8", "\"lang\": \"\xff\"", "lang"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(fs::path(path_).parent_path());
    const std::string text = "{" + base + c.bad + "}";
    writeFile(text);
    ConfigFile f = readConfig(path_);
    Config want = normalizedDefaults();
    want.DownloadDir = "/srv/dl";
    want.ProxyType = "socks5";
    want.ProxyHost = "127.0.0.1";
    want.ProxyPort = 1080;
    want.DHT = false;
    EXPECT_EQ(f.config, want);
    EXPECT_TRUE(f.writable);
    ASSERT_EQ(f.notices.size(), 1U);
    EXPECT_EQ(f.notices[0].kind, Notice::Kind::damaged);
    // Looks for the key in its quotes, the way joinQuoted writes it into the message.
    EXPECT_NE(f.notices[0].message.find("\"" + c.key + "\""), std::string::npos)
        << f.notices[0].message;
    // The original is kept aside; the readable settings take its place, so the next start reads
    // them without a word.
    std::vector<std::string> names = siblings();
    ASSERT_EQ(names.size(), 1U);
    // Holds for the invalid UTF-8 case too, because the copy is made from the file and not from
    // the repaired text.
    EXPECT_EQ(readFile(fs::path(path_).parent_path() / names[0]), text);
    // The second read gets the rewritten file: same settings, and no notice since every value now
    // reads.
    ConfigFile again = readConfig(path_);
    EXPECT_EQ(again.config, want);
    EXPECT_TRUE(again.notices.empty());
  }
}

TEST_F(ConfigTest, aFileThatCannotBeReadGivesDefaultsAndIsNeverWrittenOver) {
  fs::create_directories(path_);  // a read error other than "no such file", as root too
  ConfigFile f = readConfig(path_);
  EXPECT_EQ(f.config, normalizedDefaults());
  EXPECT_FALSE(f.writable);
  ASSERT_EQ(f.notices.size(), 1U);
  EXPECT_EQ(f.notices[0].kind, Notice::Kind::unreadable);
  // An unreadable file is not moved or copied aside either; readConfig returns before it gets that
  // far.
  EXPECT_TRUE(siblings().empty());
}

TEST_F(ConfigTest, savedPasswordIsProtectedAndRoundTrips) {
  Config c = normalizedDefaults();
  c.ProxyType = "socks5";
  c.ProxyHost = "proxy.example";
  c.ProxyPort = 1080;
  c.ProxyUser = "user";
  // Includes bytes beyond ASCII, so the round trip also covers UTF-8 in a password.
  c.ProxyPass = "hunter2-\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c";
  c.MaxActive = 7;
  ASSERT_TRUE(saveConfig(path_, c));

  const std::string text = readFile(path_);
  // The clear password must not show up anywhere in the file, not just be absent from its own key.
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  std::string stored = ordered_json::parse(text)["proxyPass"].get<std::string>();
  ASSERT_TRUE(stored.starts_with("dpapi:")) << stored;
  // 6 is the length of "dpapi:"; everything after the prefix must be strict Base64.
  EXPECT_TRUE(base64Decode(stored.substr(6))) << stored;
  // Comparing with c also proves that saveConfig left the caller's password in clear.
  EXPECT_EQ(loadConfig(path_), c);

  c.ProxyPass = "";
  ASSERT_TRUE(saveConfig(path_, c));
  // An empty password is stored as an empty text, without the prefix.
  EXPECT_EQ(ordered_json::parse(readFile(path_))["proxyPass"], "");
  EXPECT_EQ(loadConfig(path_), c);
}

TEST_F(ConfigTest, storedPasswordIsReadByItsForm) {
  const std::string sealed = protect("secret");
  ASSERT_TRUE(sealed.starts_with("dpapi:"));
  // A text without the prefix is taken as the password itself, so one typed into the file works.
  // With the prefix, whatever cannot be opened gives an empty password: nothing after it, text
  // that is not Base64, or Base64 of bytes that are no seal.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"typed by hand", "typed by hand"},
      {sealed, "secret"},
      {"dpapi:", ""},
      {"dpapi:not base64!", ""},
      {"dpapi:" + base64Encode("too short for a seal"), ""},
  };
  for (const auto& [stored, want] : cases) {
    SCOPED_TRACE(stored);
    // The file has this one key; the rest of the settings come from the defaults.
    writeFile(ordered_json{{"proxyPass", stored}}.dump());
    EXPECT_EQ(loadConfig(path_).ProxyPass, want);
    EXPECT_TRUE(siblings().empty()) << "a bad password does not make the file bad";
  }
}

TEST_F(ConfigTest, passwordProtectedWithAnotherKeyLoadsAsEmpty) {
  Config c = normalizedDefaults();
  c.ProxyPass = "secret";
  ASSERT_TRUE(saveConfig(path_, c));
  const fs::path key = dir / "data" / "Ostrel Download Manager" / "secret.key";
  // Saving has to have created the key file, otherwise the next line would make a first key
  // instead of replacing one.
  ASSERT_TRUE(fs::exists(key));
  // Another key of 32 bytes, so the stored password is still well formed but no longer opens.
  std::ofstream(key, std::ios::binary | std::ios::trunc) << std::string(32, 'z');

  Config loaded = loadConfig(path_);
  EXPECT_EQ(loaded.ProxyPass, "");
  c.ProxyPass = "";
  // Only the password is lost; every other setting still loads.
  EXPECT_EQ(loaded, c);
}

TEST_F(ConfigTest, writeJSONWritesAPrivateFileWithTwoSpaceIndentAndNoTrailingNewline) {
  // "b" stands before "a" to show that the order of insertion is kept and keys are not sorted.
  ordered_json v = {{"b", 1}, {"a", {{"c", "x"}}}};
  ASSERT_TRUE(writeJSON(path_, v));
  EXPECT_EQ(readFile(path_), "{\n  \"b\": 1,\n  \"a\": {\n    \"c\": \"x\"\n  }\n}");
  EXPECT_EQ(modeOf(path_), 0600U);
  // writeJSON also creates the missing folder, open to its owner only.
  EXPECT_EQ(modeOf(fs::path(path_).parent_path()), 0700U);
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));

  // A leftover temporary file with wider permissions does not widen the result.
  std::ofstream(path_ + ".tmp") << "old leftover that is longer than the new text";
  fs::permissions(path_ + ".tmp", fs::perms(0644));
  ASSERT_TRUE(writeJSON(path_, ordered_json{{"n", 2}}));
  // The leftover was longer than the new text, so any of it that survived would show up behind the
  // closing brace.
  EXPECT_EQ(readFile(path_), "{\n  \"n\": 2\n}");
  EXPECT_EQ(modeOf(path_), 0600U);
}

TEST_F(ConfigTest, writeJSONKeepsTheOldFileWhenTheTemporaryFileCannotBeWritten) {
  ASSERT_TRUE(writeJSON(path_, ordered_json{{"v", 1}}));
  const std::string before = readFile(path_);

  // A folder at the temporary name makes opening it for writing fail, for root as well, where
  // permissions alone would not.
  fs::create_directory(path_ + ".tmp");
  Status st = writeJSON(path_, ordered_json{{"v", 2}});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("Is a directory"), std::string::npos) << st.error().message;
  EXPECT_EQ(readFile(path_), before);
  // Frees the name for the symbolic link of the second half.
  fs::remove(path_ + ".tmp");

  // A symbolic link planted at the temporary name is not followed.
  const fs::path victim = dir / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, path_ + ".tmp");
  // The write must fail, and neither the link's target nor the settings file may change.
  EXPECT_FALSE(writeJSON(path_, ordered_json{{"v", 3}}));
  EXPECT_EQ(readFile(victim), "keep");
  EXPECT_EQ(readFile(path_), before);
}

TEST_F(ConfigTest, writeJSONReportsAFolderThatCannotBeCreated) {
  // A regular file stands where a folder is needed, so creating "sub" below it fails with ENOTDIR
  // whoever runs the test.
  std::ofstream(dir / "file") << "x";
  Status st = writeJSON((dir / "file" / "sub" / "x.json").string(), ordered_json::object());
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("Not a directory"), std::string::npos) << st.error().message;
}

TEST_F(ConfigTest, dataFolderIsTheAppFolderInTheSettingsHome) {
  EXPECT_EQ(defaultDataDir(), (dir / "config" / "Ostrel Download Manager").string());
  // Asking for the path must have no effect on disk.
  EXPECT_FALSE(fs::exists(defaultDataDir())) << "nothing is created";
}

}  // namespace
}  // namespace engine
