#include "shell/browsers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/tempdir.h"

namespace shell {
namespace {

class BrowsersTest : public engine::testing::TempDirTest {
 protected:
  std::string exe(const std::string& rel, bool runnable = true) {
    std::string p = path(rel);
    writeFile(p, "#!/bin/sh\n");
    chmod(p.c_str(), runnable ? 0755 : 0644);
    return p;
  }
};

TEST_F(BrowsersTest, looksOnPathFirstThenUnderTheInstallRootsInOrder) {
  const Browser* chrome = findBrowserEntry("chrome");
  const Browser* firefox = findBrowserEntry("firefox");
  const Browser* opera = findBrowserEntry("opera");
  ASSERT_TRUE(chrome && firefox && opera);
  EXPECT_EQ(chrome->page, "chrome://extensions");
  EXPECT_EQ(firefox->page, "about:addons");
  EXPECT_EQ(findBrowserEntry("netscape"), nullptr);

  BrowserSearch s{.path = path("bin1") + ":relative:" + path("bin2"),
                  .roots = {path("local"), path("opt")}};
  EXPECT_EQ(findBrowser(*chrome, s), "");

  // Debian's chromium on PATH serves for the chrome key; Google's own name comes first.
  std::string chromium = exe("bin2/chromium");
  EXPECT_EQ(findBrowser(*chrome, s), chromium);
  std::string google = exe("bin2/google-chrome");
  EXPECT_EQ(findBrowser(*chrome, s), google);

  // A file that is not executable, or a folder, does not count.
  exe("bin1/firefox", false);
  std::filesystem::create_directories(path("bin1/firefox-esr"));
  EXPECT_EQ(findBrowser(*firefox, s), "");
  std::string esr = exe("bin2/firefox-esr");
  EXPECT_EQ(findBrowser(*firefox, s), esr);

  // Opera GX installed only under a root is found after the plain Opera paths were tried.
  std::string gx = exe("opt/opera-gx/opera");
  EXPECT_EQ(findBrowser(*opera, s), gx);
  std::string user = exe("local/opera/opera");
  EXPECT_EQ(findBrowser(*opera, s), user);  // the earlier root wins
}

TEST_F(BrowsersTest, relativePathEntriesAreIgnored) {
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  exe("rel/firefox");
  BrowserSearch s{.path = "rel::.", .roots = {}};
  EXPECT_EQ(findBrowser(*findBrowserEntry("firefox"), s), "");
  std::filesystem::current_path(old);
}

}  // namespace
}  // namespace shell
