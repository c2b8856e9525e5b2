#pragma once
// The desktop side of the program (GTK, WebKitGTK and the windows) lives in a module of its own,
// "ostreldm-desktop.so", loaded only by a launch that opens a window. A headless run, a launch
// that hands its links to a running instance and --version never map the toolkit's libraries,
// so they start fast and stay small. The module takes everything else from the executable.

#include "base/error.h"
#include "shell/desktop.h"

namespace shell {

// What the module offers; see platform/gui.h and shell/desktop.h for each function's contract.
struct DesktopModule {
  base::Status (*openDisplay)();
  int (*runDesktop)(const DesktopOptions& o, engine::ManagerOptions manager);
  int (*runChildWindow)(const DesktopOptions& o);
};

// The module's one exported symbol, a function returning its DesktopModule.
inline constexpr const char* kDesktopEntry = "ostreldm_desktop_module";
inline constexpr const char* kDesktopModuleFile = "ostreldm-desktop.so";

// Loads the module once: beside the executable, else from the installed library folder. Main
// thread. Error: "the desktop module cannot be loaded: <loader's reason>".
base::Result<const DesktopModule*> loadDesktopModule();

}  // namespace shell
