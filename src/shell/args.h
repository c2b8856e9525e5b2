#pragma once
// The command-line grammar of ostreldm.

#include <map>
#include <string>
#include <vector>

namespace shell {

struct Args {
  std::map<std::string, std::string> flags;  // option name (without "--") → value
  std::vector<std::string> args;             // positional arguments in command-line order
};

// Reads the arguments (without the program path). An argument of at least two characters that
// begins with "--" is an option: the name is the text after "--" up to the first "=", the value
// the rest after that "=" (possibly empty, possibly holding more "="), or "1" when there is no
// "="; a repeated name keeps its last value. Every other non-empty argument is positional; empty
// arguments are dropped. Never fails: malformed options (such as "--=x", whose name is empty)
// are stored like any other.
Args parseArgs(const std::vector<std::string>& argv);

}  // namespace shell
