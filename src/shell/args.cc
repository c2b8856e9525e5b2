/*
 * Reads the command line in two steps: one pass splits options from positional arguments without
 * judging them, then the named fields are derived from the resulting map. Unusable input does not
 * stop the reading. It comes back as an error in webPort or as a name in unknown, for the caller
 * to act on.
 */
#include "shell/args.h"

#include <cstdlib>

namespace shell {

Args parseArgs(const std::vector<std::string>& argv) {
  Args out;
  for (const auto& a : argv) {
    if (a.size() >= 2 && a.starts_with("--")) {
      std::string rest = a.substr(2);
      auto eq = rest.find('=');
      if (eq == std::string::npos) {
        out.flags[rest] = std::string("1");
        out.bare.insert(rest);
      } else {
        std::string name = rest.substr(0, eq);
        out.flags[name] = rest.substr(eq + 1);
        // Keeps bare in step with flags: in "--web --web=8080" the later value cancels the earlier
        // bare form.
        out.bare.erase(name);
      }
    } else if (!a.empty()) {
      out.args.push_back(a);
    }
  }
  return out;
}

namespace {

// Every option of the main instance and of the child windows.
const std::set<std::string> kKnown = {
    "headless", "exit-when-done", "help",        "version",   "tray",         "open",
    "web",      "instance",       "debugbrowse", "extdir",    "ask",          "win",
    "kind",     "slot",           "port",        "token",     "theme",        "graph",
    "done",     "lang",           "minimized",   "debugpane", "web-new-token"};

base::Result<std::optional<int>> webPortOf(const Args& a) {
  auto f = a.flags.find("web");
  // flags holds "1" for both --web and --web=1, so only bare can tell that no port was given.
  if (f == a.flags.end() || a.bare.contains("web")) return std::nullopt;
  const std::string& v = f->second;
  char* end = nullptr;
  long p = std::strtol(v.c_str(), &end, 10);
  // An empty value needs its own test, since strtol then leaves end on the terminator. Numbers too
  // large for long saturate and fail the range check.
  if (v.empty() || *end != '\0' || p < 0 || p > 65535) {
    return base::fail("--web=" + v + ": not a port number");
  }
  return static_cast<int>(p);
}

}  // namespace

CommandLine readCommandLine(const std::vector<std::string>& argv) {
  CommandLine c{.args = parseArgs(argv)};
  const auto& flags = c.args.flags;
  c.help = flags.contains("help");
  c.version = flags.contains("version");
  c.headless = flags.contains("headless");
  c.exitWhenDone = flags.contains("exit-when-done");
  c.webNewToken = flags.contains("web-new-token");
  if (auto f = flags.find("open"); f != flags.end()) c.open = f->second;
  c.web = flags.contains("web");
  c.webPort = webPortOf(c.args);
  for (const auto& [name, value] : flags) {
    if (!kKnown.contains(name)) c.unknown.push_back(name);
  }
  return c;
}

}  // namespace shell
