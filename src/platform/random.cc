/*
 * Draws bytes from OpenSSL's generator, raw or spelled in hexadecimal.
 */
#include "platform/random.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    std::fputs("ostreldm: the random source failed\n", stderr);
    std::abort();
  }
  return out;
}

std::string randomHex(size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (char c : randomBytes(n)) {
    // A plain char may be negative from 0x80 up, which would index outside kHex. Byte 0xa7 gives
    // 'a', then '7'.
    auto b = static_cast<unsigned char>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

}  // namespace platform
