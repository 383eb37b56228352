#pragma once
// A cdrdao TOC sheet, parsed as cdrdao's grammar has it: the header (CATALOG,
// CD_DA / CD_ROM / CD_ROM_XA / CD_I, FIRST_TRACK_NO, CD_TEXT), then tracks,
// each a mode, flags, ISRC, CD_TEXT, PREGAP and a list of pieces (FILE /
// AUDIOFILE, DATAFILE, SILENCE, ZERO) with START, END and INDEX marks. Only
// the text is read here: lengths that depend on the files are left open.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cd/disc.h"
#include "cd/result.h"

namespace pelkor {

enum class TocMode {
  audio,
  mode0,
  mode1,
  mode1Raw,
  mode2,
  mode2Raw,
  mode2Form1,
  mode2Form2,
  mode2FormMix
};

// Bytes of one block of a mode in a data file, sub-channel bytes included.
uint32_t tocBlockBytes(TocMode mode, uint32_t subchannelBytes);

// Whether a block of the mode holds a whole raw 2352-byte sector.
bool tocModeIsRaw(TocMode mode);

struct TocPiece {
  bool fromFile = false;  // FILE, AUDIOFILE, DATAFILE; otherwise zeros
  TocMode mode = TocMode::audio;
  uint32_t subchannelBytes = 0;
  // FILE, AUDIOFILE and SILENCE count in 4-byte samples, DATAFILE and ZERO in bytes.
  bool inSamples = false;
  std::string name;
  bool swap = false;               // SWAP: the file's samples are in the other byte order
  uint64_t byteOffset = 0;         // #N: where sample 0 (a WAVE file's header) lies
  uint64_t start = 0;              // FILE: the first sample used
  std::optional<uint64_t> length;  // none: up to the end of the file
  int line = 0;
};

struct TocTrack {
  int line = 0;
  TocMode mode = TocMode::audio;
  uint32_t subchannelBytes = 0;
  TrackFlags flags;
  std::string isrc, title, performer;
  std::vector<TocPiece> pieces;
  // START: at a block, or (without one) where the pieces before it end.
  std::optional<uint64_t> startBlock;
  std::optional<std::size_t> startAfterPieces;
  int startLine = 0;
  std::optional<uint64_t> endBlock;  // END: where the post-gap starts
  std::optional<std::size_t> endAfterPieces;
  std::vector<uint64_t> indexBlocks;  // INDEX: blocks after START
  int indexLine = 0;
};

struct ParsedTocSheet {
  uint8_t firstTrack = 1;
  std::string catalog, title, performer;
  std::vector<TocTrack> tracks;
};

// A failure names the sheet's line and what is wrong there.
Result<ParsedTocSheet> parseTocSheet(std::string_view text);

}  // namespace pelkor
