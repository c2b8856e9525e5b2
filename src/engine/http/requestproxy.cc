/*
 * Sets the proxy options of a curl easy handle from the proxy in force or from a given address.
 * Both branches write the same four options, so a reused handle keeps nothing from its previous
 * setting.
 */
#include "engine/http/requestproxy.h"

#include <curl/curl.h>

#include <string>

namespace engine::http {

namespace {

// The proxy as curl takes it: "socks5h" so that the proxy resolves host names.
std::string curlProxyURL(const ProxyAddress& p) {
  if (p.scheme == "socks5") return "socks5h://" + p.hostPort;
  return p.url();
}

Status setoptFailed(CURLcode rc) {
  return fail(std::string("curl: ") + curl_easy_strerror(rc));
}

}  // namespace

Status curlUseProxy(void* curlEasy, const ProxyAddress* p) {
  auto* h = static_cast<CURL*>(curlEasy);
  CURLcode rc = CURLE_OK;
  // After the first refusal the remaining options are skipped, so rc still holds the error that
  // gets reported.
  auto set = [&](CURLoption opt, const char* v) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, opt, v);
  };
  if (p == nullptr) {
    set(CURLOPT_PROXY, nullptr);
    set(CURLOPT_NOPROXY, nullptr);
    set(CURLOPT_PROXYUSERNAME, nullptr);
    set(CURLOPT_PROXYPASSWORD, nullptr);
  } else {
    // curl copies string options, so url need not outlive this block.
    std::string url = curlProxyURL(*p);
    set(CURLOPT_PROXY, url.c_str());
    set(CURLOPT_NOPROXY, "");
    set(CURLOPT_PROXYUSERNAME, p->hasUser ? p->user.c_str() : nullptr);
    set(CURLOPT_PROXYPASSWORD, p->hasUser ? p->pass.c_str() : nullptr);
  }
  if (rc != CURLE_OK) return setoptFailed(rc);
  return {};
}

Status setRequestProxy(void* curlEasy) {
  auto p = currentProxy();
  return curlUseProxy(curlEasy, p.get());
}

}  // namespace engine::http
