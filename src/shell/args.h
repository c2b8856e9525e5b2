#pragma once
// The command-line grammar of ostreldm, and the command line read once into what the program
// acts on.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"

namespace shell {

struct Args {
  std::map<std::string, std::string> flags;  // option name (without "--") → value
  std::vector<std::string> args;             // positional arguments in command-line order
  std::set<std::string> bare;                // options whose last occurrence had no "="
};

// Reads the arguments (without the program path). An argument of at least two characters that
// begins with "--" is an option: the name is the text after "--" up to the first "=", the value
// the rest after that "=" (possibly empty, possibly holding more "="), or "1" when there is no
// "="; a repeated name keeps its last value. Every other non-empty argument is positional; empty
// arguments are dropped. Never fails: malformed options (such as "--=x", whose name is empty)
// are stored like any other.
Args parseArgs(const std::vector<std::string>& argv);

// The command line of one launch. The options of the child windows (--ask=, --win=, --slot=, ...)
// are read from `args` by modes.h.
struct CommandLine {
  Args args;
  bool help = false;          // --help
  bool version = false;       // --version
  bool headless = false;      // --headless
  bool exitWhenDone = false;  // --exit-when-done
  bool webNewToken = false;   // --web-new-token
  std::string open;           // --open=COMMAND; "" when not given
  bool web = false;           // --web, with or without a port
  // The port of --web=PORT (0 to 65535); nullopt for a bare --web or none. Error: "--web=<value>:
  // not a port number".
  base::Result<std::optional<int>> webPort = std::nullopt;
  std::vector<std::string> unknown;  // the names of the options ostreldm does not know, sorted
};

// parseArgs, then the options above read from it.
CommandLine readCommandLine(const std::vector<std::string>& argv);

}  // namespace shell
