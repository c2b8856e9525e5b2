#pragma once
// Building requests, translating failures into the user's messages, and the retry rule.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/download.h"
#include "engine/error.h"
#include "engine/http/client.h"
#include "engine/http/http.h"

namespace engine::http {

inline constexpr const char* kDefaultUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/140.0.0.0 Safari/537.36";

// The request for bytes [start, end) of the download (end -1: to the end of the file): the
// browser's headers less the hop-by-hop and transfer ones, browser-like defaults, identity
// encoding, the range, and If-Range with the download's validator when it has one. Error
// (fatal): "неверная ссылка: <reason>".
Result<Request> newRequest(const Download& d, int64_t start, int64_t end);

// "сервер ответил <code> <reason>"; fatal for 400, 401, 403, 404, 405, 410 and 451.
Error statusError(int code);
// The context's end as an error (not shown: the manager ignores cancelled tasks).
Error cancelError(const Context& ctx);
bool isHTML(const std::string& mimeType);
// The total after "/", or -1 when it is not a number of 0 or more.
int64_t contentRangeTotal(const std::string& value);

// "bytes first-last/total" of a 206 answer; total is -1 for "*".
struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;  // inclusive
  int64_t total = -1;
};
// Nullopt unless value is exactly that form with 0 <= first <= last and a total of "*" or at
// least last + 1.
std::optional<ContentRange> parseContentRange(const std::string& value);

// The version of the file a response carries, for If-Range: its ETag unless weak ("W/…"),
// else its Last-Modified, else empty.
std::string validatorOf(const Response& r);

// The wait before attempt a (a > 0): 2^(a-1) units, at most the cap.
std::chrono::milliseconds backoff(int64_t attempt, const Timing& t);

// Fetches a small file whole (at most 20 MiB, 30 s for everything): a GET with the request's
// Referer, Cookies and User-Agent. Errors: those of send(), statusError for a status other
// than 200.
Result<std::string> fetchSmall(const std::string& link, const AddRequest& r);

}  // namespace engine::http
