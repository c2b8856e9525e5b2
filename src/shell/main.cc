// Entry of ostreldm: parses the command line and runs the main instance (with its window on a
// desktop, else headless), an ask or download window, or hands the links to the instance already
// running for the same data folder.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config.h"
#include "engine/datadir.h"
#include "engine/http/http.h"
#include "engine/http/request.h"
#include "engine/torrent/torrent.h"
#include "fileio/fileio.h"
#include "platform/instance.h"
#include "shell/app.h"
#include "shell/args.h"
#include "shell/desktop.h"
#include "shell/desktopmodule.h"
#include "shell/handover.h"
#include "shell/headless.h"
#include "shell/modes.h"
#include "shell/secondary.h"
#include "shell/webhost.h"

namespace {

#ifdef OSTREL_DEVELOPER
constexpr bool kDeveloper = std::string_view(OSTREL_DEVELOPER) == "1";
#else
constexpr bool kDeveloper = false;
#endif

void usage() {
  std::fputs(
      "usage: ostreldm [OPTION]... [LINK | FILE.torrent]...\n"
      "\n"
      "Runs the Ostrel Download Manager: adds the given http://, https:// and magnet: links\n"
      "and .torrent files to the download list of this user and downloads the list. On a\n"
      "desktop it opens the main window; without a display it runs headless.\n"
      "\n"
      "  --tray            start with the main window hidden\n"
      "  --open=COMMAND    show the main window of the running instance and open a part of\n"
      "                    it, for example --open=settings\n"
      "  --headless        run without windows; on a terminal a progress line is shown\n"
      "  --web[=PORT]      run headless and serve the program's pages to a browser on\n"
      "                    127.0.0.1:PORT (default: \"webPort\" of the settings, else 47822;\n"
      "                    0 picks a free port); the address to open, with its access token,\n"
      "                    is printed; the token stays the same from run to run\n"
      "  --web-new-token   make a new access token for the pages: addresses printed before\n"
      "                    stop working\n"
      "  --exit-when-done  end when no download is active or queued; the exit status is 0\n"
      "                    when every download finished and 1 when one failed\n"
      "  --version         print the name and version\n"
      "  --help            show this text\n"
      "\n"
      "One instance runs for each data folder: a second launch hands its links to it and\n"
      "ends at once (with --exit-when-done, when its own links are done, with their status);\n"
      "without links it brings the main window to the front.\n"
      "Ctrl+C or SIGTERM stops; the list is saved and the next start continues it.\n"
      "Settings and the list live in $XDG_CONFIG_HOME/Ostrel Download Manager (else\n"
      "~/.config/...); \"downloadDir\" in its config.json is the download folder.\n",
      stdout);
}

// The launch's startup or activation token, "" for none (see HandOver::activation).
std::string activationToken() {
  const char* t = std::getenv("XDG_ACTIVATION_TOKEN");
  if (!t || !*t) t = std::getenv("DESKTOP_STARTUP_ID");
  return t ? t : "";
}

// The note for an --open= value when no window runs.
std::string notWithoutWindows(const std::string& open) {
  return "ostreldm: --open=" + open + ": not available without windows";
}

// The engine of the main instance, on the data folder: HTTP and torrent downloads.
engine::ManagerOptions managerOptions(const std::string& dataDir) {
  engine::ManagerOptions opts;
  opts.dataDir = dataDir;
  opts.httpTransfer = engine::http::httpTransfer();
  opts.torrents = engine::torrent::NewTorrents();
  opts.fetch = engine::http::fetchSmall;
  return opts;
}

// The desktop module with the display open; the reason when there is no display to show a window
// on. Without DISPLAY or WAYLAND_DISPLAY the module is not even loaded.
base::Result<const shell::DesktopModule*> openDesktop() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!w || !*w)) {
    return base::fail("no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  }
  auto desktop = shell::loadDesktopModule();
  if (!desktop) return desktop;
  if (auto shown = (*desktop)->openDisplay(); !shown) return std::unexpected(shown.error());
  return desktop;
}

// Takes the data folder's instance role, or hands `handover` to the instance holding it. Returns
// the exit status when this launch is done: handed over, or an error.
std::optional<int> becomePrimary(const std::string& dataDir, const shell::HandOver& handover,
                                 std::unique_ptr<platform::Primary>& primary) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    auto role = platform::acquireInstance(dataDir);
    if (!role) {
      std::fprintf(stderr, "Error: %s\n", role.error().message.c_str());
      return 1;
    }
    if (role->primary) {
      primary = std::move(role->primary);
      return std::nullopt;
    }
    if (auto status = shell::handOver(std::move(role->peer), handover)) return status;
    // The running instance was closing and took nothing: the next one will.
    if (std::chrono::steady_clock::now() > deadline) {
      std::fputs("Error: the running instance does not take the links\n", stderr);
      return 1;
    }
  }
}

// Where the pages are served to a browser; "" while they are not.
struct Served {
  std::mutex mu;
  std::string address;
};

// The pages for a browser: asked for with --web, or kept on by the settings' web port. A bare
// --web takes the settings' port, else the default one. Returns what serves them, or nullptr.
std::shared_ptr<void> pagesForBrowser(shell::App& app, const shell::CommandLine& cl,
                                      const std::string& dataDir, Served& served) {
  int port = 0;
  if (cl.web && *cl.webPort) {
    port = **cl.webPort;
  } else {
    int64_t kept = app.manager().CurrentConfig().WebPort;
    if (!cl.web && kept == 0) return nullptr;
    port = kept > 0 ? static_cast<int>(kept) : shell::kDefaultWebPort;
  }
  bool made = false;
  auto token = shell::webToken(dataDir, cl.webNewToken, &made);
  if (!token) {
    std::fprintf(stderr,
                 "ostreldm: the pages' access token cannot be kept (%s): its address works "
                 "for this run only\n",
                 token.error().message.c_str());
  } else if (cl.webNewToken) {
    std::fputs(
        "ostreldm: a new access token was made; pages opened at the old address "
        "must be opened again at the new one\n",
        stderr);
  }
  std::string address;
  auto pages = shell::servePages(app, port, token.value_or(""), &address);
  if (!pages) {
    std::fprintf(stderr, "ostreldm: the pages are not served: %s\n", pages.error().message.c_str());
    return nullptr;
  }
  std::fprintf(stderr, "ostreldm: the pages are served at %s\n", address.c_str());
  std::lock_guard lk(served.mu);
  served.address = address;
  return *pages;
}

// The main instance without windows, the pages perhaps served to a browser. `cl.webPort` is valid.
int runWithoutWindows(const shell::CommandLine& cl, const std::string& dataDir,
                      platform::Primary* primary, const sigset_t& stopSignals) {
  auto served = std::make_shared<Served>();
  shell::HeadlessOptions o{
      .links = cl.args.args,
      .exitWhenDone = cl.exitWhenDone,
      .terminal = isatty(STDOUT_FILENO) == 1,
      .instance = primary,
      .attach = [&cl, dataDir,
                 served](shell::App& app) { return pagesForBrowser(app, cl, dataDir, *served); },
      // A desktop launch finds the pages served to a browser: it is told where.
      .windows =
          [served](const shell::HandOver& msg, shell::HandOverReply& reply) {
            if (!msg.open.empty()) {
              const std::string note = notWithoutWindows(msg.open);
              std::fprintf(stderr, "%s\n", note.c_str());
              reply.notes.push_back(note);
            }
            std::lock_guard lk(served->mu);
            reply.address = served->address;
          },
  };
  return shell::runHeadless(o, managerOptions(dataDir), stopSignals);
}

}  // namespace

int main(int argc, char** argv) {
  fileio::init();
  const shell::CommandLine cl =
      shell::readCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (cl.help) {
    usage();
    return 0;
  }
  if (cl.version) {
    std::printf("Ostrel Download Manager %s\n", shell::kVersion);
    return 0;
  }
  const char* traceFile = std::getenv("OSTRELDM_TRACE");
  shell::DesktopOptions desk{.args = cl.args,
                             .developer = kDeveloper,
                             .trace = traceFile ? traceFile : "",
                             .activation = activationToken()};
  // An ask or download window is a window or nothing: it never runs an engine.
  if (shell::processMode(cl.args) != shell::ProcessMode::main) {
    auto desktop = cl.headless ? base::fail("--headless") : openDesktop();
    if (!desktop) {
      std::fprintf(stderr, "Error: the ask and download windows need a display: %s\n",
                   desktop.error().message.c_str());
      return 2;
    }
    return (*desktop)->runChildWindow(desk);
  }
  for (const auto& name : cl.unknown) {
    std::fprintf(stderr, "ostreldm: unknown option --%s ignored\n", name.c_str());
  }
  // A closed pipe or connection is an error to report where it happens, not a reason to die.
  signal(SIGPIPE, SIG_IGN);

  // One engine per data folder: the first launch runs it, later ones hand their links over.
  const std::string dataDir = engine::defaultDataDir();
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  const std::string cwd = ec ? std::string("/") : here.string();
  const shell::HandOver handover{.cwd = cwd,
                                 .args = shell::launchArgs(cl.args.args, cwd),
                                 .open = cl.open,
                                 .wait = cl.exitWhenDone,
                                 .activation = desk.activation};
  std::unique_ptr<platform::Primary> primary;
  if (auto status = becomePrimary(dataDir, handover, primary)) return *status;

  // The main window, unless asked to run without one or there is no display to show it on.
  if (!cl.headless && !cl.web) {
    if (auto desktop = openDesktop(); desktop) {
      desk.args.args = handover.args;
      desk.instance = primary.get();
      return (*desktop)->runDesktop(desk, managerOptions(dataDir));
    } else {
      std::fprintf(stderr, "ostreldm: %s; running headless (Ctrl+C stops)\n",
                   desktop.error().message.c_str());
    }
  }
  if (!cl.open.empty()) std::fprintf(stderr, "%s\n", notWithoutWindows(cl.open).c_str());
  if (!cl.webPort) {
    std::fprintf(stderr, "Error: %s\n", cl.webPort.error().message.c_str());
    return 2;
  }
  // No thread runs yet: every thread started from here on inherits the blocked signals.
  // The lock is released only after runHeadless closed the engine and saved the list.
  return runWithoutWindows(cl, dataDir, primary.get(), shell::blockStopSignals());
}
