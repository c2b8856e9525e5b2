// Entry of ostreldm: parses the command line and runs the main instance. This build has no
// windows yet, so the main instance always runs headless (see headless.h).

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "engine/http/http.h"
#include "engine/http/request.h"
#include "engine/torrent/torrent.h"
#include "fileio/fileio.h"
#include "shell/args.h"
#include "shell/headless.h"

namespace {

void usage() {
  std::fputs(
      "usage: ostreldm [--headless] [--exit-when-done] [LINK | FILE.torrent]...\n"
      "\n"
      "Runs the Ostrel Download Manager: adds the given http://, https:// and magnet: links\n"
      "and .torrent files to the download list of this user and downloads the list.\n"
      "\n"
      "  --headless        run without windows; on a terminal a progress line is shown\n"
      "  --exit-when-done  end when no download is active or queued; the exit status is 0\n"
      "                    when every download finished and 1 when one failed\n"
      "  --help            show this text\n"
      "\n"
      "Ctrl+C or SIGTERM stops; the list is saved and the next start continues it.\n"
      "Settings and the list live in $XDG_CONFIG_HOME/Ostrel Download Manager (else\n"
      "~/.config/...); \"downloadDir\" in its config.json is the download folder.\n",
      stdout);
}

std::string flag(const shell::Args& a, const std::string& name) {
  auto f = a.flags.find(name);
  return f == a.flags.end() ? std::string() : f->second;
}

}  // namespace

int main(int argc, char** argv) {
  fileio::init();
  shell::Args a = shell::parseArgs(std::vector<std::string>(argv + 1, argv + argc));
  if (a.flags.contains("help")) {
    usage();
    return 0;
  }
  // A child window started without windows would be a second engine on the same list.
  if (!flag(a, "ask").empty() || !flag(a, "win").empty()) {
    std::fputs("Error: the ask and download windows are not available in this build\n", stderr);
    return 2;
  }
  static const std::set<std::string> kKnown = {
      "headless", "exit-when-done", "help",   "tray",      "open",
      "instance", "debugbrowse",    "extdir", "ask",       "win",
      "kind",     "slot",           "port",   "token",     "theme",
      "graph",    "done",           "lang",   "minimized", "debugpane"};
  for (const auto& [name, value] : a.flags) {
    if (!kKnown.contains(name))
      std::fprintf(stderr, "ostreldm: unknown option --%s ignored\n", name.c_str());
  }
  if (!a.flags.contains("headless")) {
    std::fputs("ostreldm: no windows in this build yet; running headless (Ctrl+C stops)\n", stderr);
  }

  sigset_t stopSignals = shell::blockStopSignals();
  // A closed pipe or connection is an error to report where it happens, not a reason to die.
  signal(SIGPIPE, SIG_IGN);

  engine::ManagerOptions opts;
  opts.http = engine::http::httpTransfer();
  opts.torrents = engine::torrent::NewTorrents();
  opts.fetch = engine::http::fetchSmall;
  shell::HeadlessOptions o{
      .links = a.args,
      .exitWhenDone = a.flags.contains("exit-when-done"),
      .terminal = isatty(STDOUT_FILENO) == 1,
  };
  return shell::runHeadless(o, std::move(opts), stopSignals);
}
