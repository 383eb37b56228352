#pragma once
// The MusicBrainz lookup of a disc by its disc ID, over the one HTTP client:
// GET BASE/ws/2/discid/ID?inc=...&fmt=json with a User-Agent naming Pelkor,
// paced to one request a second, bounded in time and size.

#include <functional>
#include <string>
#include <vector>

#include "metadata/album.h"
#include "metadata/request_pacer.h"

namespace pelkor {

inline constexpr const char* kMusicBrainzUrlVariable = "PELKOR_MUSICBRAINZ_URL";
inline constexpr const char* kDefaultMusicBrainzUrl = "https://musicbrainz.org";

struct MusicBrainzOptions {
  std::string baseUrl = kDefaultMusicBrainzUrl;  // "" turns the lookup off
  std::string userAgent;                         // "pelkor/1.0 (...)"
  long timeout_s = 10;                           // connect and whole transfer
  // Null: the process's own, one request a second.
  RequestPacer* pacer = nullptr;
  std::function<bool()> stopped{};  // true ends the lookup at once
};

// The reason of a lookup that `stopped` ended.
inline constexpr const char* kMusicBrainzStopped = "lookup stopped";

struct MusicBrainzLookup {
  enum class Status { found, notFound, failed, off };
  Status status = Status::off;
  std::vector<Album> releases;  // found: at least one
  std::string reason;           // failed: "cannot reach H", "unreadable MusicBrainz answer", ...
};

// A disc ID as libdiscid makes them: 28 letters, digits, ".", "_" or "-".
bool isDiscId(const std::string& text);

// The lookup's URL; the disc ID must pass isDiscId.
std::string discIdUrl(const std::string& baseUrl, const std::string& discId);

// Looks `discId` up. HTTP 404, or an answer without a release that holds the
// disc, is notFound; no answer, or one that cannot be read, is failed (with
// kMusicBrainzStopped when `stopped` ended it).
MusicBrainzLookup lookUpDiscId(const std::string& discId, const MusicBrainzOptions& options);

}  // namespace pelkor
