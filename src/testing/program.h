#pragma once
// Test support: running an executable as a child process, as a user would start it from a shell.
// Its standard input is /dev/null and its two outputs go to files the test names, so they can be
// read while it runs and after it ended.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace engine::testing {

// The environment of this process with each "NAME=value" of `set` in place of any variable of
// the same name.
std::vector<std::string> environmentWith(const std::vector<std::string>& set);

class Program {
 public:
  // How a program ended.
  struct Outcome {
    int status = -1;  // its exit status; -1 when a signal ended it or it did not end in time
    int signal = 0;   // the signal that ended it, 0 when it exited
    std::string out;  // its standard output and error output as the files hold them
    std::string err;
  };

  // Starts argv[0] (looked up in PATH when it holds no '/') with `argv` and `env`; its standard
  // output is written to `out` and its error output to `err` (both created or truncated, 0600).
  // A program that cannot be started is reported as a test failure; the object is then empty
  // (running() false, wait() returns the default Outcome).
  Program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          std::filesystem::path out, std::filesystem::path err);
  // Kills (SIGKILL) and reaps a process still running, so a failing test leaves none behind.
  ~Program();
  Program(Program&& other) noexcept;
  Program& operator=(Program&& other) = delete;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  // True while the process has not ended (reaps it once it has).
  bool running();
  // Sends `sig` to a process still running.
  void signal(int sig);
  // Waits for the end; after `limit` kills it with SIGKILL (the outcome then has status -1 and
  // signal 0 only when it had not ended). Returns the outcome with both outputs as they are then.
  Outcome wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Kills it with SIGKILL at once and reaps it.
  Outcome kill();
  // The outputs written so far.
  std::string out() const;
  std::string err() const;

 private:
  Outcome outcome(int waitStatus, bool timedOut) const;

  pid_t pid_ = -1;
  bool reaped_ = false;
  int waitStatus_ = 0;
  std::filesystem::path out_, err_;
};

}  // namespace engine::testing
