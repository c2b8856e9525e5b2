#pragma once
// Inside the BitTorrent side: helpers of the torrent run, for its tests. Not for use outside
// engine/torrent.

#include <cstdint>
#include <libtorrent/torrent_info.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "engine/download.h"
#include "engine/manager.h"

namespace engine::torrent {

// (bytes of the wanted files, of them verified) of a torrent, updating Done of every file. The
// record's own Size and Done while the torrent has no handle or no metadata. With mu held.
std::pair<int64_t, int64_t> torrentProgress(item& it);

// Renames "<file>.part" left by older runs to "<file>" for every file of the torrent in folder,
// where "<file>" does not exist. Failures are ignored.
void promotePartFiles(const std::string& folder, const lt::torrent_info& ti);
// promotePartFiles for the record's folder and saved torrent file; every failure is ignored.
void fixPartFiles(const Download& d);

// A magnet link as libtorrent reads it: the scheme and the parameter names in lower case.
std::string normalMagnet(std::string_view link);

}  // namespace engine::torrent
