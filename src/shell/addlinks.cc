/*
 * Turns each argument into a request and hands it to the manager in order, sorting the outcomes
 * into ids, notes and a count of refusals; a refused argument does not stop the ones after it.
 */
#include "shell/addlinks.h"

#include <utility>

#include "shell/headless.h"

namespace shell {

AddedLinks addLinks(engine::Manager& m, const std::vector<std::string>& args) {
  AddedLinks out;
  for (const auto& link : args) {
    auto req = requestFor(link);
    if (!req) {
      ++out.refused;
      out.notes.push_back("ostreldm: " + req.error().message);
      continue;
    }
    if (!*req) {
      out.notes.push_back("ostreldm: not a link or a .torrent file, ignored: " + link);
      continue;
    }
    auto res = m.Add(std::move(**req));
    if (!res) {
      ++out.refused;
      out.notes.push_back("ostreldm: " + link + ": " + res.error().message);
      continue;
    }
    out.ids.push_back(std::move(*res));
  }
  return out;
}

}  // namespace shell
