#pragma once
// The engine's failure values are the program's own (base/error.h), named here in the engine's
// namespace.

#include <string>
#include <system_error>

#include "base/error.h"

namespace engine {

using base::Error;
using base::ErrorKind;
using base::fail;
using base::internalError;
using base::Result;
using base::Status;

// The system's text for an errno value.
inline std::string osText(int e) {
  return std::generic_category().message(e);
}

}  // namespace engine
