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

}  // namespace platform
