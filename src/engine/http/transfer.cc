#include "engine/http/transfer.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/disposition.h"
#include "engine/fsutil.h"
#include "engine/http/pacer.h"
#include "engine/http/request.h"
#include "engine/names.h"
#include "engine/url.h"
#include "platform/files.h"
#include "platform/network.h"
#include "platform/processors.h"

namespace engine::http {

namespace {

Error notWholeFile() {
  return Error("файл скачан не полностью").as("err.incomplete");
}
Error wrongRange() {
  return Error("сервер вернул не тот участок файла").as("err.badRange");
}
Error fileChanged() {
  return Error("файл на сервере изменился во время загрузки", ErrorKind::fatal)
      .as("err.fileChanged");
}
Error notOwnFile() {
  return Error("не удалось открыть файл: это не обычный файл или на него есть другие ссылки",
               ErrorKind::fatal)
      .as("err.notOwnFile");
}
// errno value e under `key`: "<prefix>: [<subject>: ]<system's text>", the part after the prefix
// being the code's "text".
Error sysError(const char* key, const char* prefix, int e, const std::string& subject = {},
               ErrorKind kind = ErrorKind::plain) {
  std::string text = std::strerror(e);
  if (!subject.empty()) text = subject + ": " + text;
  return Error(std::string(prefix) + ": " + text, kind).as(key, {{"text", text}});
}
constexpr int64_t kWritebackChunk = 8 * kMiB;
// Connections a settled download opens again in place of ones given up, at most.
constexpr int kMaxReopened = 16;
// At most this many silent connections are replaced in one run.
constexpr int kMaxTakeovers = 16;
// The longest window of the connections' rate, however far away the server is.
constexpr std::chrono::milliseconds kLongestWindow{1000};

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Error offline() {
  return Error("нет подключения к сети").as("err.offline");
}

// Sleeps `wait` before the next try with the reason (`why`) and the time of that try on the
// download's row. False when ctx ended first.
bool sleepBeforeRetry(const Job& job, const Context& ctx, std::chrono::milliseconds wait,
                      const std::optional<Error>& why) {
  const int64_t at = job.now() + (wait.count() + 999) / 1000;
  const uint64_t note =
      job.locked([&](const JobState& s) { return s.setWait(why.value_or(Error()), at); });
  const bool slept = ctx.sleep(wait);
  job.locked([&](const JobState& s) { s.endWait(note); });
  return slept;
}

// A server that is reached without any network.
bool onLoopback(const std::string& url) {
  auto u = parseURL(url);
  if (!u) return false;
  const std::string host = toLower(u->host);
  return host == "localhost" || host.starts_with("127.") || host == "::1" || host == "[::1]";
}

// After a failed try: when the server cannot be reached for want of network, waits until it
// can, saying so on the download's row, and returns true (the try is not to count); false when
// there is network. `cancelled` is set when ctx ended during the wait.
bool waitedForNetwork(const Job& job, const Context& ctx, const Timing& t, const Network& net,
                      const std::string& url, bool& cancelled) {
  cancelled = false;
  if (net.online(url)) return false;
  const uint64_t note = job.locked([&](const JobState& s) { return s.setWait(offline(), 0); });
  do {
    if (!ctx.sleep(t.networkPoll)) {
      cancelled = true;
      break;
    }
  } while (!net.online(url));
  job.locked([&](const JobState& s) { s.endWait(note); });
  return true;
}

// Waits the back-off before attempt a (none before the first) and tells whether to go on: false
// when the retries are used up (`last` keeps the last attempt's error) or the context ended
// during the wait (`last` becomes the cancel error).
bool backoffBefore(const Job& job, const Context& ctx, int64_t a, const Timing& t,
                   std::optional<Error>& last) {
  if (a == 0) return true;
  if (a > job.retries()) return false;
  if (!sleepBeforeRetry(job, ctx, backoff(a, t), last)) {
    last = cancelError(ctx);
    return false;
  }
  return true;
}

std::string fileNamePart(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

bool hasExtension(const std::string& name) {
  auto dot = name.rfind('.');
  auto slash = name.find_last_of("/\\");
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// A duration in seconds, as few decimals as it needs: "30", "0.3".
std::string secondsText(std::chrono::milliseconds d) {
  std::string s = std::to_string(d.count() / 1000);
  if (int64_t rest = d.count() % 1000; rest != 0) {
    std::string frac = std::to_string(1000 + rest).substr(1);
    while (frac.back() == '0') frac.pop_back();
    s += '.';
    s += frac;
  }
  return s;
}

// A duration as the user reads it: "30s", "300ms".
std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

// Changed: the file on the server is no longer the one the ranges were planned for.
enum class Outcome { Complete, Yield, Failed, Changed };

// What the workers of one run share with the pacing of their connections.
struct Crew {
  std::atomic<int64_t> bytes{0};        // written to the file in this run
  std::atomic<bool> pushedBack{false};  // a 429 or 503 answer, or a connection given up
  // Writes to the file go one at a time: the kernel takes them one at a time anyway, and
  // connections that wait for it here sleep, where in the kernel they spin.
  std::mutex writing;
  std::mutex mu;
  std::condition_variable_any cv;  // told when a worker ends or writes its first bytes
  int live = 0;                    // workers running; guarded by mu
  int silent = 0;                  // running workers that have written nothing; guarded by mu
  // Guarded by mu: the longest a connection of the run waited for its first bytes, and the
  // steady-clock ms until which the newest connections are still warming up (their rate does
  // not count yet).
  int64_t waited = 0;
  int64_t warmUntil = 0;

  // Counts a worker about to start.
  void starting() {
    std::lock_guard lk(mu);
    ++live;
    ++silent;
  }
  // A worker's first bytes, `waitedMs` after it started: it warms up for twice that long, and
  // at least `leastMs`.
  void firstBytes(int64_t waitedMs, int64_t leastMs) {
    {
      std::lock_guard lk(mu);
      --silent;
      waited = std::max(waited, waitedMs);
      warmUntil = std::max(warmUntil, nowMs() + std::max(leastMs, 2 * waitedMs));
    }
    cv.notify_all();
  }
  void ended(bool delivered) {
    {
      std::lock_guard lk(mu);
      --live;
      if (!delivered) --silent;
    }
    cv.notify_all();
  }
};

// One connection of the run: its own context, which ends with the run's or alone when its range
// is handed to another connection or it is closed as not needed, the range it works on, and when
// it last heard from the server.
struct Lane {
  Context ctx;
  std::shared_ptr<Segment> seg;   // guarded by the job's lock
  bool takenOver = false;         // guarded by the job's lock: its range goes on without it
  std::atomic<int64_t> heard{0};  // steady-clock ms of the last data, or of taking the range
  std::atomic<bool> over{false};  // the worker has ended (told through the crew's cv)
  int64_t launched = nowMs();     // steady-clock ms when the connection was started
  // The processor time of the connection's thread, as the pacing loop last read it.
  clockid_t clock{};
  bool clocked = false;
  double cpuAt = 0;
  // Seconds the connection spent writing to the file, and as the pacing loop last read them.
  std::atomic<double> writing{0};
  double wroteAt = 0;
};

// One worker's view of the run.
struct Fetch {
  Job job;
  int fd;
  const Timing& t;
  const Network& net;
  Crew& crew;
  Lane& lane;
  bool delivered = false;  // this worker has written bytes in this run
};

// The response names the version of the file that `validator` names.
bool sameVersion(const std::string& validator, const Response& r) {
  return r.header("ETag") == validator || r.header("Last-Modified") == validator;
}

// A 206 answer to the request for [p, end) of a file of `size` bytes (-1: unknown) carries
// exactly that range.
bool rangeMatches(const Response& r, int64_t p, int64_t end, int64_t size) {
  auto cr = parseContentRange(r.header("Content-Range"));
  return cr && cr->first == p && (end < 0 || cr->last == end - 1) &&
         (size < 0 || cr->total == size);
}

// Size, range support and version of the file that a 200 or 206 answer from byte 0 carries,
// taken into the record with fresh ranges and nothing done.
void settle(const JobState& s, const Response& r) {
  Download& d = s.record();
  int64_t size;
  bool resumable;
  if (r.status() == 206) {
    size = contentRangeTotal(r.header("Content-Range"));
    resumable = size >= 0;
  } else {
    size = r.contentLength();
    resumable = toLower(r.header("Accept-Ranges")) == "bytes" && size > 0;
  }
  // A size no record may hold would drop the download from the list at the next start.
  if (size > kMaxRecordBytes) {
    size = -1;
    resumable = false;
  }
  d.FinalURL = r.finalURL();
  d.Size = size;
  d.Resumable = resumable;
  d.Validator = resumable ? validatorOf(r) : "";
  d.Probed = true;
  d.Done = 0;
  d.Segments = planSegments(size, resumable, d.Method == "POST" ? 1 : s.config().Segments);
  s.changed();
}

// Gives up this connection when others of the download remain.
bool tryYield(Fetch& f) {
  std::atomic<int32_t>& conns = f.job.connections();
  int32_t c = conns.load();
  while (c > 1) {
    if (conns.compare_exchange_weak(c, c - 1)) {
      f.crew.pushedBack = true;
      return true;
    }
  }
  return false;
}

struct CopyResult {
  int64_t copied = 0;
  bool end = false;  // the body ended cleanly
  std::optional<Error> error;
  bool writeFailed = false;
};

// Reads go straight into one buffer and each read is one positional write at its offset. Without
// a speed limit a read takes whatever the connection holds, up to kReadSize; under a limit reads
// stay at kLimitedReadSize, so that the limiter paces small steps.
CopyResult copySegment(Fetch& f, const Context& ctx, Segment& seg, Response& body) {
  CopyResult out;
  std::unique_ptr<char[]> buf(new char[kReadSize]);
  int64_t unflushedFrom = 0;
  int64_t unflushed = 0;
  int64_t p, end;
  std::tie(p, end) = f.job.locked([&](const JobState&) { return std::pair(seg.pos(), seg.End); });
  for (;;) {
    if (end >= 0 && p >= end) return out;
    size_t want =
        f.job.downLimit().rate() == TokenBucket::kUnlimited ? kReadSize : kLimitedReadSize;
    if (end >= 0) want = static_cast<size_t>(std::min(end - p, static_cast<int64_t>(want)));

    auto rr = body.read(ctx, buf.get(), want, f.t.noData);
    int64_t n = static_cast<int64_t>(rr.n);
    if (n > 0) {
      f.lane.heard = nowMs();
      if (!f.job.downLimit().wait(ctx, n)) {
        out.error = cancelError(ctx);
        return out;
      }
      f.job.locked([&](const JobState&) {
        p = seg.pos();
        if (seg.End >= 0 && seg.End < p + n) n = std::max<int64_t>(seg.End - p, 0);
      });
      if (n > 0) {
        const char* data = buf.get();
        int64_t left = n;
        int64_t at = p;
        const auto writing = std::chrono::steady_clock::now();
        // The time spent writing, whatever the outcome: a connection held up by the disk is
        // not waiting on the server.
        struct Clock {
          Lane& lane;
          std::chrono::steady_clock::time_point from;
          ~Clock() {
            lane.writing +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
          }
        } clock{f.lane, writing};
        std::lock_guard one(f.crew.writing);
        while (left > 0) {
          ssize_t w = ::pwrite(f.fd, data, static_cast<size_t>(left), at);
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) {
            out.error = sysError("err.write", "ошибка записи на диск", w < 0 ? errno : ENOSPC, {},
                                 ErrorKind::fatal);
            out.writeFailed = true;
            return out;
          }
          data += w;
          at += w;
          left -= w;
        }
        f.job.received(n);
        f.crew.bytes += n;
        if (!f.delivered) {
          f.delivered = true;
          f.crew.firstBytes(nowMs() - f.lane.launched, f.t.rateWindow.count() / 2);
        }
        out.copied += n;
        // Written data goes to disk while the transfer runs, so the final fsync is short.
        if (unflushed == 0) unflushedFrom = p;
        unflushed += n;
        if (unflushed >= kWritebackChunk) {
          platform::startWriteback(f.fd, unflushedFrom, unflushed);
          unflushed = 0;
        }
      }
    }
    // The count and the position for the next read in one visit.
    std::tie(p, end) = f.job.locked([&](const JobState& s) {
      if (n > 0) {
        seg.Done += n;
        s.record().Done += n;
      }
      return std::pair(seg.pos(), seg.End);
    });
    if (rr.idle) {
      std::string after = durationText(f.t.noData);
      out.error =
          Error::wrap("ошибка сети", Error("нет данных от сервера " + after)
                                         .as("err.stall", {{"seconds", secondsText(f.t.noData)}}))
              .as("err.network");
      return out;
    }
    if (rr.error) {
      out.error = rr.error->cancelled ? cancelError(ctx) : netError(*rr.error);
      return out;
    }
    if (rr.end) {
      out.end = true;
      return out;
    }
  }
}

// Fetches the rest of seg, retrying within the job's retries. On Changed, `fresh` holds the
// server's answer that carries the new file from byte 0, when it came with one.
Outcome fetchSegment(Fetch& f, const Context& ctx, Segment& seg, std::unique_ptr<Response> resp,
                     std::optional<Error>& err, std::unique_ptr<Response>& fresh) {
  int64_t a = 0;
  int64_t best = -1;  // the furthest position kept so far; passing it resets the retries
  std::optional<Error> last;
  Download snapshot;
  // After a failed try: waits while there is no network (the tries then count afresh).
  enum class Net { up, waited, cancelled };
  auto network = [&] {
    bool cancelled = false;
    if (!waitedForNetwork(f.job, ctx, f.t, f.net, snapshot.URL, cancelled)) return Net::up;
    if (cancelled) err = cancelError(ctx);
    return cancelled ? Net::cancelled : Net::waited;
  };
  for (;;) {
    int64_t p, end;
    f.job.locked([&](const JobState& s) {
      Download& d = s.record();
      if (!d.Resumable && seg.Done > 0 && !resp) {
        d.Done -= seg.Done;
        seg.Done = 0;
      }
      p = seg.pos();
      end = seg.End;
      if (best < 0) best = p;
      snapshot.URL = d.URL;
      if (!resp) {
        snapshot.Size = d.Size;
        snapshot.Validator = d.Validator;
        snapshot.Method = d.Method;
        snapshot.Body = d.Body;
        snapshot.Headers = d.Headers;
        snapshot.UserAgent = d.UserAgent;
        snapshot.Referer = d.Referer;
        snapshot.Cookies = d.Cookies;
      }
    });
    if (end >= 0 && p >= end) return Outcome::Complete;
    if (a > 0) {
      if (a > f.job.retries()) {
        err = last;
        return Outcome::Failed;
      }
      if (!sleepBeforeRetry(f.job, ctx, backoff(a, f.t), last)) {
        err = cancelError(ctx);
        return Outcome::Failed;
      }
    }

    if (!resp) {
      auto req = newRequest(snapshot, p, end);
      if (!req) {
        err = req.error();
        return Outcome::Failed;
      }
      auto sent = send(ctx, *req, ClientOptions{f.t.connectTimeout, f.t.headersTimeout});
      if (!sent) {
        if (ctx.done()) {
          err = cancelError(ctx);
          return Outcome::Failed;
        }
        if (sent.error().fatal()) {
          err = sent.error();
          return Outcome::Failed;
        }
        last = sent.error();
        if (const Net n = network(); n != Net::up) {
          if (n == Net::cancelled) return Outcome::Failed;
          a = 0;
          continue;
        }
        ++a;
        if (a >= 2 && tryYield(f)) return Outcome::Yield;
        continue;
      }
      resp = std::move(*sent);
      int status = resp->status();
      if (status == 206) {
        if (!snapshot.Validator.empty() && !validatorOf(*resp).empty() &&
            !sameVersion(snapshot.Validator, *resp)) {
          return Outcome::Changed;
        }
        if (!rangeMatches(*resp, p, end, snapshot.Size)) {
          resp.reset();
          last = wrongRange();
          ++a;
          continue;
        }
      } else if (status == 200) {
        // With If-Range sent, a whole file means that the file is no longer the one probed,
        // unless it still names that version (the server just ignores ranges now).
        if (!snapshot.Validator.empty() && !sameVersion(snapshot.Validator, *resp)) {
          fresh = std::move(resp);
          return Outcome::Changed;
        }
        if (p > 0) {
          err = Error("сервер больше не поддерживает докачку", ErrorKind::fatal).as("err.noResume");
          return Outcome::Failed;
        }
      } else {
        resp.reset();
        Error e = statusError(status);
        if (e.fatal()) {
          err = e;
          return Outcome::Failed;
        }
        last = e;
        ++a;
        if (status == 429 || status == 503) f.crew.pushedBack = true;
        if ((status == 429 || status == 503 || a >= 2) && tryYield(f)) return Outcome::Yield;
        continue;
      }
    }

    CopyResult c = copySegment(f, ctx, seg, *resp);
    resp.reset();
    if (ctx.done()) {
      err = cancelError(ctx);
      return Outcome::Failed;
    }
    if (c.writeFailed) {
      err = c.error;
      return Outcome::Failed;
    }
    bool complete = f.job.locked([&](const JobState& s) {
      if (seg.End < 0 && c.end && !c.error) {
        seg.End = seg.pos();
        s.record().Size = seg.End;
        return true;
      }
      return seg.complete();
    });
    if (complete) return Outcome::Complete;
    // A download without ranges starts over on every attempt: only getting further than
    // before is progress.
    int64_t kept = f.job.locked([&](const JobState&) { return seg.pos(); });
    if (kept > best) {
      best = kept;
      a = 0;
    }
    last = (!c.error || c.end)
               ? Error("соединение закрыто сервером раньше времени").as("err.closed")
               : *c.error;
    if (const Net n = network(); n != Net::up) {
      if (n == Net::cancelled) return Outcome::Failed;
      a = 0;
      continue;
    }
    ++a;
    if (c.copied == 0 && a >= 2 && tryYield(f)) return Outcome::Yield;
  }
}

struct WorkerEnds {
  std::function<void(Error)> failed;
  std::function<void(std::unique_ptr<Response>)> changed;
};

// One connection of the download: fetches its range, then the ranges nextSegment hands it.
void fetchRanges(Fetch& f, const Context& ctx, std::shared_ptr<Segment> seg,
                 std::unique_ptr<Response> resp, const WorkerEnds& ends) {
  std::atomic<int32_t>& conns = f.job.connections();
  conns++;
  f.lane.heard = nowMs();
  f.job.locked([&](const JobState&) { f.lane.seg = seg; });
  bool yielded = false;
  while (seg) {
    std::optional<Error> err;
    std::unique_ptr<Response> fresh;
    Outcome o = fetchSegment(f, ctx, *seg, std::move(resp), err, fresh);
    if (o == Outcome::Failed || o == Outcome::Changed) {
      bool handed = f.job.locked([&](const JobState&) {
        seg->busy = false;
        f.lane.seg.reset();
        conns--;
        return f.lane.takenOver;
      });
      if (handed) return;  // the range goes on in another connection
      if (o == Outcome::Changed) {
        ends.changed(std::move(fresh));
      } else {
        ends.failed(err.value_or(Error("context canceled")));
      }
      return;
    }
    seg = f.job.locked([&](const JobState& s) {
      seg->busy = false;
      if (o == Outcome::Yield) return std::shared_ptr<Segment>();
      Download& d = s.record();
      size_t before = d.Segments.size();
      auto next = nextSegment(d);
      if (d.Segments.size() != before) s.progressed();
      f.lane.seg = next;
      return next;
    });
    f.lane.heard = nowMs();
    if (o == Outcome::Yield) {
      yielded = true;
      break;
    }
  }
  f.job.locked([&](const JobState&) { f.lane.seg.reset(); });
  if (!yielded) conns--;
}

// A worker thread: an exception that escapes fails the download instead of the program.
void worker(Fetch f, const Context& run, std::shared_ptr<Segment> seg,
            std::unique_ptr<Response> resp, const WorkerEnds& ends) {
  const Context& ctx = f.lane.ctx;
  std::stop_callback follow(run.token(), [&] { ctx.cancel(run.cause()); });
  try {
    fetchRanges(f, ctx, std::move(seg), std::move(resp), ends);
  } catch (...) {
    ends.failed(internalError(std::current_exception()));
  }
  f.lane.over = true;
  f.crew.ended(f.delivered);
}

// nextSegment on the job's record, telling the record's watchers when it split a range.
std::shared_ptr<Segment> takeNext(const Job& job) {
  return job.locked([&](const JobState& s) {
    Download& d = s.record();
    size_t before = d.Segments.size();
    auto next = nextSegment(d);
    if (d.Segments.size() != before) s.progressed();
    return next;
  });
}

// How the workers ended: the status, or the file changed on the server (`fresh`: the answer
// that carries the new file from byte 0, when a worker got one).
struct WorkersEnd {
  Status status;
  bool changed = false;
  std::unique_ptr<Response> fresh;
};

// Runs the download's connections until every range is fetched or one fails. It opens them as
// they pay off (ConnectionPacer), never more than the connection setting, one for a download
// without ranges or a POST; the calling thread measures the rate between the additions.
WorkersEnd runWorkers(const Job& job, const Context& ctx, int fd,
                      std::unique_ptr<Response> probeResp, const Timing& t, const Network& net) {
  // The workers' own context: ends with the download's, or when a worker fails.
  Context workers;
  std::stop_callback follow(ctx.token(), [&] { workers.cancel(ctx.cause()); });
  std::mutex errMu;
  std::optional<Error> firstErr;
  bool changed = false;
  std::unique_ptr<Response> fresh;
  WorkerEnds ends;
  ends.failed = [&](Error e) {
    {
      std::lock_guard lk(errMu);
      if (!firstErr && !changed && !ctx.done()) firstErr = std::move(e);
    }
    workers.cancel("worker failed");
  };
  ends.changed = [&](std::unique_ptr<Response> r) {
    {
      std::lock_guard lk(errMu);
      if (!firstErr && !changed) {
        changed = true;
        fresh = std::move(r);
      }
    }
    workers.cancel("file changed");
  };

  // The first connections take the first incomplete ranges in list order; the ones added later
  // take theirs from nextSegment, which goes on in the same order before it splits ranges.
  int64_t n = 1;
  std::vector<std::shared_ptr<Segment>> taken;
  job.locked([&](const JobState& s) {
    Download& d = s.record();
    n = (!d.Resumable || d.Method == "POST") ? 1 : s.config().Segments;
    for (auto& seg : d.Segments) seg->busy = false;
  });
  ConnectionPacer pacer(static_cast<int>(std::clamp<int64_t>(n, 1, 1 << 16)));
  job.locked([&](const JobState& s) {
    for (auto& seg : s.record().Segments) {
      if (static_cast<int64_t>(taken.size()) >= pacer.first()) break;
      if (!seg->complete()) {
        seg->busy = true;
        taken.push_back(seg);
      }
    }
  });

  Crew crew;
  std::list<Lane> lanes;  // before the threads: they refer to their lanes until joined
  std::vector<std::jthread> threads;
  auto launch = [&](std::shared_ptr<Segment> seg, std::unique_ptr<Response> r) {
    crew.starting();
    Lane& lane = lanes.emplace_back();
    threads.emplace_back(worker, Fetch{job, fd, t, net, crew, lane}, std::cref(workers),
                         std::move(seg), std::move(r), std::cref(ends));
    lane.clocked = ::pthread_getcpuclockid(threads.back().native_handle(), &lane.clock) == 0;
  };
  std::stop_token stop = workers.token();
  // A connection that has heard nothing for t.stallTakeover gives the rest of its range to a
  // new connection and is cut, so a stalled server connection costs seconds, not the no-data
  // limit. Only where ranges can be split and no speed limit could explain the silence.
  auto takeOver = [&] {
    if (job.downLimit().rate() != TokenBucket::kUnlimited) return false;
    Lane* silent = nullptr;
    std::shared_ptr<Segment> rest;
    job.locked([&](const JobState& s) {
      Download& d = s.record();
      if (!d.Resumable || d.Size <= 0 || d.Method == "POST") return;
      int64_t now = nowMs();
      for (auto& l : lanes) {
        if (!l.seg || l.takenOver || l.seg->End < 0 || l.seg->complete()) continue;
        if (now - l.heard.load() < t.stallTakeover.count()) continue;
        int64_t p = l.seg->pos();
        rest = std::make_shared<Segment>(Segment{p, l.seg->End, 0, true});
        l.seg->End = p;
        l.takenOver = true;
        d.Segments.push_back(rest);
        s.progressed();
        silent = &l;
        return;
      }
    });
    if (!silent) return false;
    silent->ctx.cancel("range handed to another connection");
    {
      // The cut connection closes before its successor opens: the connection setting is never
      // exceeded, even for a moment.
      std::unique_lock lk(crew.mu);
      crew.cv.wait(lk, stop, [&] { return silent->over.load(); });
    }
    if (stop.stop_requested()) return true;
    launch(std::move(rest), nullptr);
    return true;
  };
  // Closes the newest n connections that still run; their ranges stay in the list, free for
  // the connections that remain.
  auto retire = [&](int count) {
    std::vector<Lane*> closing;
    job.locked([&](const JobState&) {
      for (auto l = lanes.rbegin(); l != lanes.rend() && static_cast<int>(closing.size()) < count;
           ++l) {
        if (l->over || l->takenOver || !l->seg) continue;
        l->takenOver = true;
        closing.push_back(&*l);
      }
    });
    for (Lane* l : closing) l->ctx.cancel("connection not needed");
  };
  for (size_t i = 0; i < taken.size(); ++i) {
    std::unique_ptr<Response> r;
    if (i == 0 && taken[0]->Start == 0) r = std::move(probeResp);
    launch(taken[i], std::move(r));
  }
  probeResp.reset();

  // Every window: a stalled connection hands its range on (takeOver); the rate of a window in
  // which the same connections ran, all past their warm-up, goes to the pacer, which may add
  // connections; settled, the count found one window later is kept: a connection given up after
  // that (a server may still count one that just closed and refuse its successor) is opened
  // again. A window lasts t.rateWindow, or twice the longest wait for first bytes where the
  // server is far away (up to kLongestWindow); it tells the pacer the bytes, the count and how
  // much of a processor the busiest connection's thread used.
  int keep = -1;
  int reopened = 0, takeovers = 0;
  bool workLeft = true;  // nextSegment had a range the last time it was asked
  int64_t from = crew.bytes;
  auto start = std::chrono::steady_clock::now();
  int windowLive = -1;  // the count at the window's start, when all were warm then; else -1
  double idleAt = platform::idleSeconds();
  while (!taken.empty()) {
    std::unique_lock lk(crew.mu);
    // A window that starts cold ends when the connections are warm, so the next starts then.
    auto window = std::clamp(std::chrono::milliseconds(2 * crew.waited), t.rateWindow,
                             std::max(t.rateWindow, kLongestWindow));
    if (windowLive < 0 && crew.silent == 0) {
      window = std::clamp(std::chrono::milliseconds(crew.warmUntil - nowMs()),
                          std::chrono::milliseconds(1), window);
    }
    if (crew.live == 0 || crew.cv.wait_for(lk, stop, window, [&] { return crew.live == 0; })) break;
    if (stop.stop_requested()) break;
    const int live = crew.live;
    const bool warm = crew.silent == 0 && nowMs() >= crew.warmUntil;
    lk.unlock();
    const auto now = std::chrono::steady_clock::now();
    const int64_t bytes = crew.bytes;
    const double took = std::chrono::duration<double>(now - start).count();
    // The share of the window the busiest connection spent on this side: on a processor, or
    // writing to the disk.
    double busy = 0;
    for (auto& l : lanes) {
      timespec cpu{};
      if (!l.clocked || l.over || ::clock_gettime(l.clock, &cpu) != 0) continue;
      const double used = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
      const double wrote = l.writing.load();
      busy = std::max(busy, (used - l.cpuAt + wrote - l.wroteAt) / std::max(took, 1e-3));
      l.cpuAt = used;
      l.wroteAt = wrote;
    }
    // How many processors stood idle.
    double spare = 1e9;
    const double idle = platform::idleSeconds();
    if (idle >= 0 && idleAt >= 0) spare = (idle - idleAt) / std::max(took, 1e-3);
    idleAt = idle;
    const bool counted = windowLive == live && warm;
    const RateWindow measured{static_cast<double>(bytes - from), took, live, busy, spare};
    from = bytes;
    start = now;
    windowLive = warm ? live : -1;

    if (takeovers < kMaxTakeovers && takeOver()) {
      ++takeovers;
      windowLive = -1;
      continue;
    }
    if (crew.pushedBack) pacer.stop();
    if (counted) {
      const int add = pacer.measured(measured);
      if (add < 0) {
        retire(-add);
        keep = live + add;
        windowLive = -1;
      }
      for (int i = 0; i < add && workLeft; ++i) {
        auto seg = takeNext(job);
        if (!seg) {
          workLeft = false;
          break;
        }
        launch(std::move(seg), nullptr);
        windowLive = -1;
        keep = -1;
      }
    }
    if (!pacer.settled()) continue;
    if (keep < 0) {
      keep = live;
      continue;
    }
    if (!workLeft || reopened >= kMaxReopened || live >= keep) continue;
    auto seg = takeNext(job);
    if (!seg) {
      workLeft = false;
      continue;
    }
    launch(std::move(seg), nullptr);
    windowLive = -1;
    ++reopened;
  }
  for (auto& th : threads) th.join();

  if (firstErr) return {std::unexpected(*firstErr)};
  if (ctx.done()) return {std::unexpected(cancelError(ctx))};
  if (changed) return {Status{}, true, std::move(fresh)};
  bool whole = job.locked([](const JobState& s) {
    const auto& segs = s.record().Segments;
    return std::all_of(segs.begin(), segs.end(), [](const auto& seg) { return seg->complete(); });
  });
  if (!whole) return {fail(notWholeFile())};
  return {Status{}};
}

// A resumed download trusts its ranges only as far as the temporary file still holds them: a
// file that was deleted or cut short meanwhile would otherwise end as a "done" file with holes.
void forgetLostBytes(const Job& job, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  job.locked([&](const JobState& s) {
    Download& d = s.record();
    int64_t written = 0;
    for (const auto& seg : d.Segments) {
      if (seg->Done > 0) written = std::max(written, seg->pos());
    }
    if (st.st_size >= written) return;
    for (auto& seg : d.Segments) seg->Done = 0;
    d.Done = 0;
    s.changed();
  });
}

// The temporary file, opened for writing. With nothing fetched yet it is made anew, so that
// whatever stood at its name (a link to another file) is never written through; reopened, it
// must be a regular file of its own.
Result<int> openTemporary(const std::string& tmp, bool nothingYet) {
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  if (nothingYet) {
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
      return fail(sysError("err.open", "не удалось открыть файл", errno, tmp));
    }
    flags |= O_EXCL;
  }
  int fd = ::open(tmp.c_str(), flags, 0666);
  if (fd < 0) return fail(sysError("err.open", "не удалось открыть файл", errno, tmp));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    return fail(notOwnFile());
  }
  return fd;
}

}  // namespace

std::vector<std::shared_ptr<Segment>> planSegments(int64_t size, bool resumable, int64_t n) {
  std::vector<std::shared_ptr<Segment>> out;
  if (resumable && size > 0) {
    int64_t c = std::max<int64_t>(std::min(size / kMiB, n), 1);
    int64_t step = size / c;
    for (int64_t i = 0; i < c; ++i) {
      out.push_back(
          std::make_shared<Segment>(Segment{step * i, i == c - 1 ? size : step * (i + 1), 0}));
    }
  } else {
    out.push_back(std::make_shared<Segment>(Segment{0, size, 0}));
  }
  return out;
}

std::shared_ptr<Segment> nextSegment(Download& d) {
  for (auto& s : d.Segments) {
    if (!s->busy && !s->complete()) {
      s->busy = true;
      return s;
    }
  }
  if (!d.Resumable || d.Size <= 0) return nullptr;
  std::shared_ptr<Segment> best;
  for (auto& s : d.Segments) {
    if (!s->busy || s->End < 0) continue;
    int64_t r = s->remaining();
    if (r >= kMiB && (!best || r > best->remaining())) best = s;
  }
  if (!best) return nullptr;
  int64_t p = best->pos();
  int64_t r = best->remaining();
  auto fresh = std::make_shared<Segment>(Segment{p + r / 2, best->End, 0, true});
  best->End = fresh->Start;
  d.Segments.push_back(fresh);
  return fresh;
}

Result<std::unique_ptr<Response>> probe(const Job& job, const Context& ctx, const Timing& t,
                                        const Network& net) {
  std::optional<Error> last;
  int64_t missing = 0;  // tries in a row that found the server's name does not exist
  for (int64_t a = 0;; ++a) {
    if (!backoffBefore(job, ctx, a, t, last)) return std::unexpected(last.value());
    Download snapshot = job.locked([](const JobState& s) { return s.record(); });
    snapshot.Validator.clear();  // whatever the file is now is the one to fetch
    auto req = newRequest(snapshot, 0, -1);
    if (!req) return std::unexpected(req.error());
    auto sent = send(ctx, *req, ClientOptions{t.connectTimeout, t.headersTimeout, net.nameMissing});
    if (!sent) {
      if (ctx.done()) return std::unexpected(cancelError(ctx));
      if (sent.error().fatal()) return std::unexpected(sent.error());
      last = sent.error();
      bool cancelled = false;
      if (waitedForNetwork(job, ctx, t, net, snapshot.URL, cancelled)) {
        if (cancelled) return std::unexpected(cancelError(ctx));
        a = -1;  // the tries count afresh from the network's return
        missing = 0;
        continue;
      }
      if (last->kind != ErrorKind::missingHost) {
        missing = 0;
      } else if (++missing >= 2) {
        return fail(Error(last->message, ErrorKind::fatal));
      }
      continue;
    }
    std::unique_ptr<Response> resp = std::move(*sent);
    int status = resp->status();
    if (status != 200 && status != 206) {
      Error e = statusError(status);
      if (e.fatal()) return std::unexpected(e);
      last = e;
      continue;
    }
    std::string type = resp->header("Content-Type");
    if (isHTML(type) && !snapshot.Mime.empty() && !isHTML(snapshot.Mime)) {
      return base::failAs("err.loginPage", {},
                          "сервер вернул веб-страницу вместо файла — похоже, нужен вход на сайт",
                          ErrorKind::fatal);
    }
    if (status == 206) {
      auto cr = parseContentRange(resp->header("Content-Range"));
      if (cr && cr->first != 0) {
        last = wrongRange();
        continue;
      }
    }
    std::string serverName = nameFromDisposition(resp->header("Content-Disposition"));
    if (serverName.empty()) serverName = nameFromURL(resp->finalURL());

    job.locked([&](const JobState& s) {
      Download& d = s.record();
      if (!d.Probed) {
        if ((d.Name.empty() || d.Name == sanitizeName(nameFromURL(d.URL))) && !serverName.empty()) {
          d.Name = sanitizeName(serverName);
        }
        if (d.Name.empty()) d.Name = "download";
        if (!hasExtension(d.Name)) d.Name += extForMime(type);
        d.Category = categoryOf(d.Name);
        d.Name = fileNamePart(uniquePath(d.Dir, d.Name, s.takenPaths()));
      }
      settle(s, *resp);
    });
    return resp;
  }
}

Status runHTTP(const Job& job, const Context& ctx, const Timing& t, const Network& net) {
  bool needProbe = job.locked(
      [](const JobState& s) { return !s.record().Probed || s.record().Segments.empty(); });
  std::unique_ptr<Response> first;
  if (needProbe) {
    auto r = probe(job, ctx, t, net);
    if (!r) return std::unexpected(r.error());
    first = std::move(*r);
  }

  std::string dir, tmp;
  bool nothingYet;
  job.locked([&](const JobState& s) {
    Download& d = s.record();
    dir = d.Dir;
    tmp = joinPath(d.Dir, d.Name) + kTempSuffix;
    if (!d.Resumable && !first) {
      d.Done = 0;
      for (auto& seg : d.Segments) seg->Done = 0;
    }
    nothingYet = d.Done == 0 && std::all_of(d.Segments.begin(), d.Segments.end(),
                                            [](const auto& seg) { return seg->Done == 0; });
    s.setPhase("");
  });

  job.awaitSaved(ctx);
  if (ctx.done()) return fail(ctx.cause());
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::error_code isDirErr;
  if (ec && !std::filesystem::is_directory(dir, isDirErr))
    return base::failAs("err.mkdir", {{"text", dir + ": " + ec.message()}},
                        "не удалось создать папку: " + dir + ": " + ec.message());
  auto opened = openTemporary(tmp, nothingYet);
  if (!opened) return std::unexpected(opened.error());
  int fd = *opened;
  // Files on Linux are sparse until written, so there is nothing to mark.
  if (!first) forgetLostBytes(job, fd);

  Status st;
  for (int changes = 0;; ++changes) {
    WorkersEnd w = runWorkers(job, ctx, fd, std::move(first), t, net);
    if (!w.changed) {
      st = std::move(w.status);
      break;
    }
    // The file changed on the server: start over once with the new one, keeping nothing.
    if (changes >= 1) {
      st = fail(fileChanged());
      break;
    }
    if (w.fresh) {
      job.locked([&](const JobState& s) { settle(s, *w.fresh); });
      first = std::move(w.fresh);
    } else {
      auto r = probe(job, ctx, t, net);
      if (!r) {
        st = std::unexpected(r.error());
        break;
      }
      first = std::move(*r);
    }
    if (::ftruncate(fd, 0) != 0) {
      st = fail(sysError("err.write", "ошибка записи на диск", errno, {}, ErrorKind::fatal));
      break;
    }
  }
  if (st && ::fsync(fd) != 0) {
    st = fail(sysError("err.write", "ошибка записи на диск", errno, {}, ErrorKind::fatal));
  }
  ::close(fd);
  if (!st) return st;

  // The final name: never over an existing file, even one that appears while we rename.
  std::string target;
  for (int tries = 0;; ++tries) {
    job.locked([&](const JobState& s) {
      s.setPhase(kPhaseMerging);
      const Download& d = s.record();
      std::string path = joinPath(d.Dir, d.Name);
      target = pathExists(path) ? uniquePath(d.Dir, d.Name, s.takenPaths()) : path;
    });
    Status renamed = renameNoReplace(tmp, target);
    if (renamed) break;
    if (renamed.error().code != EEXIST || tries >= 100) {
      return fail(Error::wrap("не удалось переименовать файл", renamed.error()).as("err.rename"));
    }
  }

  const int64_t finished = job.now();
  job.locked([&](const JobState& s) {
    Download& d = s.record();
    d.Name = fileNamePart(target);
    if (d.Size < 0) d.Size = d.Done;
    d.Status = kStatusDone;
    d.Finished = finished;
  });
  return {};
}

Transfer httpTransfer(Timing timing, Network net) {
  if (!net.online) {
    net.online = [](const std::string& url) {
      return onLoopback(url) || platform::networkAvailable();
    };
  }
  if (!net.nameMissing) net.nameMissing = platform::nameMissing;
  return
      [timing, net](const Job& job, const Context& ctx) { return runHTTP(job, ctx, timing, net); };
}

}  // namespace engine::http
