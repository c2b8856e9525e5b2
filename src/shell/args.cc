#include "shell/args.h"

namespace shell {

Args parseArgs(const std::vector<std::string>& argv) {
  Args out;
  for (const auto& a : argv) {
    if (a.size() >= 2 && a.starts_with("--")) {
      std::string rest = a.substr(2);
      auto eq = rest.find('=');
      if (eq == std::string::npos) {
        out.flags[rest] = std::string("1");
      } else {
        out.flags[rest.substr(0, eq)] = rest.substr(eq + 1);
      }
    } else if (!a.empty()) {
      out.args.push_back(a);
    }
  }
  return out;
}

}  // namespace shell
