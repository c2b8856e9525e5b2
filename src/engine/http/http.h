#pragma once
// HTTP and HTTPS downloads: probing, segmented transfer over parallel connections, retries.

#include <chrono>

#include "engine/job.h"

namespace engine::http {

// Timing of the HTTP machinery; the program keeps the defaults, tests shorten them.
struct Timing {
  std::chrono::milliseconds noData{30000};      // a connection silent this long is abandoned
  std::chrono::milliseconds backoffUnit{1000};  // retries wait 1, 2, 4, 8, 16, 30, 30 … units
  std::chrono::milliseconds backoffCap{30000};
  std::chrono::milliseconds connectTimeout{20000};
  std::chrono::milliseconds headersTimeout{30000};
  std::chrono::milliseconds rateWindow{250};  // one measurement of the rate when adding connections
  // A connection that has received nothing this long hands the rest of its range to a new one
  // (ranged downloads without a speed limit); it is cut at once instead of after noData.
  std::chrono::milliseconds stallTakeover{10000};
};

// The transfer of "http" downloads for ManagerOptions::http (runHTTP).
Transfer httpTransfer(Timing timing = {});

}  // namespace engine::http
