#include "platform/network.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace platform {

namespace {

// Route flags of <linux/route.h> and <linux/ipv6_route.h>.
constexpr unsigned long kRouteUp = 0x0001;
constexpr unsigned long kRouteReject = 0x0200;

// The default routes of /proc/net/route: "Iface Destination Gateway Flags ..." with the
// destination and mask in hex; a default route has destination 0 and mask 0.
bool defaultRouteV4(std::istream& in) {
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string iface, dest, gateway, flags, refs, use, metric, mask;
    if (!(f >> iface >> dest >> gateway >> flags >> refs >> use >> metric >> mask)) continue;
    const unsigned long fl = std::stoul(flags, nullptr, 16);
    if (dest == "00000000" && mask == "00000000" && iface != "lo" && (fl & kRouteUp) != 0 &&
        (fl & kRouteReject) == 0) {
      return true;
    }
  }
  return false;
}

// /proc/net/ipv6_route: "dest prefix-length source source-length next-hop metric refs use flags
// iface", all hex; a default route has prefix length 0.
bool defaultRouteV6(std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string dest, plen, src, slen, hop, metric, refs, use, flags, iface;
    if (!(f >> dest >> plen >> src >> slen >> hop >> metric >> refs >> use >> flags >> iface)) {
      continue;
    }
    const unsigned long fl = std::stoul(flags, nullptr, 16);
    if (plen == "00" && dest == std::string(32, '0') && iface != "lo" && (fl & kRouteUp) != 0 &&
        (fl & kRouteReject) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool hasDefaultRoute(const std::string& v4, const std::string& v6) {
  std::istringstream a(v4), b(v6);
  try {
    return defaultRouteV4(a) || defaultRouteV6(b);
  } catch (const std::exception&) {
    return true;  // a line that does not read as the kernel writes it
  }
}

bool networkAvailable() {
  auto read = [](const char* path) -> std::optional<std::string> {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  };
  const auto v4 = read("/proc/net/route"), v6 = read("/proc/net/ipv6_route");
  if (!v4 && !v6) return true;
  return hasDefaultRoute(v4.value_or(""), v6.value_or(""));
}

bool nameMissing(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (found != nullptr) ::freeaddrinfo(found);
#ifdef EAI_NODATA
  if (rc == EAI_NODATA) return true;
#endif
  return rc == EAI_NONAME;
}

}  // namespace platform
