// Torrent downloads end to end: the engine's BitTorrent client against a second libtorrent
// session that seeds generated data on 127.0.0.1, with a loopback tracker. Nothing leaves the
// machine (DHT and local discovery off everywhere).

#include "engine/torrent/running.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <mutex>
#include <thread>

#include "engine/fsutil.h"
#include "engine/http/request.h"
#include "engine/manager.h"
#include "engine/torrent/metadata.h"
#include "engine/torrent/torrent.h"
#include "testing/httpserver.h"
#include "testing/net.h"
#include "testing/payload.h"
#include "testing/records.h"
#include "testing/tempdir.h"
#include "testing/torrentpeer.h"
#include "testing/wait.h"

// libtorrent is not built with ThreadSanitizer: the sanitizer sees neither its atomics (shared
// reference counts released inside the library) nor its locks. Reports whose stack passes through
// the library are therefore ignored; races between the engine's own threads are still reported.
extern "C" const char* __tsan_default_suppressions() {
  // The sanitizer's runtime finds this function by its name, hence the C linkage. The two literals
  // join into one string with one suppression per line.
  return "race:libtorrent-rasterbar.so\n"
         "called_from_lib:libtorrent-rasterbar.so\n";
}

namespace engine::torrent {
namespace {

namespace fs = std::filesystem;
using engine::http::testing::randomData;
using engine::http::testing::sha256;
using engine::http::testing::TestServer;
using engine::testing::eventually;
using namespace std::chrono_literals;

// The string serves as a byte buffer: bencoded torrents hold raw hashes, which may contain zero
// bytes.
std::string bencoded(const lt::entry& e) {
  std::string out;
  lt::bencode(std::back_inserter(out), e);
  return out;
}

// The seeding side: its own session, and a tracker that names it.
class Seeder {
 public:
  Seeder() : ses_(lt::session_params(engine::testing::loopbackSettings())) {
    tracker_ = std::make_unique<TestServer>(
        [this](const engine::http::testing::Req&, engine::http::testing::Conn& c) {
          // The port is read at each announce, so the reply names the one the session listens on
          // at that moment.
          const std::string body = engine::testing::trackerReply(ses_.listen_port(), 1);
          c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nContent-Type: text/plain\r\n\r\n" + body);
        });
  }

  std::string trackerURL() const { return tracker_->url("/announce"); }
  int port() const { return ses_.listen_port(); }

  // Writes the files under root/name and returns a v1 torrent of them (16 KiB pieces).
  std::string make(const std::string& root, const std::string& name,
                   const std::vector<std::pair<std::string, std::string>>& files) {
    // A single file with an empty path becomes root/name itself and gives a single-file torrent.
    // Otherwise the files go into a folder: name "pack" with path "sub/b.bin" is written to
    // root/pack/sub/b.bin.
    for (const auto& [path, data] : files) {
      const std::string full = files.size() == 1 && path.empty()
                                   ? joinPath(root, name)
                                   : joinPath(root, name + "/" + path);
      fs::create_directories(fs::path(full).parent_path());
      // The temporary stream closes at the end of the statement, so the data is on disk before
      // add_files and the hashing below read it.
      std::ofstream(full, std::ios::binary) << data;
    }
    lt::file_storage storage;
    // Takes in whatever lies at root/name, so tests that use a name twice need a separate root for
    // each torrent.
    lt::add_files(storage, joinPath(root, name));
    lt::create_torrent ct(storage, 16384, lt::create_torrent::v1_only);
    // The address becomes part of the torrent, so a client that loads it finds the seeder without
    // further setup.
    ct.add_tracker(trackerURL());
    lt::set_piece_hashes(ct, root);
    return bencoded(ct.generate());
  }

  // Seeds a torrent whose data lies under root.
  lt::torrent_handle seed(const std::string& torrent, const std::string& root) {
    lt::add_torrent_params p;
    p.ti = std::make_shared<lt::torrent_info>(
        lt::span<const char>(torrent.data(), static_cast<std::ptrdiff_t>(torrent.size())),
        lt::from_span);
    p.save_path = root;
    // The files were written by make(), so libtorrent is told to treat them as complete and skip
    // the check.
    p.flags |= lt::torrent_flags::seed_mode;
    p.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);
    return ses_.add_torrent(std::move(p));
  }

  lt::session& session() { return ses_; }

 private:
  lt::session ses_;
  // Declared after the session its handler uses, so it is destroyed before it.
  std::unique_ptr<TestServer> tracker_;
};

// A SOCKS5 proxy without authentication that connects to 127.0.0.1 only and records the
// ports it was asked for.
class Socks5 {
 public:
  int port() const { return server_.port(); }
  std::vector<int> asked() const {
    std::lock_guard lk(mu_);
    return asked_;
  }

 private:
  // Handles one client: the greeting, the connect request, the reply, then the tunnel. A client
  // that hangs up early ends it at the next short read.
  void serve(int fd) {
    using testing::recvExactly;
    // The protocol version and the number of login methods offered; that many bytes follow and
    // must be consumed before the request can be read.
    std::string hello = recvExactly(fd, 2);
    if (hello.size() != 2) return;
    recvExactly(fd, static_cast<unsigned char>(hello[1]));
    // The length is given because the second byte is zero, where a plain C string would end. Zero
    // selects "no authentication".
    testing::sendAll(fd, std::string("\x05\x00", 2));
    // Version, command, a reserved byte and the address type, which decides how many address bytes
    // follow: 4 for IPv4, a length byte and a name for a domain, 16 for IPv6.
    std::string req = recvExactly(fd, 4);
    if (req.size() != 4) return;
    if (req[3] == 1) {
      recvExactly(fd, 4);
    } else if (req[3] == 3) {
      std::string n = recvExactly(fd, 1);
      recvExactly(fd, n.empty() ? 0 : static_cast<unsigned char>(n[0]));
    } else {
      recvExactly(fd, 16);
    }
    std::string p = recvExactly(fd, 2);
    if (p.size() != 2) return;
    // The port comes high byte first: 0x1F 0x90 gives 31 * 256 + 144 = 8080. Without the casts,
    // bytes above 127 would count as negative where char is signed.
    const int port = static_cast<unsigned char>(p[0]) * 256 + static_cast<unsigned char>(p[1]);
    {
      std::lock_guard lk(mu_);
      // Recorded before connecting, so a port that refuses is listed as well.
      asked_.push_back(port);
    }
    int up = testing::connectLocal(static_cast<uint16_t>(port));
    // Version, result (0 for success, 5 for refused), a reserved byte, address type IPv4, then
    // four address and two port bytes left at zero. A failed connection is answered too, so the
    // client need not wait for a timeout.
    const char reply[] = {5, static_cast<char>(up >= 0 ? 0 : 5), 0, 1, 0, 0, 0, 0, 0, 0};
    if (testing::sendAll(fd, std::string_view(reply, sizeof reply)) && up >= 0) {
      testing::relay(fd, up);
    }
    if (up >= 0) ::close(up);
  }

  mutable std::mutex mu_;
  std::vector<int> asked_;
  // Declared last: serve() uses the mutex and the list above, which must exist before the first
  // connection.
  testing::Server server_{[this](int fd) { serve(fd); }};
};

// Gives each test a temporary folder, a seeder and open(), which builds a manager on that folder.
// The manager keeps its state in "data" and its downloads in "down", so calling open() again after
// closing the first manager acts as a restart of the program.
class TorrentTest : public engine::testing::TempDirTest {
 protected:
  std::unique_ptr<Manager> open(bool seedAfter = false, int64_t port = 0) {
    ManagerOptions o;
    o.dataDir = path("data");
    // The short intervals make progress and saved state visible within the time limits of the
    // tests.
    o.torrents = NewTorrents(
        {.outgoingUTP = false, .refreshEvery = 50ms, .budgetEvery = 50ms, .saveEvery = 500ms});
    o.tickEvery = 100ms;
    o.saveEvery = 100ms;
    auto m = Manager::New(std::move(o));
    Config c = m->CurrentConfig();
    c.DownloadDir = path("down");
    // Port 0 means that the test does not care, and a port that is not in use is picked.
    c.TorrentPort = port != 0 ? port : testing::closedPort();
    c.DHT = false;
    c.SeedAfter = seedAfter;
    // The tests expect files directly under "down", without a folder per category in between.
    c.SortByCategory = false;
    c.MaxActive = 4;
    (void)m->SetConfig(c);
    // Started only after the settings are in place, so no download runs with the defaults.
    m->Start();
    return m;
  }

  static engine::View view(Manager& m, const std::string& id) { return m.ViewOf(id).value(); }

  // Polls until the record has this status. Other outcomes do not end the wait early: a download
  // that fails is noticed only when the limit runs out, which is why callers print the record's
  // error.
  static bool reaches(Manager& m, const std::string& id, const std::string& status,
                      std::chrono::milliseconds limit = 30s) {
    return eventually([&] { return view(m, id).Status == status; }, limit);
  }

  // "missing" can never equal a digest, so an unreadable file fails the comparison and names the
  // reason in the output.
  std::string fileSum(const std::string& p) const {
    auto data = engine::readFile(p);
    return data ? sha256(*data) : std::string("missing");
  }

  // Belongs to the fixture, so it outlives the managers that the tests create as local variables.
  Seeder seeder;
};

TEST_F(TorrentTest, downloadsChosenFilesOfATorrentFileThenOneMoreWhenItIsWanted) {
  const std::string a = randomData(100'000, 1), b = randomData(300'000, 2),
                    c = randomData(50'000, 3);
  const std::string torrent =
      seeder.make(path("seed"), "pack", {{"a.bin", a}, {"sub/b.bin", b}, {"c.bin", c}});
  seeder.seed(torrent, path("seed"));
  auto info = InspectTorrent(torrent);
  ASSERT_TRUE(info.has_value());

  // libtorrent orders the files by path: a.bin, c.bin, sub/b.bin.
  ASSERT_EQ(info->Files.size(), 3u);
  ASSERT_EQ(info->Files[2].Path, "sub/b.bin");

  auto m = open();
  AddRequest r;
  r.TorrentData = torrent;
  // Indexed by the torrent's own file order, not the order given to make(): this leaves out
  // sub/b.bin, and 100,000 + 50,000 bytes remain.
  r.Wanted = {true, true, false};
  auto added = m->Add(r);
  ASSERT_TRUE(added.has_value()) << added.error().message;
  {
    auto v = view(*m, (*added));
    EXPECT_EQ(v.Name, "pack");
    EXPECT_EQ(v.Size, 150'000);
  }
  ASSERT_TRUE(reaches(*m, (*added), kStatusDone)) << view(*m, (*added)).Error;

  const std::string folder = path("down/pack");
  std::string saved = path("data/torrents/" + info->InfoHash + ".torrent");
  // A torrent added from data is kept byte for byte, not encoded anew.
  EXPECT_EQ(engine::readFile(saved).value_or(""), torrent);
  EXPECT_EQ(fileSum(folder + "/a.bin"), sha256(a));
  EXPECT_EQ(fileSum(folder + "/c.bin"), sha256(c));
  // Piece 9 covers bytes 147,456 to 163,840 and so holds the end of c.bin and the start of b.bin.
  // Those first bytes of b.bin do arrive, but must not create the unwanted file.
  EXPECT_FALSE(fs::exists(folder + "/sub/b.bin"));
  EXPECT_EQ(view(*m, (*added)).Done, 150'000);

  // Wanting b re-queues the finished torrent; only b's pieces are missing.
  m->SetFileWanted((*added), 2, true);
  // The record must leave the done status before SetFileWanted returns; otherwise the wait below
  // could succeed on the old status.
  EXPECT_NE(view(*m, (*added)).Status, kStatusDone);
  ASSERT_TRUE(reaches(*m, (*added), kStatusDone))
      << view(*m, (*added)).Error << view(*m, (*added)).Status << view(*m, (*added)).Done;
  EXPECT_EQ(fileSum(folder + "/sub/b.bin"), sha256(b));
  EXPECT_EQ(fileSum(folder + "/a.bin"), sha256(a));
  EXPECT_EQ(view(*m, (*added)).Size, 450'000);
  // Removed just after the download is marked done.
  EXPECT_TRUE(eventually([&] { return !fs::exists(path("down/." + info->InfoHash + ".parts")); }));

  // Removing it with its files leaves nothing behind: data, torrent file, saved completion.
  const std::string resume = path("data/torrents/" + info->InfoHash + ".resume");
  // Checked first so that its absence after the removal means something.
  EXPECT_TRUE(fs::exists(resume));
  m->Remove({(*added)}, true);
  EXPECT_TRUE(eventually(
      [&] { return !fs::exists(folder) && !fs::exists(saved) && !fs::exists(resume); }, 10s));
}

TEST_F(TorrentTest, aMagnetLinkGetsItsMetadataFromThePeerAndSeedsWhenAskedTo) {
  const std::string data = randomData(200'000, 4);
  const std::string torrent = seeder.make(path("seed"), "single.bin", {{"", data}});
  seeder.seed(torrent, path("seed"));
  auto info = InspectTorrent(torrent);
  ASSERT_TRUE(info.has_value());

  // The configured port is taken: the client listens elsewhere and still works.
  int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  // Binding to port 0 lets the system choose a free port, and getsockname then tells which one it
  // was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::listen(busy, 1);
  ::getsockname(busy, reinterpret_cast<sockaddr*>(&addr), &len);
  // When the client does not start on the configured port, LtTorrents::torrentClient() tries once
  // more with port 0.
  auto m = open(/*seedAfter=*/true, ntohs(addr.sin_port));

  // Scheme, parameter name and hash are in upper case and the link has spaces around it; all of
  // this has to be normalised. The x.pe parameter names the seeder directly, since the link
  // carries no tracker.
  std::string upper = info->InfoHash;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string link =
      "MAGNET:?XT=urn:btih:" + upper + "&x.pe=127.0.0.1:" + std::to_string(seeder.port());
  auto added = m->Add({.URL = "  " + link + " "});
  ASSERT_TRUE(added.has_value()) << added.error().message;
  // Without a dn parameter the hash stands in as the name, in lower case, until the metadata
  // arrives.
  EXPECT_EQ(view(*m, (*added)).Name, info->InfoHash);

  ASSERT_TRUE(reaches(*m, (*added), kStatusSeeding)) << view(*m, (*added)).Error;
  ::close(busy);
  EXPECT_EQ(view(*m, (*added)).Name, "single.bin");
  {
    const auto files = view(*m, *added).Files;
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].Path, "single.bin");
    EXPECT_TRUE(files[0].Wanted);
  }
  EXPECT_EQ(fileSum(path("down/single.bin")), sha256(data));
  const std::string saved = path("data/torrents/" + info->InfoHash + ".torrent");
  // Compared by hash, not by bytes: saveTorrentFile() builds this file from the metadata the peer
  // sent, so it can differ from the original outside the info part.
  auto again = InspectTorrent(engine::readFile(saved).value_or(""));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->InfoHash, info->InfoHash);
  // The list is saved in the background, so the record on disk may lag behind the one in memory.
  EXPECT_TRUE(eventually([&] {
    auto record = engine::testing::savedRecord(path("data"), *added);
    return record && record->TorrentFile == saved;
  }));

  // Pausing a seeding torrent ends it done, out of the client: no peers, nothing sent.
  m->Pause({(*added)});
  auto paused = view(*m, (*added));
  EXPECT_EQ(paused.Status, kStatusDone);
  EXPECT_EQ(paused.Peers + paused.Seeds, 0);
  EXPECT_EQ(paused.UpSpeed, 0);
}

TEST_F(TorrentTest, aTorrentBesideWhatTheUserHasTakesAFreeNameAndLeavesItWhole) {
  // One combination of how the torrent is added and what already lies at its name.
  struct Case {
    const char* name;
    bool magnet;
    bool sameData;  // the user's file holds exactly the torrent's data
    bool folder;    // a torrent of a folder beside a folder of that name
  };
  const Case cases[] = {
      {"a torrent file beside another file", false, false, false},
      {"a torrent file beside its own data", false, true, false},
      {"a magnet link beside another file", true, false, false},
      {"a magnet link beside its own data", true, true, false},
      {"a torrent file of a folder beside a folder", false, false, true},
      {"a magnet link of a folder beside a folder", true, true, true},
  };
  auto m = open();
  unsigned n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the names "small.txt" and "pack", so each gets its own numbered folder, here
    // and on the seeding side. Otherwise one case's leftovers would change the next one's free
    // name.
    const std::string folder = path("down/" + std::to_string(++n));
    // Different seeds for the torrent's data and the user's file, and for each case, so that a
    // mix-up shows in the checksums.
    const std::string data = randomData(100'000, 100 + n), mine = randomData(5'000, 200 + n);
    const std::string name = c.folder ? "pack" : "small.txt";
    const std::string inner = c.folder ? "/a.bin" : "";
    const std::string torrent =
        seeder.make(path("seed/" + std::to_string(n)), name, {{c.folder ? "a.bin" : "", data}});
    seeder.seed(torrent, path("seed/" + std::to_string(n)));
    auto info = InspectTorrent(torrent);
    ASSERT_TRUE(info.has_value());
    // Case 1 gives down/1/small.txt, case 5 gives down/5/pack/a.bin.
    const std::string users = folder + "/" + name + inner;
    fs::create_directories(fs::path(users).parent_path());
    std::ofstream(users, std::ios::binary) << (c.sameData ? data : mine);

    AddRequest r{.Dir = folder};
    if (c.magnet) {
      // The torrent's name is unknown here until the metadata arrives, so the free name is chosen
      // in the middle of the run. The run then adds the torrent again under that name, since a
      // rename inside the client would move the user's file.
      r.URL = "magnet:?xt=urn:btih:" + info->InfoHash +
              "&x.pe=127.0.0.1:" + std::to_string(seeder.port());
    } else {
      r.TorrentData = torrent;
    }
    auto added = m->Add(r);
    ASSERT_TRUE(added.has_value()) << added.error().message;
    ASSERT_TRUE(reaches(*m, *added, kStatusDone)) << view(*m, *added).Error;
    // The number goes before a file's extension, but at the end of a folder's name.
    const std::string free = c.folder ? "pack (1)" : "small (1).txt";
    EXPECT_EQ(view(*m, *added).Name, free);
    EXPECT_EQ(fileSum(folder + "/" + free + inner), sha256(data));
    // Holds for identical data too: the torrent does not adopt the user's copy but downloads its
    // own.
    EXPECT_EQ(fileSum(users), sha256(c.sameData ? data : mine));

    // Removing the torrent with its files takes only what it wrote.
    m->Remove({*added}, true);
    EXPECT_TRUE(eventually([&] { return !fs::exists(folder + "/" + free); }, 10s));
    EXPECT_EQ(fileSum(users), sha256(c.sameData ? data : mine));
  }
}

TEST_F(TorrentTest, pausingWhileWaitingForMetadataDropsTheTorrent) {
  auto m = open();
  // No peer has this hash, and without DHT or a tracker none can be found, so the run stays in the
  // metadata phase.
  auto added = m->Add({.URL = "magnet:?xt=urn:btih:" + std::string(40, 'a') + "&dn=Nobody"});
  ASSERT_TRUE(added.has_value());
  ASSERT_TRUE(eventually([&] { return view(*m, (*added)).Phase == kPhaseMetadata; }, 10s));
  m->Pause({(*added)});
  // The run ends: a phase shows only while it runs.
  ASSERT_TRUE(eventually([&] { return view(*m, (*added)).Phase.empty(); }));
  EXPECT_EQ(view(*m, (*added)).Status, kStatusPaused);
  // The name from the link's dn parameter stays, as no metadata ever replaced it.
  EXPECT_EQ(view(*m, (*added)).Name, "Nobody");
}

TEST_F(TorrentTest, aRestartKeepsVerifiedPiecesAndFetchesOnlyTheRest) {
  const std::string data = randomData(2'000'000, 5);
  const std::string torrent = seeder.make(path("seed"), "big.bin", {{"", data}});
  auto seeding = seeder.seed(torrent, path("seed"));
  // At 400,000 bytes per second the 2,000,000 bytes take about 5 seconds, which leaves time to
  // stop after 600,000.
  seeding.set_upload_limit(400'000);  // slow enough to stop half-way
  // The user's own file of that name: the torrent's files are "big (1).bin", also after the
  // restart.
  fs::create_directories(path("down"));
  std::ofstream(path("down/big.bin"), std::ios::binary) << "the user's";

  std::string id;
  int64_t before = 0;
  {
    auto m = open();
    auto added = m->Add({.TorrentData = torrent});
    ASSERT_TRUE(added.has_value());
    id = (*added);
    ASSERT_TRUE(eventually([&] { return view(*m, id).Done >= 600'000; }, 20s));
    m->Close();
    // Read after Close(), when the figure no longer grows.
    before = view(*m, id).Done;
  }
  // The seeder's counter runs on across the restart, so the first run's share is subtracted below.
  const int64_t sentBefore = seeding.status().total_payload_upload;
  // Zero lifts the limit.
  seeding.set_upload_limit(0);

  auto m = open();
  ASSERT_TRUE(reaches(*m, id, kStatusDone)) << view(*m, id).Error;
  EXPECT_EQ(fileSum(path("down/big (1).bin")), sha256(data));
  EXPECT_EQ(engine::readFile(path("down/big.bin")).value_or(""), "the user's");
  // The restart must recognise "big (1).bin" as its own file instead of seeing a taken name and
  // moving on to the next number.
  EXPECT_FALSE(fs::exists(path("down/big (2).bin")));
  const int64_t sentAfter = seeding.status().total_payload_upload - sentBefore;
  // What was verified before the restart is not sent again (some pieces in flight may be).
  EXPECT_LT(sentAfter, static_cast<int64_t>(data.size()) - before + 200'000);
}

TEST_F(TorrentTest, aPortChangeRestartsTheClientRequeuingDownloadsAndEndingSeeding) {
  const std::string small = randomData(30'000, 11), big = randomData(1'500'000, 12);
  const std::string seedT = seeder.make(path("seed"), "small.bin", {{"", small}});
  const std::string downT = seeder.make(path("seed"), "big.bin", {{"", big}});
  seeder.seed(seedT, path("seed"));
  auto slow = seeder.seed(downT, path("seed"));
  // The large download has to be still under way when the port changes, while the small one is
  // already seeding.
  slow.set_upload_limit(300'000);

  auto m = open(/*seedAfter=*/true);
  auto seeding = m->Add({.TorrentData = seedT});
  ASSERT_TRUE(reaches(*m, (*seeding), kStatusSeeding)) << view(*m, (*seeding)).Error;
  auto down = m->Add({.TorrentData = downT});
  ASSERT_TRUE(eventually([&] { return view(*m, (*down)).Done > 0; }, 20s));

  Config c = m->CurrentConfig();
  c.TorrentPort = testing::closedPort();
  ASSERT_TRUE(m->SetConfig(c).has_value());
  // Checked without waiting: the seeding torrent has to be ended by the time SetConfig returns.
  EXPECT_EQ(view(*m, (*seeding)).Status, kStatusDone);
  slow.set_upload_limit(0);
  // The interrupted download finishes in the new client and then seeds, because seedAfter is on.
  ASSERT_TRUE(reaches(*m, (*down), kStatusSeeding)) << view(*m, (*down)).Error;
  EXPECT_EQ(fileSum(path("down/big.bin")), sha256(big));
  // Asked again at the end, since the new client must not have taken the finished torrent back.
  EXPECT_EQ(view(*m, (*seeding)).Status, kStatusDone);
}

TEST_F(TorrentTest, aTorrentMovedMidDownloadContinuesInTheNewFolder) {
  const std::string data = randomData(1'500'000, 13);
  const std::string torrent = seeder.make(path("seed"), "moving.bin", {{"", data}});
  auto slow = seeder.seed(torrent, path("seed"));
  slow.set_upload_limit(300'000);

  auto m = open();
  auto added = m->Add({.TorrentData = torrent});
  // Some data must be on disk, but not all of it: the point is to move a partly written file.
  ASSERT_TRUE(eventually([&] { return view(*m, (*added)).Done >= 300'000; }, 20s));
  ASSERT_TRUE(m->Relocate({(*added)}, path("elsewhere")).has_value());
  // The old file has to be gone as soon as Relocate returns, not some time later.
  EXPECT_FALSE(fs::exists(path("down/moving.bin")));
  slow.set_upload_limit(0);
  ASSERT_TRUE(reaches(*m, (*added), kStatusDone)) << view(*m, (*added)).Error;
  EXPECT_EQ(fileSum(path("elsewhere/moving.bin")), sha256(data));
}

TEST_F(TorrentTest, throughASocks5ProxyTheTrackerAndThePeersAreReachedViaTheProxy) {
  const std::string data = randomData(200'000, 14);
  const std::string torrent = seeder.make(path("seed"), "proxied.bin", {{"", data}});
  seeder.seed(torrent, path("seed"));
  Socks5 proxy;

  auto m = open();
  // The client is started by the first torrent that runs, so settings made before Add apply to it
  // from its first connection.
  Config c = m->CurrentConfig();
  c.ProxyType = "socks5";
  c.ProxyHost = "127.0.0.1";
  c.ProxyPort = proxy.port();
  // Peer connections have to use the proxy as well, which the last check relies on.
  c.ProxyPeersDirect = false;
  ASSERT_TRUE(m->SetConfig(c).has_value());
  auto added = m->Add({.TorrentData = torrent});
  ASSERT_TRUE(added.has_value());
  ASSERT_TRUE(reaches(*m, (*added), kStatusDone)) << view(*m, (*added)).Error;
  EXPECT_EQ(fileSum(path("down/proxied.bin")), sha256(data));
  auto asked = proxy.asked();
  // The last colon of the URL stands before the port, and stoi stops at the slash of "/announce".
  const int tracker = std::stoi(seeder.trackerURL().substr(seeder.trackerURL().rfind(':') + 1));
  EXPECT_NE(std::find(asked.begin(), asked.end(), tracker), asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), seeder.port()), asked.end());
}

TEST_F(TorrentTest, addingRefusesDuplicatesBadMagnetsAndDataThatIsNoTorrent) {
  const std::string torrent = seeder.make(path("seed"), "dup.bin", {{"", randomData(20'000, 6)}});
  auto info = InspectTorrent(torrent);
  ASSERT_TRUE(info.has_value());
  auto m = open();
  // Paused, so that no run starts and only the adding itself is tested.
  auto first = m->Add({.Paused = true, .TorrentData = torrent});
  ASSERT_TRUE(first.has_value());
  // Set back by an hour so that rewriting the file would visibly change its time. The time is then
  // read back, as the file system may round it.
  fs::last_write_time(path("data/torrents/" + info->InfoHash + ".torrent"),
                      fs::file_time_type::clock::now() - 1h);
  const auto stamp = fs::last_write_time(path("data/torrents/" + info->InfoHash + ".torrent"));

  std::string upper = info->InfoHash;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string dupMessage = "этот торрент уже есть в списке: dup.bin";
  // The same torrent once as data and once as a magnet link with the hash in upper case: both have
  // to match the record by info-hash.
  for (const AddRequest& r :
       {AddRequest{.TorrentData = torrent}, AddRequest{.URL = "magnet:?xt=urn:btih:" + upper}}) {
    auto again = m->Add(r);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, ErrorKind::duplicate);
    EXPECT_EQ(again.error().existing, *first);
    EXPECT_EQ(again.error().message, dupMessage);
  }
  EXPECT_EQ(fs::last_write_time(path("data/torrents/" + info->InfoHash + ".torrent")), stamp);

  // The other way round: a magnet first, then its torrent file.
  const std::string other = seeder.make(path("seed"), "m.bin", {{"", randomData(20'000, 7)}});
  auto otherInfo = InspectTorrent(other);
  auto byMagnet = m->Add({.URL = "magnet:?xt=urn:btih:" + otherInfo->InfoHash, .Paused = true});
  ASSERT_TRUE(byMagnet.has_value());
  auto byFile = m->Add({.TorrentData = other});
  ASSERT_FALSE(byFile.has_value());
  EXPECT_EQ(byFile.error().existing, *byMagnet);
  // The record came from a magnet link without a name, so the message shows the hash in its place.
  EXPECT_EQ(byFile.error().message, "этот торрент уже есть в списке: " + otherInfo->InfoHash);

  // In turn: no hash, a hash that is too short, bencoded text whose info is a number instead of a
  // dictionary, and plain text.
  const std::pair<AddRequest, std::string> bad[] = {
      {{.URL = "magnet:?dn=NoHash"}, "неверная magnet-ссылка"},
      {{.URL = "magnet:?xt=urn:btih:123"}, "неверная magnet-ссылка"},
      {{.TorrentData = "d4:infoi1e3:abce"}, "это не торрент-файл"},
      {{.TorrentData = "not a torrent at all"}, "это не торрент-файл"},
  };
  for (const auto& [r, message] : bad) {
    auto got = m->Add(r);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, message);
    EXPECT_TRUE(got.error().existing.empty());
  }
  // Only the first torrent and the first magnet link are listed; the refused requests left no
  // record behind.
  EXPECT_EQ(m->List().size(), 2u);
}

TEST_F(TorrentTest, aDeletedTorrentFileFailsTheRun) {
  const std::string torrent = seeder.make(path("seed"), "gone.bin", {{"", randomData(1000, 8)}});
  auto m = open();
  // Paused, so the file can be deleted before a run reads it.
  auto added = m->Add({.Paused = true, .TorrentData = torrent});
  ASSERT_TRUE(added.has_value());
  std::string file;
  // The path is taken from the saved record, which is written in the background and may not exist
  // at the first look.
  ASSERT_TRUE(eventually([&] {
    auto record = engine::testing::savedRecord(path("data"), *added);
    if (record) file = record->TorrentFile;
    return !file.empty();
  }));
  fs::remove(file);
  m->Resume({(*added)});
  ASSERT_TRUE(reaches(*m, (*added), kStatusError));
  // Only the start is compared, because the cause after the colon comes from the library or the
  // system.
  EXPECT_TRUE(view(*m, (*added)).Error.starts_with("не найден торрент-файл: "))
      << view(*m, (*added)).Error;
}

// A torrent whose file paths climb out of its folder: hand-made, since tools refuse to make one.
TEST_F(TorrentTest, pathsThatTryToLeaveTheFolderStayInside) {
  const std::string data = randomData(40'000, 9);
  lt::entry info;
  info["name"] = "escape";
  info["piece length"] = 16384;
  lt::entry::list_type files;
  // One path climbs with ".." elements, the other hides an absolute path in its first element.
  const std::vector<std::vector<std::string>> paths = {{"..", "..", "evil1.bin"},
                                                       {"/tmp", "evil2.bin"}};
  for (size_t i = 0; i < paths.size(); ++i) {
    lt::entry f;
    f["length"] = 20'000;
    lt::entry::list_type parts;
    for (const auto& p : paths[i]) parts.emplace_back(p);
    f["path"] = parts;
    files.push_back(f);
  }
  info["files"] = files;
  std::string pieces;
  // The hashes cover the files joined end to end: pieces of 16,384, 16,384 and 7,232 bytes, the
  // second of which spans both files. Each adds 20 raw bytes to the string.
  for (size_t off = 0; off < data.size(); off += 16384) {
    const std::string_view piece = std::string_view(data).substr(off, 16384);
    const lt::sha1_hash h = lt::hasher(piece.data(), static_cast<int>(piece.size())).final();
    pieces.append(h.data(), h.size());
  }
  info["pieces"] = pieces;
  lt::entry root;
  root["announce"] = seeder.trackerURL();
  root["info"] = info;
  const std::string torrent = bencoded(root);

  // The seeder reads its copy where libtorrent puts the (cleaned) paths.
  lt::torrent_info ti(
      lt::span<const char>(torrent.data(), static_cast<std::ptrdiff_t>(torrent.size())),
      lt::from_span);
  for (int i = 0; i < ti.num_files(); ++i) {
    const std::string p = ti.files().file_path(lt::file_index_t(i), path("seed"));
    // Fatal on purpose: the next lines write to this path, which must lie inside the temporary
    // folder.
    ASSERT_TRUE(p.starts_with(path("seed") + "/")) << p;
    fs::create_directories(fs::path(p).parent_path());
    // File i holds the 20,000 bytes from i * 20,000 on, matching the joined data that was hashed.
    std::ofstream(p, std::ios::binary) << data.substr(static_cast<size_t>(i) * 20'000, 20'000);
  }
  seeder.seed(torrent, path("seed"));

  auto m = open();
  // Two levels deep, so that a path that did climb out would still land in the temporary folder.
  auto added = m->Add({.Dir = path("box/inner"), .TorrentData = torrent});
  ASSERT_TRUE(added.has_value()) << added.error().message;
  ASSERT_TRUE(reaches(*m, (*added), kStatusDone)) << view(*m, (*added)).Error;
  // Two steps up from box/inner/escape lead to box, and two steps up from box/inner lead to the
  // temporary folder itself; both places are checked.
  EXPECT_FALSE(fs::exists(path("box/evil1.bin")));
  EXPECT_FALSE(fs::exists(path("evil1.bin")));
  EXPECT_FALSE(fs::exists("/tmp/evil2.bin"));
  // The client may still be writing the last piece it checked from memory when it reports done.
  std::vector<std::string> inside;
  // Waits at most 100 * 50 ms = 5 seconds, listing the folder afresh each time.
  for (int tries = 0; tries < 100; ++tries) {
    inside.clear();
    for (const auto& e : fs::recursive_directory_iterator(path("box"))) {
      if (e.is_regular_file()) inside.push_back(e.path().string());
    }
    if (inside.size() >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(inside.size(), 2u);
  for (const auto& p : inside) EXPECT_TRUE(p.starts_with(path("box/inner/escape/"))) << p;
}

TEST_F(TorrentTest, linksEndingInDotTorrentAreFetchedAndAddedAsTorrentsWhenTheyAreOne) {
  const std::string torrent = seeder.make(path("seed"), "linked.bin", {{"", randomData(1000, 10)}});
  TestServer web([&](const engine::http::testing::Req& r, engine::http::testing::Conn& c) {
    engine::http::testing::FileOptions html;
    html.contentType = "text/html";
    if (r.path == "/page.torrent") return serveFile("<html>not here</html>", r, c, html);
    serveFile(torrent, r, c);
  });
  // Built without open(), as this test needs a fetch function for the links. The manager is not
  // started and every request is paused, so nothing is downloaded beyond those fetches.
  ManagerOptions o;
  o.dataDir = path("data");
  o.torrents = NewTorrents();
  o.fetch = engine::http::fetchSmall;
  auto m = Manager::New(std::move(o));

  // In turn: the ending in upper case, the ending only in the requested name, and a link with the
  // ending that serves a web page and so has to become an ordinary download.
  const std::pair<AddRequest, std::string> cases[] = {
      {{.URL = web.url("/files/linked.TORRENT"), .Paused = true}, kKindTorrent},
      {{.URL = web.url("/get?id=7"), .Name = "named.torrent", .Paused = true}, kKindTorrent},
      {{.URL = web.url("/page.torrent"), .Paused = true}, kKindHTTP},
  };
  for (const auto& [r, kind] : cases) {
    auto added = m->Add(r);
    ASSERT_TRUE(added.has_value()) << r.URL << ": " << added.error().message;
    EXPECT_EQ(view(*m, (*added)).Kind, kind) << r.URL;
    // Left in the list, it would make the next case fail as a duplicate.
    if (kind == kKindTorrent) m->Remove({(*added)}, false);  // the same torrent comes again
  }
  EXPECT_EQ(m->List().size(), 1u);
  EXPECT_EQ(m->List()[0].Name, "page.torrent");
}

using PromotePartFiles = engine::testing::TempDirTest;

TEST_F(PromotePartFiles, renamesLeftoversOnlyWhereNoFinalFileExists) {
  const fs::path& root = dir;
  fs::create_directories(root / "src" / "t" / "d");
  std::ofstream(root / "src" / "t" / "one") << "1";
  std::ofstream(root / "src" / "t" / "d" / "two") << "2";
  lt::file_storage storage;
  lt::add_files(storage, (root / "src" / "t").string());
  lt::create_torrent ct(storage, 16384, lt::create_torrent::v1_only);
  lt::set_piece_hashes(ct, (root / "src").string());
  const std::string torrent = bencoded(ct.generate());
  lt::torrent_info ti(
      lt::span<const char>(torrent.data(), static_cast<std::ptrdiff_t>(torrent.size())),
      lt::from_span);

  // The torrent's paths begin with its name "t", so the leftovers go into dl/t while
  // promotePartFiles gets the folder above it.
  const fs::path dl = root / "dl" / "t";
  fs::create_directories(dl / "d");
  std::ofstream(dl / "one.part") << "old";  // no final file: promoted
  std::ofstream(dl / "d" / "two.part") << "old";
  std::ofstream(dl / "d" / "two") << "new";  // both exist: left alone
  promotePartFiles((root / "dl").string(), ti);
  EXPECT_TRUE(fs::exists(dl / "one"));
  EXPECT_FALSE(fs::exists(dl / "one.part"));
  EXPECT_TRUE(fs::exists(dl / "d" / "two.part"));
  // The finished file must keep its own content and not be replaced by the older leftover.
  EXPECT_EQ(engine::readFile((dl / "d" / "two").string()).value_or(""), "new");
}

}  // namespace
}  // namespace engine::torrent
