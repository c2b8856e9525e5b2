#pragma once
// How busy the machine's processors are. Thread-safe.

namespace platform {

// The time all processors together have been idle since the machine started, in seconds (from
// /proc/stat: idle and waiting for input or output); negative when it cannot be read. The
// difference of two readings over a span tells how many processors stood idle in it.
double idleSeconds();

}  // namespace platform
