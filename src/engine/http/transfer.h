#pragma once
// Internals of the HTTP transfer, open to this folder's tests.

#include <memory>
#include <vector>

#include "engine/http/client.h"
#include "engine/http/http.h"
#include "engine/job.h"

namespace engine::http {

inline constexpr int64_t kMiB = 1048576;
// The largest read and write of one connection; under a speed limit, kLimitedReadSize.
inline constexpr size_t kReadSize = 1 << 20;
inline constexpr size_t kLimitedReadSize = 65536;

// One range per whole MiB (at most n, at least 1) when resumable with a known size; else one
// range [0, size).
std::vector<std::shared_ptr<Segment>> planSegments(int64_t size, bool resumable, int64_t n);

// The first free incomplete range of d, else the upper half of the largest busy range with at
// least 1 MiB left (appended to d.Segments), else nothing. With the manager's lock held.
std::shared_ptr<Segment> nextSegment(Download& d);

// The first request of a download: settles size, name, range support, the file's validator and
// the ranges. Returns the response with its body unread (it carries the file from byte 0).
// A server whose name the resolver says does not exist fails the probe after two tries, with
// "не удалось найти сервер <host>" (fatal). While it waits for a retry, the download shows the
// last error and the time of the next try; without network it waits for one (see runHTTP).
Result<std::unique_ptr<Response>> probe(const Job& job, const Context& ctx, const Timing& t,
                                        const Network& net);

// The whole transfer of one "http" download. A 206 must carry exactly the range asked for and
// the probed size ("сервер вернул не тот участок файла", retried); a file that changes on the
// server is started over from byte 0 once, a second change fails the download ("файл на сервере
// изменился во время загрузки"). Progress is a range getting further than before: attempts that
// only repeat earlier bytes count against the retries. The ranges are planned for the connection
// setting, but connections are opened as they pay off (ConnectionPacer, measured on windows of
// the total rate once the connections are past their warm-up), and no more after a 429 or 503;
// the download's connection count shows the ones open. A try that fails while the machine has no
// network (net.online) is not counted: the download waits for the network, showing "нет подключения
// к сети", and tries again as soon as there is one. Servers on the loopback never wait for the
// network.
Status runHTTP(const Job& job, const Context& ctx, const Timing& t, const Network& net);

}  // namespace engine::http
