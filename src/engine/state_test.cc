/*
 * Drives Manager through the files in its data directory: a test lays down a list, a journal or an
 * obstacle, creates a manager, which loads them at once, and compares the rows and the files
 * afterwards. Other tests let downloads run on scripted transfers and poll the disk, because the
 * save task writes on its own thread. The order matters throughout: files must be in place before
 * the manager is created, and OnNotice must be set before Start to receive what loading had to
 * tell.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "engine/manager.h"
#include "testing/scriptedtransfer.h"
#include "testing/tempdir.h"
#include "testing/wait.h"

namespace engine {
namespace {

using testing::eventually;
using testing::ScriptedTransfer;

// The data directory lies inside the test's temporary folder, and the scripted transfer is a
// member of the fixture, so it outlives a manager that a test body holds in a local variable.
class StateTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    dataDir = path("data");
  }
  // Loading happens inside this call, so files written later are not read by the manager it
  // returns.
  std::unique_ptr<Manager> open() { return Manager::New(testing::fastOptions(dataDir, transfer)); }
  std::string statePath() const { return dataDir + "/downloads.json"; }
  // Names of the files set aside by load(), whether moved or copied. The directory must exist, or
  // the iterator throws; the order is unspecified, so callers take the first name only where one
  // copy is expected.
  std::vector<std::string> badCopies() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dataDir)) {
      std::string n = e.path().filename().string();
      if (n.starts_with("downloads.json.bad-")) out.push_back(n);
    }
    return out;
  }

  ScriptedTransfer transfer;
  std::string dataDir;
};

// Six entries become three rows: the second "a1" loses to the first, null and the empty ID are
// passed over, "active" turns into queued and "seeding" into done. The list names a generation
// because upToDate() is false without one, and then an untouched list would not count as saved.
TEST_F(StateTest, loadRewritesStatusesSkipsDuplicatesAndKeepsSegments) {
  writeFile(statePath(), R"({"generation": "g1", "items": [
    {"id": "a1", "kind": "http", "name": "first", "dir": "/d", "size": 300, "done": 150,
     "status": "active", "added": 1, "resumable": true, "probed": true, "category": "other",
     "segments": [{"s": 0, "e": 100, "d": 50}, {"s": 100, "e": 200, "d": 50},
                  {"s": 200, "e": 300, "d": 50}]},
    {"id": "a1", "kind": "http", "name": "duplicate", "dir": "/d", "status": "paused"},
    null,
    {"id": "", "kind": "http", "name": "no id", "dir": "/d"},
    {"id": "t1", "kind": "torrent", "name": "seed", "dir": "/d", "status": "seeding"},
    {"id": "e1", "kind": "http", "name": "err", "dir": "/d", "status": "error", "error": "boom"}
  ]})");
  auto m = open();
  auto list = m->List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Name, "first");
  EXPECT_EQ(list[0].Status, kStatusQueued);
  EXPECT_EQ(list[1].Status, kStatusDone);
  EXPECT_EQ(list[2].Status, kStatusError);
  EXPECT_EQ(list[2].Error, "boom");
  EXPECT_TRUE(list[0].Segments.empty());  // rows leave them out
  auto first = m->ViewOf(list[0].ID).value();
  ASSERT_EQ(first.Segments.size(), 3u);
  EXPECT_EQ(first.Segments[2], (SegView{200, 300, 50, false}));
  // What loading passed over or read differently is no change to save: closing writes nothing.
  const std::string before = readFile(statePath());
  EXPECT_TRUE(m->Close());
  // Comparing the bytes catches even a rewrite with the same records, since each full snapshot
  // gets a new random generation.
  EXPECT_EQ(readFile(statePath()), before);
}

// The journal as a crash can leave it: cut at any byte of a write, every whole line before the
// cut counts, nothing after it, and no record is lost or doubled.
TEST_F(StateTest, theJournalCountsUpToTheLastWholeLineWhereverItWasCut) {
  // The list itself says 10 bytes done for "a"; a different figure after loading can only have
  // come from the journal.
  const std::string list = R"({"generation": "g1", "items": [
    {"id": "a", "kind": "http", "name": "a.bin", "dir": "/d", "size": 300, "done": 10,
     "status": "active", "resumable": true, "probed": true, "segments": [{"s": 0, "e": 300, "d": 10}]},
    {"id": "b", "kind": "http", "name": "b.bin", "dir": "/d", "status": "done", "size": 5, "done": 5},
    {"id": "c", "kind": "http", "name": "c.bin", "dir": "/d", "status": "paused"}
  ]})";
  // One journal record for "a", with the same count in the record and in its only segment, so that
  // both can be checked against one number.
  auto line = [](int64_t done) {
    return R"({"id": "a", "kind": "http", "name": "a.bin", "dir": "/d", "size": 300, "done": )" +
           std::to_string(done) +
           R"(, "status": "active", "resumable": true, "probed": true, "segments": [{"s": 0, "e": 300, "d": )" +
           std::to_string(done) + "}]}\n";
  };
  const std::string header = "{\"generation\":\"g1\"}\n";
  // A record whose ID the list does not have. load() only replaces records it finds by ID, so this
  // one must not appear as a fourth row.
  const std::string gone =
      R"({"id": "x", "kind": "http", "name": "x.bin", "dir": "/d", "status": "active"})"
      "\n";
  const std::string journal = header + line(100) + gone + line(200);
  // Offsets just past the newline of the first and of the second record line; the cuts below are
  // made relative to them.
  const size_t l1 = header.size() + line(100).size();
  const size_t l2 = l1 + gone.size();
  struct Case {
    std::string what;
    std::string text;
    int64_t done;
  };
  // The expected count shows which line was the last to take effect. A cut at l1 - 1 leaves the
  // complete JSON of the first record but no newline, so it does not count and 10 stays; one byte
  // more gives 100. In the whole journal the later line for "a" replaces the earlier one, giving
  // 200. A line with "lots" as its count is skipped without ending the reading, so the good line
  // after it still gives 100.
  const std::vector<Case> cases = {
      {"no journal", "", 10},
      {"cut in the header", journal.substr(0, 7), 10},
      {"the header alone", header, 10},
      {"cut in the first line", journal.substr(0, header.size() + 20), 10},
      {"cut before the first line's newline", journal.substr(0, l1 - 1), 10},
      {"the first line", journal.substr(0, l1), 100},
      {"a line for a download not in the list", journal.substr(0, l2), 100},
      {"cut in the last line", journal.substr(0, l2 + 30), 100},
      {"whole", journal, 200},
      {"another generation", "{\"generation\":\"g0\"}\n" + line(100), 10},
      {"a line that is no record is passed over",
       header + "{\"id\": \"a\", \"done\": \"lots\"}\n" + line(100), 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case from an empty directory, otherwise the journal of the case before would be
    // read with this list.
    std::filesystem::remove_all(dataDir);
    std::filesystem::create_directories(dataDir);
    writeFile(statePath(), list);
    // An empty text means that there is no journal file at all, not one of zero length.
    if (!c.text.empty()) writeFile(dataDir + "/downloads.journal", c.text);
    auto m = open();
    auto rows = m->List();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].ID, "a");
    EXPECT_EQ(rows[1].ID, "b");
    EXPECT_EQ(rows[2].ID, "c");
    EXPECT_EQ(rows[0].Done, c.done);
    EXPECT_EQ(rows[0].Status, kStatusQueued);
    EXPECT_EQ(m->ViewOf("a")->Segments.at(0).Done, c.done);
    // What the journal added is written into the list at the first save; the list stays one an
    // older program reads whole.
    m->Start();
    m->Close();
    json saved = json::parse(readFile(statePath()));
    ASSERT_EQ(saved["items"].size(), 3u);
    EXPECT_EQ(saved["items"][0]["done"], c.done);
    // A full save holds all that the journal added and restarts it under the new generation, so
    // the old lines cannot be applied a second time.
    EXPECT_FALSE(std::filesystem::exists(dataDir + "/downloads.journal"));
  }
}

// The journal written by a running download is what a later start (after a kill) reads.
TEST_F(StateTest, progressWrittenToTheJournalIsThereAfterAKill) {
  // The transfer stops at 640 of 1000 bytes and never ends, which leaves a running download whose
  // record is saved as progress.
  auto options = testing::fastOptions(dataDir, transfer);
  // A transfer that gets this far and stays: the running download's progress is saved as it goes.
  options.httpTransfer = [](const Job& job, const Context& ctx) -> Status {
    // The save task may copy the record at the same time from its own thread, so the fields are
    // set together inside job.locked.
    job.locked([](const JobState& s) {
      Download& d = s.record();
      d.Size = 1000;
      d.Probed = true;
      d.Resumable = true;
      d.Segments = {std::make_shared<Segment>(Segment{0, 1000, 640})};
      d.Done = 640;
    });
    while (ctx.sleep(std::chrono::hours(1))) {
    }
    return fail(ctx.cause());
  };
  auto m = Manager::New(options);
  AddRequest r;
  r.URL = "http://example.test/big.bin";
  std::string id = m->Add(r).value();
  m->Start();
  ASSERT_TRUE(eventually([&] { return m->ViewOf(id)->Status == kStatusActive; }));
  const std::string journal = dataDir + "/downloads.journal";
  // Waits for the text itself, as the journal may exist before the record has reached 640. Journal
  // lines are dumped without spaces, hence "done":640 with nothing after the colon; segments use
  // the key "d" and cannot match.
  ASSERT_TRUE(eventually([&] {
    return std::filesystem::exists(journal) &&
           readFile(journal).find("\"done\":640") != std::string::npos;
  }));
  // What a kill leaves on disk, read by a second program while the first still runs.
  const std::string copy = path("after-kill");
  std::filesystem::create_directories(copy);
  // The two copies belong together: the journal counts only for the generation that the copied
  // list names. Only progress is being saved by now, and that goes to the journal while the list
  // keeps its generation.
  std::filesystem::copy_file(statePath(), copy + "/downloads.json");
  std::filesystem::copy_file(journal, copy + "/downloads.journal");
  ScriptedTransfer other;
  auto again = Manager::New(testing::fastOptions(copy, other));
  auto v = again->ViewOf(id).value();
  EXPECT_EQ(v.Done, 640);
  // The record was saved as active, but nothing runs in a manager that has just loaded, so it is
  // queued to be continued from its 640 bytes.
  EXPECT_EQ(v.Status, kStatusQueued);
  ASSERT_EQ(v.Segments.size(), 1u);
  EXPECT_EQ(v.Segments[0].Done, 640);
}

// A list written by an older program (no generation) loads as it is; a journal beside it is
// not its own and counts for nothing.
TEST_F(StateTest, anOlderProgramsListLoadsAndIgnoresAJournal) {
  writeFile(
      statePath(),
      R"({"items": [{"id": "a", "kind": "http", "name": "a.bin", "dir": "/d", "status": "paused", "done": 5}]})");
  // The header names an empty generation, which equals what the list without one is read as.
  // Comparing the two would find a match, so the empty value itself has to rule the journal out: 5
  // must stay and 99 must not appear.
  writeFile(
      dataDir + "/downloads.journal",
      "{\"generation\":\"\"}\n"
      R"({"id": "a", "kind": "http", "name": "a.bin", "dir": "/d", "status": "paused", "done": 99})"
      "\n");
  auto m = open();
  auto rows = m->List();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Done, 5);
}

TEST_F(StateTest, aFileThatDoesNotReadIsMovedAsideAndTheListStartsEmpty) {
  struct Case {
    std::string name, text;
    bool bad;
  };
  // A missing or null "items" is an empty list, not a broken file. The text cut after a whole
  // record matters most: its first record has already been built when the syntax error comes, and
  // parseState() must drop it again. In the last case the nested "items" keys lie deeper than the
  // top-level object, so their values must not be taken for the list.
  std::vector<Case> cases = {
      {"empty object", "{}", false},
      {"null items", R"({"items": null})", false},
      {"syntax error", R"({"items": [)", true},
      {"empty file", "", true},
      {"not an object", "[]", true},
      {"items not a list", R"({"items": {"id": "x"}})", true},
      {"items a text", R"({"items": "x"})", true},
      {"a number", "5", true},
      {"cut after whole records",
       R"({"items": [{"id": "a", "kind": "http", "name": "a", "dir": "/d"}, {"id": "b")", true},
      {"other keys holding lists and objects",
       R"({"other": {"items": 5, "x": [[1], {"items": 2}]}, "items": [], "more": [1]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also clears away the copy from the case before, which would otherwise be counted again.
    std::filesystem::remove_all(dataDir);
    writeFile(statePath(), c.text);
    auto m = open();
    EXPECT_TRUE(m->List().empty());
    EXPECT_EQ(badCopies().size(), c.bad ? 1u : 0u);
    // A broken file is moved, not copied, so its name is free afterwards; the manager is not
    // started here, and no new list has taken its place yet.
    EXPECT_EQ(std::filesystem::exists(statePath()), !c.bad);
    if (c.bad) {
      EXPECT_EQ(readFile(dataDir + "/" + badCopies()[0]), c.text);
    }
  }
}

TEST_F(StateTest, aRecordThatDoesNotReadCostsOnlyItselfAndIsKeptInACopy) {
  struct Case {
    std::string name, bad;
  };
  // Each of these stands second, between two good records. The plain text reaches the record
  // callback as a value of its own and fails there. The invalid byte is first repaired to U+FFFD
  // so that the rest can be parsed, and then the record holding that mark is refused, because its
  // name would no longer lead to its file.
  const std::vector<Case> cases = {
      {"wrong type", R"({"id": "x", "name": "x.bin", "size": "big"})"},
      {"bad base64 body", R"({"id": "x", "name": "x.bin", "body": "***"})"},
      {"not an object", R"("x.bin")"},
      {"name with invalid UTF-8", "{\"id\": \"x\", \"name\": \"x\xff.bin\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dataDir);
    const std::string text = R"({"items": [
      {"id": "a", "kind": "http", "name": "a.bin", "dir": "/d", "status": "paused"},)" +
                             c.bad + R"(,
      {"id": "b", "kind": "http", "name": "b.bin", "dir": "/d", "status": "error",
       "error": "boom"}]})";
    writeFile(statePath(), text);
    auto m = open();
    std::vector<Notice> told;
    m->OnNotice = [&](const Notice& n) { told.push_back(n); };
    // load() ran before a handler could be set and kept its notices; they are expected in told by
    // the time Start returns.
    m->Start();
    auto list = m->List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].ID, "a");
    EXPECT_EQ(list[1].ID, "b");
    EXPECT_EQ(list[1].Error, "boom");
    ASSERT_EQ(badCopies().size(), 1u);
    // The copy holds the whole original with the good records too, so nothing is lost when the
    // list is rewritten without the bad one.
    EXPECT_EQ(readFile(dataDir + "/" + badCopies()[0]), text);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, Notice::Kind::damaged);
    // Entries are counted from 1 in file order, so the middle one is record 2. This holds for the
    // plain text as well, which has no ID to name it by.
    EXPECT_NE(told[0].message.find("record 2"), std::string::npos) << told[0].message;
    EXPECT_NE(told[0].message.find(badCopies()[0]), std::string::npos) << told[0].message;
    // The readable records replace the file soon, so the next start says nothing more.
    ASSERT_TRUE(eventually([&] { return readFile(statePath()) != text; }));
    EXPECT_EQ(json::parse(readFile(statePath()))["items"].size(), 2u);
  }
}

// Paths and counts in the file are input like any other: a record that would lead out of its
// folder or finish without its bytes is left out, told and kept in the copy like one that does
// not parse.
TEST_F(StateTest, recordsWithUnsafePathsOrImpossibleCountsAreLeftOutAndTold) {
  const std::string downloads = path("downloads");
  std::filesystem::create_directories(downloads);
  struct Case {
    std::string name, fields, reason;
  };
  // Segment ends are exclusive, and -1 stands for an open end. So 100 to 300 holds 200 bytes and a
  // done of 201 is one too many, while an open segment from 0 covers another that starts at 100.
  // The overlapping pair is listed with the later start first, so the check cannot rely on file
  // order. 9223372036854775800 is 7 below the largest 64-bit integer: adding it to a start of 10
  // would overflow, so the range has to be refused before the sum is formed.
  const std::vector<Case> cases = {
      {"traversing name", R"("name": "../../x.bin", "dir": ")" + downloads + R"(")",
       "name leaves its folder"},
      {"parent as name", R"("name": "..", "dir": ")" + downloads + R"(")",
       "name leaves its folder"},
      {"name with a separator", R"("name": "sub/x.bin", "dir": ")" + downloads + R"(")",
       "name leaves its folder"},
      {"name that would be sanitised", R"("name": " x.bin", "dir": ")" + downloads + R"(")",
       "name is not a valid file name"},
      {"relative folder", R"("name": "x.bin", "dir": "../outside")",
       "folder is not an absolute path"},
      {"no folder", R"("name": "x.bin")", "folder is not an absolute path"},
      {"reversed segment",
       R"("name": "x.bin", "dir": ")" + downloads +
           R"(", "size": 300, "segments": [{"s": 0, "e": 100, "d": 0}, {"s": 200, "e": 100}])",
       "segment 2 ends before it starts"},
      {"segment past the size",
       R"("name": "x.bin", "dir": ")" + downloads +
           R"(", "size": 300, "segments": [{"s": 0, "e": 400, "d": 0}])",
       "segment 1 ends past the size"},
      {"overlapping segments",
       R"("name": "x.bin", "dir": ")" + downloads +
           R"(", "size": 300, "segments": [{"s": 100, "e": 300}, {"s": 0, "e": 150}])",
       "segments 1 and 2 overlap"},
      {"open segment before another",
       R"("name": "x.bin", "dir": ")" + downloads +
           R"(", "segments": [{"s": 0, "e": -1}, {"s": 100, "e": -1}])",
       "segments 1 and 2 overlap"},
      {"segment done past its end",
       R"("name": "x.bin", "dir": ")" + downloads +
           R"(", "size": 300, "segments": [{"s": 100, "e": 300, "d": 201}])",
       "segment 1 has more done than its length"},
      {"segment done near the largest integer",
       R"("name": "x.bin", "dir": ")" + downloads +
           R"(", "segments": [{"s": 10, "e": -1, "d": 9223372036854775800}])",
       "segment 1 is out of range"},
      {"done near the largest integer",
       R"("name": "x.bin", "dir": ")" + downloads +
           R"(", "size": 9223372036854775807, "done": 9223372036854775800)",
       "size is out of range"},
      {"done past the size",
       R"("name": "x.bin", "dir": ")" + downloads + R"(", "size": 10, "done": 11)",
       "done is past the size"},
      {"negative done", R"("name": "x.bin", "dir": ")" + downloads + R"(", "done": -5)",
       "done is out of range"},
      {"torrent leaving its folder", R"("kind": "torrent", "name": "../..", "dir": "/d")",
       "name leaves its folder"},
      {"relative torrent file",
       R"("kind": "torrent", "name": "t", "dir": "/d", "torrentFile": "x.torrent")",
       "torrent file is not an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dataDir);
    std::filesystem::remove_all(path("outside"));
    // The torrent cases bring their own kind; a second "kind" key in the same object would leave
    // open which one is meant.
    const std::string kind = c.fields.starts_with(R"("kind")") ? "" : R"("kind": "http", )";
    // Active and probed, so that a record wrongly accepted would be queued by load() and run after
    // Start, and not just sit in the list.
    const std::string record =
        R"({"id": "bad", "status": "active", "probed": true, )" + kind + c.fields + "}";
    const std::string text = R"({"items": [)" + record + R"(,
      {"id": "good", "kind": "http", "name": "good.bin", "dir": ")" +
                             downloads + R"(", "status": "paused"}]})";
    writeFile(statePath(), text);
    auto m = open();
    std::vector<Notice> told;
    m->OnNotice = [&](const Notice& n) { told.push_back(n); };
    m->Start();
    ASSERT_EQ(m->List().size(), 1u);
    EXPECT_EQ(m->List()[0].ID, "good");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, Notice::Kind::damaged);
    // The reason must follow the ID directly, so this also fixes which fault is named where a
    // record has more than one: with both numbers near the limit it is the size, not the done.
    EXPECT_NE(told[0].message.find("record 1 (ID bad): " + c.reason), std::string::npos)
        << told[0].message;
    ASSERT_EQ(badCopies().size(), 1u);
    EXPECT_EQ(readFile(dataDir + "/" + badCopies()[0]), text);
    // The good record must still be usable and the last save must work after a damaged load; only
    // then are the places outside the folder looked at.
    m->Resume({"good"});
    EXPECT_TRUE(m->Close());
    EXPECT_FALSE(std::filesystem::exists(path("outside")));
    EXPECT_FALSE(std::filesystem::exists(path("x.bin")));
  }
}

TEST_F(StateTest, aFileThatExistsButCannotBeReadIsNeverWrittenOver) {
  // A folder in its place gives a read error other than "no such file", as root too.
  std::filesystem::create_directories(statePath());
  // The settings file gets the same obstacle, which is why two notices are expected below.
  std::filesystem::create_directories(dataDir + "/config.json");
  auto m = open();
  std::vector<Notice> told;
  m->OnNotice = [&](const Notice& n) { told.push_back(n); };
  m->Start();
  ASSERT_EQ(told.size(), 2u);
  for (const auto& n : told) {
    EXPECT_EQ(n.kind, Notice::Kind::unreadable);
    EXPECT_NE(n.message.find("not saved"), std::string::npos) << n.message;
  }
  // Saving the settings is asked for directly, so the refusal is returned to the caller, and the
  // folder stays where it is.
  Status set = m->SetConfig(m->CurrentConfig());
  ASSERT_FALSE(set);
  EXPECT_NE(set.error().message.find("config.json"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(dataDir + "/config.json"));
  AddRequest r;
  r.URL = "http://example.test/a.bin";
  r.Paused = true;
  ASSERT_TRUE(m->Add(r));
  // While stateBlocked_ is set, writeState() returns success without touching the disk, so the
  // added download lives in memory only and closing is not a failure.
  EXPECT_TRUE(m->Close());
  EXPECT_TRUE(std::filesystem::is_directory(statePath()));
  // No temporary file shows that no write was even begun; the check after it shows that something
  // unreadable is not moved aside, unlike a file that reads but does not parse.
  EXPECT_FALSE(std::filesystem::exists(statePath() + ".tmp"));
  EXPECT_TRUE(badCopies().empty());
}

TEST_F(StateTest, aDownloadStoppedRightAfterItsFileGotItsNameLoadsDone) {
  const std::string downloads = path("downloads");
  std::filesystem::create_directories(downloads);
  // The three files differ in one condition each: the right size of 300, a size of 200, and the
  // right size with the temporary file still beside it.
  writeFile(downloads + "/whole.bin", std::string(300, 'w'));
  writeFile(downloads + "/short.bin", std::string(200, 's'));
  writeFile(downloads + "/both.bin", std::string(300, 'b'));
  writeFile(downloads + "/both.bin.ostreldl", std::string(300, 'b'));
  auto record = [&](const std::string& id, const std::string& name) {
    return R"({"id": ")" + id + R"(", "kind": "http", "name": ")" + name + R"(", "dir": ")" +
           downloads +
           R"(", "size": 300, "done": 100, "status": "active", "probed": true, "resumable": true,
             "segments": [{"s": 0, "e": 150, "d": 100}, {"s": 150, "e": 300, "d": 0}]})";
  };
  writeFile(statePath(), R"({"items": [)" + record("w", "whole.bin") + "," +
                             record("s", "short.bin") + "," + record("b", "both.bin") + "]}");
  auto m = open();
  EXPECT_EQ(m->ViewOf("w")->Status, kStatusDone);
  EXPECT_EQ(m->ViewOf("w")->Done, 300);
  // Marking a download done fills its segments too: the second one runs from 150 to 300 and had 0,
  // so it becomes 150, and the segments again add up to 300.
  EXPECT_EQ(m->ViewOf("w")->Segments[1].Done, 150);
  // A file of another size, or one whose temporary file is still there, is not this download's
  // finished file.
  EXPECT_EQ(m->ViewOf("s")->Status, kStatusQueued);
  EXPECT_EQ(m->ViewOf("b")->Status, kStatusQueued);
}

TEST_F(StateTest, listIsSavedWhileDirtyAndNotRewrittenWhenNothingChanges) {
  auto m = open();
  AddRequest r;
  r.URL = "http://example.test/a.bin";
  r.Paused = true;
  std::string id = m->Add(r).value();
  m->Start();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(statePath()); }));
  json saved = json::parse(readFile(statePath()));
  ASSERT_EQ(saved["items"].size(), 1u);
  EXPECT_EQ(saved["items"][0]["id"], id);

  // Idle once its one change is on disk: no further writes. Replace the file to see whether
  // anything writes it again.
  writeFile(statePath(), "marker");
  // Longer than the 100 ms in which changes are gathered, so a write still waiting would have
  // replaced the marker by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(readFile(statePath()), "marker");

  // Running: the status change rewrites the list; then every tick marks the progress dirty,
  // and the running record is appended to the journal again and again, the list left alone.
  m->Resume({id});
  // This wait comes first because the marker is not JSON and parsing it below would throw. The
  // second wait is needed as well: the list may be saved once before the download is active, and a
  // later status change would overwrite the next marker.
  ASSERT_TRUE(eventually([&] { return readFile(statePath()) != "marker"; }));
  ASSERT_TRUE(eventually(
      [&] { return json::parse(readFile(statePath()))["items"][0]["status"] == "active"; }));
  writeFile(statePath(), "marker");
  const std::string journal = dataDir + "/downloads.journal";
  ASSERT_TRUE(eventually([&] {
    std::string j = std::filesystem::exists(journal) ? readFile(journal) : "";
    // Counts complete lines. Three of them are the header and at least two records, which means
    // that progress was appended more than once.
    size_t lines = static_cast<size_t>(std::count(j.begin(), j.end(), '\n'));
    return lines >= 3 && j.find(id) != std::string::npos;
  }));
  // The journal is folded into the list only when it outgrows a bound of at least 1 MiB, far more
  // than these few lines.
  EXPECT_EQ(readFile(statePath()), "marker");
}

TEST_F(StateTest, aFailedSaveIsToldKeepsTheListDirtyAndIsTriedAgain) {
  auto m = open();
  // Notices about saving come from the save task's thread while the test reads them, so both sides
  // take this lock, and kinds() hands out a copy.
  std::mutex mu;
  std::vector<Notice> told;
  m->OnNotice = [&](const Notice& n) {
    std::lock_guard lk(mu);
    told.push_back(n);
  };
  auto kinds = [&] {
    std::lock_guard lk(mu);
    std::vector<Notice::Kind> out;
    for (const auto& n : told) out.push_back(n.kind);
    return out;
  };
  // A folder where the temporary file goes makes every write fail.
  std::filesystem::create_directories(statePath() + ".tmp");
  m->Start();
  AddRequest r;
  r.URL = "http://example.test/a.bin";
  r.Paused = true;
  std::string id = m->Add(r).value();
  ASSERT_TRUE(eventually([&] { return !kinds().empty(); }));
  // Further attempts fail in the meantime, but saveFailing_ lets only the first failure of a row
  // be told, so the count stays at one.
  EXPECT_EQ(kinds(), std::vector{Notice::Kind::saveFailed});
  EXPECT_FALSE(std::filesystem::exists(statePath()));

  // The list stays unsaved and is tried again until the write works.
  std::filesystem::remove(statePath() + ".tmp");
  // No new change is made here. attempted() marks the list dirty again after a failure, and that
  // alone brings the next attempt after saveEvery.
  ASSERT_TRUE(eventually([&] { return kinds().size() == 2; }));
  EXPECT_EQ(kinds()[1], Notice::Kind::saved);
  EXPECT_EQ(json::parse(readFile(statePath()))["items"][0]["id"], id);
}

// Nothing was added and the manager was never started, yet there is no list on disk, so upToDate()
// is false and closing has to write an empty one.
TEST_F(StateTest, closeReportsAFailedLastSave) {
  auto m = open();
  std::filesystem::create_directories(statePath() + ".tmp");
  Status st = m->Close();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("downloads.json.tmp"), std::string::npos) << st.error().message;
}

TEST_F(StateTest, changesAreOnDiskSoonWithoutWaitingForTheProgressSave) {
  auto options = testing::fastOptions(dataDir, transfer);
  // With an hour between progress saves, a write seen during the test can only come from changed()
  // and its 100 ms delay.
  options.saveEvery = std::chrono::hours(1);
  auto m = Manager::New(options);
  m->Start();
  AddRequest r;
  r.URL = "http://example.test/a.bin";
  r.Paused = true;
  std::string a = m->Add(r).value();
  std::string b = m->Add(r).value();
  auto saved = [&] {
    std::vector<std::string> out;
    // Text that does not parse yields an empty result instead of ending the test, so the polling
    // simply tries again.
    try {
      json file = json::parse(readFile(statePath()));
      for (const auto& e : file["items"]) {
        out.push_back(e["id"].get<std::string>() + ":" + e["status"].get<std::string>());
      }
    } catch (const json::exception&) {
    }
    return out;
  };
  ASSERT_TRUE(eventually([&] { return saved().size() == 2; }));
  m->Resume({a});
  m->Remove({b}, false);
  // Both changes must arrive together with the right outcome: "b" gone and "a" saved as active.
  // Comparing the whole vector rules out leftover entries.
  ASSERT_TRUE(eventually([&] { return saved() == std::vector<std::string>{a + ":active"}; }))
      << ::testing::PrintToString(saved());
}

// A link added before Start starts at once (the program adds its command-line links first). The
// download's first file waits for the list naming it to be on disk, save task or not.
TEST_F(StateTest, aDownloadAddedBeforeStartTouchesNoFileBeforeTheListNamesIt) {
  auto options = testing::fastOptions(dataDir, transfer);
  // Set on the transfer's thread and read here. They are declared before the manager, so they
  // still exist while it is being destroyed.
  std::atomic<bool> listed{false};
  std::atomic<bool> ran{false};
  options.httpTransfer = [&](const Job& job, const Context& ctx) -> Status {
    // No save task exists yet, so awaitSaved() cannot wait for one; it writes the list itself on
    // this thread before returning.
    job.awaitSaved(ctx);
    listed = readFile(statePath()).find("a.bin") != std::string::npos;
    // Stored after listed, so once the test sees ran, the value of listed is final.
    ran = true;
    return {};
  };
  auto m = Manager::New(options);
  ASSERT_TRUE(m->Add({.URL = "http://example.test/a.bin"}));
  // Waits before Start is called; otherwise the save task could have written the list and the test
  // would prove nothing.
  ASSERT_TRUE(eventually([&] { return ran.load(); }));
  EXPECT_TRUE(listed);
  m->Start();
  EXPECT_TRUE(m->Close());
}

}  // namespace
}  // namespace engine
