#pragma once
// What a window host does for App: delivers events to the pages, shows and hides the main
// window, quits, and runs the folder and file dialogs. A host without windows (the headless
// mode) delivers events nowhere unless it forwards them, and its dialogs fail.

#include <optional>
#include <string>

#include "engine/download.h"
#include "engine/error.h"

namespace shell {

// The cause of a dialog asked for where there is no window.
inline constexpr const char* kNoWindow = "нет окна";

// Every method may be called from any thread, including engine threads, with no lock of App or
// the engine held.
class Host {
 public:
  virtual ~Host() = default;

  // Sends the event `event` with its payload to the pages. Must not block for long: the engine's
  // live tick calls it.
  virtual void emit(const std::string& event, const engine::json& payload) = 0;

  virtual void show() {}
  virtual void hide() {}
  virtual void quit() {}

  // Folder chooser titled `title`, opened at `start` ("" for none). "" when cancelled.
  // Without a window: fails with kNoWindow.
  virtual engine::Result<std::string> selectFolder(const std::string& title,
                                                   const std::string& start) {
    (void)title;
    (void)start;
    return base::failAs("err.noWindow", {}, kNoWindow);
  }

  // Open-file dialog with one filter (`filterName`, `pattern` such as "*.torrent"). nullopt
  // when cancelled. Without a window: fails with kNoWindow.
  virtual engine::Result<std::optional<std::string>> pickFile(const std::string& title,
                                                              const std::string& filterName,
                                                              const std::string& pattern) {
    (void)title;
    (void)filterName;
    (void)pattern;
    return base::failAs("err.noWindow", {}, kNoWindow);
  }
};

// The host of a process without windows: events go nowhere.
class NoWindowHost : public Host {
 public:
  void emit(const std::string&, const engine::json&) override {}
};

}  // namespace shell
