/*
 * Checks the lexical path helpers against tables of inputs and expected results. cleanPath() is
 * tested first against literal answers and then serves as the yardstick for joinPath(); dirOf()
 * has a table of its own. The last two tests join a folder and a name and pass the result to
 * isEntryOf(), the combination that decides whether files may be deleted. A new edge case is one
 * more row in the matching table.
 */
#include "engine/fsutil.h"

#include <gtest/gtest.h>

#include <string>

namespace engine {
namespace {

// A ".." above the root is dropped ("/../etc" gives "/etc"), but a relative path keeps the ones it
// cannot cancel: in "a/../.." the first removes "a" and the second stays.
TEST(CleanPath, normalisesLexically) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", "."},         {".", "."},          {"./", "."},           {"/", "/"},
      {"//", "/"},       {"///a", "/a"},      {"a//b", "a/b"},       {"/d/./f", "/d/f"},
      {"/d/f/", "/d/f"}, {"/d/f//", "/d/f"},  {"/d/x/../f", "/d/f"}, {"/d/..", "/"},
      {"/..", "/"},      {"/../etc", "/etc"}, {"a/..", "."},         {"a/../..", ".."},
      {"../a/", "../a"},
  };
  for (const auto& c : cases) {
    // The quotes keep an empty input visible in a failure message.
    SCOPED_TRACE("\"" + c.in + "\"");
    EXPECT_EQ(cleanPath(c.in), c.want);
  }
}

// joinPath takes a short way for a clean folder and a plain name; it must end where cleaning
// the joined path ends.
TEST(JoinPath, agreesWithCleaningTheJoinedPath) {
  // Names such as ".hidden" and "..a", and the folder part ".x", only begin with dots: they are
  // ordinary names and must survive.
  const std::vector<std::pair<std::string, std::string>> cases = {{"/home/u/Downloads", "a.zip"},
                                                                  {"/", "a"},
                                                                  {"/home/u/", "a"},
                                                                  {"/home//u", "a"},
                                                                  {"/home/./u", "a"},
                                                                  {"/home/../u", "a"},
                                                                  {"/home/u/.", "a"},
                                                                  {"/home/u/..", "a"},
                                                                  {"/home/u", "."},
                                                                  {"/home/u", ".."},
                                                                  {"/home/u", "sub/a"},
                                                                  {"/home/u", ""},
                                                                  {"relative/dir", "a"},
                                                                  {"/home/u", ".hidden"},
                                                                  {"/home/u", "..a"},
                                                                  {"/h/.x/y", "n"},
                                                                  {"/home/u", "a b (1).txt"},
                                                                  {"//", "a"}};
  for (const auto& [dir, name] : cases) {
    // An empty folder does not fit this comparison: dir + "/" + name would turn it into a path
    // from the root, while joinPath() gives just the cleaned name.
    EXPECT_EQ(joinPath(dir, name), cleanPath(dir + "/" + name)) << dir << " + " << name;
  }
}

// Cleaning comes before the last part is cut off: "/d/f/.." is "/d" first, so its parent is "/".
TEST(DirOf, isTheCleanedParent) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"/d/f", "/d"},    {"/d//f", "/d"},    {"/d/./f", "/d"}, {"/d/x/../f", "/d"},
      {"/d/sub/", "/d"}, {"/d/sub/.", "/d"}, {"/d/f/..", "/"}, {"/f", "/"},
      {"/", "/"},        {"f", "."},         {"a/f", "a"},     {"", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.in + "\"");
    EXPECT_EQ(dirOf(c.in), c.want);
  }
}

// The check Manager::Remove makes before deleting a torrent's files: the record's name, joined to
// its folder, must name an entry directly inside that folder.
bool staysDirectlyInside(const std::string& dir, const std::string& name) {
  // joinPath() resolves ".." before the check, so with "/d" the name "x/../f" passes as "/d/f",
  // while "../d" comes back to "/d" itself and is refused.
  return isEntryOf(dir, joinPath(dir, name));
}

TEST(RemoveGuard, acceptsOnlyAnEntryDirectlyInsideTheFolder) {
  const struct {
    std::string dir, name;
    bool inside;
  } cases[] = {
      {"/d", "f.bin", true},     {"/d/", "f.bin", true},     {"/d//", "f.bin", true},
      {"/d/./", "f.bin", true},  {"/d/x/..", "f.bin", true}, {"/d", "f/", true},
      {"/d", "x/../f", true},    {"/", "f", true},           {"/d", "sub/f.bin", false},
      {"/d", "..", false},       {"/d", "../d", false},      {"/d", "../e", false},
      {"/d", ".", false},        {"/d", "x/..", false},      {"/d", "/", false},
      {"/d/sub", "../f", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.dir + "\" + \"" + c.name + "\"");
    EXPECT_EQ(staysDirectlyInside(c.dir, c.name), c.inside);
  }
}

// The root is its own parent (dirOf("/") is "/"), so comparing parents alone would accept it.
TEST(RemoveGuard, neverAcceptsTheRootFolderItself) {
  for (const std::string name : {".", "..", "x/..", "../.."}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(staysDirectlyInside("/", name));
  }
}

}  // namespace
}  // namespace engine
