/*
 * Runs each HTTP request as one libcurl transfer on its own easy and multi handle, with caches
 * shared between transfers. send() sets the handles up and drives the transfer until onHeader()
 * has seen the final response's headers; read() then drives it further while onWrite() copies body
 * bytes straight into the caller's buffer. The transfer advances only inside these two calls, so a
 * caller that stops reading holds it back. Data that finds no waiting reader is refused by pausing
 * and delivered again during a later read().
 */
#include "engine/http/client.h"

#include <curl/curl.h>

#include <array>
#include <cstring>
#include <mutex>
#include <stop_token>

#include "engine/http/requestproxy.h"
#include "engine/http/responsehead.h"
#include "engine/proxy.h"
#include "engine/url.h"

namespace engine::http {

namespace {

// One connection cache, DNS cache and TLS session cache shared by every transfer.
class Shared {
 public:
  static CURLSH* get() {
    static Shared s;
    return s.sh_;
  }

 private:
  Shared() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    sh_ = curl_share_init();
    curl_share_setopt(sh_, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(sh_, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(sh_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // Each kind of shared data has its own mutex, so a DNS lookup does not wait for the session
  // cache. The access kind is ignored: readers exclude each other too.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->mu_[static_cast<size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->mu_[static_cast<size_t>(data) % kLocks].unlock();
  }
  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* sh_ = nullptr;
  std::array<std::mutex, kLocks> mu_;
};

constexpr int kMaxRedirects = 10;
const char* kTooManyRedirects = "слишком много перенаправлений";  // err.redirects

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// The state of one transfer. Curl keeps raw pointers to this object and its errbuf, so it must not
// move while the easy handle lives; the heap allocation behind impl_ ensures that.
struct Response::Impl {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headerList = nullptr;
  std::string body;  // kept alive for curl while the request is sent
  char errbuf[CURL_ERROR_SIZE] = {};

  ResponseHead head;  // of the response that is current (redirects and 1xx start over)
  int redirects = 0;
  bool tooManyRedirects = false;
  bool headersDone = false;

  // Body delivery: straight into the reader's buffer; what does not fit waits in `overflow`.
  char* target = nullptr;
  size_t cap = 0;
  size_t filled = 0;
  std::string overflow;
  size_t overflowPos = 0;
  // Set when onWrite() refused a piece; curl holds that piece until read() resumes the transfer.
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  // The easy handle leaves the multi handle before either is cleaned up, and the header list goes
  // last because curl uses it without copying. The checks cover a send() that failed halfway
  // through creating the handles.
  ~Impl() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (headerList) curl_slist_free_all(headerList);
  }

  static size_t onHeader(char* p, size_t size, size_t n, void* self) {
    auto* d = static_cast<Impl*>(self);
    if (!d->head.add(std::string_view(p, size * n))) return size * n;
    if (d->head.interim()) return size * n;
    if (isRedirect(d->head.code()) && d->head.hasLocation()) {
      // Redirects 1 to 10 are counted and passed over; the eleventh finds the counter at 10, sets
      // the flag and falls through to headersDone, which ends the wait in send().
      if (d->redirects < kMaxRedirects) {
        ++d->redirects;  // libcurl follows it
        return size * n;
      }
      d->tooManyRedirects = true;
    }
    d->headersDone = true;
    return size * n;
  }

  static size_t onWrite(char* p, size_t size, size_t n, void* self) {
    auto* d = static_cast<Impl*>(self);
    size_t len = size * n;
    // Also the case when body bytes arrive together with the headers, while send() is still
    // driving and no buffer exists.
    if (!d->target || d->filled == d->cap) {
      d->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    size_t room = d->cap - d->filled;
    if (len <= room) {
      std::memcpy(d->target + d->filled, p, len);
      d->filled += len;
      return len;
    }
    // The buffer already holds something to return, so the whole piece is left with curl: with cap
    // 100, filled 60 and a piece of 50, this read gives 60 bytes and the next one gets the 50.
    if (d->filled > 0) {
      d->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // An empty buffer smaller than the piece has to split it, since after a pause the same piece
    // would come back and never fit. With cap 100 and a piece of 250, 150 bytes go to overflow.
    std::memcpy(d->target, p, room);
    d->filled = room;
    d->overflow.assign(p + room, len - room);
    d->overflowPos = 0;
    return len;
  }

  // Runs the transfer until pred() holds, it ends, ctx ends or `deadline` passes. Always takes
  // what the connection holds already before it looks at pred().
  enum class Stop { Pred, Done, Cancelled, Timeout };
  template <class Pred>
  Stop drive(const Context& ctx, std::chrono::steady_clock::time_point deadline, Pred pred) {
    // The callback's destructor waits for a call in progress, so no wakeup can touch the multi
    // handle after drive() returns.
    std::stop_callback wake(ctx.token(), [m = multi] { curl_multi_wakeup(m); });
    for (;;) {
      if (ctx.done()) return Stop::Cancelled;
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      // Checked before done, so bytes or headers that arrived in the same step as the end are
      // handed over first. done and result keep the end for the next call, as curl reports it only
      // once.
      if (pred()) return Stop::Pred;
      if (done) return Stop::Done;
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return Stop::Timeout;
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      // The added millisecond makes up for truncation: with 0.4 ms left the wait would be 0 and
      // the loop would spin. The cap of a second bounds how late ctx.done() is looked at again.
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<int64_t>(wait + 1, 1000)),
                      nullptr);
    }
  }

  NetFailure failure(CURLcode code) const {
    NetFailure f;
    f.code = code;
    f.text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    f.timeout = code == CURLE_OPERATION_TIMEDOUT;
    if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) {
      // The effective URL names the host of the last hop, so a failed lookup after a redirect
      // reports the redirect's target.
      char* url = nullptr;
      curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
      if (code == CURLE_COULDNT_RESOLVE_PROXY) {
        if (auto p = currentProxy()) f.host = p->host;
      } else if (url) {
        f.host = hostOf(url);
      }
    }
    return f;
  }
};

Response::Response() : impl_(std::make_unique<Impl>()) {}
Response::~Response() = default;

std::string Response::header(const std::string& name) const {
  return impl_->head.header(name);
}

Error netError(const NetFailure& f) {
  // A cancelled failure has no case of its own and ends as the general network error carrying the
  // Context's cause.
  if (f.timeout) return Error("сервер не отвечает").as("err.timeout");
  if (!f.host.empty())
    return Error("не удалось найти сервер " + f.host).as("err.dns", {{"host", f.host}});
  return Error("ошибка сети: " + f.text).as("err.network", {{"text", f.text}});
}

Result<std::unique_ptr<Response>> send(const Context& ctx, const Request& r,
                                       const ClientOptions& opts) {
  std::unique_ptr<Response> resp(new Response());
  Response::Impl& d = *resp->impl_;
  d.easy = curl_easy_init();
  d.multi = curl_multi_init();
  if (!d.easy || !d.multi) {
    return fail(netError(
        NetFailure{CURLE_OUT_OF_MEMORY, "libcurl could not start a transfer", "", false, false}));
  }
  CURL* e = d.easy;
  curl_easy_setopt(e, CURLOPT_SHARE, Shared::get());
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, d.errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Each response drives its own connection, so parallel ranges get parallel connections.
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts.connect.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 60L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(kBodyBuffer));
  // Without this, onHeader() would also be given a proxy's answer to CONNECT and could take it for
  // the final response.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Response::Impl::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &d);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Response::Impl::onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &d);
  if (r.method == "POST") {
    // Curl keeps only a pointer to the POST data, so the copy must live as long as the transfer.
    // The explicit size allows zero bytes in the body.
    d.body = r.body;
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(d.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, d.body.data());
  }
  for (const auto& [name, value] : r.headers) {
    // In curl's header syntax "Name:" removes a header, while "Name;" sends it with an empty
    // value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    d.headerList = curl_slist_append(d.headerList, line.c_str());
  }
  d.headerList = curl_slist_append(d.headerList, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, d.headerList);
  (void)setRequestProxy(e);
  curl_multi_add_handle(d.multi, e);

  // One limit for the whole exchange, redirects included: 50 seconds with the defaults.
  auto deadline = std::chrono::steady_clock::now() + opts.connect + opts.headers;
  auto stop = d.drive(ctx, deadline, [&] { return d.headersDone; });
  if (stop == Response::Impl::Stop::Cancelled) {
    return fail(netError(NetFailure{CURLE_ABORTED_BY_CALLBACK, ctx.cause(), "", false, true}));
  }
  if (stop == Response::Impl::Stop::Timeout) {
    return fail(netError(
        NetFailure{CURLE_OPERATION_TIMEDOUT, "no response headers in time", "", true, false}));
  }
  // Must come before the headersDone check: onHeader() sets that flag for the eleventh redirect
  // too, which would otherwise be returned as an ordinary response.
  if (d.tooManyRedirects || (!d.headersDone && d.result == CURLE_TOO_MANY_REDIRECTS)) {
    return base::failAs("err.redirects", {}, kTooManyRedirects, ErrorKind::fatal);
  }
  if (!d.headersDone) {
    const NetFailure f = d.failure(d.result == CURLE_OK ? CURLE_GOT_NOTHING : d.result);
    Error err = netError(f);
    // A proxy whose name cannot be resolved has a different code, so nameMissing is asked about
    // the server's name only.
    if (f.code == CURLE_COULDNT_RESOLVE_HOST && !f.host.empty() && opts.nameMissing &&
        opts.nameMissing(f.host)) {
      err.kind = ErrorKind::missingHost;
    }
    return fail(std::move(err));
  }
  resp->status_ = d.head.code();
  char* url = nullptr;
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &url);
  resp->finalURL_ = url ? url : r.url;
  curl_off_t length = -1;
  if (curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
  resp->contentLength_ = length;
  return resp;
}

Response::ReadResult Response::read(const Context& ctx, char* buf, size_t cap,
                                    std::chrono::milliseconds idleLimit) {
  Impl& d = *impl_;
  ReadResult out;
  // Leftovers precede anything newer in the body, so they go out first, without running the
  // transfer or looking at ctx.
  if (d.overflowPos < d.overflow.size()) {
    out.n = std::min(cap, d.overflow.size() - d.overflowPos);
    std::memcpy(buf, d.overflow.data() + d.overflowPos, out.n);
    d.overflowPos += out.n;
    return out;
  }
  if (d.done) {
    out.end = d.result == CURLE_OK;
    if (!out.end) out.error = d.failure(d.result);
    return out;
  }
  d.target = buf;
  d.cap = cap;
  d.filled = 0;
  if (d.paused) {
    // Cleared before resuming, because onWrite() may run inside curl_easy_pause() and set it
    // again.
    d.paused = false;
    curl_easy_pause(d.easy, CURLPAUSE_CONT);  // may deliver the held data right here
  }
  auto stop =
      d.drive(ctx, std::chrono::steady_clock::now() + idleLimit, [&] { return d.filled > 0; });
  out.n = d.filled;
  // The buffer belongs to the caller only for this call; with no target, onWrite() pauses instead
  // of writing into it.
  d.target = nullptr;
  d.cap = d.filled = 0;
  // Bytes win over the reason drive() stopped, even a cancellation.
  if (out.n > 0) return out;
  switch (stop) {
    case Impl::Stop::Cancelled:
      out.error = NetFailure{CURLE_ABORTED_BY_CALLBACK, ctx.cause(), "", false, true};
      break;
    case Impl::Stop::Timeout:
      out.idle = true;
      break;
    // Only Done gets here: Pred requires filled > 0, which has returned above.
    default:
      out.end = d.result == CURLE_OK;
      if (!out.end) out.error = d.failure(d.result);
  }
  return out;
}

}  // namespace engine::http
