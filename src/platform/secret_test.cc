/*
 * Exercises sealing and opening together with the key file behind them. The fixture points
 * XDG_DATA_HOME into the test's temporary folder, so each test starts without a key and the user's
 * own key is not touched. Some tests let protectBytes create the key, others plant a file or link
 * in its place first, and then check both the results and what is left on disk.
 */
#include "platform/secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/tempdir.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Gives each test its own data folder through XDG_DATA_HOME and restores the variable afterwards.
class SecretTest : public engine::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The old value is copied because setenv may invalidate the pointer getenv returned. An unset
    // variable leaves oldData_ empty, and TearDown then unsets it again.
    if (const char* old = std::getenv("XDG_DATA_HOME")) oldData_ = old;
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  }
  void TearDown() override {
    if (oldData_) {
      setenv("XDG_DATA_HOME", oldData_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    TempDirTest::TearDown();
  }

  fs::path appDir() const { return dir / "data" / "Ostrel Download Manager"; }
  fs::path keyFile() const { return appDir() / "secret.key"; }

  static unsigned modeOf(const fs::path& p) {
    struct stat st {};
    // lstat looks at the entry itself, so a link in place of the file would not pass with its
    // target's mode.
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777U;
  }

  std::optional<std::string> oldData_;
};

TEST_F(SecretTest, sealedBytesRoundTripAndHideThePlainText) {
  // The s suffix keeps the bytes after the NUL; a plain literal would end there and the test would
  // miss cuts at NUL.
  const std::string plain = "pa55word with \xd0\xb6 and \0 inside"s;
  auto a = platform::protectBytes(plain);
  auto b = platform::protectBytes(plain);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 12 + plain.size() + 16);  // nonce, cipher text, tag
  EXPECT_NE(*a, *b) << "each seal takes a fresh nonce";
  EXPECT_EQ(a->find("pa55word"), std::string::npos);
  EXPECT_EQ(platform::unprotectBytes(*a), plain);
  EXPECT_EQ(platform::unprotectBytes(*b), plain);

  // An empty text is sealed too and must come back as an empty string, not as nullopt.
  auto empty = platform::protectBytes("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(platform::unprotectBytes(*empty), "");
}

TEST_F(SecretTest, keyIsCreatedOnFirstUseReadableOnlyByTheUser) {
  ASSERT_FALSE(fs::exists(keyFile()));
  ASSERT_TRUE(platform::protectBytes("x"));
  EXPECT_EQ(fs::file_size(keyFile()), 32U);
  EXPECT_EQ(modeOf(keyFile()), 0600U);
  EXPECT_EQ(modeOf(appDir()), 0700U);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(appDir()), fs::directory_iterator()), 1);

  const std::string key = readFile(keyFile());
  ASSERT_TRUE(platform::protectBytes("y"));
  EXPECT_EQ(readFile(keyFile()), key) << "the key is reused, not replaced";
}

TEST_F(SecretTest, unprotectingWithoutAKeyFailsAndCreatesNothing) {
  // Forty bytes pass the minimum length of 28, so it is the missing key that makes this fail.
  EXPECT_EQ(platform::unprotectBytes(std::string(40, 'a')), std::nullopt);
  EXPECT_FALSE(fs::exists(keyFile()));
}

TEST_F(SecretTest, alteredOrForeignDataIsRejected) {
  auto sealed = platform::protectBytes("secret");
  ASSERT_TRUE(sealed);
  // For "secret" the sealed string has 34 bytes, so one bit is flipped at offsets 0, 12 and 33.
  for (size_t i : {size_t{0}, size_t{12}, sealed->size() - 1}) {  // nonce, body, tag
    std::string bad = *sealed;
    bad[i] = static_cast<char>(bad[i] ^ 1);
    EXPECT_EQ(platform::unprotectBytes(bad), std::nullopt) << "byte " << i;
  }
  // One byte less than nonce and tag need together.
  EXPECT_EQ(platform::unprotectBytes(sealed->substr(0, 27)), std::nullopt);
  EXPECT_EQ(platform::unprotectBytes(""), std::nullopt);

  // A different key (another user, or the key file replaced) cannot open it.
  fs::remove(keyFile());
  // With the file gone, this call creates a new random key, and the older sealed string no longer
  // matches it.
  ASSERT_TRUE(platform::protectBytes("new key"));
  EXPECT_EQ(platform::unprotectBytes(*sealed), std::nullopt);
}

TEST_F(SecretTest, keyFileOfTheWrongSizeIsRefusedAndKept) {
  fs::create_directories(appDir());
  // Empty, one byte short and one byte long: each must be refused without the file being replaced,
  // since overwriting it would destroy whatever it held.
  for (const std::string& content : {std::string(), std::string(31, 'k'), std::string(33, 'k')}) {
    std::ofstream(keyFile(), std::ios::binary | std::ios::trunc) << content;
    EXPECT_EQ(platform::protectBytes("x"), std::nullopt) << content.size();
    EXPECT_EQ(platform::unprotectBytes(std::string(40, 'a')), std::nullopt);
    EXPECT_EQ(readFile(keyFile()), content);
  }
}

TEST_F(SecretTest, keyFileThatIsASymlinkIsRefused) {
  fs::create_directories(appDir());
  // The target has the right size for a key, so the link is the only reason to refuse it.
  std::ofstream(dir / "elsewhere", std::ios::binary) << std::string(32, 'k');
  fs::create_symlink(dir / "elsewhere", keyFile());
  EXPECT_EQ(platform::protectBytes("x"), std::nullopt);
}

TEST_F(SecretTest, concurrentFirstUsesAgreeOnOneKey) {
  constexpr int kThreads = 8;
  std::vector<std::optional<std::string>> sealed(kThreads);
  // The barrier releases the threads together, which makes it likely that several find no key and
  // try to create one.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread writes its own element of a vector that is not resized, so no lock is needed.
      sealed[static_cast<size_t>(i)] = platform::protectBytes("same secret");
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : sealed) {
    ASSERT_TRUE(s);
    EXPECT_EQ(platform::unprotectBytes(*s), "same secret");
  }
  // Only the key file may remain; the threads that lost must have removed their temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(appDir()), fs::directory_iterator()), 1);
}

}  // namespace
