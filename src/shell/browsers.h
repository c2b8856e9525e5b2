#pragma once
// The browsers whose extension pages the program opens, and where their executables are found.
// Pure functions over the given environment and the file system; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Browser {
  std::string_view key;   // the name the pages and extensions use: chrome, edge, opera, ...
  std::string_view page;  // the browser's own extensions page
  std::vector<std::string_view> names;  // executable names looked up on PATH, in order
  std::vector<std::string_view> paths;  // then these, relative to each install root, in order
};

// The table: chrome, edge, opera, yandex, firefox. nullptr for another key.
const Browser* findBrowserEntry(std::string_view key);

// Where executables are looked for: the PATH folders, then the install roots.
struct BrowserSearch {
  std::string path;                // the PATH value, folders separated by ':'
  std::vector<std::string> roots;  // install roots, in order
};

// The roots of this machine: ~/.local, ~/.local/share, /opt, /usr/lib, /usr/lib64; and the PATH.
BrowserSearch systemBrowserSearch();

// The first of: each name in each absolute PATH folder, in order; then under each root, in order,
// each relative path; that is a regular file the user may execute. "" when there is none.
std::string findBrowser(const Browser& b, const BrowserSearch& where);

}  // namespace shell
