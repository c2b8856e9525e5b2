#pragma once
// The program on a desktop: one window per process showing the embedded pages (see
// platform/webwindow.h). Main mode runs the App behind the main window; ask and download window
// modes show their window only. Both run on the calling (main) thread until the window's run ends.

#include <string>

#include "engine/manager.h"
#include "platform/instance.h"
#include "shell/args.h"

namespace shell {

struct DesktopOptions {
  Args args;                              // the process's command line
  bool developer = false;                 // honour the developer options
  platform::Primary* instance = nullptr;  // the data folder's instance role (main mode)
  // A file that receives one line per window event ("ready", "show", "event <name> delivered",
  // "files <n>", "dialog <title>", ...), for diagnostics and the desktop tests; "" for none.
  std::string trace;
  // The launch's startup or activation token (see HandOver::activation); "" for none.
  std::string activation;
};

// Main mode, after platform::openDisplay() succeeded: the App on a Manager built from `manager`,
// the main window (hidden until the page is ready, then shown as the start-up options and
// settings say, where it was last time), hand-overs from later launches on o.instance, the
// command line's links. Ends with Quit, a close while close-to-tray is off, SIGINT or SIGTERM;
// then stops the hand-overs, waits for the pages' running calls and closes the App (the list is
// saved). Returns the exit status: 0, or 1 when the list could not be saved.
int runDesktop(const DesktopOptions& o, engine::ManagerOptions manager);

// Ask or download window mode (the option "ask" or "win"), after platform::openDisplay(): holds
// the window's single-instance identifier (a later launch with the same one raises this window
// and ends), shows the window at page-ready centred on the monitor under the pointer (cascaded
// by --slot=; minimised with --minimized) and ends when the window closes. Returns the exit
// status.
int runChildWindow(const DesktopOptions& o);

}  // namespace shell
