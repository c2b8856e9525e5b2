/*
 * Runs the download manager without windows and draws its state as one line of text. Engine
 * callbacks print through Console and, when the program may end, write to an eventfd; the calling
 * thread sleeps in poll on that eventfd and a signalfd and alone decides to stop. Before that,
 * blockStopSignals must have run on this same thread. Shutdown goes from the outside in: attached
 * pages, bridge, hand-overs, then the App, which saves the list.
 */
#include "shell/headless.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "engine/url.h"
#include "shell/addlinks.h"
#include "shell/app.h"
#include "shell/catching.h"
#include "shell/handoverserver.h"
#include "shell/lang.h"

namespace shell {
namespace {

bool running(const engine::View& v) {
  return v.Status == engine::kStatusActive;
}
bool waiting(const engine::View& v) {
  return v.Status == engine::kStatusQueued;
}

__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...) {
  // Longer text is cut to 63 characters; the callers here pass only a few numbers.
  char buf[64];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// The console's language: its byte counts read as the pages show them in English.
constexpr std::string_view kConsole = "en";

// Hours appear only when there are some: 15 gives "0:15" and 4000 gives "1:06:40".
std::string humanDuration(int64_t s) {
  auto h = static_cast<long long>(s / 3600);
  auto m = static_cast<long long>(s / 60 % 60);
  auto sec = static_cast<long long>(s % 60);
  return h > 0 ? format("%lld:%02lld:%02lld", h, m, sec) : format("%lld:%02lld", m, sec);
}

std::string percent(int64_t done, int64_t size) {
  // The size must be above zero. The cap covers a download that has received more bytes than its
  // stated size.
  double p = static_cast<double>(done) * 100 / static_cast<double>(size);
  return format("%.1f%%", std::min(p, 100.0));
}

// Figures for a set of downloads taken together: amount, speed, time left, connections.
std::string figures(const std::vector<const engine::View*>& vs) {
  int64_t done = 0, size = 0, speed = 0, conns = 0;
  bool sized = true;
  for (const auto* v : vs) {
    done += v->Done;
    speed += v->Speed;
    conns += v->Kind == engine::kKindTorrent ? v->Peers : v->Conns;  // a torrent's peers
    if (v->Size > 0) {
      size += v->Size;
    } else {
      // One unknown size makes the total unknown, so the whole set shows bytes and no time left.
      sized = false;
    }
  }
  // The set must not be empty: with no downloads sized would stay true and size would be 0.
  // progressLine deals with the empty list before it comes here.
  std::string s = sized ? percent(done, size) : humanBytes(kConsole, done);
  s += "  " + humanRate(kConsole, speed);
  if (sized && speed > 0 && done < size) {
    // Rounded up, so 0:00 is not shown while bytes are missing: 35 MiB at 2 MiB/s is 17.5 s and
    // reads 0:18.
    auto left = static_cast<int64_t>(
        std::ceil(static_cast<double>(size - done) / static_cast<double>(speed)));
    s += "  " + humanDuration(left) + " left";
  }
  s += "  " + std::to_string(conns) + " conn";
  return s;
}

// The first `width` code points of a UTF-8 text.
std::string fit(const std::string& s, size_t width) {
  size_t points = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls in
    // front of a whole one. With "файл" and width 2 the third letter starts at byte 4, and the
    // first 4 bytes are returned.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (points++ == width) return s.substr(0, i);
  }
  return s;
}

size_t terminalWidth() {
  winsize ws{};
  // One column stays free so that the line does not wrap; the carriage return could not go back to
  // the start of a wrapped line. Output that is no terminal, or reports no width, counts as 80
  // columns.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) return ws.ws_col - 1u;
  return 79;
}

// Output shared by the engine's callbacks: the progress line on a terminal and the lines that
// report ended downloads and errors, which first wipe the progress line.
class Console {
 public:
  explicit Console(bool terminal) : terminal_(terminal) {}

  void progress(const engine::Live& l) {
    std::lock_guard lk(mu_);
    if (!terminal_ || stopped_) return;
    std::string line = progressLine(l, tick_++, terminalWidth());
    // Goes back to the first column, writes over the old line and clears whatever a longer one
    // left to the right.
    std::fprintf(stdout, "\r%s\x1b[K", line.c_str());
    std::fflush(stdout);
    shown_ = true;
  }

  void out(const std::string& line) { print(stdout, line); }
  void err(const std::string& line) { print(stderr, line); }

  // Leaves the last progress line on screen and draws no more.
  void stop() {
    std::lock_guard lk(mu_);
    stopped_ = true;
    // Ends the progress line, so that later messages start on a line of their own.
    if (shown_) std::fputs("\n", stdout);
    std::fflush(stdout);
    shown_ = false;
  }

 private:
  void print(std::FILE* f, const std::string& line) {
    std::lock_guard lk(mu_);
    if (shown_) {
      // The progress line is on stdout even when the message goes to stderr. The flush makes the
      // wipe reach the terminal before the message does.
      std::fputs("\r\x1b[K", stdout);
      std::fflush(stdout);
      shown_ = false;
    }
    std::fprintf(f, "%s\n", line.c_str());
    std::fflush(f);
  }

  std::mutex mu_;
  const bool terminal_;
  bool stopped_ = false;  // guarded by mu_
  bool shown_ = false;    // guarded by mu_; a progress line is on screen
  uint64_t tick_ = 0;     // guarded by mu_
};

// Closes its descriptor at the end of the scope. It may hold -1 from a failed call, which
// runHeadless checks for.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

engine::Result<std::string> readWhole(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return engine::fail(path + ": " + std::strerror(errno));
  std::string data;
  char buf[65536];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  // fread returns 0 at the end of the file and on an error alike; ferror tells them apart. errno
  // is copied before fclose, which may change it.
  bool bad = std::ferror(f) != 0;
  int code = errno;
  std::fclose(f);
  if (bad) return engine::fail(path + ": " + std::strerror(code));
  return data;
}

}  // namespace

namespace {

pthread_t signalTaker;

// A thread that libraries started before main (the web engine's allocator starts one when it is
// loaded) does not block the signals: one that lands there is handed on to the thread that
// takes them.
void forwardStopSignal(int sig) {
  // The handler can interrupt code that is about to look at errno, so it leaves the value as it
  // found it.
  int saved = errno;
  // The taker has the signal blocked, so it stays pending there until the signalfd is read. A
  // signal sent to one thread can be read only by that thread, which is why runHeadless must run
  // on the thread that called blockStopSignals.
  pthread_kill(signalTaker, sig);
  errno = saved;
}

}  // namespace

sigset_t blockStopSignals() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
  // Set before the handlers are installed, since they read it.
  signalTaker = pthread_self();
  struct sigaction sa {};
  sa.sa_handler = forwardStopSignal;
  sigemptyset(&sa.sa_mask);
  // Lets system calls that can be restarted go on in a library's thread after the handler, instead
  // of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  return s;
}

bool idle(const std::vector<engine::View>& items) {
  for (const auto& v : items) {
    if (running(v) || waiting(v)) return false;
  }
  return true;
}

engine::Result<std::optional<engine::AddRequest>> requestFor(const std::string& arg) {
  size_t b = arg.find_first_not_of('"');
  // Empty, or nothing but quotes.
  if (b == std::string::npos) return std::nullopt;
  // Strips every quote at both ends, not just one pair: for two quotes, an a and two quotes, b is
  // 2, the last other character is also at 2, and the length is 1.
  std::string text = arg.substr(b, arg.find_last_not_of('"') - b + 1);
  // Used for comparing only; the request and the file name keep the letters as they were given.
  std::string lower = engine::toLower(text);
  engine::AddRequest r;
  if (lower.starts_with("http://") || lower.starts_with("https://") ||
      lower.starts_with("magnet:")) {
    r.URL = text;
    return r;
  }
  if (lower.ends_with(".torrent")) {
    auto data = readWhole(text);
    if (!data) return std::unexpected(data.error());
    r.TorrentData = std::move(*data);
    return r;
  }
  return std::nullopt;
}

std::string progressLine(const engine::Live& l, uint64_t tick, size_t width) {
  // Every running download is in each tick's rows.
  std::vector<const engine::View*> active;
  for (const auto& v : l.Items) {
    if (running(v)) active.push_back(&v);
  }
  const int64_t queued = l.Queued;
  std::string line;
  if (active.empty()) {
    line = queued > 0 ? "waiting: " + std::to_string(queued) + " queued" : "idle";
  } else if (active.size() == 1) {
    const auto& v = *active.front();
    line = v.Phase.empty() ? figures(active) : v.Phase;
    if (queued > 0) line += "  +" + std::to_string(queued) + " queued";
    line += "  " + v.Name;
  } else {
    line = std::to_string(active.size()) + " active";
    if (queued > 0) line += ", " + std::to_string(queued) + " queued";
    line += "  " + figures(active);
    // With two running downloads tick 3 picks index 1, and tick 4 goes back to index 0.
    const auto& v = *active[tick % active.size()];
    line += "  |  " + v.Name + " ";
    line += !v.Phase.empty() ? v.Phase
            : v.Size > 0     ? percent(v.Done, v.Size)
                             : humanBytes(kConsole, v.Done);
  }
  return fit(line, width);
}

bool idle(const engine::Live& l) {
  if (l.Queued > 0) return false;
  return std::none_of(l.Items.begin(), l.Items.end(), running) && l.Active == 0;
}

int runHeadless(const HeadlessOptions& o, engine::ManagerOptions opts,
                const sigset_t& stopSignals) {
  Fd sigfd(signalfd(-1, &stopSignals, SFD_CLOEXEC));
  Fd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (sigfd.get() < 0 || wake.get() < 0) {
    std::fprintf(stderr, "Error: %s\n", std::strerror(errno));
    return 1;
  }

  Console console(o.terminal);
  // Set in engine callbacks and read by this thread at the end, hence atomic.
  std::atomic<bool> failed{false};
  // Only asks the loop below to look. Calls made before it wakes add up in the eventfd and cause a
  // single wake-up, so calling this too often does no harm. Every caller first checks
  // o.exitWhenDone.
  auto done = [&] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake.get(), &one, sizeof one);
  };

  std::unique_ptr<HandOverServer> handover;  // outlives the App, whose hooks use it
  App app(AppOptions{.manager = std::move(opts), .bridge = o.bridge});
  engine::Manager* mp = &app.manager();
  app.onLive = [&](const engine::Live& l) {
    // Returns before drawing, so the last line on screen is not replaced by "idle".
    if (o.exitWhenDone && idle(l)) {
      done();
      return;
    }
    console.progress(l);
  };
  app.onFinished = [&, mp](const engine::View& v) {
    if (handover) handover->ended(v, true);
    console.out(txt(app.lang(), "cli.done", {{"path", v.Path}}));
    if (o.exitWhenDone && idle(mp->List())) done();
  };
  app.onFailed = [&, mp](const engine::View& v) {
    failed = true;
    if (handover) handover->ended(v, false);
    const std::string lang = app.lang();
    // Rebuilt from the stored code and arguments, so that the reason can be told in the interface
    // language.
    const std::string why = errorText(lang, engine::storedError(v.Error, v.ErrorCode, v.ErrorArgs));
    console.out(txt(lang, "cli.failed", {{"name", v.Name}, {"error", why}}));
    if (o.exitWhenDone && idle(mp->List())) done();
  };
  app.onNotice = [&](const engine::Notice& n) {
    std::string text = n.message;
    // A notice with a key is put into the interface language; one without is printed as it came.
    if (!n.key.empty()) {
      TextVars vars;
      for (const auto& a : n.args) vars.emplace_back(a.name, a.value);
      text = txt(app.lang(), n.key, vars);
    }
    console.err("ostreldm: " + text);
  };

  AddedLinks added = addLinks(*mp, o.links);
  for (const auto& note : added.notes) console.err(note);
  // A refused link makes the exit status 1 even if all the other downloads succeed.
  if (added.refused > 0) failed = true;
  if (o.instance) {
    handover = std::make_unique<HandOverServer>(
        *o.instance, *mp, [&](const std::string& line) { console.err(line); },
        [&] {
          // A hand-over that adds no download causes no engine callback, and an earlier wake-up
          // may have been turned down while it was being added. This one makes the loop ask again.
          if (o.exitWhenDone) done();
        },
        o.windows);
  }

  // Links are queued before the start, so an idle list here means there is nothing to wait for.
  // The bridge lets the browser extensions hand downloads over; without it everything else runs.
  if (!app.start()) {
    console.err("ostreldm: port " + std::to_string(mp->CurrentConfig().BridgePort) +
                " is busy: browser extensions cannot pass links");
  }
  if (o.exitWhenDone && idle(mp->List())) done();
  std::shared_ptr<void> attached = o.attach ? o.attach(app) : nullptr;

  int sig = 0;
  for (;;) {
    pollfd fds[2] = {{sigfd.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    // A signal handler may interrupt the poll; only then is it repeated.
    while (poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    // Looked at first, so a stop signal wins when both descriptors are ready.
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (read(sigfd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        sig = static_cast<int>(info.ssi_signo);
      }
      break;
    }
    uint64_t count = 0;
    // Sets the count back to zero; otherwise the next poll would return at once.
    [[maybe_unused]] ssize_t n = read(wake.get(), &count, sizeof count);
    // A hand-over may have added downloads since the list went idle.
    if (!handover || handover->closeIfIdle([&] { return idle(mp->List()); })) break;
  }

  console.stop();
  if (sig != 0) {
    console.err(std::string("ostreldm: stopping (") + strsignal(sig) +
                "); the list is saved and the next start continues");
  }
  attached.reset();
  app.stopBridge();  // its requests use the manager: they end first
  // Its thread adds links to the manager, so it has to be finished before the App closes.
  if (handover) handover->stop();
  engine::Status saved = app.close();
  if (!saved) {
    console.err("ostreldm: the download list could not be saved: " + saved.error().message);
    return 1;
  }

  // SIGINT gives 130 and SIGTERM 143 when the caller waits for the downloads. Otherwise a signal
  // is the ordinary way to end and gives 0.
  if (sig != 0) return o.exitWhenDone ? 128 + sig : 0;
  return failed ? 1 : 0;
}

}  // namespace shell
