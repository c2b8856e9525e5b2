#pragma once
// The monitors of the display and the pointer. Main thread only, after openDisplay().

#include <optional>
#include <vector>

namespace platform {

// Screen rectangle in logical pixels: left, top, width, height.
struct Area {
  int x = 0, y = 0, w = 0, h = 0;
};

struct Monitor {
  Area geometry;
  Area work;  // without panels and docks
};

// Every monitor, the primary first.
std::vector<Monitor> monitors();

// Whether windows have known screen positions (false on Wayland, where a program can neither
// read nor choose where its windows are).
bool positionsKnown();

// The pointer's position on the screen; nullopt when it is not known (Wayland, no pointer).
std::optional<std::pair<int, int>> pointer();

}  // namespace platform
