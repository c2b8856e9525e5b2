/*
 * Seals and opens short byte strings with AES-256-GCM under a key kept in a file of the user's
 * data folder. Both directions fetch the key through loadKey on each call, and only sealing may
 * create it. A sealed string is the nonce, the cipher text and the tag in a row, and opening cuts
 * it at the same offsets. Nothing is cached between calls, so the key file is the one state they
 * share: replacing it makes earlier sealed data unreadable.
 */
#include "platform/secret.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <string>
#include <utility>

#include "platform/paths.h"
#include "platform/random.h"

namespace platform {

namespace {

// A key of 32 bytes is what AES-256 takes. Nonce and tag add 28 bytes to each sealed string, and
// changing either size makes stored data unreadable.
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// Key material that is wiped when it goes out of scope.
struct Key {
  std::string bytes;
  Key() = default;
  explicit Key(std::string b) : bytes(std::move(b)) {}
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  Key(Key&&) = default;
  Key& operator=(Key&&) = default;
  ~Key() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(bytes.data()); }
};

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// The difference between missing and bad matters to loadKey: only a missing file may be created,
// while a bad one is left untouched and makes the call fail.
enum class KeyRead { ok, missing, bad };

// Reads the key file: it must be a regular file of exactly kKeySize bytes.
KeyRead readKey(const std::string& path, Key* out) {
  // With O_NOFOLLOW a symbolic link in place of the key file fails to open with an error other
  // than ENOENT, so it counts as bad and not as missing.
  Fd f(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (f.fd < 0) return errno == ENOENT ? KeyRead::missing : KeyRead::bad;
  struct stat st {};
  if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return KeyRead::bad;
  // One byte more than a key, so that a file that is too long is noticed: 33 bytes give got == 33
  // and are refused, where a 32-byte buffer would accept the first 32.
  Key buf(std::string(kKeySize + 1, '\0'));
  size_t got = 0;
  while (got < buf.bytes.size()) {
    ssize_t n = read(f.fd, buf.bytes.data() + got, buf.bytes.size() - got);
    // A signal may interrupt the read before any byte arrives; that is no failure, and the read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return KeyRead::bad;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != kKeySize) return KeyRead::bad;
  buf.bytes.resize(kKeySize);
  *out = std::move(buf);
  return KeyRead::ok;
}

// Creates `path` exclusively (mode 0600) and writes `bytes` to it, synced to disk.
// Returns 0 or the errno of the failing step; the file is removed again when writing fails.
int writeNewFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  size_t done = 0;
  int e = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      e = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (e == 0 && fsync(fd) != 0) e = errno;
  // close() may report a late write error, but it must not replace the error of an earlier step.
  if (close(fd) != 0 && e == 0) e = errno;
  if (e != 0) unlink(path.c_str());
  return e;
}

// The user's key; with `create`, a missing key file is made. Two processes creating it at the
// same time end up with the same key: the key is written to a private temporary file and linked
// to its name, which succeeds for one of them only, so the name never shows a partial key.
std::optional<Key> loadKey(bool create) {
  std::optional<std::string> home = dataHome();
  if (!home) return std::nullopt;
  const std::string dir = *home + "/Ostrel Download Manager";
  const std::string path = dir + "/secret.key";
  Key key;
  switch (readKey(path, &key)) {
    case KeyRead::ok:
      return key;
    case KeyRead::bad:
      return std::nullopt;
    case KeyRead::missing:
      break;
  }
  if (!create) return std::nullopt;
  if (!makePrivateDirs(dir)) return std::nullopt;

  Key fresh(randomBytes(kKeySize));
  std::string suffix;
  // Eight random bytes give 16 hexadecimal digits, so processes or threads creating the key
  // together write to different temporary files.
  for (char ch : randomBytes(8)) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto c = static_cast<unsigned char>(ch);
    suffix += kHex[c >> 4];
    suffix += kHex[c & 15];
  }
  const std::string tmp = path + "." + suffix + ".tmp";
  int e = writeNewFile(tmp, fresh.bytes);
  if (e == 0) {
    // link() fails with EEXIST when the name is taken and does not replace the file, unlike
    // rename(), so a key already in use is never overwritten. The temporary name goes in either
    // case.
    e = link(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
    unlink(tmp.c_str());
    if (e == 0) return fresh;
  }
  if (e != EEXIST) {
    // File systems without hard links: create the key file directly.
    e = writeNewFile(path, fresh.bytes);
    if (e == 0) return fresh;
    if (e != EEXIST) return std::nullopt;
  }
  // Another process won the race: use its key.
  if (readKey(path, &key) == KeyRead::ok) return key;
  return std::nullopt;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

unsigned char* bytesOf(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}
const unsigned char* bytesOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::optional<std::string> protectBytes(std::string_view plain) {
  // The OpenSSL calls take lengths as int, so the plain text together with nonce and tag has to
  // fit into one.
  if (plain.size() > static_cast<size_t>(INT_MAX) - kNonceSize - kTagSize) return std::nullopt;
  std::optional<Key> key = loadKey(true);
  if (!key) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;

  std::string out = randomBytes(kNonceSize);
  // Six bytes of plain text give 34 in all: nonce at 0 to 11, cipher text at 12 to 17, tag at 18
  // to 33. The pointers below are taken after the resize because it may move the buffer.
  out.resize(kNonceSize + plain.size() + kTagSize);
  unsigned char* nonce = bytesOf(out);
  unsigned char* body = nonce + kNonceSize;
  int len = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), nonce) != 1) {
    return std::nullopt;
  }
  if (!plain.empty() && (EVP_EncryptUpdate(ctx.get(), body, &len, bytesOf(plain),
                                           static_cast<int>(plain.size())) != 1 ||
                         static_cast<size_t>(len) != plain.size())) {
    return std::nullopt;
  }
  // GCM works as a stream and leaves no padding for the final step, so len must be 0. The tag
  // exists only after that step.
  if (EVP_EncryptFinal_ex(ctx.get(), body + plain.size(), &len) != 1 || len != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          body + plain.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> unprotectBytes(std::string_view sealed) {
  // Anything below 28 bytes cannot hold a nonce and a tag, and the subtraction for bodySize would
  // wrap around.
  if (sealed.size() < kNonceSize + kTagSize || sealed.size() > static_cast<size_t>(INT_MAX)) {
    return std::nullopt;
  }
  std::optional<Key> key = loadKey(false);
  if (!key) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;

  const size_t bodySize = sealed.size() - kNonceSize - kTagSize;
  std::string_view nonce = sealed.substr(0, kNonceSize);
  std::string_view body = sealed.substr(kNonceSize, bodySize);
  std::string tag(sealed.substr(kNonceSize + bodySize));
  std::string out(bodySize, '\0');
  int len = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), bytesOf(nonce)) != 1) {
    return std::nullopt;
  }
  if (bodySize > 0 && (EVP_DecryptUpdate(ctx.get(), bytesOf(out), &len, bytesOf(body),
                                         static_cast<int>(bodySize)) != 1 ||
                       static_cast<size_t>(len) != bodySize)) {
    return std::nullopt;
  }
  int finalLen = 0;
  unsigned char tail[16];
  // The tag has to be set before the final step, which compares it. Until that succeeds the
  // decrypted bytes are unverified, so on a mismatch they are wiped and not returned.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), tail, &finalLen) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

}  // namespace platform
