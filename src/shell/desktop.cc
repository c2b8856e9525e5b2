#include "shell/desktop.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/socketio.h"
#include "platform/gui.h"
#include "platform/monitors.h"
#include "platform/uilog.h"
#include "platform/webwindow.h"
#include "shell/addlinks.h"
#include "shell/app.h"
#include "shell/handover.h"
#include "shell/handoverserver.h"
#include "shell/modes.h"
#include "shell/pages.h"
#include "shell/placement.h"

namespace shell {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// A page that never says it is ready is shown (or not) as if it had, after this long.
constexpr auto kReadyLimit = 8s;
constexpr auto kTrackPeriod = 2s;
constexpr auto kOpenDelay = 1500ms;

std::string opt(const Args& a, const std::string& name) {
  auto f = a.flags.find(name);
  return f == a.flags.end() ? std::string() : f->second;
}

class Trace {
 public:
  explicit Trace(std::string file) : file_(std::move(file)) {}
  void operator()(const std::string& line) {
    if (file_.empty()) return;
    std::lock_guard lk(mu_);
    std::ofstream(file_, std::ios::app) << line << '\n';
  }
  bool on() const { return !file_.empty(); }

 private:
  std::string file_;
  std::mutex mu_;
};

std::optional<platform::WebResource> resource(std::string_view path) {
  const Page* p = findPage(path);
  if (!p) return std::nullopt;
  return platform::WebResource{p->type, p->data};
}

platform::WindowOptions windowOptions(const WindowSettings& s) {
  return {.title = s.title,
          .width = s.width,
          .height = s.height,
          .minWidth = s.minWidth,
          .minHeight = s.minHeight,
          .resizable = s.resizable,
          .acceptFiles = s.acceptFiles,
          .resource = resource};
}

// The pages' calls run on threads of their own, so the main thread never waits for one; the
// count lets the end of the run wait for those still running.
class Calls {
 public:
  void run(std::function<void()> fn) {
    {
      std::lock_guard lk(mu_);
      ++running_;
    }
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard lk(mu_);
      if (--running_ == 0) idle_.notify_all();
    }).detach();
  }
  void wait() {
    std::unique_lock lk(mu_);
    idle_.wait(lk, [&] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
};

// The main window as the App's host.
class MainHost : public Host {
 public:
  explicit MainHost(Trace& trace) : trace_(trace) {}

  void attach(platform::WebWindow* w) { w_ = w; }

  void emit(const std::string& event, const engine::json& payload) override {
    if (auto* w = w_.load()) {
      w->emit(event, payload.dump(-1, ' ', false, json::error_handler_t::replace));
    }
  }
  void show() override { present(""); }
  void present(const std::string& activation) {
    auto* w = w_.load();
    if (!w) return;
    trace_("show");
    w->present(activation);
    if (startMax.exchange(false)) w->maximize();
  }
  // The program shows no tray icon: "to the tray" minimises, and the task bar brings the window
  // back.
  void hide() override {
    if (auto* w = w_.load()) {
      trace_("hide");
      w->minimize();
    }
  }
  void quit() override {
    quitting = true;
    platform::quitLoop();
  }
  engine::Result<std::string> selectFolder(const std::string& title,
                                           const std::string& start) override {
    auto* w = w_.load();
    if (!w) return base::failAs("err.noWindow", {}, kNoWindow);
    return w->selectFolder(title, start);
  }
  engine::Result<std::optional<std::string>> pickFile(const std::string& title,
                                                      const std::string& filterName,
                                                      const std::string& pattern) override {
    auto* w = w_.load();
    if (!w) return base::failAs("err.noWindow", {}, kNoWindow);
    return w->pickFile(title, filterName, pattern);
  }

  std::atomic<bool> quitting{false};
  std::atomic<bool> startMax{false};

 private:
  Trace& trace_;
  std::atomic<platform::WebWindow*> w_{nullptr};
};

void reply(const std::function<void(bool, std::string)>& answer, engine::Result<std::string> r) {
  if (r) {
    answer(true, std::move(*r));
  } else {
    // A failure with a code goes as the JSON the pages' call wrapper reads ({"error": …}).
    const engine::Error& e = r.error();
    answer(false, e.key.empty() ? e.message
                                : engine::failureJSON(e).dump(
                                      -1, ' ', false, engine::json::error_handler_t::replace));
  }
}

// The main instance adds what a browser hands over without asking, so it opens no ask window.
constexpr const char* kNoAskWindow =
    "ostreldm: --open=ask: not available, caught downloads are added without asking";

// --open=<cmd>: the window comes to the front and the page opens that part of it.
void openPart(MainHost& host, const std::string& cmd, const std::string& activation) {
  if (cmd == "ask") {
    std::fprintf(stderr, "%s\n", kNoAskWindow);
    return;
  }
  host.present(activation);
  host.emit("command", "open:" + cmd);
}

// Where the main window goes at the first page-ready: where it was last time, else centred on the
// first monitor; shown there (maximised when it was) when `show`, else kept to be shown
// maximised later. Returns the tracker that keeps its place from then on.
std::shared_ptr<PlacementTracker> placeMainWindow(platform::WebWindow& window, MainHost& host,
                                                  const WindowSettings& ws, bool show,
                                                  Trace& trace) {
  const std::string placeFile = placementFile("main");
  auto mons = platform::monitors();
  auto saved = loadPlacement(placeFile);
  std::optional<platform::Area> area;
  if (saved) area = restoredArea(*saved, mons, platform::positionsKnown());
  if (area) {
    window.place(*area);
    trace("placement restored");
  } else {
    window.place(centredArea(mons, ws.width, ws.height));
  }
  bool max = area && saved->maximized;
  host.startMax = !show && max;
  if (show) {
    host.present("");
    if (max) window.maximize();
  }
  auto tracker = std::make_shared<PlacementTracker>(placeFile);
  platform::every(kTrackPeriod, [tracker, w = &window] {
    auto s = w->stateNow();
    tracker->tick(s.normal, s.maximized, s.minimized || !s.visible);
    return true;
  });
  return tracker;
}

// What a later launch asks of the main window: the part of it to open (--open=), or, without
// links, to come to the front. The reply tells so at once; the window acts on the main thread.
std::function<void(const HandOver&, HandOverReply&)> launchRequests(
    std::shared_ptr<MainHost> host) {
  return [host](const HandOver& msg, HandOverReply& reply) {
    if (msg.open == "ask") {
      reply.notes.push_back(kNoAskWindow);
    } else if (!msg.open.empty()) {
      reply.opened = msg.open;
    } else {
      reply.shown = msg.args.empty();
    }
    platform::post([host, open = msg.open, act = msg.activation, bare = msg.args.empty()] {
      if (!open.empty()) {
        openPart(*host, open, act);
      } else if (bare) {
        host->present(act);
      }
    });
  };
}

}  // namespace

int runDesktop(const DesktopOptions& o, engine::ManagerOptions manager) {
  Trace trace(o.trace);
  auto host = std::make_shared<MainHost>(trace);
  Calls calls;
  App app(AppOptions{.manager = std::move(manager), .host = host});
  engine::Manager& m = app.manager();

  const Args& a = o.args;
  WindowSettings ws = windowSettings(a, o.developer);
  std::unique_ptr<platform::WebWindow> window;
  std::unique_ptr<HandOverServer> handover;
  bool decided = false;                       // main thread
  std::shared_ptr<PlacementTracker> tracker;  // from the first page-ready on

  // Whether to show, where, and the tracker: once, at the first page-ready or its time-out.
  auto firstReady = [&] {
    if (decided) return;
    decided = true;
    bool show = !a.flags.contains("tray") && !m.CurrentConfig().StartMinimized && a.args.empty();
    tracker = placeMainWindow(*window, *host, ws, show, trace);
    if (std::string cmd = opt(a, "open"); !cmd.empty()) {
      platform::every(kOpenDelay, [host, cmd] {
        openPart(*host, cmd, "");
        return false;
      });
    }
  };

  platform::WebWindow::Handlers h;
  h.call = [&](std::string method, std::string args, std::function<void(bool, std::string)> r) {
    calls.run([&app, method = std::move(method), args = std::move(args), r = std::move(r)] {
      json parsed = json::parse(args, nullptr, false);
      reply(r, app.callText(method, parsed.is_discarded() ? json::array() : parsed));
    });
  };
  h.ready = firstReady;
  h.closing = [&] {
    if (!host->quitting && m.CurrentConfig().CloseToTray) {
      host->hide();
      return true;
    }
    platform::quitLoop();
    return true;  // the run ends; the window goes with it
  };
  h.files = [&](std::vector<std::string> paths) { host->emit("files", json(paths)); };
  if (trace.on()) h.trace = [&](const std::string& line) { trace(line); };
  window = platform::WebWindow::create(windowOptions(ws), std::move(h));
  host->attach(window.get());
  platform::every(kReadyLimit, [&] {
    if (!decided) trace("ready time-out");
    firstReady();
    return false;
  });

  if (o.instance) {
    handover = std::make_unique<HandOverServer>(
        *o.instance, m, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
        nullptr, launchRequests(host));
  }
  AddedLinks added = addLinks(m, a.args);
  for (const auto& note : added.notes) std::fprintf(stderr, "%s\n", note.c_str());
  if (!app.start()) {
    std::fprintf(stderr, "ostreldm: port %lld is busy: browser extensions cannot pass links\n",
                 static_cast<long long>(m.CurrentConfig().BridgePort));
  }
  platform::onStopSignal([&] {
    host->quitting = true;
    platform::quitLoop();
  });

  platform::runLoop();

  // The last look: where the window was moved within the last period is kept too.
  if (tracker) {
    auto st = window->stateNow();
    tracker->tick(st.normal, st.maximized, st.minimized || !st.visible);
  }
  trace("quit");
  host->attach(nullptr);
  window->close();  // open dialogs answer "cancelled"
  if (handover) handover->stop();
  app.stopBridge();
  calls.wait();
  engine::Status saved = app.close();
  window.reset();
  if (!saved) {
    std::fprintf(stderr, "ostreldm: the download list could not be saved: %s\n",
                 saved.error().message.c_str());
    return 1;
  }
  return 0;
}

namespace {

// The folder that holds a child window's instance lock: a private run-time folder of the user.
std::string childInstanceDir(const std::string& identifier) {
  std::string base = platform::privateRunFolder();
  if (base.empty()) return {};
  std::string safe;
  for (char c : identifier)
    safe += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
  return base + "/ostreldm-windows/" + safe;
}

// Where a child window goes: centred on the work area of the monitor under the pointer (else the
// first one), cascaded by its slot.
platform::Area childArea(const WindowSettings& ws, int slot) {
  auto mons = platform::monitors();
  platform::Area work = mons.empty() ? platform::Area{0, 0, ws.width, ws.height} : mons[0].work;
  if (auto p = platform::pointer()) {
    for (const auto& m : mons) {
      const auto& g = m.geometry;
      if (p->first >= g.x && p->first < g.x + g.w && p->second >= g.y && p->second < g.y + g.h) {
        work = m.work;
      }
    }
  }
  Spot s = placeCenter(work.x, work.y, work.w, work.h, ws.width, ws.height, slot);
  return {s.x, s.y, ws.width, ws.height};
}

// A later launch of the same child window: its hand-over carries no links, only the activation
// token the window comes to the front with. Taken on the main thread, every 100 ms.
void raiseOnLaunch(platform::Primary& instance, platform::WebWindow& window, Trace& trace) {
  platform::every(100ms, [instance = &instance, window = &window, trace = &trace] {
    for (;;) {
      auto conn = instance->accept();
      if (!conn || !conn->valid()) break;
      auto msg = receiveHandOver(conn->get(), 1s);
      (void)base::sendAll(conn->get(), encodeReply({}) + "\n");
      (*trace)("raise");
      window->present(msg && *msg ? (*msg)->activation : "");
    }
    return true;
  });
}

}  // namespace

int runChildWindow(const DesktopOptions& o) {
  Trace trace(o.trace);
  const Args& a = o.args;
  WindowSettings ws = windowSettings(a, o.developer);
  ProcessMode mode = processMode(a);

  std::string dir = childInstanceDir(ws.instance);
  std::unique_ptr<platform::Primary> primary;
  if (!dir.empty()) {
    auto role = platform::acquireInstance(dir, 5s);
    if (role && !role->primary) {
      // The window is open already: it comes to the front.
      (void)base::sendAll(role->peer.get(),
                          encodeHandOver({.cwd = "/", .activation = o.activation}) + "\n");
      (void)base::receiveLine(role->peer.get(), kHandOverLimit, 2s);
      return 0;
    }
    if (role) primary = std::move(role->primary);
  }

  std::unique_ptr<platform::WebWindow> window;
  Calls calls;
  bool shown = false;
  auto showWindow = [&] {
    if (shown) return;
    shown = true;
    window->place(childArea(ws, slotOf(a)));
    trace("show");
    if (a.flags.contains("minimized")) {
      window->show();
      window->minimize();
    } else {
      window->present("");
    }
  };

  const std::string logFile = platform::uiLogFile();
  auto modeJson = json(modeMap(a, o.developer));
  platform::WebWindow::Handlers h;
  h.call = [&, mode](std::string method, std::string args,
                     std::function<void(bool, std::string)> r) {
    json parsed = json::parse(args, nullptr, false);
    if (method == "Mode") return r(true, modeJson.dump());
    if (method == "Log") {
      std::string line = parsed.is_array() && !parsed.empty() && parsed[0].is_string()
                             ? parsed[0].get<std::string>()
                             : std::string();
      calls.run([logFile, line] { platform::appendLog(logFile, line); });
      return r(true, "null");
    }
    if ((mode == ProcessMode::ask && method == "AskCancel") ||
        (mode == ProcessMode::win && method == "WinClose")) {
      platform::quitLoop();
      return r(true, "null");
    }
    r(false, "неизвестный метод: " + method);
  };
  h.ready = showWindow;
  h.closing = [] {
    platform::quitLoop();
    return true;
  };
  if (trace.on()) h.trace = [&](const std::string& line) { trace(line); };
  window = platform::WebWindow::create(windowOptions(ws), std::move(h));
  platform::every(kReadyLimit, [&] {
    showWindow();
    return false;
  });
  if (primary) raiseOnLaunch(*primary, *window, trace);
  platform::onStopSignal([] { platform::quitLoop(); });

  platform::runLoop();
  window->close();
  calls.wait();
  window.reset();
  if (primary) {
    primary.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return 0;
}

}  // namespace shell
