/*
 * Opens a tunnel by connecting to the proxy, adding TLS for "https", sending a CONNECT request and
 * reading until the reply's empty line. headerEnd finds that line as chunks arrive, and parseReply
 * then checks the whole header and extracts the status. Since chunks can run past the header, the
 * surplus is handed to the Conn for its first reads. From the moment the Conn is made it owns the
 * socket and session, so each later error return closes both.
 */
#include "engine/connect.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "engine/base64.h"
#include "engine/sockets.h"
#include "engine/tls.h"

namespace engine {

namespace {

constexpr std::size_t kReplyChunk = 4096;
// A CONNECT reply's header larger than this is refused rather than buffered without end.
constexpr std::size_t kMaxReplyHeader = 64 * 1024;

// The end of the header (just past its empty line) in `buf`, scanning lines from `from`, which
// advances to the start of the first incomplete line; npos while the header is incomplete.
std::size_t headerEnd(const std::string& buf, std::size_t& from) {
  // Keeping `from` at the unfinished line avoids rescanning and copes with a split line ending.
  // Given "HTTP/1.1 200 OK\r\n\r", it moves to 17 and npos is returned; once "\n" arrives, the
  // line at 17 is a lone '\r' and the result is 19.
  for (;;) {
    std::size_t nl = buf.find('\n', from);
    if (nl == std::string::npos) return std::string::npos;
    std::size_t len = nl - from;
    bool empty = len == 0 || (len == 1 && buf[from] == '\r');
    from = nl + 1;
    if (empty) return from;
  }
}

bool isDigit(char ch) {
  return ch >= '0' && ch <= '9';
}

struct Reply {
  std::string code;    // three digits
  std::string status;  // code and reason as received
};

// Parses the status line and header lines of an HTTP/1.x reply (header ends with its empty line).
Result<Reply> parseReply(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    std::size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    head.remove_prefix(nl == std::string_view::npos ? head.size() : nl + 1);
  }
  if (lines.empty()) return fail("malformed HTTP response");
  std::string_view first = lines[0];
  std::size_t sp = first.find(' ');
  if (sp == std::string_view::npos)
    return fail("malformed HTTP response \"" + std::string(first) + "\"");
  std::string_view proto = first.substr(0, sp);
  // The length test must come first: it keeps the indexes 5 to 7 within proto.
  if (proto.size() != 8 || proto.substr(0, 5) != "HTTP/" || !isDigit(proto[5]) || proto[6] != '.' ||
      !isDigit(proto[7])) {
    return fail("malformed HTTP version \"" + std::string(proto) + "\"");
  }
  Reply r;
  std::string_view status = first.substr(sp + 1);
  while (!status.empty() && status.front() == ' ') status.remove_prefix(1);
  r.status = status;
  std::string_view code = status.substr(0, status.find(' '));
  if (code.size() != 3 || !std::all_of(code.begin(), code.end(), isDigit)) {
    return fail("malformed HTTP status code \"" + std::string(code) + "\"");
  }
  r.code = code;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty()) break;
    // An indented line continues the header before it and needs no colon. The first line after the
    // status has no header to continue, so it must have a name and colon even when indented.
    bool continued = i > 1 && (line[0] == ' ' || line[0] == '\t');
    std::size_t colon = line.find(':');
    if (!continued && (colon == std::string_view::npos || colon == 0)) {
      return fail("malformed MIME header line: " + std::string(line));
    }
  }
  return r;
}

}  // namespace

Result<Conn> dialConnect(const Context& ctx, const ProxyAddress& proxy, const std::string& target) {
  auto fd = tcpConnect(proxy.hostPort, ctx);
  if (!fd) return std::unexpected(fd.error());
  SSL* ssl = nullptr;
  if (proxy.scheme == "https") {
    auto s = tlsHandshake(*fd, proxy.host, ctx);
    if (!s) {
      // No Conn owns the socket yet, so it has to be closed by hand here.
      closeFd(*fd);
      return std::unexpected(s.error());
    }
    ssl = *s;
  }
  Conn conn = ConnAccess::make(*fd, ssl);

  std::string req = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (proxy.hasUser) {
    req += "Proxy-Authorization: Basic " + base64Encode(proxy.user + ":" + proxy.pass) + "\r\n";
  }
  req += "\r\n";
  if (auto w = conn.write(ctx, req); !w) return std::unexpected(w.error());

  std::string buf;
  std::size_t scan = 0;
  std::size_t end = std::string::npos;
  char chunk[kReplyChunk];
  while (end == std::string::npos) {
    // Checked before each read, so the buffer can overshoot by one chunk: at 65535 bytes another
    // 4096 may still be added, for 69631 at most.
    if (buf.size() >= kMaxReplyHeader) return fail("proxy reply header too long");
    auto n = ConnAccess::readSome(conn, ctx, chunk, sizeof chunk);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return fail(buf.empty() ? "EOF" : "unexpected EOF");
    buf.append(chunk, *n);
    end = headerEnd(buf, scan);
  }
  auto reply = parseReply(std::string_view(buf).substr(0, end));
  if (!reply) return std::unexpected(reply.error());
  if (reply->code != "200") {
    return base::failAs("err.proxyStatus", {{"text", reply->status}},
                        "прокси ответил " + reply->status);
  }
  // For "HTTP/1.1 200 OK\r\n\r\nearly", end is 19 and the size 24, so the peer's 5 bytes are kept
  // for the caller.
  if (end < buf.size()) ConnAccess::setPending(conn, buf.substr(end));
  return conn;
}

}  // namespace engine
