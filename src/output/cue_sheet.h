#pragma once
// The CUE sheet of what was recorded: one FILE for a range in one file, or
// one per track (then a track's INDEX 00 stands at the end of the file
// before it, as in sheets with the gaps appended). Times are mm:ss:ff from
// the start of the file an index lies in.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "discs/disc_source.h"

namespace pelkor {

struct CueTrack {
  uint8_t number = 1;
  // INDEX 01, in sectors from the start of the recorded stream.
  int64_t startSector = 0;
  // INDEX 00 where the track has a pregap, in the same count.
  std::optional<int64_t> pregapSector;
  TrackFlags flags;
  std::string isrc;
  std::string title;
  std::string performer;
};

struct CueFile {
  std::string name;
  int64_t startSector = 0;  // in the recorded stream; the file runs to the next one
};

struct CueSheetData {
  std::string freedbDiscId;       // 8 hex digits, or empty
  std::string musicBrainzDiscId;  // or empty
  std::string catalog;            // 13 digits, or empty
  std::string title;
  std::string performer;
  std::string fileType = "WAVE";  // also for FLAC files, as players expect
  std::vector<CueFile> files;     // in order, the first at sector 0
  std::vector<CueTrack> tracks;   // in order
};

// The sheet's text, lines ending in LF. Quotes and control characters (C0,
// DEL, C1) cannot be written inside a quoted field: they become ' and
// blanks, so a title cannot add lines of its own nor a terminal command;
// backslashes that end a field become blanks too (\" escapes a quote for
// libcue).
std::string cueSheetText(const CueSheetData& sheet);

// mm:ss:ff for a count of sectors (75 a second); minutes have at least two digits.
std::string cueTime(int64_t sectors);

}  // namespace pelkor
