#pragma once
// Test support: bodies to serve and the digests to compare them by.

#include <cstddef>
#include <string>

namespace engine::http::testing {

// n bytes that depend only on n and seed.
std::string randomData(size_t n, unsigned seed = 1);
// The SHA-256 of data in lower-case hex.
std::string sha256(const std::string& data);

}  // namespace engine::http::testing
