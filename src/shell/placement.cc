/*
 * Keeps a window's normal rectangle and maximized state in a small JSON file for each mode, and
 * fits a saved rectangle to the monitors present when it is restored. PlacementTracker loads the
 * file once; each tick then compares the window with the last stored state and writes only on a
 * change. Decoding yields a complete placement or nothing, and restoredArea can still refuse one
 * that is too small or off every monitor. centredArea needs no saved data.
 */
#include "shell/placement.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/paths.h"

namespace shell {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

int overlap(const platform::Area& a, const platform::Area& b) {
  int w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  int h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

std::string placementFile(const std::string& mode) {
  auto home = platform::configHome();
  // The empty name means there is nowhere to store; loading, saving and tick each check for it and
  // do nothing.
  if (!home) return {};
  return (fs::path(*home) / "Ostrel Download Manager" / ("window-" + mode + ".json")).string();
}

std::string encodePlacement(const SavedPlacement& p) {
  json j = {
      {"normal", {{"L", p.normal.L}, {"T", p.normal.T}, {"R", p.normal.R}, {"B", p.normal.B}}},
      {"maximized", p.maximized}};
  return j.dump();
}

std::optional<SavedPlacement> decodePlacement(const std::string& text) {
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so fails the next test.
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto n = j.find("normal");
  auto m = j.find("maximized");
  if (n == j.end() || !n->is_object() || m == j.end() || !m->is_boolean()) return std::nullopt;
  SavedPlacement p;
  p.maximized = m->get<bool>();
  int* edges[] = {&p.normal.L, &p.normal.T, &p.normal.R, &p.normal.B};
  const char* keys[] = {"L", "T", "R", "B"};
  for (int i = 0; i < 4; ++i) {
    auto v = n->find(keys[i]);
    if (v == n->end() || !v->is_number_integer()) return std::nullopt;
    // Read as 64 bits first, so that 3000000000, say, is refused instead of being narrowed to a
    // wrong edge.
    auto x = v->get<int64_t>();
    if (x < INT32_MIN || x > INT32_MAX) return std::nullopt;
    *edges[i] = static_cast<int>(x);
  }
  return p;
}

std::optional<SavedPlacement> loadPlacement(const std::string& file) {
  if (file.empty()) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return decodePlacement(ss.str());
}

bool savePlacement(const std::string& file, const SavedPlacement& p) {
  if (file.empty()) return false;
  std::error_code ec;
  // An error here is not checked: if the folder is missing, the stream below fails to open and the
  // flush test reports it.
  fs::create_directories(fs::path(file).parent_path(), ec);
  // Writing beside the target and renaming over it keeps the old file whole if the write fails.
  // The inner block closes the stream before the rename.
  std::string tmp = file + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << encodePlacement(p);
    if (!out.flush()) return false;
  }
  fs::rename(tmp, file, ec);
  return !ec;
}

std::optional<platform::Area> restoredArea(const SavedPlacement& saved,
                                           const std::vector<platform::Monitor>& monitors,
                                           bool positionsKnown) {
  const Rect& r = saved.normal;
  // Widened because the difference of two int edges can overflow: -2000000000 to 2000000000 is
  // 4000000000 wide.
  int64_t w = int64_t{r.R} - r.L, h = int64_t{r.B} - r.T;
  if (w < 200 || h < 80) return std::nullopt;
  platform::Area a{r.L, r.T, static_cast<int>(std::min<int64_t>(w, INT32_MAX)),
                   static_cast<int>(std::min<int64_t>(h, INT32_MAX))};
  // Without known positions only the size is kept, capped by the largest work width and height,
  // which may come from different monitors. With no monitors both caps stay 0 and are skipped.
  if (!positionsKnown) {
    int maxW = 0, maxH = 0;
    for (const auto& m : monitors) {
      maxW = std::max(maxW, m.work.w);
      maxH = std::max(maxH, m.work.h);
    }
    if (maxW > 0) a.w = std::min(a.w, maxW);
    if (maxH > 0) a.h = std::min(a.h, maxH);
    a.x = a.y = 0;
    return a;
  }
  const platform::Monitor* best = nullptr;
  int most = 0;
  for (const auto& m : monitors) {
    int o = overlap(a, m.geometry);
    // The strict comparison lets the first monitor win a tie and never picks one without overlap.
    if (o > most) {
      most = o;
      best = &m;
    }
  }
  if (!best) return std::nullopt;
  const platform::Area& wa = best->work;
  // Shrinking comes before clamping, because clamp needs its upper bound not below its lower one.
  // On a work area from 0 to 1920, a width of 800 at x 1500 moves to 1120.
  a.w = std::min(a.w, wa.w);
  a.h = std::min(a.h, wa.h);
  a.x = std::clamp(a.x, wa.x, wa.x + wa.w - a.w);
  a.y = std::clamp(a.y, wa.y, wa.y + wa.h - a.h);
  return a;
}

platform::Area centredArea(const std::vector<platform::Monitor>& monitors, int w, int h) {
  if (monitors.empty()) return {0, 0, w, h};
  const platform::Area& wa = monitors.front().work;
  return {wa.x + (wa.w - w) / 2, wa.y + (wa.h - h) / 2, w, h};
}

PlacementTracker::PlacementTracker(std::string file) : file_(std::move(file)) {
  if (auto p = loadPlacement(file_)) last_ = *p;
}

bool PlacementTracker::tick(const platform::Area& normal, bool maximized, bool minimized) {
  // A minimized or empty window is not recorded, so the last useful placement stays in the file.
  if (file_.empty() || minimized || normal.w <= 0 || normal.h <= 0) return false;
  SavedPlacement now{{normal.x, normal.y, normal.x + normal.w, normal.y + normal.h}, maximized};
  if (now == last_) return false;
  // last_ changes only after a successful write, so a failed save is tried again on the next tick.
  if (!savePlacement(file_, now)) return false;
  last_ = now;
  return true;
}

}  // namespace shell
