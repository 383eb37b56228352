#pragma once
// What a rip knows of the music on a disc: the album and each track's title
// and artist, with the MusicBrainz identities when the names came from
// there. One record whatever the source: a MusicBrainz release (the medium
// that holds the disc), the disc's CD-Text, or nothing.
//
// Every text here is outside input (the network's or the disc's): it is
// only ever a value of a tag, a quoted CUE field or, sanitised, a name.

#include <cstdint>
#include <string>
#include <vector>

#include "cd/disc.h"

namespace pelkor {

struct AlbumTrack {
  uint8_t number = 0;  // the disc's track number
  std::string title;
  std::string artist;  // the track's credit, as it is written
  std::string isrc;    // the recording's first ISRC, empty when none
  std::string recordingId;
  std::string trackId;
  std::vector<std::string> artistIds;
};

struct Album {
  enum class Source { none, musicBrainz, cdText };
  Source source = Source::none;
  std::string title;
  std::string artist;  // the album artist's credit
  std::string date;    // "YYYY", "YYYY-MM" or "YYYY-MM-DD"; empty when unknown
  std::string country;
  std::string label;
  std::string catalogNumber;
  std::string barcode;
  unsigned discNumber = 1;  // the medium's position in the release
  unsigned discTotal = 1;   // the release's media
  std::string releaseId;
  std::string releaseGroupId;
  std::vector<std::string> artistIds;
  std::vector<AlbumTrack> tracks;

  // The track of that number, or null.
  const AlbumTrack* track(uint8_t number) const;
  // The four digits of the year, or empty.
  std::string year() const;
};

// The CD-Text of `disc` as an album; its source is `none` when the disc
// carries no text at all.
Album albumFromCdText(const DiscLayout& disc);

}  // namespace pelkor
