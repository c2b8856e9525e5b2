#pragma once
// The three process modes of ostreldm (main, ask, win): their window settings, the mode map the
// pages read, the single-instance identifiers, where a child window goes, and the command lines
// of the child processes. Pure functions: any thread.

#include <map>
#include <string>
#include <vector>

#include "shell/args.h"

namespace shell {

enum class ProcessMode { main, ask, win };

// ask when the option "ask" is non-empty, else win when "win" is, else main.
ProcessMode processMode(const Args& a);

struct WindowSettings {
  std::string title;
  int width = 0, height = 0;
  int minWidth = 0, minHeight = 0;  // 0: no minimum
  bool resizable = true;
  bool acceptFiles = false;  // files dropped onto the window reach the page
  std::string instance;      // the single-instance identifier
};

// Main: "Ostrel Download Manager", 1280 × 800, at least 1280 × 720, resizable, takes files,
// identifier "ostrel-download-manager" ("ostrel-download-manager-<v>" with `developer` and a
// non-empty --instance=<v>). Ask: title.ask, 600 × 400 (600 × 560 for --kind=torrent), fixed,
// "ostrel-download-manager-ask-<ask>". Win: title.win, 480 × 316 (480 × 336 for torrents),
// fixed, "ostrel-download-manager-win-<win>". The child titles are in the --lang= language when
// it is a dictionary language, else in the system's.
WindowSettings windowSettings(const Args& a, bool developer);

// The mode map of the bound method "Mode": {"mode":"main"}; for ask mode, mode, kind, theme,
// graph and lang; for win mode, mode, id, kind, theme, graph, done, debug (the --debugpane= value
// with `developer`, else "") and lang. Options not given are present with "".
std::map<std::string, std::string> modeMap(const Args& a, bool developer);

// The decimal value of --slot=; 0 when it is missing or not a decimal integer.
int slotOf(const Args& a);

// Where a child window of `width` × `height` logical pixels goes on a work area: centred, then
// moved 30 pixels right and down for each step of slot mod 8. Sizes are not scaled: the desktop's
// pixels are already logical.
struct Spot {
  int x = 0, y = 0;
};
Spot placeCenter(int workX, int workY, int workW, int workH, int width, int height, int slot);

// The settings the children are started with.
struct ChildSettings {
  int port = 0;  // BridgePort
  std::string token, theme, graph, done, lang;
};

// The ask window's argument list (without the program): --ask=, --kind= ("torrent" or "http"),
// --port=, --token=, --theme=, --graph=, --lang=.
std::vector<std::string> askArgs(const std::string& key, bool torrent, const ChildSettings& s);
// The download window's: --win=, --kind=, --slot=, --port=, --token=, --theme=, --graph=,
// --done=, --lang=, and --minimized when `minimized`.
std::vector<std::string> winArgs(const std::string& id, const std::string& kind, int slot,
                                 bool minimized, const ChildSettings& s);

}  // namespace shell
