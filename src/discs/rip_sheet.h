#pragma once
// A rip described by its CUE sheet, for checking it without the disc: the
// files the sheet names laid end to end as the disc they came from (the
// same layout an image of the sheet has, INDEX 00 in the file before, PREGAP
// and POSTGAP silence), so the table of contents comes from the sheet's
// indexes and the files' lengths.
//
// A rip's files lie beside its sheet: a name is taken below the sheet's
// folder (backslashes as folder separators, letter case as on the file
// system when only one file matches), and a name that is absolute or holds
// a ".." component is refused. Every file must hold whole sectors: one that
// ends inside a sector is cut short, or no CD's audio.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cd/disc.h"
#include "cd/result.h"

namespace pelkor {

struct RipSheetFile {
  std::string path;   // as opened: the sheet's folder joined with the name
  std::string label;  // FILE "name" (line N), for messages
  // True: audio the caller decodes (not RIFF WAVE: a FLAC file), the offsets
  // of its runs count its decoded bytes. False: 16-bit little-endian samples
  // (WAVE, BINARY) or big-endian ones (MOTOROLA), the offsets count bytes
  // of the file.
  bool decoded = false;
  bool swapBytes = false;
};

// A run of disc sectors: silence, or consecutive sectors of one file.
struct RipSheetRun {
  int64_t startLba = 0;
  int64_t sectors = 0;
  int file = -1;        // index in RipSheet::files; -1 for silence
  uint64_t offset = 0;  // of the run's first byte in the file
};

struct RipSheet {
  DiscLayout layout;
  std::vector<RipSheetFile> files;
  std::vector<RipSheetRun> runs;  // in disc order, end to end from LBA 0
  std::string discId;             // REM DISCID as written, "" without one
};

// The bytes of CD audio a file that is not RIFF WAVE decodes to, or why it
// cannot be used.
using DecodedLength = std::function<Result<uint64_t>(const std::string& path)>;

// Reads the sheet and opens every file it names; a FILE ... WAVE line whose
// file is not RIFF WAVE, and a FILE ... FLAC line, is asked of
// `decodedLength`. Fails with one line
// naming the sheet, the sheet's line where known, and what is wrong.
Result<RipSheet> readRipSheet(const std::string& sheetPath, const DecodedLength& decodedLength);

}  // namespace pelkor
