#pragma once
// HTTP and HTTPS downloads: probing, segmented transfer over parallel connections, retries.

#include <chrono>
#include <functional>
#include <string>

#include "engine/job.h"

namespace engine::http {

// Timing of the HTTP machinery; the program keeps the defaults, tests shorten them.
struct Timing {
  std::chrono::milliseconds noData{30000};      // a connection silent this long is abandoned
  std::chrono::milliseconds backoffUnit{1000};  // retries wait 1, 2, 4, 8, 16, 30, 30 … units
  std::chrono::milliseconds backoffCap{30000};
  std::chrono::milliseconds connectTimeout{20000};
  std::chrono::milliseconds headersTimeout{30000};
  std::chrono::milliseconds rateWindow{50};  // one measurement of the rate when adding connections
  // A connection that has received nothing this long hands the rest of its range to a new one
  // (ranged downloads without a speed limit); it is cut at once instead of after noData.
  std::chrono::milliseconds stallTakeover{10000};
  // How often a download that waits for the machine's network looks again.
  std::chrono::milliseconds networkPoll{2000};
};

// The machine's network as the retries see it. httpTransfer fills what is left empty with the
// system's answers (platform/network.h); tests give their own.
struct Network {
  // False when the server at `url` cannot be reached for want of any network (the machine has
  // none; a server on the loopback always can): a failed try then waits for the network and is
  // not counted against the retries.
  std::function<bool(const std::string& url)> online;
  // True when the resolver answers that the name does not exist: such a server is tried twice.
  std::function<bool(const std::string& host)> nameMissing;
};

// The transfer of "http" downloads for ManagerOptions::httpTransfer (runHTTP).
Transfer httpTransfer(Timing timing = {}, Network net = {});

}  // namespace engine::http
