#pragma once
// The platform's cryptographic random source.

#include <cstddef>
#include <string>

namespace platform {

// `n` bytes from the cryptographic random source; aborts the process when the source fails,
// since no caller can go on safely without it.
std::string randomBytes(size_t n);
// `n` random bytes written as 2n lower-case hexadecimal digits, high nibble first.
std::string randomHex(size_t n);

}  // namespace platform
