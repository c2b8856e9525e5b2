#pragma once
// The messages between a second launch (the secondary) and the running instance (the primary)
// of the same data folder, one JSON object per line:
//   secondary → primary  {"v":1,"cwd":"/dir","args":["link",...],"open":"...","wait":false,
//                         "activation":"<token>"}
//   primary → secondary  {"v":1,"added":2,"refused":1,"notes":["ostreldm: ...",...],
//                         "address":"http://127.0.0.1:..."}
//                    or  {"v":1,"error":"<why the message was refused>"}
//   then, with "wait", one line per added download as it ends:
//                        {"done":"<path>"}  or  {"failed":"<name>: <error>"}
// Pure functions: no I/O, any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace shell {

// The largest message a primary reads, '\n' not counted.
inline constexpr size_t kHandOverLimit = 64 * 1024;
inline constexpr int kHandOverVersion = 1;

struct HandOver {
  std::string cwd;                // the sender's working folder, absolute
  std::vector<std::string> args;  // its positional arguments, as given
  std::string open;               // its --open= value, or ""
  bool wait = false;              // report each added download's end (--exit-when-done)
  // The launch's startup or activation token (DESKTOP_STARTUP_ID, XDG_ACTIVATION_TOKEN), so the
  // window it raises may take the focus; "" for none.
  std::string activation;
};

// One line of JSON, without the '\n'.
std::string encodeHandOver(const HandOver& h);
// Reads a message. "v" (an integer), "cwd" (a string) and "args" (strings) are required, "open"
// and "activation" (strings) and "wait" (a boolean) optional, other keys ignored. Errors: "not a
// JSON object", "unknown version <v>", "<key>: missing or of the wrong type", "cwd is not an
// absolute path", "a NUL byte in <key>", "message longer than 65536 bytes".
base::Result<HandOver> decodeHandOver(std::string_view line);

// The arguments as the sender meant them: a relative path ending in ".torrent" (any case, double
// quotes around it allowed, as requestFor takes them) joined to cwd; everything else unchanged.
std::vector<std::string> resolvedArgs(const HandOver& h);

// The sender's own arguments as it hands them over: a "file:" address (as a desktop entry's %U
// gives them, percent-encoded, with no host or "localhost") becomes its path, and a relative path
// ending in ".torrent" is joined to `cwd`; everything else is unchanged.
std::vector<std::string> launchArgs(const std::vector<std::string>& args, const std::string& cwd);

struct HandOverReply {
  std::string error;               // set when the message was refused; nothing else then
  int added = 0;                   // downloads added to the list
  int refused = 0;                 // links the engine refused
  std::vector<std::string> notes;  // lines for the sender's standard error output
  std::string address;             // where the primary serves its pages to a browser, or ""
  bool shown = false;              // the primary brought its main window to the front
  std::string opened;              // the part of the window it opened for HandOver::open, or ""
};

std::string encodeReply(const HandOverReply& r);
// Errors: "not a JSON object", "unknown version <v>", "<key>: missing or of the wrong type".
base::Result<HandOverReply> decodeReply(std::string_view line);

// How one added download ended.
struct Outcome {
  bool done = false;
  std::string text;  // done: its path; failed: "<name>: <error>"
};

std::string encodeOutcome(const Outcome& o);
// Errors: "not an outcome".
base::Result<Outcome> decodeOutcome(std::string_view line);

}  // namespace shell
