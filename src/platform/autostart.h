#pragma once
// Starting the program with the user's session: an XDG autostart entry whose Exec line starts
// the executable with "--tray". Blocking file calls; any thread.

#include <string>

#include "base/error.h"

namespace platform {

// $XDG_CONFIG_HOME (else ~/.config) joined with "autostart/ostrel-download-manager.desktop";
// "" when neither is known.
std::string autostartFile();

// Whether `file` exists as a readable regular file.
bool autostartEnabled(const std::string& file);

// On: writes `file` (creating its folder) with an entry that starts `exe` with "--tray",
// replacing any entry there, so switching on twice leaves one. Off: removes the file; a missing
// file, or one that cannot be removed, still succeeds. Errors (on only): "нет папки настроек"
// when `file` is empty, "недопустимый путь программы" for an executable path holding a line
// break or NUL, and the system's text when the folder or the file cannot be written.
base::Status setAutostart(const std::string& file, bool on, const std::string& exe);

// The text of the entry for `exe` (its Exec line quoted as the desktop-entry format requires).
std::string autostartEntry(const std::string& exe);

}  // namespace platform
