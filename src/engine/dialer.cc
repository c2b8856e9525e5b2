/*
 * Picks the tunnel function by the proxy's scheme and wraps it in a DialFunc. No connection is
 * opened here: that happens when the returned function is called with a context and a target. An
 * unknown scheme gives an error instead, with the scheme escaped by quoted.
 */
#include "engine/dialer.h"

#include "engine/connect.h"
#include "engine/socks5.h"

namespace engine {

namespace {

// Go's %q for a plain text: double quotes, with quotes, backslashes and control bytes escaped.
std::string quoted(const std::string& s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    auto u = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Compared as unsigned, so bytes from 0x80 up pass unchanged and UTF-8 text stays
        // readable; byte 0x1f becomes \x1f.
        if (u < 0x20 || u == 0x7f) {
          out += "\\x";
          out += hex[u >> 4];
          out += hex[u & 0xf];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

}  // namespace

Result<DialFunc> proxyDialer(const ProxyAddress& proxy) {
  if (proxy.scheme == "http" || proxy.scheme == "https") {
    // The proxy is captured by value, since the function may outlive the caller's reference.
    return DialFunc([proxy](const Context& ctx, const std::string&, const std::string& target) {
      return dialConnect(ctx, proxy, target);
    });
  }
  if (proxy.scheme == "socks5") {
    return DialFunc([proxy](const Context& ctx, const std::string&, const std::string& target) {
      return dialSocks5(ctx, proxy, target);
    });
  }
  return base::failAs("err.proxyKind", {{"name", proxy.scheme}},
                      "неизвестный тип прокси " + quoted(proxy.scheme));
}

}  // namespace engine
