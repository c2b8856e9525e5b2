/*
 * Decides whether this process becomes the one instance for a data folder or connects to the one
 * already running. acquireInstance derives a socket path from the folder's key, then loops: it
 * tries that socket, then the lock without waiting, then the path recorded in the lock file, and
 * sleeps before the next round. The lock decides the role and the socket is only the way to reach
 * its holder, so a socket file is replaced and recorded only under the lock. A Primary owns both
 * descriptors and drops the socket before the lock.
 */
#include "platform/instance.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/paths.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLockName = "instance.lock";
constexpr auto kPollStep = std::chrono::milliseconds(20);

// Room for the path in sockaddr_un::sun_path, with its terminating NUL.
constexpr size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

std::string hex(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// Both the key and the lock path are built from this string, so different spellings of one folder
// must end up equal. Links are followed only as far as the path exists; the rest is tidied
// lexically, so "/d/x/../y/" becomes "/d/y" even when x is missing. A step that fails keeps the
// result of the one before.
std::string cleanPath(const std::string& dir) {
  std::error_code ec;
  fs::path p = fs::absolute(dir, ec);
  if (ec) p = dir;
  fs::path canon = fs::weakly_canonical(p, ec);
  if (!ec) p = canon;
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The private folder under `tmp` for this user's sockets, created when missing.
base::Result<std::string> privateTempFolder(const std::string& tmp) {
  std::string dir = tmp;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  dir += "/ostreldm-" + std::to_string(getuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::fail(base::Error::sys(errno, dir));
  }
  struct stat st {};
  // mkdir may have met an existing name, so what stands there is checked now. lstat looks at the
  // name itself, which makes a symbolic link fail the directory test even when it leads to a
  // private folder.
  if (lstat(dir.c_str(), &st) != 0) return base::fail(base::Error::sys(errno, dir));
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    return base::fail(dir + ": not a private folder of this user");
  }
  return dir;
}

base::Result<sockaddr_un> addressOf(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The zeroed struct supplies the terminating NUL, so a path may fill all bytes but one: 107 of
  // Linux's 108.
  if (path.size() > kMaxSocketPath) return base::fail(path + ": path too long for a socket");
  std::memcpy(a.sun_path, path.data(), path.size());
  return a;
}

// The user id of the process at the other end of a Unix-domain socket, or -1.
long peerUid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
  return static_cast<long>(cred.uid);
}

// A connection to the socket at `path`, or an invalid descriptor when nobody answers there.
UniqueFd tryConnect(const sockaddr_un& addr) {
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  int rc = 0;
  do {
    rc = connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) fd.reset();
  return fd;
}

// Call only with the instance lock held, because the socket file at the path is deleted before
// binding there.
base::Result<UniqueFd> listenAt(const std::string& path, const sockaddr_un& addr) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    return base::fail(base::Error::sys(errno, path));
  }
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return base::fail(base::Error::sys(errno, path));
  // The mode is set between bind and listen: nobody can connect before listen, so 0600 is in place
  // by then.
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(path.c_str(), 0600) != 0 || listen(fd.get(), 64) != 0) {
    return base::fail(base::Error::sys(errno, path));
  }
  return fd;
}

// The socket path the lock's holder wrote into the lock file, or "".
std::string recordedSocket(int lockFd) {
  char buf[sizeof(sockaddr_un::sun_path) + 1];
  ssize_t n = pread(lockFd, buf, sizeof buf, 0);
  // The newline marks a complete record, so an empty file or a path cut short gives "". Testing n
  // first also covers a failed read (-1) and keeps buf[n - 1] inside the buffer.
  if (n <= 1 || buf[n - 1] != '\n' || buf[0] != '/') return {};
  return std::string(buf, static_cast<size_t>(n - 1));
}

// Writes the socket path into the lock file, for launches whose environment names another
// socket folder.
void recordSocket(int lockFd, const std::string& path) {
  std::string line = path + "\n";
  // Emptying the file first keeps the tail of a longer earlier path from surviving. A failed write
  // is tolerated, since recordedSocket() rejects an incomplete line.
  if (ftruncate(lockFd, 0) == 0) {
    [[maybe_unused]] ssize_t n = pwrite(lockFd, line.data(), line.size(), 0);
  }
}

// A connection to the instance at `path`, checked to run as this user; an invalid descriptor
// when nobody answers there.
base::Result<UniqueFd> connectPrimary(const std::string& path, const sockaddr_un& addr) {
  UniqueFd peer = tryConnect(addr);
  if (!peer) return peer;
  long uid = peerUid(peer.get());
  // This error ends acquireInstance() at once, whereas an invalid descriptor lets it go on to try
  // the lock.
  if (uid != static_cast<long>(getuid())) {
    return base::fail(path + ": the running instance belongs to user " + std::to_string(uid));
  }
  return peer;
}

}  // namespace

std::string instanceKey(const std::string& dataDir) {
  std::string path = cleanPath(dataDir);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(path.data(), path.size(), digest, &len, EVP_sha256(), nullptr);
  // The first 8 of the digest's 32 bytes give 16 digits, which fixes the socket's file name at 30
  // characters.
  return hex(digest, 8);
}

base::Result<std::string> instanceSocketPath(const std::string& dataDir) {
  std::string name = "ostreldm-" + instanceKey(dataDir) + ".sock";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    std::string dir = runtime;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string path = dir + "/" + name;
    // With a 30-character name the folder may have up to 76 characters: 76 + 1 + 30 = 107.
    if (path.size() <= kMaxSocketPath) return path;
  }
  std::string tmp = tempFolder();
  if (tmp.empty() || tmp.front() != '/' || tmp.size() + 40 > kMaxSocketPath) tmp = "/tmp";
  auto dir = privateTempFolder(tmp);
  if (!dir) return std::unexpected(dir.error());
  return *dir + "/" + name;
}

Primary::~Primary() {
  // Members are destroyed after this body, so the socket file is gone before the lock is free for
  // a successor.
  stopListening();
}

base::Result<UniqueFd> Primary::accept() {
  if (!listen_) return UniqueFd();
  // The accepted socket is a blocking one: Linux does not hand down the listening socket's
  // non-blocking flag, and it is not requested here.
  UniqueFd fd(accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!fd) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
      return UniqueFd();
    }
    return base::fail(base::Error::sys(errno, "accept"));
  }
  long uid = peerUid(fd.get());
  if (uid != static_cast<long>(getuid())) {
    return base::fail("connection from user " + std::to_string(uid) + " refused");
  }
  return fd;
}

void Primary::stopListening() {
  if (!listen_) return;
  // Only the holder of the lock binds this path, so the file is still ours.
  unlink(socketPath_.c_str());
  listen_.reset();
}

base::Result<InstanceRole> acquireInstance(const std::string& dataDir,
                                           std::chrono::milliseconds limit) {
  if (auto made = makePrivateDirs(dataDir); !made) {
    return base::fail(base::Error::wrap(dataDir, made.error()));
  }
  auto path = instanceSocketPath(dataDir);
  if (!path) return std::unexpected(path.error());
  auto addr = addressOf(*path);
  if (!addr) return std::unexpected(addr.error());

  std::string lockPath = cleanPath(dataDir) + "/" + kLockName;
  // There is no O_TRUNC because the file may hold the current holder's socket path. O_CLOEXEC also
  // protects the lock: an flock lasts while any copy of its descriptor is open, including one
  // inherited by a child.
  UniqueFd lock(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return base::fail(base::Error::sys(errno, lockPath));

  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto peer = connectPrimary(*path, *addr);
    if (!peer) return std::unexpected(peer.error());
    if (*peer) return InstanceRole{.primary = nullptr, .peer = std::move(*peer)};
    // LOCK_NB returns at once, so a launch that loses can keep trying the socket until the
    // deadline. Winning proves that there is no other holder, which is what allows listenAt() to
    // delete a leftover socket file.
    if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto listening = listenAt(*path, *addr);
      if (!listening) return std::unexpected(listening.error());
      recordSocket(lock.get(), *path);
      return InstanceRole{
          .primary =
              std::unique_ptr<Primary>(new Primary(std::move(lock), std::move(*listening), *path)),
          .peer = UniqueFd(),
      };
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return base::fail(base::Error::sys(errno, lockPath));
    }
    // The holder may have been started with another socket folder.
    if (std::string other = recordedSocket(lock.get()); !other.empty() && other != *path) {
      // For example, the holder listens under /run/user/1000 while this launch, without
      // XDG_RUNTIME_DIR, looked under /tmp. A record too long for an address is skipped and the
      // waiting goes on.
      if (auto otherAddr = addressOf(other)) {
        auto elsewhere = connectPrimary(other, *otherAddr);
        if (!elsewhere) return std::unexpected(elsewhere.error());
        if (*elsewhere) return InstanceRole{.primary = nullptr, .peer = std::move(*elsewhere)};
      }
    }
    // Checked after the attempts, so even a zero limit gets one full round.
    if (std::chrono::steady_clock::now() >= deadline) {
      return base::fail("another instance of " + dataDir + " holds " + lockPath +
                        " and does not answer on " + *path);
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

}  // namespace platform
