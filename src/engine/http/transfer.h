#pragma once
// Internals of the HTTP transfer, open to this folder's tests.

#include <memory>
#include <vector>

#include "engine/http/client.h"
#include "engine/http/http.h"
#include "engine/job.h"

namespace engine::http {

inline constexpr int64_t kMiB = 1048576;
inline constexpr size_t kReadSize = 65536;

// One range per whole MiB (at most n, at least 1) when resumable with a known size; else one
// range [0, size).
std::vector<std::shared_ptr<Segment>> planSegments(int64_t size, bool resumable, int64_t n);

// The first free incomplete range of d, else the upper half of the largest busy range with at
// least 1 MiB left (appended to d.Segments), else nothing. With the manager's lock held.
std::shared_ptr<Segment> nextSegment(Download& d);

// The first request of a download: settles size, name, range support and the ranges. Returns
// the response with its body unread (it carries the file from byte 0).
Result<std::unique_ptr<Response>> probe(const Job& job, const Context& ctx, const Timing& t);

// The whole transfer of one "http" download.
Status runHTTP(const Job& job, const Context& ctx, const Timing& t);

}  // namespace engine::http
