#pragma once
// App: the shell's one object in the main process. It owns the engine (Manager), the bridge
// handler and the bridge server, sends the engine's events to the pages through a Host, and
// offers the methods the pages call as one table of named handlers (call/has).
//
// Threads: call(), has(), setHost(), lang(), txt(), log() and emitConfig() may run on any thread
// and concurrently with each other and with the engine's callbacks. The hooks (onLive,
// onFinished, onFailed, onNotice, winStarted) are set before start() and not changed afterwards;
// they run on engine threads (winStarted on the caller of "Add") with no engine lock held.
// Lock order: App's own locks are never held while calling the engine or the host.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.h"
#include "engine/download.h"
#include "engine/error.h"
#include "engine/manager.h"
#include "shell/browsers.h"
#include "shell/catching.h"
#include "shell/host.h"
#include "shell/lang.h"

namespace shell {

inline constexpr const char* kVersion = "1.0.0";
inline constexpr const char* kBuild = "10";

// Calls that start another program. Tests replace them, so nothing is launched.
struct Launcher {
  std::function<engine::Status(const std::string& path)> open;    // its default application
  std::function<engine::Status(const std::string& path)> select;  // selected in its folder
  std::function<engine::Status(const std::string& url)> openURL;  // the default browser
  // Another program with its arguments (argv[0] the program), not waited for.
  std::function<engine::Status(const std::vector<std::string>& argv)> start;
};

// The desktop's launcher (platform/desktop.h).
Launcher desktopLauncher();

struct AppOptions {
  engine::ManagerOptions manager;
  bool bridge = true;                           // start() serves the bridge on BridgePort
  std::chrono::milliseconds probeWait{15'000};  // see BridgeHandler
  Launcher launcher;                            // empty members: desktopLauncher()'s
  std::string exe;  // this executable; empty: platform::executablePath()
  // The folder of the browser extensions reported by Info; empty: "extensions" beside the
  // executable when that folder exists, else the installed one, <prefix>/share/ostreldm/extensions.
  std::string extensions;
  std::string logFile;         // empty: platform::uiLogFile()
  std::string autostartFile;   // empty: platform::autostartFile()
  std::shared_ptr<Host> host;  // empty: a NoWindowHost
  // Where OpenBrowserPage looks for browsers; empty: systemBrowserSearch().
  std::optional<BrowserSearch> browsers;
};

class App {
 public:
  // Builds the Manager from o.manager (Manager::New: loads its files, starts nothing), the bridge
  // handler with a new token, and installs the engine's callbacks.
  explicit App(AppOptions o);
  // close() when it was not called.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  engine::Manager& manager() { return *m_; }
  const std::shared_ptr<BridgeHandler>& handler() const { return handler_; }

  // Replaces the host; null puts back a NoWindowHost. Events already being delivered finish on
  // the old host.
  void setHost(std::shared_ptr<Host> h);
  std::shared_ptr<Host> host() const;

  // Starts the manager (Manager::Start), then the bridge when AppOptions::bridge. When the bridge
  // cannot listen, bridgeErr() holds the "bridge.busy" text with the port and the error is
  // returned; everything else runs on. Call once.
  engine::Status start();
  // Stops the bridge server (waiting for its running requests). Idempotent.
  void stopBridge();
  // stopBridge(), then Manager::Close; returns its error (the last save's). Later calls return
  // success and do nothing.
  engine::Status close();

  // The pages' methods. has: whether `name` is one of them. call: runs it with the positional
  // arguments `args` (a JSON array) and returns its result as JSON (null for none). Errors: the
  // method's own texts; "неизвестный метод: <name>"; "<name>: ожидается аргументов: <n>, получено:
  // <m>" (also for args that are not an array, counted as 0); "<name>: аргумент <i>: ожидается
  // <type>" for a value of the wrong type, nothing done. Never throws. May block as long as the
  // method does (Relocate, TestProxy, SelectFolder, ...).
  bool has(std::string_view name) const;
  engine::Result<engine::json> call(std::string_view name, const engine::json& args);
  // The same, the result as compact JSON text (invalid UTF-8 replaced), as the pages get it.
  engine::Result<std::string> callText(std::string_view name, const engine::json& args);
  // Every method name, sorted.
  std::vector<std::string> methods() const;

  // The interface language: Lang of the settings when it is a dictionary language, else the
  // system's.
  std::string lang();
  std::string txt(std::string_view key, const TextVars& vars = {});
  std::string humanBytes(int64_t n);
  // Appends one line to the interface log; failures are ignored.
  void log(const std::string& message);
  // Sends "config" with the current settings: for changes the shell makes itself.
  void emitConfig();
  // Why the bridge could not start; "" while it runs or before start().
  std::string bridgeErr();

  // Called after the engine's own event was sent to the host.
  std::function<void(const engine::Live&)> onLive;
  std::function<void(const engine::View&)> onFinished;
  std::function<void(const engine::View&)> onFailed;
  std::function<void(const engine::Notice&)> onNotice;
  // A download added by "Add" and not paused: opens its window as the settings say.
  std::function<void(const std::string& id)> winStarted;

 private:
  struct Method {
    size_t arity;
    std::function<engine::Result<engine::json>(const engine::json& args)> run;
    // Instead of run, for results too long to build as a tree first: their JSON text.
    std::function<engine::Result<std::string>(const engine::json& args)> text = {};
  };
  // The method, its arguments checked; error: unknown, or not as many arguments as it takes.
  engine::Result<const Method*> method(std::string_view name, const engine::json& args) const;

  void emit(const std::string& event, const engine::json& payload);
  void bind();
  engine::Result<engine::json> readTorrent(const std::string& path);
  engine::Result<engine::json> selectFolder(const std::string& title, const std::string& start);
  // The sub-folders of `path` (the home folder when empty), sorted, dot-names only with
  // `hidden`: {path, parent ("" at the root), folders: [names]}.
  engine::Result<engine::json> listFolders(const std::string& path, bool hidden);
  engine::json info();

  AppOptions opts_;
  std::string dataDir_;
  std::map<std::string, Method, std::less<>> methods_;  // set in the constructor

  mutable std::mutex mu_;
  std::shared_ptr<Host> host_;  // guarded by mu_
  std::string bridgeErr_;       // guarded by mu_

  std::unique_ptr<engine::Manager> m_;
  std::shared_ptr<BridgeHandler> handler_;
  std::unique_ptr<bridge::Server> server_;  // guarded by serverMu_
  std::mutex serverMu_;
  bool closed_ = false;  // guarded by serverMu_
};

}  // namespace shell
