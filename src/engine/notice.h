#pragma once
// What the engine has to tell the user about its own files ("downloads.json", "config.json"):
// found damaged or unreadable at start, a save that fails, and saving that works again.

#include <string>

namespace engine {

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
  std::string message;  // one line for the terminal and the log, in English
};

}  // namespace engine
