#pragma once
// The start-up choice of how the BitTorrent client reads and writes torrent data.

namespace fileio {

inline constexpr const char* kVariable = "TORRENT_STORAGE_DEFAULT_FILE_IO";

// Sets TORRENT_STORAGE_DEFAULT_FILE_IO to "classic" (plain positioned reads and writes, no
// memory mapping) unless the environment already holds it, whatever its value. Call first thing
// in main, before any other thread exists.
void init();

}  // namespace fileio
