#pragma once
// What a stream reads and how, settled once before it starts. The caller has
// turned the track range into sectors and the settings into these fields;
// the stream reads nothing else.

#include <cstdint>

#include "stream/overlap_matcher.h"

namespace pelkor {

struct StreamPlan {
  // The range: its first HSG sector and its length in sectors, with any lead
  // sectors and the end of an Enhanced CD's audio already applied.
  int32_t firstSector = 0;
  int32_t sectors = 0;
  // The HSG sector where the audio ends: the lead-out, or where a data
  // track's pregap or an Enhanced CD's session gap begins. From there on
  // nothing is asked of the drive.
  int32_t leadOutSector = 0;
  // The recording starts this many samples (4 bytes each) later on the disc
  // than the range and ends as much later: a drive whose read offset is +N
  // records exactly with N.
  int32_t sampleOffset = 0;
  // Sectors each block re-reads of the one before (at most
  // kMaxOverlapSectors), and whether the setting asked for more.
  uint16_t overlapSectors = 2;
  bool overlapLimited = false;
  // The mismatch limit the overlap search starts with.
  uint16_t mismatchLimit = 100;
  // Cache counter measures asked for.
  bool ccm = true;
  // Without them when the cache probe finds that the drive reads exactly:
  // the blocks are then read in order, which saves a real drive a seek a
  // block.
  bool ccmOnlyWhenInexact = false;
  // An unreadable sector becomes silence and reading goes on; otherwise a
  // block whose read fails is silence as a whole (the range's first block
  // always looks for the unreadable sectors).
  bool actOnReadErrors = false;
  // A failed read request is asked for again this many times before that
  // policy applies, and a block whose overlap matched nowhere exactly is
  // read again as often before it is taken as it is.
  uint16_t retries = 0;
  // The block pool's size limit.
  int64_t poolLimitBytes = 2048 * 1024;
  // The first track's length: the raw-read test reads inside it first.
  int32_t firstTrackSectors = 0;
  // The disc's run of audio tracks, [audioStart, audioEnd) in HSG sectors,
  // where the cache probe reads and the raw-read test reads when no sector
  // of the first track does; an empty run is not probed.
  int32_t audioStart = 0;
  int32_t audioEnd = 0;
};

}  // namespace pelkor
