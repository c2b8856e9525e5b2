// The entry of the desktop module (see shell/desktopmodule.h).

#include "platform/gui.h"
#include "shell/desktop.h"
#include "shell/desktopmodule.h"

extern "C" __attribute__((visibility("default"))) const shell::DesktopModule*
ostreldm_desktop_module() {
  static const shell::DesktopModule m{
      .openDisplay = platform::openDisplay,
      .runDesktop = shell::runDesktop,
      .runChildWindow = shell::runChildWindow,
  };
  return &m;
}
