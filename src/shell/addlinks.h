#pragma once
// The one way links from outside reach the list: the command line's and those handed over by a
// later launch.

#include <string>
#include <vector>

#include "engine/manager.h"

namespace shell {

struct AddedLinks {
  std::vector<std::string> ids;    // the new downloads, in argument order
  std::vector<std::string> notes;  // lines for the standard error output, in argument order
  int refused = 0;                 // arguments that could not be added
};

// Adds each argument through requestFor and Manager::Add. A refused one gives the note
// "ostreldm: <error>" (a torrent file that cannot be read) or "ostreldm: <arg>: <error>" (the
// engine's refusal) and counts as refused; an argument that is neither a link nor a torrent file
// gives "ostreldm: not a link or a .torrent file, ignored: <arg>" and is not counted. Takes the
// manager's locks through Add; blocks while Add fetches a link to see whether it is a torrent.
AddedLinks addLinks(engine::Manager& m, const std::vector<std::string>& args);

}  // namespace shell
