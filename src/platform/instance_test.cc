#include "platform/instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/envguard.h"
#include "testing/tempdir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test has its own runtime folder (XDG_RUNTIME_DIR) and temporary folder (TMPDIR); the old
// values come back afterwards.
class InstanceTest : public engine::testing::TempDirTest {
 protected:
  void SetUp() override {
    // The base class goes first because the paths below are built from its dir.
    TempDirTest::SetUp();
    runtime = dir / "run";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    data = (dir / "data").string();
    save("XDG_RUNTIME_DIR", runtime.string());
    save("TMPDIR", (dir / "tmp").string());
    fs::create_directory(dir / "tmp");
  }
  // Sets an environment variable (nullopt unsets it) until the test ends.
  void save(const std::string& name, const std::optional<std::string>& value) {
    env_.set(name, value);
  }

  fs::path runtime;
  // Only the path is set here; acquireInstance() has to create the folder itself.
  std::string data;

 private:
  engine::testing::EnvGuard env_;
};

TEST_F(InstanceTest, theSameFolderAlwaysGivesTheSameKeyAndOthersAnother) {
  fs::create_directories(dir / "a" / "b");
  fs::create_directory_symlink(dir / "a" / "b", dir / "link");
  std::string key = instanceKey((dir / "a" / "b").string());
  EXPECT_EQ(key.size(), 16u);
  // The spellings cover a trailing slash, ".", ".." after a folder that does not exist (c), and a
  // symbolic link.
  for (const fs::path& same :
       {dir / "a" / "b" / "", dir / "a" / "." / "b", dir / "a" / "c" / ".." / "b", dir / "link"}) {
    EXPECT_EQ(instanceKey(same.string()), key) << same;
  }
  EXPECT_NE(instanceKey((dir / "a").string()), key);
  EXPECT_NE(instanceKey((dir / "a" / "bb").string()), key);

  // A relative spelling means the folder under the working directory.
  auto cwd = fs::current_path();
  // The working directory belongs to the whole process, so it is put back after the check.
  fs::current_path(dir / "a");
  EXPECT_EQ(instanceKey("b"), key);
  fs::current_path(cwd);
}

TEST_F(InstanceTest, theSocketLivesInTheRuntimeFolderElseInAPrivateTemporaryOne) {
  auto inRuntime = instanceSocketPath(data);
  ASSERT_TRUE(inRuntime) << inRuntime.error().message;
  EXPECT_EQ(*inRuntime, (runtime / ("ostreldm-" + instanceKey(data) + ".sock")).string());

  save("XDG_RUNTIME_DIR", std::nullopt);
  fs::path priv = dir / "tmp" / ("ostreldm-" + std::to_string(getuid()));
  auto inTemp = instanceSocketPath(data);
  ASSERT_TRUE(inTemp) << inTemp.error().message;
  EXPECT_EQ(*inTemp, (priv / ("ostreldm-" + instanceKey(data) + ".sock")).string());
  struct stat st {};
  ASSERT_EQ(lstat(priv.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A runtime folder too long for a socket address is passed over.
  save("XDG_RUNTIME_DIR", "/" + std::string(120, 'r'));
  // The folder has 121 characters, and 121 + 1 + 30 = 152 exceeds the 107 a socket address can
  // take. The private folder already exists by now, so this also checks that it is accepted a
  // second time.
  auto longRuntime = instanceSocketPath(data);
  ASSERT_TRUE(longRuntime);
  EXPECT_EQ(*longRuntime, *inTemp);
  save("XDG_RUNTIME_DIR", std::nullopt);

  // Someone else could reach a socket in a folder open to others or one that is a link.
  fs::permissions(priv, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::replace);
  // Mode 0750 leaves 050 under the 077 mask, which is enough for a refusal.
  auto open = instanceSocketPath(data);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().message, priv.string() + ": not a private folder of this user");
  fs::remove(priv);
  fs::create_directory(dir / "elsewhere");
  fs::permissions(dir / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory_symlink(dir / "elsewhere", priv);
  // The link's target is a private folder of this user, so only the check on the link itself can
  // refuse it.
  EXPECT_FALSE(instanceSocketPath(data));
}

TEST_F(InstanceTest, theFirstTakesTheRoleAndLaterOnesConnectToIt) {
  auto first = acquireInstance(data);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->primary);
  EXPECT_TRUE(fs::exists(fs::path(data) / "instance.lock"));
  EXPECT_EQ(fs::status(fs::path(data) / "instance.lock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Connecting succeeds before anyone calls accept(), because the kernel queues the connection on
  // the listening socket. One thread can therefore play both sides.
  auto second = acquireInstance(data);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_FALSE(second->primary);
  ASSERT_TRUE(second->peer);
  auto conn = first->primary->accept();
  ASSERT_TRUE(conn) << conn.error().message;
  ASSERT_TRUE(*conn);
  ASSERT_EQ(send(second->peer.get(), "x", 1, MSG_NOSIGNAL), 1);
  char c = 0;
  EXPECT_EQ(recv(conn->get(), &c, 1, 0), 1);
  EXPECT_EQ(c, 'x');

  // Another data folder has an instance of its own.
  auto other = acquireInstance((dir / "other").string());
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->primary);

  std::string socket = first->primary->socketPath();
  // Destroying the primary removes the socket file and frees the lock, so the next call takes the
  // role although second's connection is still open.
  first->primary.reset();
  EXPECT_FALSE(fs::exists(socket));
  auto next = acquireInstance(data);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->primary);
}

TEST_F(InstanceTest, aStaleSocketIsReplacedAndASilentHolderOfTheLockTimesOut) {
  // What a killed primary leaves: a socket file nobody listens on.
  auto path = instanceSocketPath(data);
  ASSERT_TRUE(path);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path->c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Closing a bound socket leaves its file behind, and connecting to it is then refused.
  // acquireInstance() must get past that through the lock.
  close(fd);
  ASSERT_TRUE(fs::exists(*path));
  auto taken = acquireInstance(data, 1s);
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_TRUE(taken->primary);

  // A primary that stopped listening but still closes keeps later launches out.
  taken->primary->stopListening();
  auto start = std::chrono::steady_clock::now();
  // The lock is still held and the recorded path equals the launch's own, so there is no second
  // socket to try and each round ends in a sleep until the limit.
  auto blocked = acquireInstance(data, 200ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message.find("does not answer on " + *path), std::string::npos)
      << blocked.error().message;
}

TEST_F(InstanceTest, aLaunchWithAnotherRuntimeFolderStillFindsThePrimary) {
  auto first = acquireInstance(data);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->primary);
  save("XDG_RUNTIME_DIR", std::nullopt);
  // Without the variable this launch computes a path under TMPDIR where nobody listens. It is
  // refused the lock, reads the first one's path from the lock file and connects there.
  auto second = acquireInstance(data, 2s);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_FALSE(second->primary);
  EXPECT_TRUE(second->peer);
}

TEST_F(InstanceTest, simultaneousStartsGiveExactlyOnePrimary) {
  constexpr size_t kStarts = 6;
  std::vector<base::Result<InstanceRole>> roles;
  // The vector gets its full size up front, so each thread assigns its own element and no
  // reallocation happens while they run.
  for (size_t i = 0; i < kStarts; ++i) roles.emplace_back(base::fail("not run"));
  {
    // The inner block ends by destroying the jthreads, which joins them before the results are
    // read.
    std::vector<std::jthread> starts;
    for (size_t i = 0; i < kStarts; ++i) {
      starts.emplace_back([&, i] { roles[i] = acquireInstance(data); });
    }
  }
  int primaries = 0;
  // The winner's Primary stays alive in roles throughout, so a slow starter finds a listening
  // socket or a held lock and cannot become a second primary.
  for (const auto& r : roles) {
    ASSERT_TRUE(r) << r.error().message;
    if (r->primary) {
      ++primaries;
    } else {
      EXPECT_TRUE(r->peer);
    }
  }
  EXPECT_EQ(primaries, 1);
}

}  // namespace
}  // namespace platform
