/*
 * Builds download lists for tests and reads them back through the same JSON file. ListFile gathers
 * records in memory, and nothing reaches the disk until write() is called. savedRecord() searches
 * what savedList() parsed, so each call reads the file again.
 */
#include "testing/records.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "engine/fsutil.h"
#include "engine/jsonfile.h"

namespace engine::testing {

std::string ListFile::add(Download d) {
  static int counter = 0;
  if (d.ID.empty()) {
    char id[13];
    // Twelve hex digits plus the terminator fill the 13 bytes: the first generated ID is
    // 000000000001, the tenth 00000000000a.
    std::snprintf(id, sizeof id, "%012x", ++counter);
    d.ID = id;
  }
  if (d.Kind.empty()) d.Kind = kKindHTTP;
  if (d.Status.empty()) d.Status = kStatusQueued;
  if (d.Dir.empty()) d.Dir = folder_;
  records_.push_back(std::move(d));
  return records_.back().ID;
}

void ListFile::write(const std::string& dataDir) const {
  std::filesystem::create_directories(dataDir);
  json items = json::array();
  for (const auto& d : records_) items.push_back(d);
  json file = json::object();
  file["generation"] = "written-by-test";
  file["items"] = std::move(items);
  if (auto st = writeJSON(joinPath(dataDir, "downloads.json"), file); !st) {
    throw std::runtime_error(st.error().message);
  }
}

std::vector<Download> savedList(const std::string& dataDir) {
  std::vector<Download> out;
  auto text = readWholeFile(joinPath(dataDir, "downloads.json"));
  if (!text) return out;
  try {
    json file = json::parse(*text);
    for (const auto& e : file.at("items")) out.push_back(e.get<Download>());
  } catch (const std::exception&) {
    // One bad entry drops those already converted, so callers get the whole list or none.
    out.clear();
  }
  return out;
}

std::optional<Download> savedRecord(const std::string& dataDir, const std::string& id) {
  for (auto& d : savedList(dataDir)) {
    if (d.ID == id) return d;
  }
  return std::nullopt;
}

}  // namespace engine::testing
