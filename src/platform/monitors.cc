#include "platform/monitors.h"

#include <gtk/gtk.h>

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
  int n = gdk_display_get_n_monitors(d);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    GdkRectangle g, w;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &w);
    Monitor mon{area(g), area(w)};
    if (m == primary) {
      out.insert(out.begin(), mon);
    } else {
      out.push_back(mon);
    }
  }
  return out;
}

bool positionsKnown() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return false;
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
