#pragma once
// Folders of the user's desktop session.

#include <optional>
#include <string>

#include "base/error.h"

namespace platform {

// The per-user settings folder: $XDG_CONFIG_HOME, else ~/.config; nullopt when neither is known.
std::optional<std::string> configHome();
// The per-user data folder: $XDG_DATA_HOME, else ~/.local/share; nullopt when neither is known.
std::optional<std::string> dataHome();
// The XDG user directory DOWNLOAD; nullopt when it is not set up.
std::optional<std::string> downloadsFolder();
// The user's home folder ($HOME, else the password database); may be empty.
std::string homeFolder();
// The temporary folder ($TMPDIR, else /tmp).
std::string tempFolder();

// Creates `path` and every missing parent, each new folder readable only by its owner (0700).
// Existing folders are left as they are. Errors: the system's text, with the errno value as code.
base::Status makePrivateDirs(const std::string& path);

}  // namespace platform
