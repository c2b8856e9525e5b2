/*
 * Answers questions about screens and the pointer by asking GDK's default display afresh on each
 * call, with nothing cached. Without a display the functions return an empty list, false or
 * nullopt. pointer() relies on positionsKnown() first, so it never reports coordinates on Wayland.
 */
#include "platform/monitors.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace platform {
namespace {

Area area(const GdkRectangle& r) {
  return {r.x, r.y, r.width, r.height};
}

}  // namespace

std::vector<Monitor> monitors() {
  std::vector<Monitor> out;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(d);
  const int n = gdk_display_get_n_monitors(d);
  if (n <= 0) return out;
  out.reserve(static_cast<size_t>(n));
  // Stays 0 when GDK names no primary monitor, and the rotation below then changes nothing. With
  // monitors A, B, C and C primary, first is 2 and the result is C, A, B.
  size_t first = 0;
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    GdkRectangle g, w;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &w);
    if (m == primary) first = out.size();
    out.push_back(Monitor{area(g), area(w)});
  }
  // The primary monitor comes first, the others keep their order.
  std::rotate(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(first),
              out.begin() + static_cast<std::ptrdiff_t>(first) + 1);
  return out;
}

bool positionsKnown() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return false;
  // The backend is told from the display's type name, such as GdkWaylandDisplay, which needs no
  // backend-specific header.
  return std::strstr(G_OBJECT_TYPE_NAME(d), "Wayland") == nullptr;
}

std::optional<std::pair<int, int>> pointer() {
  if (!positionsKnown()) return std::nullopt;
  GdkDisplay* d = gdk_display_get_default();
  GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
  GdkDevice* dev = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!dev) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(dev, nullptr, &x, &y);
  return std::make_pair(x, y);
}

}  // namespace platform
