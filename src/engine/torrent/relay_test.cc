/*
 * Exercises a Relay over loopback sockets, first with hand-written HTTP requests and then with a
 * libtorrent session as the client. Each relay dials through a ConnectProxy, which logs every
 * CONNECT target it parses, so the log shows which connections really went upstream and that
 * refused callers caused none. The final servers (a web server, a tracker, a seeding session) sit
 * behind that proxy and show what arrives at the far end. Within a test the upstream proxy is
 * created before the relay that dials through it, so the relay is destroyed first.
 */
#include "engine/torrent/relay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/base64.h"
#include "engine/dialer.h"
#include "engine/fsutil.h"
#include "engine/proxy.h"
#include "testing/httpserver.h"
#include "testing/net.h"
#include "testing/payload.h"
#include "testing/tempdir.h"
#include "testing/torrentpeer.h"
#include "testing/wait.h"

namespace engine::torrent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A plain HTTP CONNECT proxy on 127.0.0.1 that records the targets it tunnelled to.
class ConnectProxy {
 public:
  int port() const { return server_.port(); }
  std::vector<std::string> targets() const {
    std::lock_guard lk(mu_);
    return targets_;
  }

 private:
  void serve(int fd) {
    const std::string head = testing::recvHead(fd);
    const std::string prefix = "CONNECT ";
    if (!head.starts_with(prefix)) return;
    std::string target = head.substr(prefix.size(), head.find(' ', prefix.size()) - prefix.size());
    {
      // The lock is released before the tunnel starts: relaying blocks this thread, and targets()
      // must be able to answer meanwhile. The target is logged before the connection is tried, so
      // a failed one is listed too.
      std::lock_guard lk(mu_);
      targets_.push_back(target);
    }
    int up = testing::connectLocal(testing::portOf(target));
    if (up < 0) return;
    if (testing::sendAll(fd, "HTTP/1.1 200 OK\r\n\r\n")) testing::relay(fd, up);
    ::close(up);
  }

  mutable std::mutex mu_;
  std::vector<std::string> targets_;
  // Declared last so that the mutex and the list exist before a connection can reach serve().
  testing::Server server_{[this](int fd) { serve(fd); }};
};

// Sends one raw request and collects the reply until the peer closes or stays silent for 2
// seconds. A failed connection shows as an empty reply, since poll ignores a negative descriptor
// and times out.
std::string exchange(int port, const std::string& request) {
  int fd = testing::connectLocal(static_cast<uint16_t>(port));
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 2000) > 0) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

// The upstream must outlive the returned relay, whose dialer keeps connecting to its port.
std::unique_ptr<Relay> relayVia(const ConnectProxy& upstream) {
  ProxyAddress a;
  a.scheme = "http";
  a.host = "127.0.0.1";
  a.hostPort = "127.0.0.1:" + std::to_string(upstream.port());
  auto dial = proxyDialer(a);
  EXPECT_TRUE(dial.has_value());
  auto r = Relay::start(std::move(*dial));
  EXPECT_TRUE(r.has_value());
  return std::move(*r);
}

TEST(Relay, servesOnlyCallersWithItsPasswordAndRewritesPlainRequests) {
  ConnectProxy upstream;
  // The handler fills these before it sends its reply, and the test reads them only after
  // exchange() has returned that reply.
  std::string seenPath, seenAuth;
  engine::http::testing::TestServer web(
      [&](const engine::http::testing::Req& r, engine::http::testing::Conn& c) {
        seenPath = r.path;
        seenAuth = r.header("proxy-authorization");
        engine::http::testing::sendStatus(c, 200, "OK", "tracker says hi");
      });
  auto relay = relayVia(upstream);
  const std::string good = "Basic " + base64Encode(relay->user() + ":" + relay->password());
  // The absolute form of the URL, as a client sends it to a proxy for plain HTTP; the web server
  // must get only the path.
  const std::string target = "http://127.0.0.1:" + std::to_string(web.port()) + "/announce?a=1";

  // Two callers to refuse: one without credentials, and one with the right user name but a wrong
  // password.
  for (const std::string& auth : {std::string(), "Basic " + base64Encode("ostrel:guess")}) {
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: x\r\n";
    if (!auth.empty()) req += "Proxy-Authorization: " + auth + "\r\n";
    EXPECT_TRUE(exchange(relay->port(), req + "\r\n").starts_with("HTTP/1.1 407 ")) << auth;
  }
  // The refusal has to come before any dialing, so the upstream has seen nothing yet.
  EXPECT_TRUE(upstream.targets().empty());

  // "Connection: close" asks for the connection to end with the reply, which spares exchange() its
  // 2-second wait.
  std::string reply = exchange(
      relay->port(), "GET " + target + " HTTP/1.1\r\nHost: x\r\nProxy-Authorization: " + good +
                         "\r\nConnection: close\r\n\r\n");
  EXPECT_NE(reply.find("tracker says hi"), std::string::npos) << reply;
  EXPECT_EQ(seenPath, "/announce?a=1");
  EXPECT_EQ(seenAuth, "");  // the relay's password stays with the relay
  // Even a plain GET reaches the upstream as a CONNECT tunnel, and exactly once.
  EXPECT_EQ(upstream.targets(),
            std::vector<std::string>{"127.0.0.1:" + std::to_string(web.port())});
}

using RelayTorrentTest = engine::testing::TempDirTest;

// libtorrent as the caller: the announce and the peer connection both pass the relay, and the
// data arrives whole.
TEST_F(RelayTorrentTest, carriesATorrentDownloadFromLibtorrent) {
  const fs::path& root = dir;
  fs::create_directories(root / "seed");
  // 300,000 bytes in pieces of 16,384 make 18 full pieces and a last one of 5,088 bytes.
  const std::string data = engine::http::testing::randomData(300'000, 3);
  std::ofstream(root / "seed" / "r.bin", std::ios::binary) << data;

  lt::session seeder(lt::session_params(engine::testing::loopbackSettings()));
  std::atomic<int> announces{0};
  engine::http::testing::TestServer tracker(
      [&](const engine::http::testing::Req&, engine::http::testing::Conn& c) {
        ++announces;
        engine::http::testing::sendStatus(c, 200, "OK",
                                          engine::testing::trackerReply(seeder.listen_port(), 60));
      });

  lt::file_storage storage;
  lt::add_files(storage, (root / "seed" / "r.bin").string());
  lt::create_torrent ct(storage, 16384, lt::create_torrent::v1_only);
  ct.add_tracker(tracker.url("/announce"));
  // The hashes are read from the disk, so this takes the folder that holds r.bin and must come
  // before generate().
  lt::set_piece_hashes(ct, (root / "seed").string());
  std::vector<char> buf;
  lt::bencode(std::back_inserter(buf), ct.generate());
  auto ti = std::make_shared<lt::torrent_info>(buf, lt::from_span);
  lt::add_torrent_params sp;
  sp.ti = ti;
  sp.save_path = (root / "seed").string();
  // Seed mode makes libtorrent take the files as complete without checking them first.
  sp.flags |= lt::torrent_flags::seed_mode;
  // Both flags are on by default and would leave the start of the torrent to libtorrent's queue.
  sp.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
  seeder.add_torrent(sp);

  ConnectProxy upstream;
  auto relay = relayVia(upstream);
  lt::settings_pack proxied;
  // The variant of the HTTP proxy that logs in: libtorrent then sends the user name and password
  // the relay asks for.
  proxied.set_int(lt::settings_pack::proxy_type, lt::settings_pack::http_pw);
  proxied.set_str(lt::settings_pack::proxy_hostname, "127.0.0.1");
  proxied.set_int(lt::settings_pack::proxy_port, relay->port());
  proxied.set_str(lt::settings_pack::proxy_username, relay->user());
  proxied.set_str(lt::settings_pack::proxy_password, relay->password());
  proxied.set_bool(lt::settings_pack::proxy_peer_connections, true);
  proxied.set_bool(lt::settings_pack::proxy_tracker_connections, true);
  lt::session leecher(lt::session_params(engine::testing::loopbackSettings(proxied)));
  lt::add_torrent_params lp;
  lp.ti = ti;
  // A folder of its own, so the data can only come over the network.
  lp.save_path = (root / "leech").string();
  lp.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
  auto h = leecher.add_torrent(lp);

  EXPECT_TRUE(engine::testing::eventually([&] { return h.status().is_seeding; }, 30s));
  // libtorrent seeds once the last piece has passed its hash check; the write of that piece may
  // still be on its disk thread.
  EXPECT_TRUE(engine::testing::eventually(
      [&] { return engine::readFile((root / "leech" / "r.bin").string()).value_or("") == data; },
      10s));
  EXPECT_GE(announces.load(), 1);
  auto targets = upstream.targets();
  const std::string seederAt = "127.0.0.1:" + std::to_string(seeder.listen_port());
  // The order and number of connections are up to libtorrent, so each target is searched for
  // instead of comparing the whole list.
  EXPECT_NE(std::find(targets.begin(), targets.end(), seederAt), targets.end());
  EXPECT_NE(
      std::find(targets.begin(), targets.end(), "127.0.0.1:" + std::to_string(tracker.port())),
      targets.end());
}

}  // namespace
}  // namespace engine::torrent
