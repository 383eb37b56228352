// The HTTP client over libcurl.

#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include "cd/showable_text.h"

namespace pelkor {
namespace {

struct Received {
  std::vector<uint8_t> bytes;
  std::size_t limit = 0;
  bool tooLarge = false;
};

// Holds the cap whether or not the server announced the length.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* received = static_cast<Received*>(user);
  const size_t n = size * count;
  if (received->bytes.size() + n > received->limit) {
    received->tooLarge = true;
    return 0;  // ends the transfer
  }
  received->bytes.insert(received->bytes.end(), data, data + n);
  return n;
}

// libcurl asks this between its waits; a non-zero answer aborts the transfer.
int askStopped(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* stopped = static_cast<const std::function<bool()>*>(user);
  return (*stopped)() ? 1 : 0;
}

// "10 s", "1500 ms".
std::string durationText(std::chrono::milliseconds t) {
  if (t.count() % 1000 == 0) return std::to_string(t.count() / 1000) + " s";
  return std::to_string(t.count()) + " ms";
}

// The scheme before "://", in lower case; "" when there is none.
std::string schemeOf(std::string_view url) {
  const auto end = url.find("://");
  if (end == std::string_view::npos) return {};
  std::string scheme(url.substr(0, end));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

// The wait that ends the connecting: the smaller of the two, where a zero
// connect timeout is libcurl's default and a zero total one none.
std::chrono::milliseconds connectLimit(const HttpRequest& request) {
  using namespace std::chrono_literals;
  const std::chrono::milliseconds connect =
      request.connectTimeout == 0ms ? std::chrono::milliseconds(300s) : request.connectTimeout;
  if (request.totalTimeout == 0ms) return connect;
  return std::min(connect, request.totalTimeout);
}

void setProtocols(CURL* h) {
  // libcurl 7.85 named the protocols in text and deprecated the bit masks.
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

std::string urlHost(std::string_view url) {
  std::string_view host = url;
  if (const auto scheme = host.find("://"); scheme != host.npos) host.remove_prefix(scheme + 3);
  if (const auto end = host.find_first_of("/?#"); end != host.npos) host = host.substr(0, end);
  if (const auto at = host.rfind('@'); at != host.npos) host.remove_prefix(at + 1);
  return std::string(host);
}

Result<HttpAnswer> httpGet(const HttpRequest& request, HttpFailure* failure) {
  const std::string host = urlHost(request.url);
  auto fail = [failure](HttpFailureKind kind, std::string reason,
                        std::string libcurlWords = {}) -> Failure {
    if (failure != nullptr) *failure = {kind, showableText(libcurlWords)};
    // A reason may quote the server (where it redirected to, libcurl's words
    // on its answer): shown through the one rule for outside text.
    return Failure{showableText(reason)};
  };
  if (failure != nullptr) *failure = {};

  if (hasLineBreak(request.userAgent)) {
    return fail(HttpFailureKind::badRequest, "a line break in the User-Agent");
  }
  HeaderList headers;
  for (const std::string& line : request.headers) {
    if (hasLineBreak(line)) return fail(HttpFailureKind::badRequest, "a line break in a header");
    curl_slist* longer = curl_slist_append(headers.list, line.c_str());
    if (longer == nullptr) {
      return fail(HttpFailureKind::cannotStart, "cannot start the HTTP client");
    }
    headers.list = longer;
  }

  static std::once_flag globalInit;
  std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail(HttpFailureKind::cannotStart, "cannot start the HTTP client");

  Received received;
  received.limit = request.maxBody_bytes;
  char error[CURL_ERROR_SIZE] = {};

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  if (!request.userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());
  if (headers.list != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.maxRedirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.maxRedirects);
  setProtocols(h);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  if (request.stopped) {
    if (request.stopped()) return fail(HttpFailureKind::stopped, "stopped");
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, askStopped);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &request.stopped);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    std::string words = error[0] != '\0' ? error : curl_easy_strerror(code);
    if (received.tooLarge) {
      return fail(HttpFailureKind::tooLarge,
                  "the answer from " + host + " is larger than " +
                      std::to_string(request.maxBody_bytes) + " bytes",
                  std::move(words));
    }
    switch (code) {
      case CURLE_ABORTED_BY_CALLBACK:
        return fail(HttpFailureKind::stopped, "stopped", std::move(words));
      case CURLE_UNSUPPORTED_PROTOCOL: {
        long redirects = 0;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
        const char* effective = nullptr;
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
        const std::string target = effective != nullptr ? effective : request.url;
        if (redirects > 0) {
          return fail(HttpFailureKind::unsupportedScheme,
                      host + " redirected to " + target +
                          ": unsupported scheme (only http and https are followed)",
                      std::move(words));
        }
        return fail(HttpFailureKind::unsupportedScheme,
                    "unsupported scheme \"" + schemeOf(target) + "\" in " + request.url +
                        " (only http and https)",
                    std::move(words));
      }
      case CURLE_COULDNT_RESOLVE_HOST:
        return fail(HttpFailureKind::cannotResolve, "cannot resolve host " + host,
                    std::move(words));
      case CURLE_COULDNT_RESOLVE_PROXY:
        return fail(HttpFailureKind::cannotResolve,
                    "cannot resolve the proxy for " + host + " (" + words + ")", words);
      case CURLE_COULDNT_CONNECT: {
        long osError = 0;
        curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osError);
        std::string reason = "cannot connect to " + host;
        if (osError != 0) reason += std::string(": ") + std::strerror(static_cast<int>(osError));
        return fail(HttpFailureKind::cannotConnect, std::move(reason), std::move(words));
      }
      case CURLE_OPERATION_TIMEDOUT: {
        curl_off_t connected_us = 0;
        curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected_us);
        if (connected_us == 0) {
          return fail(HttpFailureKind::timedOut,
                      "no connection to " + host + " within " + durationText(connectLimit(request)),
                      std::move(words));
        }
        return fail(HttpFailureKind::timedOut,
                    "no answer from " + host + " within " + durationText(request.totalTimeout),
                    std::move(words));
      }
      case CURLE_TOO_MANY_REDIRECTS:
        return fail(HttpFailureKind::tooManyRedirects,
                    "more than " + std::to_string(request.maxRedirects) + " redirects from " + host,
                    std::move(words));
      default: return fail(HttpFailureKind::transfer, words, words);
    }
  }

  HttpAnswer answer;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  if (answer.status != 404 && (answer.status < 200 || answer.status > 299)) {
    return fail(HttpFailureKind::httpStatus,
                host + " answered HTTP " + std::to_string(answer.status));
  }
  const char* contentType = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType);
  if (contentType != nullptr) answer.contentType = contentType;
  answer.body = std::move(received.bytes);
  return answer;
}

}  // namespace pelkor
