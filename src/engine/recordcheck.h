#pragma once
// The check of a record read from the state file before the engine trusts it with paths and
// sizes: the file may have been edited or damaged.

#include <string>

#include "engine/download.h"

namespace engine {

// Empty when the record is sound; otherwise why it is not, in one short English phrase such as
// "name leaves its folder" or "segment 2 ends before it starts" (segments counted from 1).
// Sound means: a name that stays a single entry of its folder (an HTTP download's name is also
// one sanitizeName leaves as it is, apart from the cut to length), an absolute folder and
// torrent file, byte counts in 0..2^53 (an HTTP download's done ≤ size), and an HTTP download's
// segments each within the size, start ≤ end and done ≤ length, not overlapping one another. Pure;
// any thread.
std::string recordFault(const Download& d);

}  // namespace engine
