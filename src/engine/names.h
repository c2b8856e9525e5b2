#pragma once
// File names and categories of downloads.

#include <functional>
#include <string>

namespace engine {

// A name the file systems of every platform we serve accept; never empty ("download").
std::string SanitizeName(const std::string& name);
// The last path segment of a link, percent-decoded; empty when the link has none. Not sanitised.
std::string nameFromURL(const std::string& link);
// The file name of a Content-Disposition value; empty when it has none. Not sanitised.
std::string nameFromDisposition(const std::string& value);
// The extension (with its dot) for a MIME type, from the fixed table and the system's MIME table
// (/etc/mime.types); empty when none applies.
std::string extForMime(const std::string& type);
// "video", "music", "archive", "program", "document", "image" or "other" by the name's extension.
std::string Category(const std::string& name);
// The folder name of a category for sorting by category; empty for an unknown category.
std::string categoryFolder(const std::string& category);

// Answers whether a lower-cased full path is already used by another download.
using TakenTest = std::function<bool(const std::string& lowerPath)>;
// The first of "name", "base (1).ext", "base (2).ext", … in folder whose path and whose
// ".ostreldl" temporary path do not exist and which `taken` (when given) does not hold.
std::string uniquePath(const std::string& folder, const std::string& name,
                       const TakenTest& taken = nullptr);

}  // namespace engine
