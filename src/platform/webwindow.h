#pragma once
// A frameless top-level window holding one web view that shows the program's own pages.
//
// The pages come from `Options::resource` on the scheme "ostrel" (ostrel://app/<path>), which is
// registered as secure and CORS-enabled. The view never leaves that scheme: a link or a new-window
// request to http or https goes to the default browser (openURI), anything else is dropped. A page
// reaches the program through the script message handler "ostrel" with a reply (see
// frontend/README.md): {call, args} goes to Handlers::call, {op, ...} is a window operation done
// here. Messages are taken only while the view shows a page of the program's scheme.
//
// Threads: create() and the destructor on the main thread (platform/gui.h); every other method on
// any thread. Handlers run on the main thread and must not block.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/monitors.h"

namespace platform {

struct WebResource {
  std::string_view type;  // Content-Type
  std::string_view data;  // alive for the whole run
};

struct WindowOptions {
  std::string title;
  int width = 800, height = 600;    // logical pixels
  int minWidth = 0, minHeight = 0;  // 0: none
  bool resizable = true;
  bool acceptFiles = false;                       // dropped files go to Handlers::files
  unsigned char red = 37, green = 38, blue = 38;  // background, also while the page loads
  std::string page = "index.html";                // the first page
  // The file at a path relative to the pages' root, such as "index.html"; nullopt: not found.
  std::function<std::optional<WebResource>(std::string_view path)> resource;
};

// Where the window is: its normal (not maximised) rectangle and its state.
struct WindowState {
  Area normal;  // x and y are 0 when positions are unknown (Wayland)
  bool maximized = false;
  bool minimized = false;
  bool visible = false;
};

class WebWindow {
 public:
  struct Handlers {
    // A bound-method call: the method's name and the JSON text of its argument array. `reply`
    // must be called exactly once, from any thread: (true, JSON text of the result) or (false,
    // error text).
    std::function<void(std::string method, std::string args,
                       std::function<void(bool ok, std::string value)> reply)>
        call;
    // The page's "ready" operation; again after the page was loaded anew because its process
    // crashed (at most 5 times a run).
    std::function<void()> ready;
    std::function<bool()> closing;                              // a close request; true keeps it
    std::function<void(std::vector<std::string> paths)> files;  // files dropped (acceptFiles)
    // One line about what happened, for diagnostics: "event <name> delivered|undelivered",
    // "ready", "files <n>", "dialog <title>", "dialog closed", "page process ended", and
    // "frame <ms>" at the first frame drawn while shown (milliseconds since the Unix epoch).
    std::function<void(const std::string& line)> trace;
  };

  // Builds the window, hidden, and starts loading Options::page. Main thread.
  static std::unique_ptr<WebWindow> create(WindowOptions o, Handlers h);
  virtual ~WebWindow() = default;

  // Sends an event to the page: window.__ostrelEvent(event, payload) with the payload parsed from
  // its JSON text. Dropped when the page has not subscribed.
  virtual void emit(const std::string& event, const std::string& payloadJson) = 0;

  virtual void show() = 0;  // shows and un-minimises
  // Shows, un-minimises and raises with focus; `activation` is the startup or activation token
  // of the launch that asked ("" for none).
  virtual void present(const std::string& activation) = 0;
  virtual void hide() = 0;
  virtual void minimize() = 0;
  virtual void maximize() = 0;
  // Sets the normal rectangle (the position only when positions are known).
  virtual void place(const Area& normal) = 0;

  // Blocks the caller until the main thread answered; never call it on the main thread.
  virtual WindowState state() = 0;
  // As state(), on the main thread.
  virtual WindowState stateNow() = 0;

  // The folder chooser and the open-file dialog. Block the caller until the user answers; never
  // call them on the main thread. "" / nullopt when cancelled or when the window closes first.
  virtual base::Result<std::string> selectFolder(const std::string& title,
                                                 const std::string& start) = 0;
  virtual base::Result<std::optional<std::string>> pickFile(const std::string& title,
                                                            const std::string& filterName,
                                                            const std::string& pattern) = 0;

  // Cancels open dialogs and destroys the window and its view. Main thread; idempotent. Later
  // calls of the other methods do nothing.
  virtual void close() = 0;
};

}  // namespace platform
