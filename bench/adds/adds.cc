// Measures what saving on every change costs while links arrive in a burst: the time each
// Manager::Add takes, and how many times "downloads.json" is written (seen through inotify, so
// the count is what the disk sees). Not a test; see bench/README.md.
//
// Usage: bench_adds [COUNT] [FOLDER]   (default 1000 links, a new folder under /tmp)

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/fsutil.h"
#include "engine/manager.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Counts renames onto "downloads.json" in dir until stopped.
class WriteCounter {
 public:
  explicit WriteCounter(const std::string& dir) {
    fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd_ < 0 || inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO) < 0) {
      std::perror("inotify");
      std::exit(1);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~WriteCounter() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int count() const { return count_.load(); }

 private:
  void run() {
    alignas(inotify_event) char buf[4096];
    while (!stop_) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len > 0 && std::string(e->name) == "downloads.json") ++count_;
        p += sizeof(inotify_event) + e->len;
      }
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

// Downloads that run until they are stopped, so the burst meets running tasks as it would.
engine::Status hold(const engine::Job&, const engine::Context& ctx) {
  while (ctx.sleep(std::chrono::seconds(1))) {
  }
  return engine::fail(ctx.cause());
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  std::string dir = argc > 2 ? argv[2] : "";
  if (dir.empty()) {
    char tmpl[] = "/tmp/ostrel-bench-adds-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    dir = tmpl;
  }
  std::filesystem::create_directories(dir);
  engine::ManagerOptions opts;
  opts.dataDir = dir;
  opts.httpTransfer = hold;
  auto m = engine::Manager::New(opts);
  m->Start();
  WriteCounter writes(dir);

  std::vector<double> took;
  took.reserve(static_cast<size_t>(count));
  const auto begin = Clock::now();
  for (int i = 0; i < count; ++i) {
    engine::AddRequest r;
    r.URL = "http://127.0.0.1:9/file-" + std::to_string(i) + ".bin";
    const auto t0 = Clock::now();
    auto res = m->Add(r);
    took.push_back(ms(Clock::now() - t0));
    if (!res) {
      std::fprintf(stderr, "Add failed: %s\n", res.error().message.c_str());
      return 1;
    }
  }
  const double burst = ms(Clock::now() - begin);
  const int writesInBurst = writes.count();

  // Until the whole burst is on disk.
  auto saved = [&] {
    auto text = engine::readFile(dir + "/downloads.json");
    if (!text) return false;
    try {
      return engine::json::parse(*text)["items"].size() == static_cast<size_t>(count);
    } catch (const engine::json::exception&) {
      return false;
    }
  };
  while (!saved()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double onDisk = ms(Clock::now() - begin);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int writesAfter = writes.count();
  const auto size = std::filesystem::file_size(dir + "/downloads.json");

  // A steady stream instead of a burst: one link every 2 ms for 2 seconds.
  const int before = writes.count();
  const auto streamBegin = Clock::now();
  for (int i = 0; i < 1000; ++i) {
    engine::AddRequest r;
    r.URL = "http://127.0.0.1:9/stream-" + std::to_string(i) + ".bin";
    (void)m->Add(r);
    std::this_thread::sleep_until(streamBegin + std::chrono::milliseconds(2 * (i + 1)));
  }
  const double streamed = ms(Clock::now() - streamBegin);
  const int streamWrites = writes.count() - before;
  m->Close();

  std::sort(took.begin(), took.end());
  auto at = [&](double q) {
    return took[static_cast<size_t>(q * static_cast<double>(took.size() - 1))];
  };
  std::printf("adds: %d in %.1f ms (%.0f per second)\n", count, burst, count * 1000.0 / burst);
  std::printf("Add: median %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms\n", at(0.5), at(0.9),
              at(0.99), took.back());
  std::printf("writes of downloads.json: %d during the burst, %d in all; %ju bytes\n",
              writesInBurst, writesAfter, static_cast<uintmax_t>(size));
  std::printf("whole list on disk %.1f ms after the first Add\n", onDisk);
  std::printf("a steady stream of 1000 more links over %.0f ms: %d writes (%.1f per second)\n",
              streamed, streamWrites, streamWrites * 1000.0 / streamed);
  if (argc <= 2) std::filesystem::remove_all(dir);
  return 0;
}
