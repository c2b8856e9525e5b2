/*
 * Reads the machine-wide processor counters from the kernel and converts idle time to seconds.
 */
#include "platform/processors.h"

#include <unistd.h>

#include <cstdio>

namespace platform {

double idleSeconds() {
  std::FILE* f = std::fopen("/proc/stat", "re");
  if (f == nullptr) return -1;
  unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0;
  const int n =
      std::fscanf(f, "cpu %llu %llu %llu %llu %llu", &user, &nice, &system, &idle, &iowait);
  std::fclose(f);
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (n != 5 || hz <= 0) return -1;
  // The counters are clock ticks: at 100 a second, idle 5000 and iowait 1000 give 60 seconds.
  return static_cast<double>(idle + iowait) / static_cast<double>(hz);
}

}  // namespace platform
