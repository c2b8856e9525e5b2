#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Sets or unsets environment variables for one test and puts the old values back afterwards.
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ostrel-paths-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static unsigned modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777U;
  }

  fs::path dir_;
  EnvGuard env_;
};

TEST_F(PathsTest, xdgFoldersComeFromTheEnvironmentAtEachCall) {
  env_.set("HOME", dir_.string());
  env_.set("XDG_CONFIG_HOME", (dir_ / "cfg").string());
  env_.set("XDG_DATA_HOME", (dir_ / "data").string());
  EXPECT_EQ(platform::configHome(), (dir_ / "cfg").string());
  EXPECT_EQ(platform::dataHome(), (dir_ / "data").string());

  env_.set("XDG_CONFIG_HOME", std::nullopt);
  env_.set("XDG_DATA_HOME", "");
  EXPECT_EQ(platform::configHome(), (dir_ / ".config").string());
  EXPECT_EQ(platform::dataHome(), (dir_ / ".local/share").string());
}

TEST_F(PathsTest, relativeXdgFoldersAreIgnored) {
  env_.set("HOME", dir_.string());
  env_.set("XDG_CONFIG_HOME", "relative/cfg");
  env_.set("XDG_DATA_HOME", "data");
  EXPECT_EQ(platform::configHome(), (dir_ / ".config").string());
  EXPECT_EQ(platform::dataHome(), (dir_ / ".local/share").string());
}

TEST_F(PathsTest, homeFallsBackToThePasswordDatabase) {
  env_.set("HOME", std::nullopt);
  env_.set("XDG_CONFIG_HOME", std::nullopt);
  std::string home = platform::homeFolder();
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(platform::configHome(), home + (home.back() == '/' ? "" : "/") + ".config");
}

TEST_F(PathsTest, temporaryFolderFollowsTmpdirElseTmp) {
  env_.set("TMPDIR", dir_.string());
  EXPECT_EQ(platform::tempFolder(), dir_.string());
  env_.set("TMPDIR", std::nullopt);
  EXPECT_EQ(platform::tempFolder(), "/tmp");
}

TEST_F(PathsTest, downloadsFolderIsEitherUnknownOrAPath) {
  auto d = platform::downloadsFolder();
  if (d) {
    EXPECT_FALSE(d->empty());
  }
}

TEST_F(PathsTest, makePrivateDirsCreatesEveryMissingFolderReadableOnlyByItsOwner) {
  mode_t old = umask(022);
  std::string err;
  fs::path deep = dir_ / "a" / "b" / "c";
  EXPECT_TRUE(platform::makePrivateDirs(deep.string() + "//", &err)) << err;
  umask(old);
  for (const fs::path& p : {dir_ / "a", dir_ / "a" / "b", deep}) {
    EXPECT_TRUE(fs::is_directory(p)) << p;
    EXPECT_EQ(modeOf(p), 0700U) << p;
  }
}

TEST_F(PathsTest, makePrivateDirsLeavesExistingFoldersAsTheyAre) {
  fs::create_directory(dir_ / "open");
  fs::permissions(dir_ / "open", fs::perms(0755));
  std::string err;
  EXPECT_TRUE(platform::makePrivateDirs((dir_ / "open").string(), &err)) << err;
  EXPECT_TRUE(platform::makePrivateDirs((dir_ / "open" / "inner").string(), &err)) << err;
  EXPECT_EQ(modeOf(dir_ / "open"), 0755U);
  EXPECT_EQ(modeOf(dir_ / "open" / "inner"), 0700U);
}

TEST_F(PathsTest, makePrivateDirsReportsAFileInTheWay) {
  std::ofstream(dir_ / "file") << "x";
  std::string err;
  EXPECT_FALSE(platform::makePrivateDirs((dir_ / "file" / "sub").string(), &err));
  EXPECT_EQ(err, "Not a directory");
  err.clear();
  EXPECT_FALSE(platform::makePrivateDirs((dir_ / "file").string(), &err));
  EXPECT_FALSE(err.empty());
}

}  // namespace
