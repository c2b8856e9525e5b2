#pragma once
// A property the targets check beyond memory safety: when it does not hold, the input is reported
// as a crash with the broken property on the standard error output.

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void expect(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "broken property: %s\n", property);
  std::abort();
}

}  // namespace fuzz
