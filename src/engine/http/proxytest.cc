/*
 * Checks a proxy in two stages, one curl GET through it and then a tunnel dialled through the same
 * proxy, and stops at the first that fails. During the GET, curl's header callback feeds a
 * ResponseHead and its body callback fills a capped string, both inside one EchoResponse.
 * TestProxy then judges the request by what arrived as well as by curl's return code, because a
 * transfer cut short on purpose also ends in a curl error. The tunnel is dialled only after a 200,
 * so its error can say that web requests do work.
 */
#include "engine/http/proxytest.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "engine/context.h"
#include "engine/dialer.h"
#include "engine/http/requestproxy.h"
#include "engine/http/responsehead.h"
#include "engine/proxy.h"
#include "engine/url.h"

#ifndef OSTREL_IP_ECHO_URL
#define OSTREL_IP_ECHO_URL "https://api.ipify.org"
#endif

namespace engine::http {

namespace {

constexpr long kTestConnectTimeoutMs = 15'000;
constexpr long kTestTimeoutMs = 20'000;
constexpr auto kTestTunnelTimeout = std::chrono::seconds(15);
constexpr std::size_t kTestBodyLimit = 100;

struct EchoResponse {
  std::string body;
  bool full = false;  // the body limit was reached and the transfer stopped on purpose
  ResponseHead head;  // of the latest response

  // The head of the answer (not 1xx, not a redirect) ended.
  bool finalHead() const {
    // curl follows a 3xx only when it has a Location, so a 3xx without one counts as the answer
    // itself.
    bool redirect = head.code() >= 300 && head.code() < 400 && head.hasLocation();
    return head.complete() && !head.interim() && !redirect;
  }
};

std::size_t echoBody(char* data, std::size_t size, std::size_t nmemb, void* user) {
  auto* r = static_cast<EchoResponse*>(user);
  std::size_t n = size * nmemb;
  // The body never grows past the limit, so the subtraction cannot wrap. A first chunk of 300
  // bytes gives take = 100 and sets full; a body of exactly 100 bytes ends normally with full
  // still false.
  std::size_t take = std::min(n, kTestBodyLimit - r->body.size());
  r->body.append(data, take);
  if (take < n) r->full = true;  // returning less than n stops the transfer
  return take;
}

std::size_t echoHeader(char* data, std::size_t size, std::size_t nmemb, void* user) {
  // The full size must be returned, or curl would abort the transfer.
  std::size_t n = size * nmemb;
  static_cast<EchoResponse*>(user)->head.add(std::string_view(data, n));
  return n;
}

}  // namespace

ProxyTestTarget defaultProxyTestTarget() {
  ProxyTestTarget t;
  t.echoURL = OSTREL_IP_ECHO_URL;
  std::string host = hostOf(t.echoURL);
  // A host with a colon is an IPv6 literal and needs brackets to keep its colons apart from the
  // port: ::1 becomes [::1]:443.
  t.tunnelTarget = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":443";
  return t;
}

Result<std::string> TestProxy(const Config& c, const ProxyTestTarget& target) {
  auto proxy = ProxyURL(c);
  if (!proxy) return base::failAs("err.proxyEmpty", {}, "укажите тип, адрес и порт прокси");
  auto broken = [](std::string why) {
    return std::unexpected(
        Error::wrap("прокси не работает", Error(std::move(why))).as("err.proxy"));
  };

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), &curl_easy_cleanup);
  if (!h) return broken("curl: cannot make a handle");
  EchoResponse resp;
  char errbuf[CURL_ERROR_SIZE] = {};
  CURLcode rc = CURLE_OK;
  // The first option that fails stays in rc and the later ones are skipped, so one check after the
  // list is enough. curl_easy_setopt is variadic, so numbers must arrive here as long.
  auto set = [&](CURLoption opt, auto v) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h.get(), opt, v);
  };
  set(CURLOPT_URL, target.echoURL.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_CONNECTTIMEOUT_MS, kTestConnectTimeoutMs);
  set(CURLOPT_TIMEOUT_MS, kTestTimeoutMs);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_WRITEFUNCTION, echoBody);
  set(CURLOPT_WRITEDATA, &resp);
  set(CURLOPT_HEADERFUNCTION, echoHeader);
  set(CURLOPT_HEADERDATA, &resp);
  if (!target.caFile.empty()) set(CURLOPT_CAINFO, target.caFile.c_str());
  if (rc != CURLE_OK) return broken(std::string("curl: ") + curl_easy_strerror(rc));
  if (auto s = curlUseProxy(h.get(), &*proxy); !s) return broken(s.error().message);

  rc = curl_easy_perform(h.get());
  // Any sign of an answer is enough: stopping at the body limit makes curl report a write error,
  // and a connection may break or time out after the final head. The status check below then
  // decides.
  bool answered = rc == CURLE_OK || resp.full || resp.finalHead() || !resp.body.empty();
  if (!answered) {
    return broken(errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc));
  }
  h.reset();
  if (resp.head.code() != 200)
    return base::failAs("err.proxyStatus", {{"text", resp.head.status()}},
                        "прокси вернул " + resp.head.status());

  auto dial = proxyDialer(*proxy);
  if (!dial) return std::unexpected(dial.error());
  Context ctx = Context::withTimeout(kTestTunnelTimeout);
  auto conn = (*dial)(ctx, "tcp", target.tunnelTarget);
  ctx.cancel();
  if (!conn) {
    return std::unexpected(
        Error::wrap("веб-запросы идут, но туннель для торрентов не открывается", conn.error())
            .as("err.proxyTunnel"));
  }
  // Opening the tunnel is the whole proof; no bytes are sent through it.
  conn->close();
  return trimSpace(resp.body);
}

}  // namespace engine::http
