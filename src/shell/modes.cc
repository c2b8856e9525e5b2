/*
 * Turns the parsed options of a launch into the kind of process it is and the window it shows, and
 * builds the option lists that start child processes. Options are read through one lookup in which
 * a missing option and an empty one look the same. modeMap takes its mode from processMode, while
 * windowSettings applies the same order of precedence itself. A child reads back the names that
 * askArgs and winArgs write, so a name has to change on both sides at once.
 */
#include "shell/modes.h"

#include <charconv>

#include "shell/lang.h"

namespace shell {
namespace {

// Uses find because the map is const: operator[] would have to insert the missing key.
std::string opt(const Args& a, const std::string& name) {
  auto f = a.flags.find(name);
  return f == a.flags.end() ? std::string() : f->second;
}

}  // namespace

ProcessMode processMode(const Args& a) {
  if (!opt(a, "ask").empty()) return ProcessMode::ask;
  if (!opt(a, "win").empty()) return ProcessMode::win;
  return ProcessMode::main;
}

WindowSettings windowSettings(const Args& a, bool developer) {
  WindowSettings w{.title = "Ostrel Download Manager",
                   .width = 1280,
                   .height = 800,
                   .minWidth = 1280,
                   .minHeight = 720,
                   .resizable = true,
                   .acceptFiles = true,
                   .instance = "ostrel-download-manager"};
  std::string inst = opt(a, "instance");
  // Without the developer switch the option is ignored and the identifier stays the fixed one.
  if (developer && !inst.empty()) w.instance += "-" + inst;
  bool torrent = opt(a, "kind") == "torrent";
  std::string lang = resolveLang(opt(a, "lang"));
  if (std::string ask = opt(a, "ask"); !ask.empty()) {
    // Assigning a whole new struct puts the fields not named here back to their defaults, so the
    // main window's 1280 × 720 minimum and its file drops do not carry over to this smaller
    // window.
    w = {.title = txt(lang, "title.ask"),
         .width = 600,
         .height = torrent ? 560 : 400,
         .resizable = false,
         .instance = "ostrel-download-manager-ask-" + ask};
  }
  // With both --ask=k and --win=abc given, the second test keeps the ask settings made above.
  if (std::string win = opt(a, "win"); !win.empty() && opt(a, "ask").empty()) {
    w = {.title = txt(lang, "title.win"),
         .width = 480,
         .height = torrent ? 336 : 316,
         .resizable = false,
         .instance = "ostrel-download-manager-win-" + win};
  }
  return w;
}

std::map<std::string, std::string> modeMap(const Args& a, bool developer) {
  switch (processMode(a)) {
    case ProcessMode::ask:
      return {{"mode", "ask"},
              {"kind", opt(a, "kind")},
              {"theme", opt(a, "theme")},
              {"graph", opt(a, "graph")},
              {"lang", opt(a, "lang")}};
    case ProcessMode::win:
      return {{"mode", "win"},
              {"id", opt(a, "win")},
              {"kind", opt(a, "kind")},
              {"theme", opt(a, "theme")},
              {"graph", opt(a, "graph")},
              {"done", opt(a, "done")},
              {"debug", developer ? opt(a, "debugpane") : std::string()},
              {"lang", opt(a, "lang")}};
    case ProcessMode::main:
      break;
  }
  return {{"mode", "main"}};
}

int slotOf(const Args& a) {
  std::string v = opt(a, "slot");
  int n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // from_chars stops at the first character it cannot use, so "3x" yields 3 with the end short of
  // the text; comparing the end rejects it. A number too large for int sets ec and also gives 0. A
  // minus sign is accepted, so the result can be negative.
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return 0;
  return n;
}

Spot placeCenter(int workX, int workY, int workW, int workH, int width, int height, int slot) {
  // The remainder takes the sign of slot, so 8 is added and the remainder taken again to land in 0
  // to 7: slot -1 gives -1, then 7, a step of 210.
  int step = 30 * (((slot % 8) + 8) % 8);
  return {workX + (workW - width) / 2 + step, workY + (workH - height) / 2 + step};
}

std::vector<std::string> askArgs(const std::string& key, bool torrent, const ChildSettings& s) {
  return {"--ask=" + key,
          std::string("--kind=") + (torrent ? "torrent" : "http"),
          "--port=" + std::to_string(s.port),
          "--token=" + s.token,
          "--theme=" + s.theme,
          "--graph=" + s.graph,
          "--lang=" + s.lang};
}

std::vector<std::string> winArgs(const std::string& id, const std::string& kind, int slot,
                                 bool minimized, const ChildSettings& s) {
  std::vector<std::string> v = {"--win=" + id,
                                "--kind=" + kind,
                                "--slot=" + std::to_string(slot),
                                "--port=" + std::to_string(s.port),
                                "--token=" + s.token,
                                "--theme=" + s.theme,
                                "--graph=" + s.graph,
                                "--done=" + s.done,
                                "--lang=" + s.lang};
  // The flag carries no value; its presence alone is the signal.
  if (minimized) v.push_back("--minimized");
  return v;
}

}  // namespace shell
