#pragma once
// The pages carried inside the executable: every file of the built front end (frontend/, see
// frontend/tools/embed.ts), read-only and alive for the whole run.

#include <span>
#include <string_view>

namespace shell {

struct Page {
  std::string_view path;  // relative to the pages' root, e.g. "index.html", "fonts/x.woff2"
  std::string_view type;  // the Content-Type to serve it with
  std::string_view data;  // the file's bytes
};

// Every page file, sorted by path.
std::span<const Page> pages();

// The hashes of the scripts written into the page documents, as Content-Security-Policy sources
// ("'sha256-…'", separated by spaces).
std::string_view inlineScriptHashes();

// The file at `path` (no leading "/"); nullptr when there is none.
const Page* findPage(std::string_view path);

}  // namespace shell
