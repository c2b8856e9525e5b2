#pragma once
// The journal of progress beside "downloads.json": while downloads run, their records are
// appended here, one JSON object a line, instead of the whole list being written again. The list
// file names its generation ("generation"); the journal starts with a line naming the generation
// it adds to, and a journal of another generation (an older list, a list written by another
// build) is ignored. Writing the list whole starts a new generation and empties the journal.
// A line cut short by a crash ends the journal there; every line before it stands.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/download.h"
#include "engine/error.h"

namespace engine {

inline constexpr const char* kJournalFile = "downloads.journal";

class Journal {
 public:
  explicit Journal(std::string path) : path_(std::move(path)) {}
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // The list file of generation gen is on disk: what the journal held is in it.
  void restart(std::string gen);
  // Goes on with the journal of generation gen as found at start, whose first `valid` bytes
  // read (a line cut short after them is dropped before anything is appended).
  void resume(std::string gen, uint64_t valid);
  // Appends lines (each a JSON object ending in '\n') and syncs them. After a failure nothing
  // more is appended until the next restart.
  Status append(const std::string& lines);
  const std::string& path() const { return path_; }
  // Bytes appended since the last restart.
  uint64_t size() const { return size_; }
  bool broken() const { return broken_; }

  struct Found {
    std::vector<json> records;  // oldest first
    uint64_t valid = 0;         // bytes up to the end of the last line that reads; 0: none
  };
  // The records of the journal at path written for generation gen.
  static Found read(const std::string& path, const std::string& gen);

 private:
  std::string path_;
  std::string gen_;
  int fd_ = -1;
  uint64_t size_ = 0;
  bool broken_ = false;
};

}  // namespace engine
