#pragma once
// The main instance without windows: the engine and the command-line links, with a progress
// line on a terminal. Used on machines without a display, by benchmarks and by black-box tests.

#include <signal.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/manager.h"
#include "platform/instance.h"
#include "shell/handover.h"

namespace shell {

class App;

struct HeadlessOptions {
  std::vector<std::string> links;  // positional arguments, handed to requestFor
  bool exitWhenDone = false;       // end once no download is active or queued
  bool terminal = false;           // draw the progress line on the standard output
  bool bridge = true;              // serve the browser extensions on BridgePort
  // The instance role of the data folder: later launches hand their links over on it. The
  // socket is removed before the manager closes; the caller keeps the lock until this returns.
  platform::Primary* instance = nullptr;
  // Called once the App has started, on the calling thread; for example to serve the pages with
  // the App as their host. What it returns is released first at the end, before the bridge
  // stops and the App closes.
  std::function<std::shared_ptr<void>(App&)> attach;
  // Runs for each accepted hand-over after its links were added (see HandOverServer); may fill
  // in the reply's address. Empty: an --open= value of a hand-over is logged as unavailable.
  std::function<void(const HandOver&, HandOverReply&)> windows;
};

// Blocks SIGINT and SIGTERM in the calling thread and returns that set. Call it in main before
// any thread starts, so that every thread inherits the mask and runHeadless alone takes them; a
// thread that started earlier and lets them in hands them on to the calling thread.
sigset_t blockStopSignals();

// Runs an App (app.h) on a Manager built from `opts` (its data folder and settings as usual),
// with no window host: adds the requests of o.links (a refused one is reported on the standard
// error output as "ostreldm: <link>: <error>"), starts it and its bridge (o.bridge), takes
// hand-overs on o.instance (see handoverserver.h), prints "done: <path>" or "failed: <name>:
// <error>" on the standard output for each download that ends, and, when o.terminal, rewrites one
// progress line once a second. It ends on a signal of `stopSignals` (taken through a signalfd; they
// must be blocked) or, with o.exitWhenDone, when nothing is active or queued and no hand-over is
// being added; then it stops taking hand-overs and closes the manager, which saves the list with
// running downloads still active, so the next start continues them. Returns the exit status: with
// exitWhenDone 0 when every download ended "done", 1 when one failed or a link was refused, 128 +
// the signal's number when interrupted; without it 0 after a signal. A failure to set up the signal
// descriptor returns 1 after printing "Error: ...".
int runHeadless(const HeadlessOptions& o, engine::ManagerOptions opts, const sigset_t& stopSignals);

// The request for one positional argument, after removing the double quotes around it: a link
// beginning with "http://", "https://" or "magnet:" (in any letter case, kept as written) gives a
// request with that URL; a path ending in ".torrent" (any case) a request carrying the file's
// bytes. Anything else gives nullopt. Error: the torrent file cannot be read ("<path>: <reason>").
engine::Result<std::optional<engine::AddRequest>> requestFor(const std::string& arg);

// True when no download of the list is active or queued.
bool idle(const std::vector<engine::View>& items);
// The same for the list a tick tells of.
bool idle(const engine::Live& l);

// The progress line for a tick: its running downloads and its count of queued ones, at most
// `width` code points. One active download: "<percent>  <speed>  <time> left  <n> conn  <name>"
// (its phase in place of the figures while it has one, bytes in place of the percent while the size
// is unknown). Several: the same figures for all of them together after "<n> active", and then the
// name and percent of one of them, chosen by `tick` so successive ticks cycle through them.
std::string progressLine(const engine::Live& l, uint64_t tick, size_t width);

}  // namespace shell
