#pragma once
// File names and categories of downloads. The name a server gives in Content-Disposition is
// read by disposition.h.

#include <functional>
#include <string>

namespace engine {

// A name the file systems of every platform we serve accept; never empty ("download").
// Control characters and <>:"/\|?* become "_", white space is trimmed and trailing dots and
// spaces removed, the name is cut on a character boundary to at most 241 bytes of UTF-8 keeping
// its extension (so that the temporary suffix and a " (NN)" from uniquePath still fit in 255
// bytes), and a reserved device name (CON, PRN, AUX, NUL, COM1-3, LPT1-3 before the last
// extension) gets a leading "_". The result is valid UTF-8: each byte of the input that is not
// part of a valid UTF-8 sequence is replaced by U+FFFD.
std::string sanitizeName(const std::string& name);
// Whether name is not empty and sanitizeName leaves it as it is apart from the cut to length:
// a single entry of a folder, never "..", a path or a device name.
bool keepsItsName(const std::string& name);
// The last path segment of a link, percent-decoded; empty when the link has none or cannot be
// parsed. Query and fragment are never used. Not sanitised.
std::string nameFromURL(const std::string& link);
// The extension (with its dot) for a MIME type, from the fixed table and the system's MIME table
// (/etc/mime.types, read once on first need); empty when none applies. Thread-safe.
std::string extForMime(const std::string& type);
// "video", "music", "archive", "program", "document", "image" or "other" by the name's extension.
std::string categoryOf(const std::string& name);
// The folder name of a category for sorting by category; empty for an unknown category.
std::string categoryFolder(const std::string& category);

// Answers whether a full path, given as toLower(joinPath(folder, name)) (engine/url.h,
// engine/fsutil.h), is already used by another download.
using TakenTest = std::function<bool(const std::string& lowerPath)>;
// The first of "name", "base (1).ext", "base (2).ext", … in folder whose path and whose
// ".ostreldl" temporary path do not exist and which `taken` (when given) does not hold. The
// result is joinPath(folder, candidate). A numbered candidate's base is cut on a UTF-8 character
// boundary where needed so that it fits in 255 bytes with the temporary suffix. Anything at a path
// counts as existing, a dangling symbolic link included; a path that cannot be queried counts as
// free.
std::string uniquePath(const std::string& folder, const std::string& name,
                       const TakenTest& taken = nullptr);
// The last element of uniquePath's result: the free name itself.
std::string uniqueName(const std::string& folder, const std::string& name,
                       const TakenTest& taken = nullptr);

}  // namespace engine
