/*
 * Turns torrent files and magnet links into the engine's own summaries, with libtorrent doing the
 * parsing. InspectTorrent decodes the bencoded bytes, has libtorrent check them and takes the file
 * list through filesOf. ParseMagnet goes through magnetParams, which evens out the letter case
 * with normalMagnet before libtorrent reads the link. Both print the hash with infoHashText, so
 * one torrent gets the same text either way. The functions keep no state between calls.
 */
#include "engine/torrent/metadata.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <libtorrent/torrent_info.hpp>
#include <string>

#include "engine/names.h"
#include "engine/torrent/running.h"

namespace engine {
namespace {

constexpr const char* kNotTorrent = "это не торрент-файл";
constexpr const char* kCorrupt = "повреждённый торрент-файл";
constexpr const char* kBadMagnet = "неверная magnet-ссылка";

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) {
             return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

}  // namespace

// The size test comes first because front() needs a non-empty view. The word must lie wholly
// inside the window, so it can start at offset 4092 at the latest.
bool looksLikeTorrent(std::string_view data) {
  if (data.size() <= 10 || data.front() != 'd') return false;
  return data.substr(0, 4096).find("info") != std::string_view::npos;
}

Result<TorrentInfo> InspectTorrent(std::string_view data) {
  lt::error_code ec;
  // The nodes point into `data` instead of copying it, so the buffer must outlive root and info.
  lt::bdecode_node root =
      lt::bdecode(lt::span<const char>(data.data(), static_cast<std::ptrdiff_t>(data.size())), ec);
  if (ec || root.type() != lt::bdecode_node::dict_t)
    return base::failAs("err.notTorrent", {}, kNotTorrent);
  const lt::bdecode_node info = root.dict_find_dict("info");
  if (!info) return base::failAs("err.notTorrent", {}, kNotTorrent);

  TorrentInfo out;
  try {
    const lt::torrent_info ti(root, ec);
    if (ec) return base::failAs("err.badTorrent", {}, kCorrupt);

    std::string name(info.dict_find_string_value("name.utf-8"));
    if (name.empty()) name = std::string(info.dict_find_string_value("name"));
    out.Name = name;
    out.Root = ti.orig_files().name();

    out.Files = torrent::filesOf(ti.orig_files(), out.Name);
    for (const auto& f : out.Files) out.Size += f.Size;
  } catch (const std::exception&) {
    return base::failAs("err.badTorrent", {}, kCorrupt);
  }

  // Hashes the bytes as they stand in the file: encoding the dictionary anew could change them and
  // give a different hash.
  const lt::span<const char> raw = info.data_section();
  out.InfoHash = torrent::infoHashText(lt::hasher(raw).final());
  return out;
}

Result<MagnetLink> ParseMagnet(std::string_view link) {
  auto p = torrent::magnetParams(link);
  if (!p) return std::unexpected(p.error());
  MagnetLink out;
  out.InfoHash = torrent::infoHashText(p->info_hashes.v1);
  // A link named "a/b?" comes out as "a_b_"; without a name the hash stands in.
  out.Name = p->name.empty() ? out.InfoHash : sanitizeName(p->name);
  return out;
}

namespace torrent {

std::string infoHashText(const lt::sha1_hash& h) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * h.size());
  for (const auto byte : h) {
    // Through unsigned char, so that a byte such as 0xa7 cannot become a negative index; it gives
    // 'a', then '7'.
    const auto b = static_cast<unsigned>(static_cast<unsigned char>(byte));
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0fu]);
  }
  return out;
}

// Keeps pad files too, because a file's position in the result is its index in libtorrent. In a
// torrent "Album", "Album/cd1/01.flac" becomes "cd1/01.flac".
std::vector<TFile> filesOf(const lt::file_storage& fs, const std::string& name) {
  std::vector<TFile> out;
  const std::string prefix = fs.name() + "/";
  for (const lt::file_index_t i : fs.file_range()) {
    std::string path = fs.file_path(i);
    // A single-file torrent: the file is the torrent itself.
    path = path.starts_with(prefix) ? path.substr(prefix.size()) : std::string();
    if (path.empty()) path = name;
    out.push_back(TFile{.Path = path, .Size = fs.file_size(i), .Done = 0, .Wanted = true});
  }
  return out;
}

Result<lt::add_torrent_params> magnetParams(std::string_view link) {
  constexpr std::string_view kScheme = "magnet:";
  if (link.size() < kScheme.size() || !equalsNoCase(link.substr(0, kScheme.size()), kScheme)) {
    return base::failAs("err.badMagnet", {}, kBadMagnet);
  }
  lt::error_code ec;
  lt::add_torrent_params p;
  try {
    p = lt::parse_magnet_uri(normalMagnet(link), ec);
  } catch (const std::exception&) {
    return base::failAs("err.badMagnet", {}, kBadMagnet);
  }
  // A link with only a v2 hash is refused as well, since infoHashText is given the v1 hash.
  if (ec || !p.info_hashes.has_v1()) return base::failAs("err.badMagnet", {}, kBadMagnet);
  return p;
}

// Lowers what comes before the "?", the parameter names and the first 9 characters of a topic.
// "MAGNET:?XT=URN:BTIH:AB&DN=Show" becomes "magnet:?xt=urn:btih:AB&dn=Show": other values, such as
// names and trackers, keep their case.
std::string normalMagnet(std::string_view link) {
  auto lower = [](std::string_view t) {
    std::string out(t);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
  };
  const size_t q = link.find('?');
  if (q == std::string_view::npos) return lower(link);
  std::string out = lower(link.substr(0, q + 1));
  const std::string_view rest = link.substr(q + 1);
  size_t start = 0;
  for (;;) {
    const size_t amp = rest.find('&', start);
    const std::string_view param =
        rest.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const size_t eq = param.find('=');
    const std::string name = lower(param.substr(0, eq));
    out += name;
    if (eq != std::string_view::npos) {
      out.push_back('=');
      std::string_view value = param.substr(eq + 1);
      // The "urn:btih:" of a topic is case-insensitive too.
      if (name.starts_with("xt") && value.size() >= 9) {
        out += lower(value.substr(0, 9));
        value.remove_prefix(9);
      }
      out += value;
    }
    // Leaving before the "&" is written keeps the number of separators equal to the link's, empty
    // parameters included.
    if (amp == std::string_view::npos) break;
    out.push_back('&');
    start = amp + 1;
  }
  return out;
}

}  // namespace torrent

std::string magnetForHash(std::string_view infoHash) {
  return "magnet:?xt=urn:btih:" + std::string(infoHash);
}

}  // namespace engine
