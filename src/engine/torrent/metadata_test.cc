/*
 * Checks the reading of torrent files and magnet links against metainfo built on the spot by
 * libtorrent, so no sample files are needed. makeEntry builds the metainfo as a tree that a test
 * can still alter, encode turns it into bytes, and bytesOf does both for the plain v1 case.
 * Expected hashes come from libHash, which asks libtorrent instead of repeating the engine's own
 * calculation. Damaged input and magnet links are written out by hand.
 */
#include "engine/torrent/metadata.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/torrent_info.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace engine {
namespace {

struct FileSpec {
  std::string path;  // inside the torrent, with the torrent's name as first part when multi-file
  int64_t size;
};

// A torrent's metainfo as libtorrent's entry.
lt::entry makeEntry(const std::vector<FileSpec>& files,
                    lt::create_flags_t flags = lt::create_torrent::v1_only,
                    const std::string& comment = "") {
  // Files are laid out in the order given, and tests rely on that order when they compare indices.
  lt::file_storage fs;
  for (const auto& f : files) fs.add_file(f.path, f.size);
  // Pieces are 16 KiB, which decides how much padding a hybrid torrent gets.
  lt::create_torrent ct(fs, 16 * 1024, flags);
  if (!comment.empty()) ct.set_comment(comment.c_str());
  // Piece hashes are made up: the metainfo stays valid, only the data would not verify.
  if (!(flags & lt::create_torrent::v2_only)) {
    for (const lt::piece_index_t p : ct.piece_range()) ct.set_hash(p, lt::hasher("piece").final());
  }
  // With empty flags the torrent is hybrid, and then both this block and the one above run: v1 and
  // v2 hashes are both needed.
  if (!(flags & lt::create_torrent::v1_only)) {
    for (const lt::file_index_t i : fs.file_range()) {
      // Pad files and empty files have no v2 piece hashes to set.
      if (fs.pad_file_at(i) || fs.file_size(i) == 0) continue;
      // These piece numbers count from the start of the file, not of the torrent, hence the
      // difference type.
      for (const lt::piece_index_t::diff_type p : ct.file_piece_range(i)) {
        ct.set_hash2(i, p, lt::hasher256("piece").final());
      }
    }
  }
  return ct.generate();
}

std::string encode(const lt::entry& e) {
  std::string out;
  lt::bencode(std::back_inserter(out), e);
  return out;
}

std::string bytesOf(const std::vector<FileSpec>& files) {
  return encode(makeEntry(files));
}

// The v1 info-hash as libtorrent itself computes it.
std::string libHash(const std::string& data) {
  // Parses the whole file again, so a mistake in how the engine cuts out the info dictionary would
  // show as a different hash.
  const lt::torrent_info ti(data, lt::from_span);
  std::ostringstream s;
  s << ti.info_hashes().v1;
  return s.str();
}

TEST(LooksLikeTorrent, AcceptsADictionaryWithInfoEarlyAndNothingElse) {
  // Bencoded dictionaries are sorted by key, so the 5000-byte "comment" lands before "info" and
  // pushes it out of the 4096-byte window.
  const std::string late =
      encode(makeEntry({{"a.bin", 10}}, lt::create_torrent::v1_only, std::string(5000, 'c')));
  // Guards the premise: if "info" came earlier, the case expecting false below would test nothing.
  ASSERT_GT(late.find("4:info"), 4096u);
  const struct {
    std::string data;
    bool want;
  } cases[] = {
      {bytesOf({{"a.bin", 10}}), true},
      {"d4:infoxxxx", true},  // 11 bytes, not valid bencode: still accepted
      {"d4:infoxxx", false},  // 10 bytes
      {"x4:infoxxxxxxxx", false},
      {"d" + std::string(5000, 'x') + "4:info", false},
      {late, false},
      {"", false},
  };
  // Prints only the first 20 characters, as some cases are thousands of bytes long.
  for (const auto& c : cases) EXPECT_EQ(looksLikeTorrent(c.data), c.want) << c.data.substr(0, 20);
  // The late one is nevertheless a valid torrent.
  EXPECT_TRUE(InspectTorrent(late).has_value());
}

TEST(InspectTorrent, SummarisesASingleFileTorrentAsOneFileNamedLikeTheTorrent) {
  const std::string data = bytesOf({{"movie.mkv", 100000}});
  const auto info = InspectTorrent(data);
  ASSERT_TRUE(info.has_value()) << info.error().message;
  EXPECT_EQ(info->Name, "movie.mkv");
  EXPECT_EQ(info->Size, 100000);
  EXPECT_EQ(info->InfoHash, libHash(data));
  EXPECT_EQ(info->InfoHash.size(), 40u);
  // The path equals the torrent's name because libtorrent's path for a lone file has no folder to
  // strip.
  EXPECT_EQ(info->Files, (std::vector<TFile>{{"movie.mkv", 100000, 0, true}}));
}

TEST(InspectTorrent, ListsTheFilesOfAMultiFileTorrentInOrderWithoutTheTorrentName) {
  const std::string data =
      bytesOf({{"Album/cd1/01.flac", 30000}, {"Album/cd1/02.flac", 5}, {"Album/cover.jpg", 7}});
  const auto info = InspectTorrent(data);
  ASSERT_TRUE(info.has_value()) << info.error().message;
  EXPECT_EQ(info->Name, "Album");
  // 30000 + 5 + 7: the sum of the lengths, with no rounding up to whole pieces.
  EXPECT_EQ(info->Size, 30012);
  EXPECT_EQ(info->InfoHash, libHash(data));
  EXPECT_EQ(info->Files, (std::vector<TFile>{{"cd1/01.flac", 30000, 0, true},
                                             {"cd1/02.flac", 5, 0, true},
                                             {"cover.jpg", 7, 0, true}}));
}

TEST(InspectTorrent, PrefersUtf8NamesAndPathsAndHashesTheInfoAsItStands) {
  lt::entry e = makeEntry({{"raw/a.bin", 10}, {"raw/b.bin", 20}});
  // A reference into e, so each later change to info or files shows up the next time e is encoded.
  lt::entry& info = e["info"];
  info["name.utf-8"] = "Фильмы 2024";
  auto& files = info["files"].list();
  // Only the first file gets a UTF-8 path; the second shows that the choice is made file by file.
  files[0]["path.utf-8"] = lt::entry::list_type{lt::entry("папка"), lt::entry("файл.bin")};
  const std::string data = encode(e);

  const auto got = InspectTorrent(data);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->Name, "Фильмы 2024");
  ASSERT_EQ(got->Files.size(), 2u);
  EXPECT_EQ(got->Files[0].Path, "папка/файл.bin");
  EXPECT_EQ(got->Files[1].Path, "b.bin");
  // The added UTF-8 keys sit inside the info dictionary, so they count towards the hash.
  EXPECT_EQ(got->InfoHash, libHash(data));

  // An empty UTF-8 name falls back to "name"; the paths stay as they were.
  info["name.utf-8"] = "";
  const auto fallback = InspectTorrent(encode(e));
  ASSERT_TRUE(fallback.has_value()) << fallback.error().message;
  EXPECT_EQ(fallback->Name, "raw");
  EXPECT_EQ(fallback->Files[0].Path, "папка/файл.bin");

  // An empty UTF-8 path list is refused by the client, so the torrent could never run.
  files[1]["path.utf-8"] = lt::entry::list_type{};
  const auto refused = InspectTorrent(encode(e));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "повреждённый торрент-файл");
}

TEST(InspectTorrent, KeepsTheClientsFileIndicesForHybridTorrents) {
  const std::string data = encode(makeEntry({{"h/a.bin", 20000}, {"h/b.bin", 3000}}, {}));
  const auto info = InspectTorrent(data);
  ASSERT_TRUE(info.has_value()) << info.error().message;
  const lt::torrent_info ti(data, lt::from_span);
  // The client pads each file to a piece boundary with pad files of its own.
  ASSERT_EQ(info->Files.size(), static_cast<size_t>(ti.num_files()));
  // Two real files and a pad after each: 20000 bytes need 12768 more to fill two pieces, and 3000
  // need 13384 to fill one.
  EXPECT_EQ(info->Files.size(), 4u);
  EXPECT_EQ(info->Files.front().Path, "a.bin");
  EXPECT_EQ(info->InfoHash, libHash(data));
}

TEST(InspectTorrent, TellsNonTorrentsFromDamagedOnes) {
  const std::string good = bytesOf({{"a.bin", 10}});
  // The line between the two messages is whether an info dictionary can be found. A file cut in
  // half no longer decodes, so it is no torrent at all; the last two cases decode well, but their
  // info lacks required fields or has a negative length.
  const std::pair<std::string, std::string> cases[] = {
      {"", "это не торрент-файл"},
      {"<html>not a torrent</html>", "это не торрент-файл"},
      {"li1ee", "это не торрент-файл"},
      {"d3:foo3:bare", "это не торрент-файл"},
      {"d4:info3:bare", "это не торрент-файл"},
      {good.substr(0, good.size() / 2), "это не торрент-файл"},
      {"d4:infod4:name1:xee", "повреждённый торрент-файл"},
      {"d4:infod6:lengthi-5e4:name1:x12:piece lengthi16384e6:pieces0:ee",
       "повреждённый торрент-файл"},
  };
  for (const auto& [data, message] : cases) {
    const auto got = InspectTorrent(data);
    ASSERT_FALSE(got.has_value()) << data;
    EXPECT_EQ(got.error().message, message) << data;
  }
}

TEST(ParseMagnet, ReadsHexAndBase32HashesAndTheDisplayName) {
  const std::string hash = "0123456789abcdef0123456789abcdef01234567";
  // The base32 form holds the same 20 bytes as the hex one (32 digits of 5 bits, 40 of 4), so both
  // must give the same lower-case hex. "%2F" and "%3F" are decoded first and only then replaced by
  // "_". An absent or empty "dn" leaves the hash as the name.
  const std::pair<std::string, MagnetLink> cases[] = {
      {"magnet:?xt=urn:btih:" + hash + "&dn=Some+Show", {hash, "Some Show"}},
      {"magnet:?xt=urn:btih:0123456789ABCDEF0123456789ABCDEF01234567", {hash, hash}},
      {"magnet:?xt=urn:btih:AERUKZ4JVPG66AJDIVTYTK6N54ASGRLH&dn=a%2Fb%3F", {hash, "a_b_"}},
      {"MAGNET:?xt=urn:btih:" + hash + "&tr=udp%3A%2F%2Ft.example%3A80", {hash, hash}},
      {"Magnet:?dn=&xt=urn:btih:" + hash, {hash, hash}},
  };
  for (const auto& [link, want] : cases) {
    const auto got = ParseMagnet(link);
    ASSERT_TRUE(got.has_value()) << link;
    EXPECT_EQ(got->InfoHash, want.InfoHash) << link;
    EXPECT_EQ(got->Name, want.Name) << link;
  }
}

TEST(ParseMagnet, RefusesLinksWithoutAUsableInfoHash) {
  // Each case fails for its own reason: no magnet scheme, no topic, a hash too short or not hex,
  // another kind of URN, and last a v2 hash alone.
  const std::string cases[] = {
      "",
      "garbage",
      "http://example.com/?xt=urn:btih:0123456789abcdef0123456789abcdef01234567",
      "magnet:",
      "magnet:?dn=NoHash",
      "magnet:?xt=urn:btih:0123",
      "magnet:?xt=urn:btih:zz23456789abcdef0123456789abcdef01234567",
      "magnet:?xt=urn:sha1:0123456789abcdef0123456789abcdef01234567",
      "magnet:?xt=urn:btmh:1220" + std::string(64, 'a'),
  };
  for (const auto& link : cases) {
    const auto got = ParseMagnet(link);
    ASSERT_FALSE(got.has_value()) << link;
    EXPECT_EQ(got.error().message, "неверная magnet-ссылка") << link;
  }
}

TEST(MagnetForHash, RecordsOnlyTheHash) {
  const std::string link = magnetForHash("0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(link, "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
  // The recorded link must be readable again, as the hash is all it carries.
  const auto back = ParseMagnet(link);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->InfoHash, "0123456789abcdef0123456789abcdef01234567");
}

}  // namespace
}  // namespace engine
