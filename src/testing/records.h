#pragma once
// Test support: download lists on disk. A list file written before a manager is made is how a
// test starts it with downloads in any stored state; the list it saves is how a test reads the
// records back.

#include <optional>
#include <string>
#include <vector>

#include "engine/download.h"

namespace engine::testing {

// "downloads.json" as the program writes it, records in the order added. Loading turns "active"
// into "queued" and "seeding" into "done", as after any restart.
class ListFile {
 public:
  // Records that name no folder get this one.
  explicit ListFile(std::string folder) : folder_(std::move(folder)) {}
  // Adds a record and returns its ID. What a stored record needs and the test left out is
  // filled in: an ID (unique within the test program), the HTTP kind, "queued", the folder.
  std::string add(Download d);
  // Writes the list into dataDir, creating the folder.
  void write(const std::string& dataDir) const;

 private:
  std::string folder_;
  std::vector<Download> records_;
};

// The records of the "downloads.json" in dataDir; empty when it does not read.
std::vector<Download> savedList(const std::string& dataDir);
// The saved record with that ID, if there is one.
std::optional<Download> savedRecord(const std::string& dataDir, const std::string& id);

}  // namespace engine::testing
