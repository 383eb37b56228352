#pragma once
// Starting the run's stream: the disc checks and the range in sectors, the
// plan made of them and the settings, the block pool, the READ LONG reader
// and the stream's setup, whose report is printed as it always was.

#include <cstdint>
#include <memory>
#include <optional>

#include "cdrom/cd_device.h"
#include "discs/drive_commands.h"
#include "dos/dos_services.h"
#include "host/host_services.h"
#include "host/text_sink.h"
#include "recorder/track_parameter.h"
#include "settings/settings.h"
#include "stream/cd_stream.h"
#include "stream/dos_block_pool.h"
#include "stream/read_long_reader.h"
#include "stream/stream_plan.h"

namespace pelkor {

// The tracks a request for `fromTrack` to `toTrack` records: only the run
// of audio tracks, and a range given backwards runs to the end of that run.
TrackRange clampedRange(const Disc& disc, uint8_t fromTrack, uint8_t toTrack);

// The range a stream records, in sectors.
struct RangeSectors {
  uint8_t firstTrack = 0;  // after clamping to the audio run
  int32_t firstSector = 0;
  int32_t sectors = 0;
  int32_t firstTrackSectors = 0;
  int32_t leadOutSector = 0;
  // The run of audio tracks, [audioStart, audioEnd) in HSG sectors.
  int32_t audioStart = 0;
  int32_t audioEnd = 0;
  // Where the audio ends for the drive: the last audio track's end, before a
  // data track's pregap or an Enhanced CD's session gap (0: the lead-out).
  // A drive fails a request for audio that reaches past it, and with it the
  // good sectors the request held.
  int32_t readEnd = 0;
};

// What the run asks the stream to record: a track range (the low 8 bits of
// the parameter), the read offset to correct, sectors before the first track
// (audio hidden before track 1), an end (an Enhanced CD's audio end) and
// the retries of a failed read.
struct StreamRequest {
  uint8_t fromTrack = 0;
  uint8_t toTrack = 0;
  int32_t sampleOffset = 0;
  int32_t leadSectors = 0;
  int32_t rangeEnd = 0;
  uint16_t retries = 0;
  // A real drive's own commands: the stream reads through READ CD instead
  // of READ LONG, and in order when the drive reads exactly. Null: the DOS
  // driver's requests.
  DriveCommands* drive = nullptr;
};

// The reader of a run: READ CD with C2 pointers on a real drive, READ LONG
// through the DOS driver otherwise.
[[nodiscard]] std::unique_ptr<SectorReader> sectorReaderOf(DosServices& dos, CdDevice& device,
                                                           uint8_t subunit, DriveCommands* drive);

// The first checks: a disc in the drive ("CD error - no disk in drive."
// when there is none), then the table of contents read: the one read of a
// run, which everything after it describes the disc from.
[[nodiscard]] bool readDisc(CdDevice& device, TextSink& console);

// The checks on the table readDisc() read, in order, each failure said on
// the console: the range clamped to the run of audio tracks (one given
// backwards runs to the run's end), an audio CD, audio play stopped unless
// paused, the spans of the range's first and last tracks. The range starts
// `leadSectors` before the first track (never before the disc's start) and
// ends at HSG sector `rangeEnd` at the latest (0: no such end).
[[nodiscard]] std::optional<RangeSectors> checkRange(CdDevice& device, TextSink& console,
                                                     const StreamRequest& request);

[[nodiscard]] StreamPlan streamPlanOf(const RangeSectors& range, const Settings& settings,
                                      int32_t sampleOffset);

// The setup's messages: the buffers on the teletype, errors on the console.
void printSetupReport(const HostServices& host, const StreamSetup& setup);

// A started stream with what it reads through and into, built in this order
// and released in the reverse.
struct RunStream {
  RunStream(std::unique_ptr<SectorReader> reader, DosServices& dos, const StreamPlan& plan,
            uint8_t firstTrack);

  const StreamPlan plan;
  const uint8_t firstTrack;
  const std::unique_ptr<SectorReader> reader;
  DosBlockPool pool;
  CdStream stream;
  StreamSetup setup;
};

// The checks on the table read, the stream and its setup; null when the
// stream cannot start, after saying why. Call after readDisc().
[[nodiscard]] std::unique_ptr<RunStream> startStream(const HostServices& host, DosServices& dos,
                                                     const Settings& settings, CdDevice& device,
                                                     const StreamRequest& request);

}  // namespace pelkor
