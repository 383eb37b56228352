#include "metadata/musicbrainz_lookup.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "metadata/musicbrainz_answer.h"
#include "net/http_client.h"

namespace pelkor {
namespace {

// A release with every medium and ISRC is some tens of kilobytes; a box set
// a few hundred.
constexpr std::size_t kMaxAnswer_bytes = std::size_t{4} << 20;
constexpr const char* kIncludes = "artist-credits+labels+recordings+release-groups+isrcs";

MusicBrainzLookup failed(std::string reason) {
  MusicBrainzLookup lookup;
  lookup.status = MusicBrainzLookup::Status::failed;
  lookup.reason = std::move(reason);
  return lookup;
}

// Why there was no answer, as one short phrase.
std::string failureText(const HttpFailure& failure, const std::string& reason,
                        const std::string& host, long timeout_s) {
  switch (failure.kind) {
    case HttpFailureKind::cannotResolve:
    case HttpFailureKind::cannotConnect: return "cannot reach " + host;
    case HttpFailureKind::timedOut:
      return "no answer from " + host + " within " + std::to_string(timeout_s) + " s";
    case HttpFailureKind::tooLarge: return "unreadable MusicBrainz answer";
    case HttpFailureKind::stopped: return kMusicBrainzStopped;
    default: return reason;
  }
}

}  // namespace

bool isDiscId(const std::string& text) {
  return text.size() == 28 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '.' || c == '_' || c == '-';
         });
}

std::string discIdUrl(const std::string& baseUrl, const std::string& discId) {
  std::string url = baseUrl;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/ws/2/discid/" + discId + "?inc=" + kIncludes + "&fmt=json";
}

MusicBrainzLookup lookUpDiscId(const std::string& discId, const MusicBrainzOptions& options) {
  if (options.baseUrl.empty()) return MusicBrainzLookup{};
  // The ID goes into a URL: only libdiscid's alphabet, which needs no escaping.
  if (!isDiscId(discId)) return failed("no MusicBrainz disc ID");

  HttpRequest request;
  request.url = discIdUrl(options.baseUrl, discId);
  request.userAgent = options.userAgent;
  request.headers = {"Accept: application/json"};
  request.connectTimeout = std::chrono::seconds(options.timeout_s);
  request.totalTimeout = std::chrono::seconds(options.timeout_s);
  request.maxBody_bytes = kMaxAnswer_bytes;
  request.maxRedirects = 3;
  request.stopped = options.stopped;

  static RequestPacer ownPacer(std::chrono::seconds(1));
  (options.pacer != nullptr ? *options.pacer : ownPacer).wait();
  HttpFailure failure;
  const Result<HttpAnswer> answer = httpGet(request, &failure);
  if (!answer) {
    return failed(failureText(failure, answer.reason(), urlHost(request.url), options.timeout_s));
  }
  MusicBrainzLookup lookup;
  lookup.status = MusicBrainzLookup::Status::notFound;
  if (answer->status == 404) return lookup;
  const std::string_view body(reinterpret_cast<const char*>(answer->body.data()),
                              answer->body.size());
  std::optional<std::vector<Album>> releases = parseDiscIdAnswer(body, discId);
  if (!releases) return failed("unreadable MusicBrainz answer");
  if (releases->empty()) return lookup;
  lookup.status = MusicBrainzLookup::Status::found;
  lookup.releases = std::move(*releases);
  return lookup;
}

}  // namespace pelkor
