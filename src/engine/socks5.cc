/*
 * Opens a connection to a target through a SOCKS5 proxy. dialSocks5 builds the CONNECT request
 * before it connects, so a bad target fails without network traffic. Then greet, the request and
 * readReply follow in this fixed order on one connection. The reply is consumed exactly to its
 * end, so the next byte read belongs to the target.
 */
#include "engine/socks5.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstddef>

#include "engine/sockets.h"

namespace engine {

namespace {

// Covers only reaching the proxy, name lookup included. The exchange that follows is given nothing
// but the context to end it.
constexpr auto kSocksConnectTimeout = std::chrono::seconds(20);

bool isDigit(char ch) {
  return ch >= '0' && ch <= '9';
}

// Null for a code without a text, and readReply then reports the number.
const char* socksReplyText(unsigned char code) {
  switch (code) {
    case 1:
      return "general SOCKS server failure";
    case 2:
      return "connection not allowed by ruleset";
    case 3:
      return "network unreachable";
    case 4:
      return "host unreachable";
    case 5:
      return "connection refused";
    case 6:
      return "TTL expired";
    case 7:
      return "command not supported";
    case 8:
      return "address type not supported";
    default:
      return nullptr;
  }
}

// The CONNECT request for "host:port": the address as an IPv4 or IPv6 literal, else as a name.
// Error: what is wrong with the target.
Result<std::string> connectRequest(const std::string& target) {
  auto hp = splitHostPort(target);
  if (!hp) return fail(hp.error().message);
  // Stays -1 unless the port is one to five digits, which also keeps stoi from throwing. "99999"
  // gets through the digit test and fails the range check.
  int port = -1;
  if (!hp->port.empty() && hp->port.size() <= 5 &&
      std::all_of(hp->port.begin(), hp->port.end(), isDigit)) {
    port = std::stoi(hp->port);
  }
  if (port < 0 || port > 65535) return fail("bad port " + hp->port);

  // Version 5, command 1 (CONNECT) and a reserved zero. The list form keeps the zero byte, at
  // which a C string would end.
  std::string req = {5, 1, 0};
  // Sized for IPv6 and used for both families. inet_pton writes network byte order, so the bytes
  // go into the request as they are.
  unsigned char a[sizeof(in6_addr)];
  if (::inet_pton(AF_INET, hp->host.c_str(), a) == 1) {
    req += '\x01';
    req.append(reinterpret_cast<const char*>(a), 4);
  } else if (::inet_pton(AF_INET6, hp->host.c_str(), a) == 1) {
    req += '\x04';
    req.append(reinterpret_cast<const char*>(a), 16);
  } else {
    // The length has to fit in one byte. A name is sent unresolved and the proxy looks it up:
    // "example.org" becomes 3, 11 and the name.
    if (hp->host.empty() || hp->host.size() > 255) return fail("bad host name " + hp->host);
    req += '\x03';
    req += static_cast<char>(hp->host.size());
    req += hp->host;
  }
  // The port goes high byte first: 443 becomes 1 and 187.
  req += static_cast<char>(port >> 8);
  req += static_cast<char>(port & 0xff);
  return req;
}

// The greeting: no authentication, plus user name and password when we have them, and the
// password exchange when the proxy picks it.
Status greet(Conn& conn, const Context& ctx, const ProxyAddress& proxy) {
  // Version, number of methods, then the methods: 0 is no authentication, 2 is user name and
  // password.
  std::string hello = proxy.hasUser ? std::string{5, 2, 0, 2} : std::string{5, 1, 0};
  if (auto w = conn.write(ctx, hello); !w) return fail(w.error().message);
  unsigned char choice[2];
  if (auto r = ConnAccess::readFull(conn, ctx, reinterpret_cast<char*>(choice), 2); !r) {
    return fail(r.error().message);
  }
  if (choice[0] != 5) return fail("unexpected protocol version " + std::to_string(choice[0]));
  if (choice[1] == 0xff) return fail("no acceptable authentication methods");
  if (choice[1] == 0) return {};
  // A proxy that picks the password method although it was not offered is refused, as there is
  // nothing to send.
  if (choice[1] != 2 || !proxy.hasUser) {
    return fail("unsupported authentication method " + std::to_string(choice[1]));
  }
  // The password exchange has its own version number, 1 and not 5. Both lengths are single bytes,
  // which relies on dialSocks5 having checked them.
  std::string auth = {1};
  auth += static_cast<char>(proxy.user.size());
  auth += proxy.user;
  auth += static_cast<char>(proxy.pass.size());
  auth += proxy.pass;
  if (auto w = conn.write(ctx, auth); !w) return fail(w.error().message);
  unsigned char st[2];
  if (auto r = ConnAccess::readFull(conn, ctx, reinterpret_cast<char*>(st), 2); !r) {
    return fail(r.error().message);
  }
  if (st[0] != 1 || st[1] != 0) return fail("username/password authentication failed");
  return {};
}

// Reads the reply to CONNECT up to its last byte (the bound address is not used).
Status readReply(Conn& conn, const Context& ctx) {
  // Version, reply code, a reserved byte that is not checked, and the address type.
  unsigned char head[4];
  if (auto r = ConnAccess::readFull(conn, ctx, reinterpret_cast<char*>(head), 4); !r) {
    return fail(r.error().message);
  }
  if (head[0] != 5) return fail("unexpected protocol version " + std::to_string(head[0]));
  if (head[1] != 0) {
    const char* text = socksReplyText(head[1]);
    // The rest of a refusal is left unread, since dialSocks5 gives up the connection.
    return fail(text != nullptr ? text : "unknown error " + std::to_string(head[1]));
  }
  std::size_t rest;
  switch (head[3]) {
    case 1:
      rest = 4;
      break;
    case 4:
      rest = 16;
      break;
    case 3: {
      unsigned char len;
      if (auto r = ConnAccess::readFull(conn, ctx, reinterpret_cast<char*>(&len), 1); !r) {
        return fail(r.error().message);
      }
      // A name carries its own length: for 11 bytes, 13 are read below, the name and a two-byte
      // port.
      rest = len;
      break;
    }
    default:
      return fail("unknown address type " + std::to_string(head[3]));
  }
  // Room for the longest name and the port. Bytes left unread here would turn up at the start of
  // the target's data.
  char bound[255 + 2];
  if (auto r = ConnAccess::readFull(conn, ctx, bound, rest + 2); !r) return fail(r.error().message);
  return {};
}

}  // namespace

Result<Conn> dialSocks5(const Context& ctx, const ProxyAddress& proxy, const std::string& target) {
  auto bad = [&](const std::string& why) {
    return fail("socks connect " + proxy.hostPort + "->" + target + ": " + why);
  };
  auto req = connectRequest(target);
  if (!req) return bad(req.error().message);
  // greet sends each length as one byte, where 256 would turn into 0.
  if (proxy.hasUser && (proxy.user.size() > 255 || proxy.pass.size() > 255)) {
    return bad("user name or password longer than 255 bytes");
  }
  auto fd = tcpConnect(proxy.hostPort, ctx, kSocksConnectTimeout);
  // Passed on without the prefix, because the message already begins with "dial tcp" and the
  // proxy's address.
  if (!fd) return std::unexpected(fd.error());
  // The socket is handed to conn here, so the error returns below do not call closeFd.
  Conn conn = ConnAccess::make(*fd, nullptr);
  if (auto st = greet(conn, ctx, proxy); !st) return bad(st.error().message);
  if (auto w = conn.write(ctx, *req); !w) return bad(w.error().message);
  if (auto st = readReply(conn, ctx); !st) return bad(st.error().message);
  return conn;
}

}  // namespace engine
