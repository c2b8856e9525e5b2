/*
 * Checks the folder lookups and makePrivateDirs against the real environment and file system. Each
 * lookup test puts its variables in place through env_ and then calls the function, so a value
 * remembered from an earlier call would show up as a failure. The folder tests work below the
 * test's own temporary folder and read the resulting modes back with modeOf.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "testing/envguard.h"
#include "testing/tempdir.h"

namespace fs = std::filesystem;

namespace {

using engine::testing::EnvGuard;

class PathsTest : public engine::testing::TempDirTest {
 protected:
  // Keeps the permission bits together with the set-id and sticky bits, so an unexpected special
  // bit fails the comparison too.
  static unsigned modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777U;
  }

  EnvGuard env_;
};

TEST_F(PathsTest, xdgFoldersComeFromTheEnvironmentAtEachCall) {
  env_.set("HOME", dir.string());
  env_.set("XDG_CONFIG_HOME", (dir / "cfg").string());
  env_.set("XDG_DATA_HOME", (dir / "data").string());
  EXPECT_EQ(platform::configHome(), (dir / "cfg").string());
  EXPECT_EQ(platform::dataHome(), (dir / "data").string());

  // nullopt and the empty string must both lead to the default below HOME.
  env_.set("XDG_CONFIG_HOME", std::nullopt);
  env_.set("XDG_DATA_HOME", "");
  EXPECT_EQ(platform::configHome(), (dir / ".config").string());
  EXPECT_EQ(platform::dataHome(), (dir / ".local/share").string());
}

TEST_F(PathsTest, relativeXdgFoldersAreIgnored) {
  env_.set("HOME", dir.string());
  env_.set("XDG_CONFIG_HOME", "relative/cfg");
  env_.set("XDG_DATA_HOME", "data");
  EXPECT_EQ(platform::configHome(), (dir / ".config").string());
  EXPECT_EQ(platform::dataHome(), (dir / ".local/share").string());
}

TEST_F(PathsTest, homeFallsBackToThePasswordDatabase) {
  env_.set("HOME", std::nullopt);
  env_.set("XDG_CONFIG_HOME", std::nullopt);
  std::string home = platform::homeFolder();
  ASSERT_FALSE(home.empty());
  // The separator is added only when the home folder does not end in one: "/home/u" gives
  // "/home/u/.config", and "/" gives "/.config".
  EXPECT_EQ(platform::configHome(), home + (home.back() == '/' ? "" : "/") + ".config");
}

TEST_F(PathsTest, temporaryFolderFollowsTmpdirElseTmp) {
  env_.set("TMPDIR", dir.string());
  EXPECT_EQ(platform::tempFolder(), dir.string());
  env_.set("TMPDIR", std::nullopt);
  EXPECT_EQ(platform::tempFolder(), "/tmp");
}

TEST_F(PathsTest, downloadsFolderIsEitherUnknownOrAPath) {
  // The result depends on the machine running the test, so both outcomes pass, but a present value
  // may not be empty.
  auto d = platform::downloadsFolder();
  if (d) {
    EXPECT_FALSE(d->empty());
  }
}

TEST_F(PathsTest, makePrivateDirsCreatesEveryMissingFolderReadableOnlyByItsOwner) {
  // A umask of 022 takes nothing from 0700, while folders made with 0777 would end as 0755 and
  // fail below. The checks before the second umask call are EXPECTs, so the old mask is put back
  // even when one fails.
  mode_t old = umask(022);
  fs::path deep = dir / "a" / "b" / "c";
  // The trailing slashes must not count as one more folder.
  auto made = platform::makePrivateDirs(deep.string() + "//");
  EXPECT_TRUE(made) << made.error().message;
  umask(old);
  for (const fs::path& p : {dir / "a", dir / "a" / "b", deep}) {
    EXPECT_TRUE(fs::is_directory(p)) << p;
    EXPECT_EQ(modeOf(p), 0700U) << p;
  }
}

TEST_F(PathsTest, makePrivateDirsLeavesExistingFoldersAsTheyAre) {
  fs::create_directory(dir / "open");
  fs::permissions(dir / "open", fs::perms(0755));
  EXPECT_TRUE(platform::makePrivateDirs((dir / "open").string()));
  EXPECT_TRUE(platform::makePrivateDirs((dir / "open" / "inner").string()));
  EXPECT_EQ(modeOf(dir / "open"), 0755U);
  EXPECT_EQ(modeOf(dir / "open" / "inner"), 0700U);
}

TEST_F(PathsTest, makePrivateDirsReportsAFileInTheWay) {
  std::ofstream(dir / "file") << "x";
  // A file as a parent gives ENOTDIR; a file at the path itself must fail as well, though its text
  // is left open.
  auto under = platform::makePrivateDirs((dir / "file" / "sub").string());
  ASSERT_FALSE(under);
  EXPECT_EQ(under.error().message, "Not a directory");
  EXPECT_EQ(under.error().code, ENOTDIR);
  auto itself = platform::makePrivateDirs((dir / "file").string());
  ASSERT_FALSE(itself);
  EXPECT_FALSE(itself.error().message.empty());
}

}  // namespace
