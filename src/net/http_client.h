#pragma once
// The one HTTP client of every lookup (AccurateRip, and what comes after it):
// a GET over libcurl, web addresses only, with bounded waits, redirects and
// answer size, and a reason for every failure.
//
// Only http:// and https:// are fetched or followed: a URL of another scheme,
// or a redirect to one (file://, ftp://, ...), is refused. Proxies come from
// the environment as libcurl takes them (http_proxy, https_proxy, all_proxy,
// no_proxy).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cd/result.h"

namespace pelkor {

struct HttpRequest {
  std::string url{};
  std::string userAgent{};             // "" sends none
  std::vector<std::string> headers{};  // extra lines, "Name: value"
  // Zero is libcurl's default: 300 s to connect, no limit on the whole.
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
  std::chrono::milliseconds totalTimeout{std::chrono::seconds(30)};  // the whole exchange
  std::size_t maxBody_bytes = std::size_t{1} << 20;                  // a longer body fails
  long maxRedirects = 5;                                             // 0 follows none
  // Asked while the exchange runs (at least once a second, at once when a
  // signal cut a wait short): true ends it with HttpFailureKind::stopped.
  std::function<bool()> stopped{};
};

// What the server answered: a status of 200 to 299, or 404. A 404 is an
// answer, not a failure, so that a lookup can tell "nothing there" from "no
// answer"; every other status fails ("HOST answered HTTP N").
struct HttpAnswer {
  long status = 0;
  std::vector<uint8_t> body;
  std::string contentType;  // as sent ("text/xml; charset=utf-8"), "" when none
};

// Why an exchange failed, for a caller that words its own reasons.
enum class HttpFailureKind {
  none,
  badRequest,         // a header or User-Agent with a line break in it
  cannotStart,        // libcurl could not make a handle
  unsupportedScheme,  // the URL, or a redirect, is not http or https
  cannotResolve,      // the host, or the proxy, has no address
  cannotConnect,      // refused, unreachable
  timedOut,           // no connection, or no whole answer, in time
  tooManyRedirects,
  tooLarge,    // the body is longer than maxBody_bytes
  httpStatus,  // a status that is no answer (see HttpAnswer)
  transfer,    // anything else: a cut answer, TLS, ...
  stopped,     // request.stopped said so
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::none;
  std::string libcurlWords;  // libcurl's own description, when it gave one
};

// GETs request.url. On failure the reason names H, the host of request.url
// (urlHost), also after redirects:
//   cannot resolve host H / cannot resolve the proxy for H (libcurl's words)
//   cannot connect to H: Connection refused
//   no connection to H within T / no answer from H within T  (T "10 s", "500 ms")
//   H answered HTTP N
//   the answer from H is larger than N bytes
//   unsupported scheme "S" in URL (only http and https)
//   H redirected to URL: unsupported scheme (only http and https are followed)
//   more than N redirects from H
//   a line break in the User-Agent / a line break in a header  (nothing sent)
//   stopped  (request.stopped said so)
// and otherwise libcurl's words ("transfer closed with 100 bytes remaining to
// read"). `failure`, when given, gets the kind and libcurl's words as well: a
// caller that had its own wording keeps it.
Result<HttpAnswer> httpGet(const HttpRequest& request, HttpFailure* failure = nullptr);

// The host of a URL with its port, as the reasons name it:
// "http://user@example.org:8080/a?b" gives "example.org:8080".
std::string urlHost(std::string_view url);

}  // namespace pelkor
