#pragma once
// Where the main window was: its normal rectangle and whether it was maximised, kept in
// "window-<mode>.json" in the settings folder as {"normal":{"L":..,"T":..,"R":..,"B":..},
// "maximized":false} (right and bottom exclusive), restored at start and rewritten when it
// changes. Pure functions and a file; any thread.

#include <optional>
#include <string>
#include <vector>

#include "platform/monitors.h"

namespace shell {

struct Rect {
  int L = 0, T = 0, R = 0, B = 0;
  bool operator==(const Rect&) const = default;
};

struct SavedPlacement {
  Rect normal;
  bool maximized = false;
  bool operator==(const SavedPlacement&) const = default;
};

// "<configHome>/Ostrel Download Manager/window-<mode>.json"; "" when the settings folder is not
// known (then nothing is restored or saved).
std::string placementFile(const std::string& mode);

std::string encodePlacement(const SavedPlacement& p);
// nullopt for anything but an object with "normal" (four integers) and "maximized" (a bool).
std::optional<SavedPlacement> decodePlacement(const std::string& text);

// The file's placement; nullopt when it is missing or unreadable.
std::optional<SavedPlacement> loadPlacement(const std::string& file);
// Writes the file (0644), creating its folder; false on failure.
bool savePlacement(const std::string& file, const SavedPlacement& p);

// The rectangle to give the window, from a saved placement, or nullopt to centre it instead: the
// saved one must be at least 200 × 80. When positions are known it must overlap a monitor's
// geometry; it is then clamped into the work area of the monitor it overlaps most (shrunk to fit,
// moved inside). When positions are unknown only the size is kept (capped to the largest work
// area, if any), at x = y = 0.
std::optional<platform::Area> restoredArea(const SavedPlacement& saved,
                                           const std::vector<platform::Monitor>& monitors,
                                           bool positionsKnown);

// The centre of the work area of `monitors`' first (primary) entry for a window of w × h.
platform::Area centredArea(const std::vector<platform::Monitor>& monitors, int w, int h);

// The tracker's memory: the last placement written.
class PlacementTracker {
 public:
  // `file` empty: does nothing. Starts from the file's content, else all zeros.
  explicit PlacementTracker(std::string file);
  // One look at the window: skipped while minimised; writes the file when the normal rectangle
  // or the maximised flag differs from the last written. Returns whether it wrote.
  bool tick(const platform::Area& normal, bool maximized, bool minimized);

 private:
  std::string file_;
  SavedPlacement last_;
};

}  // namespace shell
