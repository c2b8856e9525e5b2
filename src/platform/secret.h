#pragma once
// Protection of small secrets (the proxy password) for the current user: AES-256-GCM with a
// random key kept in "secret.key" in the user's data folder (dataHome()/"Ostrel Download Manager"),
// created on first use and readable only by the user.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Encrypts `plain`; the result is nonce, cipher text and tag. nullopt when the key cannot be
// read or created.
std::optional<std::string> protectBytes(std::string_view plain);
// Reverses protectBytes; nullopt when the key is missing or the data were not protected with it.
std::optional<std::string> unprotectBytes(std::string_view sealed);

}  // namespace platform
