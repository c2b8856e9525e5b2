/*
 * Checks the placement functions against fixed values: the JSON text and what decoding turns down,
 * the rectangle a saved placement gives on a desk with two monitors, and when the tracker writes
 * its file. Saved rectangles are given as edges (L, T, R, B) but areas as x, y, width and height,
 * so the expected values differ in form from the inputs. The tracker test works on a file in a
 * temporary folder; the others touch no disk.
 */
#include "shell/placement.h"

#include <gtest/gtest.h>

#include "testing/tempdir.h"

namespace shell {
namespace {

using platform::Area;
using platform::Monitor;

// Each entry is the monitor's geometry, then its work area. The order matters: centredArea uses
// the first entry.
const std::vector<Monitor> kTwo = {
    {{0, 0, 1920, 1080}, {0, 32, 1920, 1048}},  // primary, a panel on top
    {{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}},
};

TEST(PlacementCodecTest, roundTripsAndRejectsWhatIsNotAPlacement) {
  SavedPlacement p{{120, 80, 1400, 880}, true};
  std::string text = encodePlacement(p);
  // Compares the exact text, so the keys must come out in alphabetical order.
  EXPECT_EQ(text, R"({"maximized":true,"normal":{"B":880,"L":120,"R":1400,"T":80}})");
  EXPECT_EQ(decodePlacement(text), p);
  EXPECT_EQ(decodePlacement(R"({"normal":{"L":-5,"T":1,"R":300,"B":200},"maximized":false})"),
            (SavedPlacement{{-5, 1, 300, 200}, false}));
  // After the empty and wrongly shaped texts, each breaks one rule: a missing edge, a missing
  // flag, a fraction, a string, a number too large for a 32-bit int.
  for (const char* bad : {"", "[]", "{}", R"({"normal":{"L":1,"T":1,"R":2},"maximized":false})",
                          R"({"normal":{"L":1,"T":1,"R":2,"B":3}})",
                          R"({"normal":{"L":1.5,"T":1,"R":2,"B":3},"maximized":false})",
                          R"({"normal":{"L":"1","T":1,"R":2,"B":3},"maximized":false})",
                          R"({"normal":{"L":9999999999,"T":1,"R":2,"B":3},"maximized":false})"}) {
    EXPECT_FALSE(decodePlacement(bad)) << bad;
  }
}

TEST(RestoredAreaTest, keepsUsableRectanglesAndClampsThemOntoTheirMonitor) {
  struct Case {
    const char* name;
    Rect saved;
    bool known;
    std::optional<Area> want;
  };
  // The larger overlap picks the monitor: 1800 to 2800 has 120 columns on the first and 880 on the
  // second, so x becomes 1920. A size that fits is kept and moved: 700 wide on a monitor ending at
  // 3200 gives x = 2500.
  const Case cases[] = {
      {"fits", {100, 100, 1380, 900}, true, Area{100, 100, 1280, 800}},
      {"too narrow", {100, 100, 250, 900}, true, std::nullopt},
      {"too low", {100, 100, 1380, 179}, true, std::nullopt},
      {"on a monitor that is gone", {4000, 100, 5280, 900}, true, std::nullopt},
      {"under the panel moves below it", {100, 0, 1380, 800}, true, Area{100, 32, 1280, 800}},
      {"half off the right monitor moves back",
       {2800, 500, 3500, 1000},
       true,
       Area{2500, 500, 700, 500}},
      {"larger than the monitor shrinks", {1900, -50, 3300, 1200}, true, Area{1920, 0, 1280, 1024}},
      {"mostly on the second monitor goes there",
       {1800, 100, 2800, 700},
       true,
       Area{1920, 100, 1000, 600}},
      {"positions unknown keeps only the size",
       {4000, 100, 5280, 900},
       false,
       Area{0, 0, 1280, 800}},
      {"positions unknown caps the size", {0, 0, 5000, 5000}, false, Area{0, 0, 1920, 1048}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = restoredArea({c.saved, false}, kTwo, c.known);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->x, c.want->x);
    EXPECT_EQ(got->y, c.want->y);
    EXPECT_EQ(got->w, c.want->w);
    EXPECT_EQ(got->h, c.want->h);
  }
  Area c = centredArea(kTwo, 1280, 800);
  EXPECT_EQ(c.x, 320);
  // The panel's 32 plus half the spare height, (1048 - 800) / 2 = 124.
  EXPECT_EQ(c.y, 32 + 124);
}

class PlacementTrackerTest : public engine::testing::TempDirTest {};

TEST_F(PlacementTrackerTest, writesOnlyWhatChangedAndNothingWhileMinimised) {
  std::string file = path("cfg/Ostrel Download Manager/window-main.json");
  PlacementTracker t(file);
  EXPECT_FALSE(t.tick({10, 20, 1280, 800}, false, true));  // minimised: skipped
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(t.tick({10, 20, 1280, 800}, false, false));
  // The area's size became edges: 10 + 1280 and 20 + 800.
  EXPECT_EQ(loadPlacement(file), (SavedPlacement{{10, 20, 1290, 820}, false}));
  EXPECT_FALSE(t.tick({10, 20, 1280, 800}, false, false));
  EXPECT_TRUE(t.tick({10, 20, 1280, 800}, true, false));  // maximised keeps the normal one
  EXPECT_EQ(loadPlacement(file), (SavedPlacement{{10, 20, 1290, 820}, true}));

  // A new tracker starts from the file: nothing to write for the same window.
  PlacementTracker again(file);
  EXPECT_FALSE(again.tick({10, 20, 1280, 800}, true, false));

  PlacementTracker none("");
  EXPECT_FALSE(none.tick({1, 2, 300, 300}, false, false));
}

}  // namespace
}  // namespace shell
