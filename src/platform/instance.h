#pragma once
// One running instance per data folder. The process that holds the instance role (the primary)
// keeps an exclusive flock on "<dataDir>/instance.lock" for its whole life and listens on a
// Unix-domain socket named after the data folder; a later launch for the same folder connects to
// that socket (it is a secondary) and hands its work over. Both sides check that the other runs
// under the same user id (SO_PEERCRED). Every descriptor is close-on-exec.

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/uniquefd.h"

namespace platform {

// The key of a data folder: 16 hexadecimal digits of the SHA-256 of its absolute path, with "."
// and ".." resolved, repeated and trailing slashes removed and, for the parts that exist,
// symbolic links followed. The same folder always gives the same key, different folders
// different keys.
std::string instanceKey(const std::string& dataDir);

// The socket of the data folder: "$XDG_RUNTIME_DIR/ostreldm-<key>.sock" when that variable holds
// an absolute path short enough for a socket address, else "<temporary folder>/ostreldm-<uid>/
// ostreldm-<key>.sock" (then "/tmp/ostreldm-<uid>/..." when that is too long). Creates the private
// folder under the temporary folder (0700) when missing. Errors: "<folder>: not a private folder
// of this user" when it exists as something else, belongs to another user or is open to others;
// the system's text when it cannot be created.
base::Result<std::string> instanceSocketPath(const std::string& dataDir);

struct InstanceRole;

// The primary's side: the listening socket and the data folder's lock.
class Primary {
 public:
  ~Primary();  // stopListening(), then releases the lock
  Primary(const Primary&) = delete;
  Primary& operator=(const Primary&) = delete;

  // The listening socket (non-blocking), to wait on with poll; -1 once stopListening ran.
  int listenFd() const { return listen_.get(); }
  // Takes one pending connection, without blocking. Returns an invalid UniqueFd when none is
  // pending. Errors: "connection from user <uid> refused" for a peer of another user (its
  // connection is closed); the system's text when accepting fails.
  base::Result<UniqueFd> accept();
  // Removes the socket file and closes the listening socket; later launches then wait for the
  // lock until this object is destroyed. Idempotent. Not thread-safe against accept().
  void stopListening();

  const std::string& socketPath() const { return socketPath_; }

 private:
  friend base::Result<InstanceRole> acquireInstance(const std::string&, std::chrono::milliseconds);
  Primary(UniqueFd lock, UniqueFd listen, std::string socketPath)
      : lock_(std::move(lock)), listen_(std::move(listen)), socketPath_(std::move(socketPath)) {}

  UniqueFd lock_;
  UniqueFd listen_;
  std::string socketPath_;
};

struct InstanceRole {
  std::unique_ptr<Primary> primary;  // set when this process is the primary
  UniqueFd peer;                     // otherwise: a blocking connection to the primary
};

// Takes the instance role for `dataDir` (created 0700 when missing) or connects to the process
// that has it. Blocks, polling every 20 ms, while another process holds the lock without
// answering on the socket (it is starting or closing), for at most `limit`. A stale socket file
// is removed under the lock. The primary writes its socket's path into the lock file, and a
// launch whose own path (from another XDG_RUNTIME_DIR) gets no answer tries that one too. Errors:
// "<socket>: the running instance belongs to user <uid>", "another instance of <dataDir> holds
// <lock file> and does not answer on <socket>" after `limit`, the system's text for a failed call
// (with its errno), and the texts of instanceSocketPath.
base::Result<InstanceRole> acquireInstance(
    const std::string& dataDir, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace platform
