#pragma once
// Reading torrent files and magnet links: no network work, safe on any thread.

#include <string>
#include <string_view>

#include "engine/download.h"
#include "engine/error.h"
#include "engine/torrent_backend.h"

namespace engine {

// A cheap first look: longer than 10 bytes, starting with "d", and "info" among the first 4096
// bytes. Nothing else is checked, so a true answer still needs InspectTorrent.
bool looksLikeTorrent(std::string_view data);

// The summary of a torrent file. Name: "name.utf-8" when present and not empty, else "name",
// as it stands. Files: in the torrent's order, index for index the files the BitTorrent client
// holds (pad files of hybrid torrents included); Path is the path inside the torrent joined with
// "/" (UTF-8 path first, cleaned by the client), or Name for a single-file torrent; Done 0,
// Wanted true. Size: the sum of all file lengths. InfoHash: SHA-1 of the raw info dictionary as
// 40 lower-case hex digits. Root: the top-level name the client gives the torrent's file or
// folder on disk.
// Errors: "это не торрент-файл" (not a bencoded dictionary with an info dictionary),
// "повреждённый торрент-файл" (the info dictionary does not decode, or the client refuses it,
// e.g. for a file whose "path.utf-8" list is present but empty).
Result<TorrentInfo> InspectTorrent(std::string_view data);

// Parses a magnet link (scheme and parameter names in any letter case; hex or base32 "urn:btih:"
// hash). Error: "неверная magnet-ссылка" when it is not a magnet link, carries no v1 info-hash, or
// the hash is badly encoded.
Result<MagnetLink> ParseMagnet(std::string_view link);

// The link recorded for a torrent added from a file: "magnet:?xt=urn:btih:<infoHash>".
std::string magnetForHash(std::string_view infoHash);

}  // namespace engine
