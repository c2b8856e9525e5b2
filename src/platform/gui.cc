#include "platform/gui.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace platform {
namespace {

std::atomic<bool> quitting{false};
std::atomic<bool> ended{false};

gboolean runPosted(gpointer p) {
  auto* fn = static_cast<std::function<void()>*>(p);
  if (!ended.load()) (*fn)();
  return G_SOURCE_REMOVE;
}

gboolean runRepeated(gpointer p) {
  auto* fn = static_cast<std::function<bool()>*>(p);
  if (ended.load()) return G_SOURCE_REMOVE;
  return (*fn)() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean onSignal(gpointer p) {
  (*static_cast<std::function<void()>*>(p))();
  return G_SOURCE_CONTINUE;
}

}  // namespace

base::Status openDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!w || !*w)) {
    return base::fail("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return base::fail(std::string("cannot open the display ") + (w && *w ? w : x));
  }
  return {};
}

void runLoop() {
  if (!quitting.load()) gtk_main();
  ended = true;
}

void quitLoop() {
  if (quitting.exchange(true)) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer) -> gboolean {
        if (gtk_main_level() > 0) gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

bool loopEnded() {
  return ended.load();
}

void post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, runPosted, new std::function<void()>(std::move(fn)),
                  [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void every(std::chrono::milliseconds period, std::function<bool()> fn) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(period.count()), runRepeated,
                     new std::function<bool()>(std::move(fn)),
                     [](gpointer p) { delete static_cast<std::function<bool()>*>(p); });
}

void onStopSignal(std::function<void()> fn) {
  auto* shared = new std::function<void()>(std::move(fn));  // lives as long as the process
  g_unix_signal_add(SIGINT, onSignal, shared);
  g_unix_signal_add(SIGTERM, onSignal, shared);
}

}  // namespace platform
