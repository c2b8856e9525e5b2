#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/envguard.h"
#include "testing/tempdir.h"

namespace {

namespace fs = std::filesystem;

class AutostartTest : public engine::testing::TempDirTest {};

TEST_F(AutostartTest, entryLivesInTheXdgAutostartFolder) {
  engine::testing::EnvGuard env;
  env.set("XDG_CONFIG_HOME", (dir / "cfg").string());
  EXPECT_EQ(platform::autostartFile(),
            (dir / "cfg/autostart/ostrel-download-manager.desktop").string());
}

TEST_F(AutostartTest, onTwiceLeavesOneEntryAndOffWhenAbsentSucceeds) {
  std::string file = path("autostart/ostrel-download-manager.desktop");
  EXPECT_FALSE(platform::autostartEnabled(file));
  ASSERT_TRUE(platform::setAutostart(file, true, "/opt/ostrel/ostreldm"));
  ASSERT_TRUE(platform::setAutostart(file, true, "/opt/ostrel/ostreldm"));
  EXPECT_TRUE(platform::autostartEnabled(file));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "autostart")) ++entries;
  EXPECT_EQ(entries, 1u);
  EXPECT_NE(readFile(file).find("\nExec=\"/opt/ostrel/ostreldm\" --tray\n"), std::string::npos);

  EXPECT_TRUE(platform::setAutostart(file, false, ""));
  EXPECT_FALSE(platform::autostartEnabled(file));
  EXPECT_TRUE(platform::setAutostart(file, false, ""));
  EXPECT_FALSE(platform::autostartEnabled(file));
}

TEST_F(AutostartTest, execLineQuotesWhatTheFormatReserves) {
  struct Case {
    const char* exe;
    const char* exec;
  };
  const Case cases[] = {
      {"/home/a b/ostreldm", "Exec=\"/home/a b/ostreldm\" --tray"},
      {"/x/100%/o", "Exec=\"/x/100%%/o\" --tray"},
      {"/x/$HOME`id`/o", "Exec=\"/x/\\\\$HOME\\\\`id\\\\`/o\" --tray"},
      {"/x/\"q\"\\/o", "Exec=\"/x/\\\\\"q\\\\\"\\\\\\\\/o\" --tray"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    EXPECT_NE(platform::autostartEntry(c.exe).find(std::string("\n") + c.exec + "\n"),
              std::string::npos)
        << platform::autostartEntry(c.exe);
  }
}

TEST_F(AutostartTest, anExecutablePathWithALineBreakIsRefused) {
  auto st = platform::setAutostart(path("a.desktop"), true, "/x\nExec=evil");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "недопустимый путь программы");
  EXPECT_FALSE(fs::exists(path("a.desktop")));
}

}  // namespace
