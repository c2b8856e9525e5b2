/*
 * Pins the exact values and argument lists the mode functions return, feeding them options through
 * parseArgs instead of hand-made maps, so a change in option syntax shows up here too. Window
 * settings are checked from a table, placement against numbers worked out on sample work areas,
 * and child arguments as whole vectors. One argument list is also parsed back, to show that a
 * value survives the trip to a child.
 */
#include "shell/modes.h"

#include <gtest/gtest.h>

#include "shell/lang.h"

namespace shell {
namespace {

// Lets a case write its options as a brace list; an empty list is a launch without options.
Args args(std::vector<std::string> v) {
  return parseArgs(v);
}

TEST(WindowSettingsTest, eachModeHasItsSizeTitleAndIdentifier) {
  // Holds no title, because titles depend on the language; they are checked after the loop.
  struct Case {
    std::vector<std::string> argv;
    int w, h, minW, minH;
    bool resizable, files;
    std::string instance;
  };
  // The ftp row shows that a kind other than "torrent" gets the lower height, and the last row
  // that an empty --ask= still means the main window.
  const Case cases[] = {
      {{}, 1280, 800, 1280, 720, true, true, "ostrel-download-manager"},
      {{"--ask=k1"}, 600, 400, 0, 0, false, false, "ostrel-download-manager-ask-k1"},
      {{"--ask=k1", "--kind=torrent"},
       600,
       560,
       0,
       0,
       false,
       false,
       "ostrel-download-manager-ask-k1"},
      {{"--win=abc", "--kind=http"},
       480,
       316,
       0,
       0,
       false,
       false,
       "ostrel-download-manager-win-abc"},
      {{"--win=abc", "--kind=torrent"},
       480,
       336,
       0,
       0,
       false,
       false,
       "ostrel-download-manager-win-abc"},
      {{"--win=abc", "--kind=ftp"},
       480,
       316,
       0,
       0,
       false,
       false,
       "ostrel-download-manager-win-abc"},
      // The ask option wins over win.
      {{"--win=abc", "--ask=k"}, 600, 400, 0, 0, false, false, "ostrel-download-manager-ask-k"},
      {{"--ask="}, 1280, 800, 1280, 720, true, true, "ostrel-download-manager"},
  };
  for (const auto& c : cases) {
    // All rows share the same expectations, so the trace is what tells which options a failure
    // belongs to.
    SCOPED_TRACE(testing::PrintToString(c.argv));
    WindowSettings s = windowSettings(args(c.argv), false);
    EXPECT_EQ(s.width, c.w);
    EXPECT_EQ(s.height, c.h);
    EXPECT_EQ(s.minWidth, c.minW);
    EXPECT_EQ(s.minHeight, c.minH);
    EXPECT_EQ(s.resizable, c.resizable);
    EXPECT_EQ(s.acceptFiles, c.files);
    EXPECT_EQ(s.instance, c.instance);
  }
  EXPECT_EQ(windowSettings(args({}), false).title, "Ostrel Download Manager");
  // Child titles are compared with the dictionary's own entry, so rewording a translation does not
  // break the test.
  EXPECT_EQ(windowSettings(args({"--ask=k", "--lang=de"}), false).title, txt("de", "title.ask"));
  EXPECT_EQ(windowSettings(args({"--win=k", "--lang=ru"}), false).title, txt("ru", "title.win"));
}

// Separates the two conditions: a value without the switch, a value with it, and the switch with
// an empty value, which must not leave a trailing "-".
TEST(WindowSettingsTest, instanceOptionCountsOnlyWithTheDeveloperSwitch) {
  EXPECT_EQ(windowSettings(args({"--instance=two"}), false).instance, "ostrel-download-manager");
  EXPECT_EQ(windowSettings(args({"--instance=two"}), true).instance, "ostrel-download-manager-two");
  EXPECT_EQ(windowSettings(args({"--instance="}), true).instance, "ostrel-download-manager");
}

TEST(ModeMapTest, holdsEveryKeyOfTheModeEvenWhenNotGiven) {
  using Map = std::map<std::string, std::string>;
  // Even with the developer switch on, main mode reports nothing but its name: the given --kind=x
  // is left out.
  EXPECT_EQ(modeMap(args({"--tray", "--kind=x"}), true), (Map{{"mode", "main"}}));
  EXPECT_EQ(
      modeMap(args({"--ask=k", "--kind=torrent", "--lang=fr"}), false),
      (Map{{"mode", "ask"}, {"kind", "torrent"}, {"theme", ""}, {"graph", ""}, {"lang", "fr"}}));
  // The same options are mapped twice below, so only the developer argument can account for the
  // change in "debug".
  Args w = args({"--win=id1", "--kind=http", "--theme=t", "--graph=g", "--done=close",
                 "--debugpane=1", "--lang=it"});
  EXPECT_EQ(modeMap(w, false), (Map{{"mode", "win"},
                                    {"id", "id1"},
                                    {"kind", "http"},
                                    {"theme", "t"},
                                    {"graph", "g"},
                                    {"done", "close"},
                                    {"debug", ""},
                                    {"lang", "it"}}));
  EXPECT_EQ(modeMap(w, true).at("debug"), "1");
}

TEST(PlaceCenterTest, centresOnTheWorkAreaAndCascadesBySlot) {
  // A 1920 × 1040 work area starting below a 40-pixel panel.
  Spot s0 = placeCenter(0, 40, 1920, 1040, 480, 316, 0);
  // (1920 - 480) / 2 = 720.
  EXPECT_EQ(s0.x, 720);
  // (1040 - 316) / 2 = 362, counted from the work area's top at 40.
  EXPECT_EQ(s0.y, 40 + 362);
  Spot s3 = placeCenter(0, 40, 1920, 1040, 480, 316, 3);
  // Three steps of 30 pixels.
  EXPECT_EQ(s3.x - s0.x, 90);
  EXPECT_EQ(s3.y - s0.y, 90);
  Spot s8 = placeCenter(0, 40, 1920, 1040, 480, 316, 8);
  // 8 mod 8 is 0, so the cascade starts over at the first position.
  EXPECT_EQ(s8.x, s0.x);
  EXPECT_EQ(s8.y, s0.y);
  // A second monitor to the right, odd sizes truncate.
  Spot r = placeCenter(1920, 0, 1281, 1025, 600, 400, 1);
  // (1281 - 600) / 2 is 340.5, cut to 340; slot 1 adds 30.
  EXPECT_EQ(r.x, 1920 + 340 + 30);
  // (1025 - 400) / 2 is 312.5, cut to 312, plus the same 30.
  EXPECT_EQ(r.y, 312 + 30);
}

TEST(SlotTest, anythingButADecimalIntegerIsSlotZero) {
  EXPECT_EQ(slotOf(args({"--slot=5"})), 5);
  EXPECT_EQ(slotOf(args({"--slot=x"})), 0);
  // The leading 3 parses, but the rest of the text makes the whole value invalid.
  EXPECT_EQ(slotOf(args({"--slot=3x"})), 0);
  EXPECT_EQ(slotOf(args({"--slot="})), 0);
  EXPECT_EQ(slotOf(args({})), 0);
}

TEST(ChildArgsTest, areArgumentListsInTheirOrder) {
  ChildSettings s{.port = 7878,
                  .token = "tok",
                  .theme = "asphalt",
                  .graph = "classic",
                  .done = "window",
                  .lang = "en"};
  // The space in the key stays as it is: each element is one complete argument and gets no
  // quoting.
  EXPECT_EQ(askArgs("k 1", true, s),
            (std::vector<std::string>{"--ask=k 1", "--kind=torrent", "--port=7878", "--token=tok",
                                      "--theme=asphalt", "--graph=classic", "--lang=en"}));
  EXPECT_EQ(askArgs("k", false, s)[1], "--kind=http");
  auto w = winArgs("abc", "http", 2, false, s);
  EXPECT_EQ(w, (std::vector<std::string>{"--win=abc", "--kind=http", "--slot=2", "--port=7878",
                                         "--token=tok", "--theme=asphalt", "--graph=classic",
                                         "--done=window", "--lang=en"}));
  auto m = winArgs("abc", "torrent", 0, true, s);
  // Nine options plus the flag. ASSERT stops the test here on a wrong size, since back() must not
  // be called on an empty vector.
  ASSERT_EQ(m.size(), 10u);
  EXPECT_EQ(m.back(), "--minimized");
  // A value that looks like another option stays inside its own argument.
  s.theme = "x --tray";
  // Parsing must split at the option's own "=" only, so the embedded "--tray" does not become a
  // flag.
  EXPECT_EQ(parseArgs(askArgs("k", false, s)).flags.at("theme"), "x --tray");
}

}  // namespace
}  // namespace shell
