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
#include "engine/fsutil.h"
#include "engine/http/testserver.h"
#include "engine/proxy.h"
#include "engine/testutil.h"

namespace engine::torrent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int listenLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), len);
  ::listen(fd, 16);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  port = ntohs(sa.sin_port);
  return fd;
}

int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A plain HTTP CONNECT proxy on 127.0.0.1 that records the targets it tunnelled to.
class ConnectProxy {
 public:
  ConnectProxy() {
    lfd_ = listenLoopback(port_);
    acceptor_ = std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        pollfd p{lfd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) conns_.emplace_back([this, fd](std::stop_token s) { serve(s, fd); });
      }
    });
  }
  ~ConnectProxy() {
    acceptor_.request_stop();
    acceptor_.join();
    conns_.clear();
    ::close(lfd_);
  }
  int port() const { return port_; }
  std::vector<std::string> targets() const {
    std::lock_guard lk(mu_);
    return targets_;
  }

 private:
  void serve(std::stop_token st, int fd) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
    const std::string prefix = "CONNECT ";
    if (!head.starts_with(prefix)) return (void)::close(fd);
    std::string target = head.substr(prefix.size(), head.find(' ', prefix.size()) - prefix.size());
    {
      std::lock_guard lk(mu_);
      targets_.push_back(target);
    }
    int up = connectLoopback(std::stoi(target.substr(target.rfind(':') + 1)));
    if (up < 0) return (void)::close(fd);
    std::string ok = "HTTP/1.1 200 OK\r\n\r\n";
    ::send(fd, ok.data(), ok.size(), MSG_NOSIGNAL);
    char buf[16384];
    while (!st.stop_requested()) {
      pollfd p[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      int from = (p[0].revents != 0) ? fd : up;
      int to = from == fd ? up : fd;
      ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0 || ::send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::close(up);
    ::close(fd);
  }

  int lfd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> targets_;
  std::vector<std::jthread> conns_;
  std::jthread acceptor_;
};

std::string exchange(int port, const std::string& request) {
  int fd = connectLoopback(port);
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
  std::string seenPath, seenAuth;
  engine::http::testing::TestServer web(
      [&](const engine::http::testing::Req& r, engine::http::testing::Conn& c) {
        seenPath = r.path;
        seenAuth = r.header("proxy-authorization");
        engine::http::testing::sendStatus(c, 200, "OK", "tracker says hi");
      });
  auto relay = relayVia(upstream);
  const std::string good = "Basic " + base64Encode(relay->user() + ":" + relay->password());
  const std::string target = "http://127.0.0.1:" + std::to_string(web.port()) + "/announce?a=1";

  for (const std::string& auth : {std::string(), "Basic " + base64Encode("ostrel:guess")}) {
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: x\r\n";
    if (!auth.empty()) req += "Proxy-Authorization: " + auth + "\r\n";
    EXPECT_TRUE(exchange(relay->port(), req + "\r\n").starts_with("HTTP/1.1 407 ")) << auth;
  }
  EXPECT_TRUE(upstream.targets().empty());

  std::string reply = exchange(
      relay->port(), "GET " + target + " HTTP/1.1\r\nHost: x\r\nProxy-Authorization: " + good +
                         "\r\nConnection: close\r\n\r\n");
  EXPECT_NE(reply.find("tracker says hi"), std::string::npos) << reply;
  EXPECT_EQ(seenPath, "/announce?a=1");
  EXPECT_EQ(seenAuth, "");  // the relay's password stays with the relay
  EXPECT_EQ(upstream.targets(),
            std::vector<std::string>{"127.0.0.1:" + std::to_string(web.port())});
}

// libtorrent as the caller: the announce and the peer connection both pass the relay, and the
// data arrives whole.
TEST(Relay, carriesATorrentDownloadFromLibtorrent) {
  const fs::path root = fs::temp_directory_path() / ("ostrel-relay-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "seed");
  const std::string data = engine::http::testing::randomData(300'000, 3);
  std::ofstream(root / "seed" / "r.bin", std::ios::binary) << data;

  auto settings = [](lt::settings_pack sp) {
    sp.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    sp.set_bool(lt::settings_pack::enable_dht, false);
    sp.set_bool(lt::settings_pack::enable_lsd, false);
    sp.set_bool(lt::settings_pack::enable_upnp, false);
    sp.set_bool(lt::settings_pack::enable_natpmp, false);
    sp.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    sp.set_bool(lt::settings_pack::enable_incoming_utp, false);
    sp.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    return sp;
  };
  lt::session seeder(lt::session_params(settings({})));
  std::atomic<int> announces{0};
  engine::http::testing::TestServer tracker(
      [&](const engine::http::testing::Req&, engine::http::testing::Conn& c) {
        ++announces;
        lt::entry peer;
        peer["ip"] = "127.0.0.1";
        peer["port"] = seeder.listen_port();
        lt::entry reply;
        reply["interval"] = 60;
        reply["peers"] = lt::entry::list_type{peer};
        std::string body;
        lt::bencode(std::back_inserter(body), reply);
        engine::http::testing::sendStatus(c, 200, "OK", body);
      });

  lt::file_storage storage;
  lt::add_files(storage, (root / "seed" / "r.bin").string());
  lt::create_torrent ct(storage, 16384, lt::create_torrent::v1_only);
  ct.add_tracker(tracker.url("/announce"));
  lt::set_piece_hashes(ct, (root / "seed").string());
  std::vector<char> buf;
  lt::bencode(std::back_inserter(buf), ct.generate());
  auto ti = std::make_shared<lt::torrent_info>(buf, lt::from_span);
  lt::add_torrent_params sp;
  sp.ti = ti;
  sp.save_path = (root / "seed").string();
  sp.flags |= lt::torrent_flags::seed_mode;
  sp.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
  seeder.add_torrent(sp);

  ConnectProxy upstream;
  auto relay = relayVia(upstream);
  lt::settings_pack proxied;
  proxied.set_int(lt::settings_pack::proxy_type, lt::settings_pack::http_pw);
  proxied.set_str(lt::settings_pack::proxy_hostname, "127.0.0.1");
  proxied.set_int(lt::settings_pack::proxy_port, relay->port());
  proxied.set_str(lt::settings_pack::proxy_username, relay->user());
  proxied.set_str(lt::settings_pack::proxy_password, relay->password());
  proxied.set_bool(lt::settings_pack::proxy_peer_connections, true);
  proxied.set_bool(lt::settings_pack::proxy_tracker_connections, true);
  lt::session leecher(lt::session_params(settings(proxied)));
  lt::add_torrent_params lp;
  lp.ti = ti;
  lp.save_path = (root / "leech").string();
  lp.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
  auto h = leecher.add_torrent(lp);

  EXPECT_TRUE(engine::testing::eventually([&] { return h.status().is_seeding; }, 30s));
  EXPECT_EQ(engine::readFile((root / "leech" / "r.bin").string()).value_or(""), data);
  EXPECT_GE(announces.load(), 1);
  auto targets = upstream.targets();
  const std::string seederAt = "127.0.0.1:" + std::to_string(seeder.listen_port());
  EXPECT_NE(std::find(targets.begin(), targets.end(), seederAt), targets.end());
  EXPECT_NE(
      std::find(targets.begin(), targets.end(), "127.0.0.1:" + std::to_string(tracker.port())),
      targets.end());
  fs::remove_all(root);
}

}  // namespace
}  // namespace engine::torrent
