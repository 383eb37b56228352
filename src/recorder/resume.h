#pragma once
// --resume: the tracks of the range that an earlier run of this disc left
// verified are kept, and the run records only the rest. The earlier run is
// known by its log, where this run writes its own: it must be sealed, of the
// same disc (AccurateRip and MusicBrainz disc IDs) and read offset. A track
// is kept when that log shows it whole, without unreadable sectors, and
// accurate in AccurateRip or the CTDB or confirmed by test and copy, and its
// file (named as this run names it, from the log's folder) still has the
// length and SHA-256 the log gives. The hidden track 00, which no database
// knows, is kept with track 01 when its file is whole as logged.
//
// The stream is one run of sectors: the verified tracks at the range's start
// and at its end are kept, and the run records from the first track not kept
// to the last; a verified track between two to record is recorded again.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cdrom/cd_device.h"
#include "host/file_system.h"
#include "host/text_sink.h"
#include "recorder/disc_facts.h"
#include "recorder/options.h"
#include "recorder/rip_checks.h"
#include "recorder/rip_plan.h"
#include "recorder/stream_start.h"
#include "verify/rip_log.h"

namespace pelkor {

struct KeptTrack {
  uint8_t number = 0;
  std::string file;   // its name in this run
  RipLogFile logged;  // the file as the earlier log had it
  RipLogTrack track;  // the track as the earlier log had it
};

// The whole range as asked for, and what of it the earlier run left verified.
struct Resumption {
  uint8_t firstTrack = 0;  // of the whole range
  uint64_t bytes = 0;      // the whole range's stream
  int32_t leadSectors = 0;
  std::vector<KeptTrack> before;  // kept at the range's start, in order
  std::vector<KeptTrack> after;   // kept at its end, in order
  // Every file the earlier log names: this disc's own, which the run may replace.
  std::vector<std::string> loggedFiles;
  std::string earlierDate;
};

// The plan of the whole range; `disc` must outlive it.
RipPlan wholePlanOf(const DiscLayout& disc, const Resumption& resumption);

// Reads the earlier log and narrows `request` to the tracks left to record;
// says on the console what it keeps and what it does not. nullopt when there
// is no usable earlier log (the whole range is recorded). `nothingLeft` is
// set when every track is kept: there is nothing to record.
std::optional<Resumption> planResume(FileSystem& files, TextSink& console,
                                     const RunOptions& options, const DiscFacts& facts,
                                     const Disc& disc, StreamRequest& request, bool& nothingLeft);

// The kept files' audio into the checks, as the stream would have given it.
// False when a file cannot be read whole (its checks then stay incomplete).
bool addKeptAudio(FileSystem& files, const std::vector<KeptTrack>& kept, bool flac,
                  RipChecks& checks);

}  // namespace pelkor
