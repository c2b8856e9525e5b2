/*
 * Pins down how a download gets its file name: making a text usable as a name, taking one from a
 * URL, choosing an extension and category, and finding a path nothing holds yet. The text
 * functions are checked with tables of input and expected result, while the uniquePath tests work
 * on real files in a temporary folder. Both groups share one byte budget: sanitizeName stops at
 * 241 bytes, so that a number such as " (12)" (5 bytes) and the suffix ".ostreldl" (9 bytes) still
 * fit in a 255-byte name.
 */
#include "engine/names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "engine/download.h"
#include "engine/fsutil.h"
#include "engine/url.h"
#include "testing/tempdir.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// Both fields are std::string rather than C strings, so a row can carry NUL bytes when it is built
// with an explicit length.
struct Case {
  std::string in;
  std::string want;
};

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string comes back.
std::string fileNamePart(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// n counts copies, not bytes: repeat("я", 118) is 236 bytes long.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The rows fix the order of the steps: characters are replaced first, then the ends are trimmed,
// and a name left empty becomes "download". That is why a leading tab survives as "_" while
// leading spaces vanish. Broken UTF-8 yields one U+FFFD for each bad byte, so the two bytes of a
// truncated sequence give two.
TEST(SanitizeNameTest, replacesForbiddenCharactersTrimsAndGuardsDeviceNames) {
  const Case cases[] = {
      {"a<b>:c?.txt", "a_b__c_.txt"},
      {"x/y\\z|w*v\"u.txt", "x_y_z_w_v_u.txt"},
      {"tab\there\x01.bin", "tab_here_.bin"},
      {"report. . .. ", "report"},
      {"   padded.txt  ", "padded.txt"},
      {"\tcontrol.txt\n", "_control.txt_"},  // replaced before trimming
      {"\u00a0\u3000wide spaces\u2003", "wide spaces"},
      {"con.txt", "_con.txt"},
      {"nul", "_nul"},
      {"Lpt1.log", "_Lpt1.log"},
      {"aux.tar.gz", "aux.tar.gz"},  // only the base before the last extension is tested
      {"COM5.txt", "COM5.txt"},
      {"console.txt", "console.txt"},
      {"", "download"},
      {". . ..", "download"},
      {"Отчёт 2024.pdf", "Отчёт 2024.pdf"},
      {"bad\xff\xfe utf8.txt", "bad\ufffd\ufffd utf8.txt"},
      {"cut\xe2\x82.txt", "cut\ufffd\ufffd.txt"},            // truncated sequence
      {"sur\xed\xa0\x80.txt", "sur\ufffd\ufffd\ufffd.txt"},  // encoded surrogate
  };
  for (const auto& c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch; the trace tells which row failed.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sanitizeName(c.in), c.want);
  }
}

// The cut takes whole characters from the base so that base and extension together stay within 241
// bytes. With ".mkv", 237 bytes remain: 118 two-byte letters use 236 and the odd byte is left
// unused, while 79 three-byte characters fill it exactly.
TEST(SanitizeNameTest, cutsLongNamesToTheirBytesOnACharacterBoundaryKeepingTheExtension) {
  struct LongCase {
    std::string name;
    std::string in;
    std::string want;
  };
  // The device-name guard comes before the cut: "con." with 237 letters is already 241 bytes, the
  // added "_" makes 242, and the base loses its "n". An extension that alone exceeds the limit is
  // not kept whole; the name is then cut at its end.
  const LongCase cases[] = {
      {"ascii", repeat("a", 296) + ".mkv", repeat("a", 237) + ".mkv"},
      {"cyrillic, two bytes each", repeat("я", 300) + ".mkv", repeat("я", 118) + ".mkv"},
      {"cut never splits a character", repeat("я", 130) + ".txt", repeat("я", 118) + ".txt"},
      {"cjk, three bytes each", repeat("文", 100) + ".pdf", repeat("文", 79) + ".pdf"},
      {"emoji, four bytes each", repeat("😀", 100) + ".png", repeat("😀", 59) + ".png"},
      {"exactly at the limit", repeat("b", 241), repeat("b", 241)},
      {"no extension", repeat("b", 250), repeat("b", 241)},
      {"cut lands in trailing spaces", repeat("c", 240) + repeat(" ", 10) + "d", repeat("c", 240)},
      {"extension alone too long", "a." + repeat("e", 250), "a." + repeat("e", 239)},
      {"extension alone exactly at the limit", "a." + repeat("e", 240),
       std::string(".") + repeat("e", 240)},
      {"reserved base at the limit", "con." + repeat("e", 237), "_co." + repeat("e", 237)},
      {"invalid bytes become three-byte U+FFFD", repeat("\xff", 100), repeat("\ufffd", 80)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = sanitizeName(c.in);
    EXPECT_EQ(got, c.want);
    // size() counts bytes, which is what the limit is about; a row whose expected text was itself
    // too long would still fail here.
    EXPECT_LE(got.size(), 241u);
  }
}

// A name keeps itself when sanitizing would change nothing but its length: 200 two-byte letters
// plus ".mkv" are 404 bytes and still pass, while "con.txt" fails because it would gain an
// underscore. recordFault relies on this answer for the names of stored HTTP downloads.
TEST(SanitizeNameTest, keepsItsNameOnlyForNamesThatStayInTheirFolder) {
  const std::pair<std::string, bool> cases[] = {
      {"a.bin", true},
      {"Отчёт (1).pdf", true},
      {repeat("я", 200) + ".mkv", true},  // longer than a new name, but nothing else to change
      {"", false},
      {"..", false},
      {".", false},
      {"../../x", false},
      {"a/b.bin", false},
      {"/etc/passwd", false},
      {" padded.bin", false},
      {"con.txt", false},
      {"bad\xff.bin", false},
  };
  for (const auto& [name, keeps] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(keepsItsName(name), keeps);
  }
}

// Slashes at the end are ignored, and query and fragment do not count as part of the path.
// Decoding twice turns "%2520" into "%20" and then into a space; "%25zz" becomes "%zz", which
// cannot be decoded again, so the first result stands.
TEST(NameFromURLTest, takesTheLastDecodedPathSegment) {
  // The two rows with NUL bytes give their lengths, since a plain literal would end at the NUL. A
  // raw NUL makes the URL unusable, whereas "%00" decodes into the name.
  const Case cases[] = {
      {"https://example.com/dl/setup.exe", "setup.exe"},
      {"https://example.com/files/", "files"},
      {"https://example.com", ""},
      {"https://example.com///", ""},
      {"https://example.com/a/b%2520c.zip", "b c.zip"},  // decoded twice
      {"https://example.com/%D1%84%D0%B0%D0%B9%D0%BB.txt", "файл.txt"},
      {"https://example.com/get.php?file=x.zip#y.zip", "get.php"},
      {"https://example.com/bad%25zz.bin", "bad%zz.bin"},  // second decoding fails: kept
      {"example.com/no-scheme.iso", "no-scheme.iso"},
      {"https://example.com/with space.txt", "with space.txt"},
      {"http://[::1", ""},
      {"", ""},
      {std::string("https://example.com/a\0b.txt", 27), ""},
      {"https://example.com/nul%00byte.bin", std::string("nul\0byte.bin", 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(nameFromURL(c.in), c.want);
  }
}

// Letter case and parameters of the type do not matter, but a malformed parameter voids the whole
// type: "text/html; charset" gives "". The empty result for text/plain must hold even on a machine
// whose system table lists an extension for it.
TEST(ExtForMimeTest, usesTheFixedTableBeforeTheSystemTable) {
  const Case cases[] = {
      {"video/mp4", ".mp4"},
      {"Video/MP4; codecs=\"avc1\"", ".mp4"},
      {"audio/mpeg", ".mp3"},
      {"application/pdf", ".pdf"},
      {"application/zip", ".zip"},
      {"application/x-bittorrent", ".torrent"},
      {"text/plain; charset=utf-8", ""},
      {"application/octet-stream", ""},
      {"binary/octet-stream", ""},
      {"", ""},
      {"text/html; charset", ""},  // unparsable
      {"not a type", ""},
      {"application/x-no-such-type", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(extForMime(c.in), c.want);
  }
}

TEST(ExtForMimeTest, takesTheFirstSortedExtensionOfTheSystemTable) {
  // The system table belongs to the machine running the test, so without it there is nothing to
  // compare.
  if (!fs::exists("/etc/mime.types")) GTEST_SKIP() << "no /etc/mime.types";
  // /etc/mime.types lists "text/html html htm shtml" and "image/png png".
  EXPECT_EQ(extForMime("text/html; charset=UTF-8"), ".htm");
  EXPECT_EQ(extForMime("IMAGE/PNG"), ".png");
}

// Only a dot in the last path element starts an extension, with both "/" and "\" ending an
// element, so "dir.d\file" has none. A ".torrent" file counts as "other" although a "torrent"
// category exists.
TEST(CategoryTest, looksUpTheLowerCasedLastExtension) {
  const Case cases[] = {
      {"Movie.MKV", "video"},        {"song.Mp3", "music"},    {"x.tar.gz", "archive"},
      {"setup.AppImage", "program"}, {"notes.md", "document"}, {"photo.heic", "image"},
      {"README", "other"},           {"file.", "other"},       {"x.torrent", "other"},
      {"dir.d/file", "other"},       {"dir.d\\file", "other"}, {"dir/clip.webm", "video"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(categoryOf(c.in), c.want);
  }
}

// Category names are matched exactly: "Video" is unknown and gives "", not the folder of "other".
TEST(CategoryTest, everyCategoryHasItsFolder) {
  const Case cases[] = {
      {"video", "Видео"},
      {"music", "Музыка"},
      {"archive", "Архивы"},
      {"program", "Программы"},
      {"document", "Документы"},
      {"image", "Изображения"},
      {"torrent", "Торренты"},
      {"other", "Прочее"},
      {"Video", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(categoryFolder(c.in), c.want);
  }
}

class UniquePathTest : public testing::TempDirTest {
 protected:
  // A failed open is silent here, for instance when the name is too long, so tests about length
  // must check afterwards that the file exists.
  void touch(const std::string& name) const { std::ofstream(dir / name) << "x"; }
  std::string in(const std::string& name) const { return joinPath(dir, name); }
};

TEST_F(UniquePathTest, returnsTheNameItselfWhenNothingHoldsIt) {
  EXPECT_EQ(uniquePath(dir, "a.zip"), in("a.zip"));
}

// A number is free only if neither the file nor its temporary file exists: "a (1).zip" itself is
// absent, but its temporary file reserves it.
TEST_F(UniquePathTest, skipsExistingFilesAndTemporaryFiles) {
  touch("a.zip");
  touch("a (1).zip.ostreldl");
  EXPECT_EQ(uniquePath(dir, "a.zip"), in("a (2).zip"));
}

TEST_F(UniquePathTest, numbersBeforeTheLastExtension) {
  touch("x.tar.gz");
  EXPECT_EQ(uniquePath(dir, "x.tar.gz"), in("x.tar (1).gz"));
  touch("README");
  EXPECT_EQ(uniquePath(dir, "README"), in("README (1)"));
}

// A check that follows links would report this one as missing, and the download would then be
// written through the link.
TEST_F(UniquePathTest, countsADanglingLinkAsTaken) {
  fs::create_symlink(dir / "missing", dir / "link.bin");
  EXPECT_EQ(uniquePath(dir, "link.bin"), in("link (1).bin"));
}

// Nothing is on disk here, so the callback alone makes names taken. It sees the full path in lower
// case, while the returned path keeps the caller's spelling.
TEST_F(UniquePathTest, asksTheTakenTestWithTheLowerCasedPath) {
  std::set<std::string> asked;
  const std::set<std::string> held = {toLower(in("Report.PDF")), toLower(in("report (1).pdf"))};
  TakenTest taken = [&](const std::string& lowerPath) {
    asked.insert(lowerPath);
    return held.contains(lowerPath);
  };
  EXPECT_EQ(uniquePath(dir, "REPORT.pdf", taken), in("REPORT (2).pdf"));
  EXPECT_TRUE(asked.contains(toLower(in("REPORT (2).pdf"))));
}

// Every long name, numbered or not, can be made as a temporary file and as the finished file.
TEST_F(UniquePathTest, longNonAsciiNamesFitWithTheTemporarySuffixAndANumber) {
  const Case cases[] = {
      {repeat("Я", 150) + ".mp4", ".mp4"},
      {repeat("漢", 84) + ".zip", ".zip"},
      {repeat("🎬", 100) + ".mkv", ".mkv"},
      {repeat("ж", 300), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want.empty() ? "no extension" : c.want);
    const std::string name = sanitizeName(c.in);
    ASSERT_TRUE(name.ends_with(c.want));
    touch(name + kTempSuffix);
    // Calling every path taken unless it contains " (12)" forces the numbering up to twelve
    // without creating eleven files. For the ".zip" row the sum is exact: 241 + 5 + 9 = 255 bytes.
    const std::string twelfth = fileNamePart(uniquePath(
        dir, name, [](const std::string& p) { return p.find(" (12)") == std::string::npos; }));
    EXPECT_TRUE(twelfth.ends_with(" (12)" + c.want)) << twelfth;
    touch(twelfth + kTempSuffix);
    touch(twelfth);
    for (const std::string& made : {name + kTempSuffix, twelfth + kTempSuffix, twelfth}) {
      EXPECT_TRUE(fs::exists(dir / made)) << made.size() << " bytes";
      EXPECT_LE(made.size(), 255u);
    }
  }
}

TEST_F(UniquePathTest, cutsTheBaseOfANumberedNameThatWouldNotFit) {
  const std::string name = sanitizeName(repeat("ф", 200) + ".iso");
  // Every number below 100 is held: the 100th needs a byte more than the room kept for it.
  TakenTest taken = [&](const std::string& lowerPath) {
    return lowerPath.find(" (100)") == std::string::npos;
  };
  const std::string got = fileNamePart(uniquePath(dir, name, taken));
  EXPECT_TRUE(got.ends_with("ф (100).iso")) << got;  // one whole letter less, none split
  // The temporary name is the longer of the two, so bounding it bounds the finished name as well.
  EXPECT_LE(got.size() + std::string(kTempSuffix).size(), 255u);
  touch(got + kTempSuffix);
  EXPECT_TRUE(fs::exists(dir / (got + kTempSuffix)));
}

// The lookup fails with an error that is neither "exists" nor "not found". If errors counted as
// taken, each numbered name in this folder would be taken too.
TEST_F(UniquePathTest, treatsAPathThatCannotBeQueriedAsFree) {
  std::string folder = in(std::string(300, 'f'));  // a component too long to look up
  EXPECT_EQ(uniquePath(folder, "a.zip"), joinPath(folder, "a.zip"));
}

}  // namespace
}  // namespace engine
