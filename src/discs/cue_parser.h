#pragma once
// A CUE sheet read through libcue. libcue parses the sheet; a pass over the
// text before it puts keywords in the upper case libcue insists on (leaving
// quoted strings alone) and notes what libcue keeps no record of: each FILE
// line's type, which FILE each TRACK and INDEX line falls under, CATALOG, and
// the sessions that dumping tools write as REM lines:
//
//   REM SESSION nn          the tracks after it are in session nn (1, 2, ...
//                           in order; a sheet without it has one session)
//   REM LEAD-OUT mm:ss:ff   before a later session: the lead-out of the one
//                           before it, 01:30:00 before session 2, 00:30:00
//                           before a later one, as every disc has them
//   REM LEAD-IN mm:ss:ff    after it: that session's lead-in, 01:00:00
//   REM DISCID xxxxxxxx     the FreeDB ID of the disc the sheet was made of
//   REM PREGAP mm:ss:ff     after it: the pregap of the session's first track,
//                           which its file does not hold (it holds it only
//                           when the track has an INDEX 00); 00:02:00 when
//                           neither tells it
//
// No file holds the lead-out and lead-in between sessions: a later session
// starts that many sectors after the end of the one before.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cd/result.h"
#include "discs/disc_source.h"

namespace pelkor {

enum class CueFileType { binary, motorola, wave, unsupported };

struct SheetFile {
  std::string name;  // as the sheet writes it
  CueFileType type = CueFileType::binary;
  std::string typeWord;  // the sheet's word for it, upper case
  int line = 0;
};

struct SheetTrack {
  uint8_t number = 0;
  int line = 0;  // of its TRACK line
  bool isAudio = true;
  uint32_t sectorBytes = 2352;            // bytes per sector in its file
  std::string modeWord;                   // AUDIO, MODE1/2048, ...
  std::size_t indexFile = 0;              // the FILE of INDEX 01
  int32_t index01 = 0;                    // sectors from the start of that file
  std::optional<std::size_t> pregapFile;  // the FILE of INDEX 00
  std::optional<int32_t> index00;
  int32_t pregapSilence = 0;   // PREGAP: sectors of silence before INDEX 01
  int32_t postgapSilence = 0;  // POSTGAP: sectors of silence after the track
  uint8_t session = 1;
  // The first track of a later session: the lead-out and lead-in before it.
  int32_t sessionGap = 0;
  TrackFlags flags;
  std::string isrc, title, performer;
};

struct ParsedCueSheet {
  std::vector<SheetFile> files;
  std::vector<SheetTrack> tracks;
  std::string catalog, title, performer;
  std::string discId;  // REM DISCID as written: the FreeDB ID of the disc ripped
};

// Parses a sheet's text; fails ("line N: ..." where a line is known) when
// libcue refuses it or it describes no usable disc.
Result<ParsedCueSheet> parseCueSheet(const std::string& text);

}  // namespace pelkor
