#pragma once
// What the engine has to tell the user about its own files ("downloads.json", "config.json"):
// found damaged or unreadable at start, a save that fails, and saving that works again.

#include <string>
#include <vector>

#include "base/error.h"

namespace engine {

// The keys a notice's text may have, with the names of their placeholders (as base::kErrorCodes,
// checked against the dictionary in the same way).
// clang-format off
inline constexpr base::ErrorCode kNoticeCodes[] = {
  {"notice.configBroken", {"aside", "path", "text"}},
  {"notice.configDamaged", {"aside", "names", "path"}},
  {"notice.configDamagedStuck", {"names", "path", "reason"}},
  {"notice.configDamagedUnwritten", {"aside", "names", "path"}},
  {"notice.configStuck", {"path", "reason", "text"}},
  {"notice.configUnreadable", {"path", "text"}},
  {"notice.listBroken", {"aside", "path", "text"}},
  {"notice.listDamaged", {"aside", "names", "path"}},
  {"notice.listDamagedStuck", {"names", "path", "reason"}},
  {"notice.listStuck", {"path", "reason", "text"}},
  {"notice.listUnreadable", {"path", "text"}},
  {"notice.saveFailed", {"text"}},
  {"notice.saved", {}},
};
// clang-format on

struct Notice {
  enum class Kind {
    unreadable,  // the file exists but cannot be read: it is never written over this run
    broken,      // not valid JSON: kept aside whole, defaults or an empty list used
    damaged,     // some records or settings did not read: only they were dropped
    saveFailed,  // a save failed; it is tried again
    saved,       // saving works again after a failure
  };
  Kind kind = Kind::unreadable;
  std::string path;     // the file concerned
  std::string message;  // one line for the log, in English
  // The same for the user: the key of its text in the interface dictionary (one of
  // base::kErrorCodes) and the values of the text's placeholders.
  std::string key;
  std::vector<base::ErrorArg> args;
};

}  // namespace engine
