#pragma once
// Inside the BitTorrent side: helpers of the torrent run, for its tests. Not for use outside
// engine/torrent.

#include <cstdint>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/download.h"
#include "engine/error.h"
#include "engine/torrent_backend.h"

namespace engine::torrent {

// (bytes of the wanted files, of them verified) of a torrent, updating Done of every file of d.
// The record's own Size and Done while the torrent has no handle of this client or no metadata.
// With the manager's lock held.
std::pair<int64_t, int64_t> torrentProgress(TorrentHandle* h, Download& d);

// Renames "<file>.part" left by older runs to "<file>" for every file of the torrent in folder,
// where "<file>" does not exist. Failures are ignored.
void promotePartFiles(const std::string& folder, const lt::torrent_info& ti);
// promotePartFiles for the record's folder and saved torrent file; every failure is ignored.
void fixPartFiles(const Download& d);

// A magnet link as libtorrent reads it: the scheme and the parameter names in lower case.
std::string normalMagnet(std::string_view link);
// The add-description of a magnet link. Error: "неверная magnet-ссылка" (not a magnet link, no
// v1 info-hash, a badly encoded hash).
Result<lt::add_torrent_params> magnetParams(std::string_view link);

// 40 lower-case hex digits.
std::string infoHashText(const lt::sha1_hash& h);
// One TFile per file of the storage, in its order: the path inside the torrent joined with "/",
// or `name` for a single-file torrent; Done 0, Wanted true.
std::vector<TFile> filesOf(const lt::file_storage& fs, const std::string& name);

}  // namespace engine::torrent
