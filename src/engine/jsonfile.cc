#include "engine/jsonfile.h"

#include <filesystem>

#include "engine/fsutil.h"
#include "platform/paths.h"

namespace engine {

Status writeJSON(const std::string& path, const nlohmann::ordered_json& value) {
  // Invalid UTF-8 in a text is replaced rather than failing the whole save.
  const std::string text =
      value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  const std::string dir = std::filesystem::path(path).parent_path().string();
  if (!dir.empty()) {
    if (Status st = platform::makePrivateDirs(dir); !st) {
      return fail("mkdir " + dir + ": " + st.error().message);
    }
  }
  return writeFileAtomic(path, text, 0600);
}

}  // namespace engine
