#pragma once
// Passwords kept in stored files: sealed for this user before they are written.

#include <string>

namespace engine {

// "" for ""; else "dpapi:" + Base64 of the protected bytes, or "" when protection fails.
std::string protect(const std::string& text);
// Text without the "dpapi:" prefix is returned as it is; otherwise the password, or "" when it
// cannot be decoded or unprotected.
std::string unprotect(const std::string& text);

}  // namespace engine
