#pragma once
// The desktop's event loop (GTK): opening the display, running the loop, and handing work to it
// from other threads. Every window, dialog and monitor query of platform/ runs on the thread that
// called openDisplay() (the main thread).

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"

namespace platform {

// Connects to the display named by DISPLAY or WAYLAND_DISPLAY. Errors, decided without waiting:
// "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)", "cannot open the display <name>".
// Never aborts. Call once, on the main thread, before any other function of this header.
base::Status openDisplay();

// Runs the loop on the main thread until quitLoop(). Returns at once when quitLoop() already ran.
void runLoop();
// Ends runLoop(). Any thread; idempotent.
void quitLoop();
// Whether runLoop() has returned (posted work no longer runs). Any thread.
bool loopEnded();

// Runs `fn` on the main thread, after the work already posted (first in, first out). Any thread;
// never runs `fn` before returning. Work posted after runLoop() returned never runs.
void post(std::function<void()> fn);

// Runs `fn` on the main thread every `period` while it returns true.
void every(std::chrono::milliseconds period, std::function<bool()> fn);

// Calls `fn` on SIGINT and SIGTERM, on the main thread.
void onStopSignal(std::function<void()> fn);

}  // namespace platform
