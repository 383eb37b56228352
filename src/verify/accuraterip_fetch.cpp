// The AccurateRip lookup over the one HTTP client.

#include "net/http_client.h"
#include "verify/accuraterip.h"

namespace pelkor {
namespace {

// Answers are a few kilobytes; anything far larger is not an answer.
constexpr std::size_t kMaxAnswer_bytes = 1 << 20;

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

  HttpRequest request;
  request.url = options.baseUrl;
  if (request.url.back() != '/') request.url += '/';
  request.url += disc.databasePath();
  request.userAgent = "pelkor/" + options.version;
  request.connectTimeout = std::chrono::seconds(options.timeout_s);
  request.totalTimeout = std::chrono::seconds(options.timeout_s);
  request.maxBody_bytes = kMaxAnswer_bytes;
  request.maxRedirects = 3;
  request.stopped = options.stopped;

  HttpFailure failure;
  const Result<HttpAnswer> answer = httpGet(request, &failure);
  const std::string host = urlHost(request.url);
  if (!answer) {
    switch (failure.kind) {
      case HttpFailureKind::tooLarge: return notChecked(kUnreadableAnswer);
      case HttpFailureKind::stopped: return notChecked(kLookupStopped);
      case HttpFailureKind::cannotResolve:
      case HttpFailureKind::cannotConnect: return notChecked("cannot reach " + host);
      case HttpFailureKind::timedOut:
        return notChecked("no answer from " + host + " within " +
                          std::to_string(options.timeout_s) + " s");
      case HttpFailureKind::httpStatus: return notChecked(answer.reason());  // "H answered HTTP N"
      default:
        // The base URL comes from the environment; a file:// one, like a
        // broken transfer, is told in libcurl's own words.
        return notChecked(failure.libcurlWords.empty() ? answer.reason() : failure.libcurlWords);
    }
  }

  if (answer->status == 404) {
    AccurateRipLookup lookup;
    lookup.status = AccurateRipLookup::Status::notInDatabase;
    return lookup;
  }
  if (answer->status != 200) {
    return notChecked(host + " answered HTTP " + std::to_string(answer->status));
  }

  auto entries = parseAccurateRipAnswer(answer->body, disc);
  if (!entries) return notChecked(kUnreadableAnswer);
  AccurateRipLookup lookup;
  lookup.status = AccurateRipLookup::Status::found;
  lookup.entries = std::move(*entries);
  return lookup;
}

}  // namespace pelkor
