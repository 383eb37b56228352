#pragma once
// Answers of the MusicBrainz disc ID lookup in the service's JSON shape
// (/ws/2/discid/ID?inc=artist-credits+labels+recordings+release-groups+isrcs
// &fmt=json), built from a few facts: for the lookup's unit tests and the
// end-to-end rips.

#include <string>
#include <vector>

namespace pelkor::testing {

struct FakeTrack {
  std::string title;
  std::string artist = "";  // "" credits the release's artist
  std::string isrc = "";
};

struct FakeMedium {
  std::string discId;  // the disc it holds; "" for another disc of the set
  std::vector<FakeTrack> tracks = {};
};

struct FakeRelease {
  std::string id;  // an MBID
  std::string title;
  std::string artist;
  std::string date = "2001-05-01";
  std::string country = "GB";
  std::string label = "Test Records";
  std::string catalogNumber = "TEST-001";
  std::string barcode = "0012345678905";
  std::vector<FakeMedium> media = {};
};

// A JSON string literal of `text` (UTF-8 passes through; quotes, backslashes
// and control characters escaped).
inline std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      static const char* hex = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A 36-character MBID whose last group ends in `n`'s digits.
inline std::string fakeMbid(unsigned n, char group = 'a') {
  std::string tail = std::to_string(n);
  return std::string(8, group) + "-1111-2222-3333-" + std::string(12 - tail.size(), '4') + tail;
}

inline std::string artistCredit(const std::string& name, unsigned artistNumber) {
  return "[{\"name\":" + jsonString(name) + ",\"joinphrase\":\"\",\"artist\":{\"id\":\"" +
         fakeMbid(artistNumber, 'b') + "\",\"name\":" + jsonString(name) +
         ",\"sort-name\":" + jsonString(name) + "}}]";
}

inline std::string mediumJson(const FakeMedium& medium, unsigned position, unsigned releaseNumber) {
  std::string json =
      "{\"position\":" + std::to_string(position) +
      ",\"format\":\"CD\",\"title\":\"\",\"track-count\":" + std::to_string(medium.tracks.size()) +
      ",\"discs\":[";
  if (!medium.discId.empty()) {
    json += "{\"id\":" + jsonString(medium.discId) +
            ",\"sectors\":600,\"offset-count\":" + std::to_string(medium.tracks.size()) + "}";
  }
  json += "],\"tracks\":[";
  for (std::size_t i = 0; i < medium.tracks.size(); ++i) {
    const FakeTrack& t = medium.tracks[i];
    const unsigned n = releaseNumber * 1000 + position * 100 + static_cast<unsigned>(i) + 1;
    if (i > 0) json += ",";
    json += "{\"id\":\"" + fakeMbid(n, 'c') + "\",\"position\":" + std::to_string(i + 1) +
            ",\"number\":\"" + std::to_string(i + 1) + "\",\"title\":" + jsonString(t.title) +
            ",\"length\":2000";
    if (!t.artist.empty()) json += ",\"artist-credit\":" + artistCredit(t.artist, n);
    json += ",\"recording\":{\"id\":\"" + fakeMbid(n, 'd') + "\",\"title\":" + jsonString(t.title) +
            ",\"isrcs\":[" + (t.isrc.empty() ? "" : jsonString(t.isrc)) + "]}}";
  }
  return json + "]}";
}

inline std::string releaseJson(const FakeRelease& r, unsigned releaseNumber) {
  std::string json =
      "{\"id\":" + jsonString(r.id) + ",\"title\":" + jsonString(r.title) +
      ",\"status\":\"Official\",\"date\":" + jsonString(r.date) +
      ",\"country\":" + jsonString(r.country) + ",\"barcode\":" + jsonString(r.barcode) +
      ",\"artist-credit\":" + artistCredit(r.artist, releaseNumber) +
      ",\"label-info\":[{\"catalog-number\":" + jsonString(r.catalogNumber) +
      ",\"label\":{\"id\":\"" + fakeMbid(releaseNumber, 'e') +
      "\",\"name\":" + jsonString(r.label) + "}}]" + ",\"release-group\":{\"id\":\"" +
      fakeMbid(releaseNumber, 'f') + "\",\"title\":" + jsonString(r.title) +
      ",\"primary-type\":\"Album\"}" + ",\"media\":[";
  for (std::size_t m = 0; m < r.media.size(); ++m) {
    if (m > 0) json += ",";
    json += mediumJson(r.media[m], static_cast<unsigned>(m) + 1, releaseNumber);
  }
  return json + "]}";
}

// The whole answer for `discId`.
inline std::string discIdAnswer(const std::string& discId,
                                const std::vector<FakeRelease>& releases) {
  std::string json = "{\"id\":" + jsonString(discId) +
                     ",\"sectors\":600,\"offset-count\":3,\"offsets\":[150,350,500],\"releases\":[";
  for (std::size_t i = 0; i < releases.size(); ++i) {
    if (i > 0) json += ",";
    json += releaseJson(releases[i], static_cast<unsigned>(i) + 1);
  }
  return json + "]}";
}

}  // namespace pelkor::testing
