#pragma once
// Test support: records put straight into a manager's list.

#include <string>

#include "engine/manager.h"

namespace engine::testing {

// Puts a record into the list as `insert` does, taking the manager's lock; a record without an ID
// gets a fresh one (unique within the test program), without a kind the HTTP kind. Returns the ID.
std::string insertRecord(Manager& m, Download d, bool paused = false);

}  // namespace engine::testing
