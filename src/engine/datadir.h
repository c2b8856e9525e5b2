#pragma once
// Where the program keeps its files and where downloads go by default.

#include <string>

namespace engine {

// The data folder: configHome()/"Ostrel Download Manager", else the temporary folder joined
// with the same name. Creates nothing.
std::string defaultDataDir();
// The user's Downloads folder: the XDG DOWNLOAD directory, else ~/Downloads.
std::string defaultDownloads();

}  // namespace engine
