#pragma once
// Moving files and folder trees without ever overwriting anything: the file side of moving
// downloads to another folder. Nothing here takes a lock; everything blocks its caller.

#include <sys/types.h>

#include <string>

#include "engine/error.h"

namespace engine {

// The permission bits of folders created for moved files.
inline constexpr mode_t kFolderMode = 0755;

// Moves one file, folder tree or symbolic link from source to target, where nothing may exist
// yet. A rename is tried first (refused, never replacing, when the target exists). When the two
// are on different file systems, or when tryRename is false, the tree is copied (folders 0755,
// files keeping their permission bits plus owner write, symbolic links as links), every copied
// file is synced and checked against its source, and only then is the source deleted entry by
// entry; entries that appeared in the source meanwhile, or that cannot be deleted, stay there.
// A copy that fails deletes what it created, leaves the source whole and returns
// "не удалось перенести: <cause>"; a failed rename on one file system is
// "не удалось переместить: <system text>". Blocks for the whole copy; takes no lock.
Status movePath(const std::string& source, const std::string& target, bool tryRename = true);

// Creates path and its missing parents with the given mode; a folder that exists is fine.
// Errors: the system's text.
Status makeDirs(const std::string& path, mode_t mode);

// The last element of a path ("b" for "/a/b").
std::string lastElement(const std::string& path);
// A name as messages quote it: «name».
std::string inGuillemets(const std::string& s);

// Copies the regular file source to target, which is created exclusively with the permission
// bits perm plus owner write (0200), keeps the source's modification time and is synced before
// it is closed. A target that exists is left alone and is an error; a partial target is
// deleted. Fails for anything but a regular file (a FIFO is not opened for reading).
Status copyFile(const std::string& source, const std::string& target, mode_t perm);

}  // namespace engine
