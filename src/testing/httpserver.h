#pragma once
// Test support: a small HTTP/1.1 server on 127.0.0.1 with full control over what goes on the
// wire: handlers write raw bytes, may stall, drop the connection or refuse. Each connection is
// served on a thread of its own, so handlers may block and must be thread-safe.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine::http::testing {

struct Req {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string header(const std::string& lowerName) const;
};

class Conn {
 public:
  explicit Conn(int fd) : fd_(fd) {}
  bool write(const std::string& bytes);
  bool write(const char* data, size_t n);
  // Ends the connection after this response (no keep-alive).
  void close() { closed_ = true; }
  bool closed() const { return closed_; }

 private:
  int fd_;
  bool closed_ = false;
};

using Handler = std::function<void(const Req&, Conn&)>;

class TestServer {
 public:
  explicit TestServer(Handler h);
  ~TestServer();  // stops accepting, shuts every connection down and joins the threads
  std::string url(const std::string& path) const;
  int port() const { return port_; }
  int requests() const { return requests_; }

 private:
  void serve(int fd);
  void forget(int fd);  // closes fd and drops it from the list
  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
};

// Options of serveFile.
struct FileOptions {
  bool ranges = true;      // answer Range requests with 206 and advertise Accept-Ranges
  bool length = true;      // send Content-Length (else the body ends with the connection)
  bool starTotal = false;  // 206 with "bytes a-b/*"
  std::string contentType = "application/octet-stream";
  std::string disposition;  // Content-Disposition, when not empty
  size_t dropAfter = 0;     // close the connection after this many body bytes (0: never)
  int stallMs = 0;          // pause this long after the first chunk
  int chunkDelayMs = 0;     // pause between 64 KiB chunks
  // Called with the size of each body chunk (at most 64 KiB) before it is written, on the
  // connection's thread: may block to pace the sender, and sees every byte the server sends.
  std::function<void(size_t)> beforeChunk;
  // The file's ETag, sent when not empty; a Range whose If-Range is not this value gets the
  // whole file (200), as a server does once the file changed.
  std::string etag;
};
void serveFile(const std::string& data, const Req& r, Conn& c, const FileOptions& o = {});
void sendStatus(Conn& c, int code, const std::string& reason, const std::string& body = "");

}  // namespace engine::http::testing
