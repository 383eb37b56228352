// The AccurateRip lookup over HTTP with libcurl.

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "verify/accuraterip.h"

namespace pelkor {
namespace {

// Answers are a few kilobytes; anything far larger is not an answer.
constexpr std::size_t kMaxAnswer_bytes = 1 << 20;

struct Received {
  std::vector<uint8_t> bytes;
  bool tooLarge = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* received = static_cast<Received*>(user);
  const size_t n = size * count;
  if (received->bytes.size() + n > kMaxAnswer_bytes) {
    received->tooLarge = true;
    return 0;  // ends the transfer
  }
  received->bytes.insert(received->bytes.end(), data, data + n);
  return n;
}

std::string hostOf(const std::string& url) {
  std::string host = url;
  if (const auto scheme = host.find("://"); scheme != std::string::npos) {
    host = host.substr(scheme + 3);
  }
  if (const auto end = host.find_first_of("/?#"); end != std::string::npos) host.resize(end);
  if (const auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  return host;
}

AccurateRipLookup notChecked(std::string reason) {
  AccurateRipLookup lookup;
  lookup.status = AccurateRipLookup::Status::notChecked;
  lookup.reason = std::move(reason);
  return lookup;
}

}  // namespace

AccurateRipLookup fetchAccurateRip(const AccurateRipDiscId& disc,
                                   const AccurateRipFetchOptions& options) {
  if (options.baseUrl.empty()) return notChecked("lookup off");

  static std::once_flag globalInit;
  std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return notChecked("cannot start the HTTP client");

  std::string url = options.baseUrl;
  if (url.back() != '/') url += '/';
  url += disc.databasePath();
  const std::string userAgent = "pelkor/" + options.version;
  Received received;
  char error[CURL_ERROR_SIZE] = {};

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options.timeout_s);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, options.timeout_s);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 3L);
  // The base URL comes from the environment: only web addresses, never
  // file:// or other protocols libcurl knows.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

  const CURLcode code = curl_easy_perform(h);
  const std::string host = hostOf(url);
  if (code != CURLE_OK) {
    if (received.tooLarge) return notChecked(kUnreadableAnswer);
    switch (code) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_CONNECT: return notChecked("cannot reach " + host);
      case CURLE_OPERATION_TIMEDOUT:
        return notChecked("no answer from " + host + " within " +
                          std::to_string(options.timeout_s) + " s");
      default: return notChecked(error[0] != '\0' ? error : curl_easy_strerror(code));
    }
  }

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status == 404) {
    AccurateRipLookup lookup;
    lookup.status = AccurateRipLookup::Status::notInDatabase;
    return lookup;
  }
  if (status != 200) return notChecked(host + " answered HTTP " + std::to_string(status));

  auto entries = parseAccurateRipAnswer(received.bytes, disc);
  if (!entries) return notChecked(kUnreadableAnswer);
  AccurateRipLookup lookup;
  lookup.status = AccurateRipLookup::Status::found;
  lookup.entries = std::move(*entries);
  return lookup;
}

}  // namespace pelkor
