#pragma once
// Path helpers with the semantics the engine's records rely on.

#include <sys/types.h>

#include <optional>
#include <string>

#include "engine/error.h"

namespace engine {

// dir and name joined with "/" and cleaned lexically ("a/./b/../c" → "a/c", no trailing "/").
// An empty dir gives the cleaned name.
std::string joinPath(const std::string& dir, const std::string& name);
// The lexically cleaned path; "." for an empty one.
std::string cleanPath(const std::string& path);
// The path cleaned and, when relative, made absolute against the working folder (left relative
// only when the working folder cannot be read). A record keeps its folder across runs: a relative
// one would follow whatever folder the next start runs in.
std::string absolutePath(const std::string& path);
// The folder part of a path, cleaned.
std::string dirOf(const std::string& path);
// Whether path, cleaned, names an entry directly inside the folder dir: neither dir itself nor
// anything deeper or outside it. The guard before deleting or moving a download's files.
bool isEntryOf(const std::string& dir, const std::string& path);
// The whole file, or nullopt when it cannot be opened or read.
std::optional<std::string> readFile(const std::string& path);
// The whole file. Error: the system's text, with its errno in Error::code (ENOENT when there is
// no file; a folder at the path gives EISDIR).
Result<std::string> readWholeFile(const std::string& path);
// Copies the file at from to a new file at to (never over an existing one), synced, with the
// given permission bits. Error: "<operation> <path>: <system text>".
Status copyToNew(const std::string& from, const std::string& to, mode_t mode);
// True when something exists at path (a failed query counts as "does not exist").
bool pathExists(const std::string& path);

// Syncs a folder, making renames and new entries in it durable.
Status syncFolder(const std::string& dir);
// rename() that never replaces an existing target. The error's text is the system's and its code
// the errno value (EEXIST when the target exists, EXDEV across file systems). On a file system
// without RENAME_NOREPLACE the target is checked just before.
Status renameNoReplace(const std::string& from, const std::string& to);
// Replaces the file at path with text: written to path + ".tmp" with the given permission bits,
// synced, then renamed over path (so a reader sees the old or the new file, never a part).
Status writeFileAtomic(const std::string& path, const std::string& text, mode_t mode);

}  // namespace engine
