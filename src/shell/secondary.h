#pragma once
// A later launch for a data folder whose instance runs: hands its links over (see handover.h).

#include <optional>

#include "platform/uniquefd.h"
#include "shell/handover.h"

namespace shell {

// Sends `h` to the primary on `peer` and reports on the standard outputs: the notes of refused
// links on the standard error, "ostreldm: handed <n> link(s) to the running instance" on the
// standard output (then "ostreldm: the running instance serves its pages at <address>" when it
// does), and with h.wait "done: <path>" / "failed: <name>: <error>" for each of its
// downloads as it ends. Returns the exit status: without h.wait 0 at once; with it 0 when every
// download finished, 1 when one failed, a link was refused or the primary stopped first; 1 when
// the primary refused the message ("ostreldm: the running instance refused the links: <why>").
// Returns nullopt when the primary closed the connection without answering: it is closing and
// took nothing, so the caller tries again. Blocks for at most 30 s for the answer and, with
// h.wait, as long as the downloads take.
std::optional<int> handOver(platform::UniqueFd peer, const HandOver& h);

}  // namespace shell
