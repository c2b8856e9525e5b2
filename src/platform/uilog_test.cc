/*
 * Checks the form of the log lines, the refusal to write through a link, and the choice of folder.
 * The folder test moves from the run-time folder to the temporary one by changing the environment,
 * then swaps the private folder for a link.
 */
#include "platform/uilog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "testing/envguard.h"
#include "testing/tempdir.h"

namespace {

namespace fs = std::filesystem;
using engine::testing::EnvGuard;

class UiLogTest : public engine::testing::TempDirTest {};

TEST_F(UiLogTest, eachMessageIsOneStampedLine) {
  std::string file = path("ostreldm-ui.log");
  platform::appendLog(file, "first");
  platform::appendLog(file, "SelectFolder called: t | /x");
  std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} first\n)"
                  R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} SelectFolder called: t \| /x\n)");
  // regex_match has to cover the whole file, so an extra line or a missing line end fails.
  EXPECT_TRUE(std::regex_match(readFile(file), line)) << readFile(file);

  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, so this is January 2026.
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 2;
  tm.tm_hour = 3;
  tm.tm_min = 4;
  tm.tm_sec = 5;
  // Lets mktime work out whether summer time applies, so the local time comes back unchanged in
  // any time zone.
  tm.tm_isdst = -1;
  EXPECT_EQ(platform::logLine(std::mktime(&tm), "m"), "2026-01-02 03:04:05 m\n");
}

TEST_F(UiLogTest, aSymbolicLinkInPlaceOfTheLogIsNotFollowed) {
  writeFile(dir / "target", "kept");
  fs::create_symlink(dir / "target", dir / "ostreldm-ui.log");
  platform::appendLog(path("ostreldm-ui.log"), "x");
  EXPECT_EQ(readFile(dir / "target"), "kept");
}

TEST_F(UiLogTest, theFolderIsTheRuntimeFolderElseAPrivateOneInTheTemporaryFolder) {
  EnvGuard env;
  fs::create_directory(dir / "run");
  env.set("XDG_RUNTIME_DIR", (dir / "run").string());
  EXPECT_EQ(platform::uiLogFile(), (dir / "run/ostreldm-ui.log").string());

  env.set("XDG_RUNTIME_DIR", std::nullopt);
  env.set("TMPDIR", (dir / "tmp").string());
  fs::create_directory(dir / "tmp");
  // The name must be built as privateRunFolder does it, user id included.
  std::string own = (dir / "tmp").string() + "/ostreldm-" + std::to_string(getuid());
  EXPECT_EQ(platform::uiLogFile(), own + "/ostreldm-ui.log");
  struct stat st {};
  ASSERT_EQ(stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder another user could have prepared is not used.
  fs::remove(own);
  // The link leads to a folder this user owns, so only the check of the link itself can refuse it.
  fs::create_symlink(dir / "run", own);
  EXPECT_EQ(platform::uiLogFile(), "");
}

}  // namespace
