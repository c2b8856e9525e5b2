/*
 * Finds a page by binary search, which works only while pages() stays sorted by path.
 */
#include "shell/pages.h"

#include <algorithm>

namespace shell {

const Page* findPage(std::string_view path) {
  auto all = pages();
  auto it = std::lower_bound(all.begin(), all.end(), path,
                             [](const Page& p, std::string_view v) { return p.path < v; });
  // lower_bound may stop at a later path, hence the equality test.
  return it != all.end() && it->path == path ? &*it : nullptr;
}

}  // namespace shell
