#pragma once
// Test support: the fixture of the tests that run the ostreldm executable as a user would: a
// settings folder, a download folder and a runtime folder of the test's own, so runs of different
// tests never share a list, an instance or a bridge port. The test target defines OSTRELDM_PATH,
// the executable's path.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/net.h"
#include "testing/program.h"
#include "testing/tempdir.h"

namespace shell::testing {

class ProgramTest : public engine::testing::TempDirTest {
 protected:
  using Program = engine::testing::Program;
  using Run = Program::Outcome;
  using json = nlohmann::json;

  void SetUp() override {
    TempDirTest::SetUp();
    config = dir / "config";
    downloads = dir / "downloads";
    runtime = dir / "run";
    std::filesystem::create_directories(downloads);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    writeConfig("");
  }

  std::filesystem::path dataDir() const { return config / "Ostrel Download Manager"; }
  std::filesystem::path statePath() const { return dataDir() / "downloads.json"; }

  // config.json: the download folder, no desktop notices, a bridge port of its own, and the
  // members of `extra` (JSON members with a leading comma, or "").
  void writeConfig(const std::string& extra) {
    writeFile(dataDir() / "config.json", "{\"downloadDir\": " + json(downloads.string()).dump() +
                                             ", \"notify\": false, \"bridgePort\": " +
                                             std::to_string(engine::testing::closedPort()) + extra +
                                             "}");
  }

  // Starts the program; its outputs go to "<name>.out" and "<name>.err" in the test's folder.
  Program start(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv = asUser_;
    argv.push_back(OSTRELDM_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    return Program(argv,
                   engine::testing::environmentWith({"XDG_CONFIG_HOME=" + config.string(),
                                                     "XDG_RUNTIME_DIR=" + runtime.string()}),
                   dir / (name + ".out"), dir / (name + ".err"));
  }

  Run run(const std::string& name, const std::vector<std::string>& args) {
    return start(name, args).wait();
  }

  // Root reads any file: as root, later runs are those of user 65534 (through setpriv), which
  // then owns everything in the test's folder. As anybody else it changes nothing.
  void runAsNobody() {
    if (geteuid() != 0) return;
    constexpr uid_t kNobody = 65534;
    asUser_ = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
    }
  }

  // The saved list's records, [] when there is none.
  json savedItems() const {
    json j = json::parse(readFile(statePath()), nullptr, false);
    if (!j.is_object() || !j.contains("items") || !j["items"].is_array()) return json::array();
    return j["items"];
  }

  std::filesystem::path config;
  std::filesystem::path downloads;
  std::filesystem::path runtime;

 private:
  std::vector<std::string> asUser_;  // the command that runs the program as another user
};

}  // namespace shell::testing
