#pragma once
// The interface log "ostreldm-ui.log": the pages' script errors and a few notes of the shell,
// one line each, kept where other users of the machine cannot read, swap or redirect it.

#include <ctime>
#include <string>

namespace platform {

// The folder for this user's run-time files: $XDG_RUNTIME_DIR when it is an absolute folder
// owned by the user, else "ostreldm-<uid>" in the temporary folder, created 0700 and accepted
// only when it is a real folder (not a link) owned by the user with no access for others.
// "" when neither can be had. Creates the second one when missing.
std::string privateRunFolder();

// privateRunFolder() joined with "ostreldm-ui.log"; "" when there is no such folder.
std::string uiLogFile();

// The line for `message` at local time `t`: "YYYY-MM-DD HH:MM:SS <message>\n".
std::string logLine(std::time_t t, const std::string& message);

// Appends logLine(now, message) to `file` in one write: created 0644 when missing, opened for
// appending without following a symbolic link. Every failure is ignored. Any thread.
void appendLog(const std::string& file, const std::string& message);

}  // namespace platform
