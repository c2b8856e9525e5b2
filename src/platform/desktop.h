#pragma once
// Handing files, folders and links to the user's desktop: the default application of a file or
// a link, and a file shown selected in the file manager. Each call may block briefly on the
// session bus or while the launcher starts; any thread.

#include <string>

#include "base/error.h"

namespace platform {

// Opens the file or folder at `path` with its default application. Errors: "путь содержит
// символ NUL" for a path holding a NUL byte; otherwise the launcher's own error text.
base::Status openPath(const std::string& path);

// Opens `uri` (any scheme the desktop knows) with its default application. Errors: "ссылка
// содержит символ NUL"; otherwise the launcher's own error text. The caller decides which
// schemes it lets through.
base::Status openURI(const std::string& uri);

// Shows the file manager on the folder of `path` with the file selected (the
// org.freedesktop.FileManager1 ShowItems call); when no file manager answers, opens the folder.
// Errors: as openPath.
base::Status showInFolder(const std::string& path);

}  // namespace platform
