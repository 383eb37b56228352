#pragma once
// What a run says and writes once the recording is safe: the damage lines,
// the CUE sheet of the files written, and the rip log.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cd/result.h"
#include "host/file_system.h"
#include "host/text_sink.h"
#include "output/companion_files.h"
#include "recorder/disc_facts.h"
#include "recorder/options.h"
#include "recorder/recording_output.h"
#include "recorder/rip_checks.h"
#include "recorder/rip_plan.h"
#include "recorder/run_record.h"
#include "settings/settings.h"
#include "stream/cd_stream.h"
#include "verify/rip_log.h"

namespace pelkor {

// One warning line for each kind of damage the stream saw; true when there
// was any. The audio ends at the lead-out, or (false) before a data track.
bool reportDamage(TextSink& console, const StreamDamage& damage, bool audioEndsAtLeadOut = true);

// trackNN.cue beside the first file, for what was recorded, written to
// `companions`; false, with the error line written, when it cannot be written.
bool writeCueSheetFile(CompanionFiles& companions, TextSink& console, const RunRecord& run);

// cover.jpg (or .png) beside the first file, when the run has a cover, written
// to `companions`; a failure is one line and changes nothing else.
void writeCoverFile(CompanionFiles& companions, TextSink& console, const RunRecord& run);

// The run's record; the caller sets the exit code. The settings are logged
// as the stream used them; the files written are read back for their SHA-256.
RipLog ripLogOf(FileSystem& files, const std::vector<std::string>& parameters,
                const RunOptions& options, const Settings& settings, const RunRecord& run);

// trackNN.log beside the first file, sealed with its SHA-256, written to
// `companions` (a failed run's goes aside, to failedLogName); false, with the
// error line written, when it cannot be written.
bool writeRipLogFile(CompanionFiles& companions, TextSink& console, const RecordingOutput& output,
                     const RipLog& log);

// Where a failed run's log stands when the log of an earlier rip is in its way.
std::string failedLogName(const std::string& logName);

// Puts the companion files in place once the run's outcome is known: over
// those of an earlier rip only when `runCompleted`. False, with the error
// line written, when a sheet or a log cannot take its name.
bool placeCompanionFiles(CompanionFiles& companions, TextSink& console, const OutputNames& names,
                         bool runCompleted);

// A log is a few hundred kilobytes at most; a larger file is no log of ours.
inline constexpr std::size_t kMaxLog_bytes = 16 << 20;

// The text of the log at `path`, read no further than just past
// kMaxLog_bytes; a failure, with the system's reason where it gave one, when
// it cannot be read.
Result<std::string> readLogText(FileSystem& files, const std::string& path);

// --check-log: whether the log at `path` ends in a seal that holds for it,
// said in one line; the exit code (0 it holds, 1 it does not or cannot be read).
int checkRipLogFile(FileSystem& files, TextSink& console, const std::string& path);

}  // namespace pelkor
