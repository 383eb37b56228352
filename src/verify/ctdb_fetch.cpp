// The CTDB lookup over the one HTTP client.

#include "net/http_client.h"
#include "verify/accuraterip.h"
#include "verify/ctdb.h"

namespace pelkor {
namespace {

// An answer without metadata is a few kilobytes for a popular disc.
constexpr std::size_t kMaxAnswer_bytes = 1 << 20;

CtdbLookup notChecked(std::string reason) {
  CtdbLookup lookup;
  lookup.status = CtdbLookup::Status::notChecked;
  lookup.reason = std::move(reason);
  return lookup;
}

CtdbLookup notInDatabase() {
  CtdbLookup lookup;
  lookup.status = CtdbLookup::Status::notInDatabase;
  return lookup;
}

std::string failureReason(const Result<HttpAnswer>& answer, const HttpFailure& failure,
                          const std::string& host, long timeout_s) {
  switch (failure.kind) {
    case HttpFailureKind::tooLarge: return kUnreadableCtdbAnswer;
    case HttpFailureKind::stopped: return kLookupStopped;
    case HttpFailureKind::cannotResolve:
    case HttpFailureKind::cannotConnect: return "cannot reach " + host;
    case HttpFailureKind::timedOut:
      return "no answer from " + host + " within " + std::to_string(timeout_s) + " s";
    case HttpFailureKind::httpStatus: return answer.reason();
    default: return failure.libcurlWords.empty() ? answer.reason() : failure.libcurlWords;
  }
}

}  // namespace

std::string ctdbLookupPath(const std::string& tocString) {
  // The TOC string holds digits, ':' and '-' only: nothing to escape.
  return "lookup2.php?version=3&ctdb=1&fuzzy=0&metadata=none&toc=" + tocString;
}

CtdbLookup fetchCtdb(const std::string& tocString, const CtdbFetchOptions& options) {
  if (options.baseUrl.empty()) return notChecked("lookup off");

  HttpRequest request;
  request.url = options.baseUrl;
  if (request.url.back() != '/') request.url += '/';
  request.url += ctdbLookupPath(tocString);
  request.userAgent = "pelkor/" + options.version;
  request.connectTimeout = std::chrono::seconds(options.timeout_s);
  request.totalTimeout = std::chrono::seconds(options.timeout_s);
  request.maxBody_bytes = kMaxAnswer_bytes;
  request.maxRedirects = 3;
  request.stopped = options.stopped;

  HttpFailure failure;
  const Result<HttpAnswer> answer = httpGet(request, &failure);
  const std::string host = urlHost(request.url);
  if (!answer) return notChecked(failureReason(answer, failure, host, options.timeout_s));
  if (answer->status == 404) return notInDatabase();
  if (answer->status != 200) {
    return notChecked(host + " answered HTTP " + std::to_string(answer->status));
  }
  std::optional<std::vector<CtdbEntry>> entries = parseCtdbAnswer(answer->body);
  if (!entries) return notChecked(kUnreadableCtdbAnswer);
  CtdbLookup lookup;
  // An entry for another TOC is another pressing's layout: its CRCs cover other audio.
  for (CtdbEntry& entry : *entries) {
    if (entry.toc == tocString) lookup.entries.push_back(std::move(entry));
  }
  if (lookup.entries.empty()) return notInDatabase();
  lookup.status = CtdbLookup::Status::found;
  return lookup;
}

}  // namespace pelkor
