/*
 * Runs a child process with its outputs sent to files and tracks it until it is reaped. running()
 * polls without blocking and stores the wait status once the child has ended; signal() and wait()
 * go through it, so a reaped pid, which the system may reuse, is not signalled. wait() and kill()
 * both finish in outcome(), which decodes the stored status and rereads the files. This state has
 * no lock, so calls on one object must not overlap.
 */
#include "testing/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace engine::testing {

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The pointers lead into v's strings, so v must stay alive and unchanged while they are used; the
// closing null ends the list.
std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (auto& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    bool replaced = false;
    for (const auto& s : set) {
      // Keeping the '=' makes "PATH=x" replace PATH but not PATHEXT. Entries must hold an '=':
      // without one the name is empty and matches every variable.
      std::string_view name = std::string_view(s).substr(0, s.find('=') + 1);
      if (v.starts_with(name)) replaced = true;
    }
    if (!replaced) env.emplace_back(v);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

Program::Program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 std::filesystem::path out, std::filesystem::path err)
    : out_(std::move(out)), err_(std::move(err)) {
  std::vector<std::string> a = argv, e = env;
  auto argp = pointers(a);
  auto envp = pointers(e);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int rc = posix_spawnp(&pid_, argp[0], &fa, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
    pid_ = -1;
  }
}

Program::~Program() {
  if (pid_ > 0 && !reaped_) kill();
}

Program::Program(Program&& other) noexcept
    : pid_(other.pid_),
      reaped_(other.reaped_),
      waitStatus_(other.waitStatus_),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {
  // Leaves the source empty, so its destructor does not kill the child that now belongs here.
  other.pid_ = -1;
}

bool Program::running() {
  if (pid_ <= 0 || reaped_) return false;
  if (waitpid(pid_, &waitStatus_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

void Program::signal(int sig) {
  if (running()) ::kill(pid_, sig);
}

Program::Outcome Program::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return {};
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool timedOut = false;
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      // This wait may block: SIGKILL cannot be caught, and the child must be reaped before its
      // outputs are read as final.
      waitpid(pid_, &waitStatus_, 0);
      reaped_ = true;
      timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return outcome(waitStatus_, timedOut);
}

Program::Outcome Program::kill() {
  if (pid_ <= 0) return {};
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &waitStatus_, 0);
    reaped_ = true;
  }
  return outcome(waitStatus_, false);
}

std::string Program::out() const {
  return slurp(out_);
}

std::string Program::err() const {
  return slurp(err_);
}

Program::Outcome Program::outcome(int waitStatus, bool timedOut) const {
  Outcome o;
  // After a timeout the stored status shows wait()'s own SIGKILL, so the defaults -1 and 0 are
  // kept, which sets it apart from a child killed by a signal from elsewhere (signal 9 for
  // SIGKILL).
  if (!timedOut && WIFEXITED(waitStatus)) o.status = WEXITSTATUS(waitStatus);
  if (!timedOut && WIFSIGNALED(waitStatus)) o.signal = WTERMSIG(waitStatus);
  o.out = out();
  o.err = err();
  return o;
}

}  // namespace engine::testing
