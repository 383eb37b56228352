#include "recorder/stream_start.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "cd/disc.h"
#include "cd/sizes.h"
#include "dos/device_request.h"
#include "drive/mmc_reader.h"

namespace pelkor {
namespace {

void consoleError(TextSink& console, std::string_view text) {
  console.write(kLineEnd);
  console.write(text);
  console.write(kLineEnd);
}

void teletypePrint(const HostServices& host, std::string_view text) {
  if (!text.empty()) host.teletype.write(text);
}

}  // namespace

TrackRange clampedRange(const Disc& disc, uint8_t fromTrack, uint8_t toTrack) {
  const int16_t lastTrack = disc.layout.lastTrack;
  int16_t from = fromTrack;
  int16_t to = toTrack;
  from = std::clamp<int16_t>(from, disc.firstAudioTrack,
                             std::max(disc.firstAudioTrack, disc.lastAudioTrack));
  if (from > lastTrack) from = lastTrack;
  if (to > disc.lastAudioTrack) to = disc.lastAudioTrack;
  if (to < from) to = std::max(from, disc.lastAudioTrack);
  if (to > lastTrack) to = lastTrack;
  return {from, to};
}

bool readDisc(CdDevice& device, TextSink& console) {
  if (device.deviceStatus() & control::kDeviceStatusNoDisc) {
    consoleError(console, "CD error - no disk in drive.");
    return false;
  }
  device.readToc();
  return true;
}

std::optional<RangeSectors> checkRange(CdDevice& device, TextSink& console,
                                       const StreamRequest& request) {
  // Only the run of audio tracks is recorded: a data track read as audio is
  // noise. A range given backwards runs to the end of that run.
  const Disc& disc = device.disc();
  const DiscLayout& layout = disc.layout;
  const TrackRange clamped = clampedRange(disc, request.fromTrack, request.toTrack);
  const auto from = static_cast<int16_t>(clamped.fromTrack);
  const auto to = static_cast<int16_t>(clamped.toTrack);

  if (!disc.hasAudio) {
    consoleError(console, "Error - CD is not detected as an audio CD.");
    return std::nullopt;
  }
  RangeSectors range;
  range.firstTrack = static_cast<uint8_t>(from);

  device.deviceStatus();
  if (device.lastStatus() & request::kStatusBusy) device.stopAudioIfNotPaused();

  // The clamping above leaves the range forwards, so it always ends with the
  // last track's span.
  TrackSpan first, last;
  bool spansComputed = device.trackSpan(static_cast<uint8_t>(from), first);
  spansComputed = device.trackSpan(static_cast<uint8_t>(to), last) && spansComputed;
  const int32_t lead = std::clamp(std::max(0, request.leadSectors), 0, std::max(0, first.start));
  range.firstSector = first.start - lead;
  range.firstTrackSectors = first.length;
  range.sectors = last.start - range.firstSector + last.length;
  if (request.rangeEnd > 0) {
    range.sectors = std::clamp(request.rangeEnd - range.firstSector, 0, std::max(range.sectors, 0));
  }
  range.leadOutSector = layout.leadOutLba;

  if ((device.lastStatus() & request::kStatusError) || !spansComputed) {
    consoleError(console, "Error reading CD track info.");
    return std::nullopt;
  }
  // The audio run ends where the track after it starts, or at the lead-out.
  const TrackInfo* firstAudio = trackOf(layout, static_cast<uint8_t>(disc.firstAudioTrack));
  const TrackInfo* lastAudio = trackOf(layout, static_cast<uint8_t>(disc.lastAudioTrack));
  if (firstAudio != nullptr && lastAudio != nullptr && lastAudio >= firstAudio) {
    const TrackInfo* after = lastAudio + 1;
    range.audioStart = firstAudio->startLba;
    range.audioEnd =
        after < layout.tracks.data() + layout.tracks.size() ? after->startLba : layout.leadOutLba;
  }
  // The request's end knows the sessions and pregaps that the table of
  // contents read here may not.
  range.readEnd = audioEndLba(layout);
  if (request.rangeEnd > 0) range.readEnd = std::min(range.readEnd, request.rangeEnd);
  return range;
}

StreamPlan streamPlanOf(const RangeSectors& range, const Settings& settings, int32_t sampleOffset) {
  StreamPlan plan;
  plan.firstSector = range.firstSector;
  plan.sectors = range.sectors;
  // Nothing from the audio's end on is asked of the drive: what the
  // alignment needs past it is silence, as past the lead-out.
  const int32_t readEnd =
      range.readEnd > 0 ? std::min(range.readEnd, range.leadOutSector) : range.leadOutSector;
  plan.leadOutSector = readEnd;
  plan.sampleOffset = sampleOffset;
  // Larger overlaps would search beyond the end of a block buffer.
  plan.overlapSectors = std::min(settings.POSERRORPROTECTION, kMaxOverlapSectors);
  plan.overlapLimited = settings.POSERRORPROTECTION > kMaxOverlapSectors;
  plan.mismatchLimit = settings.POSERRORTESTDEPTH;
  plan.ccm = settings.CCM != 0;
  plan.actOnReadErrors = settings.ACTONCDREADERROR != 0;
  plan.poolLimitBytes = static_cast<int64_t>(settings.RECORDBUFFER) * 1024;
  // A table without sessions gives the last audio track the session gap too.
  plan.firstTrackSectors =
      std::min(range.firstTrackSectors, std::max(readEnd - range.firstSector, 0));
  plan.audioStart = range.audioStart;
  plan.audioEnd = std::min(range.audioEnd, readEnd);
  return plan;
}

void printSetupReport(const HostServices& host, const StreamSetup& setup) {
  teletypePrint(host, "\r\nAllocated cache buffers - " + std::to_string(setup.buffers) + " x " +
                          std::to_string(kBlockBytes) + " bytes\r\n");
  if (setup.memoryError) {
    consoleError(host.console, "Memory Error: Not enough memory to allocate at least 3 buffers.");
    return;
  }
  if (setup.ccmOffForLowBuffers) {
    teletypePrint(host, "Warning: Low buffers. Cache Counter Measures (CCM) disabled.\r\n");
  }
  if (setup.overlapLimited) {
    teletypePrint(host, "Warning: POSERRORPROTECTION limited to " +
                            std::to_string(kMaxOverlapSectors) + ".\r\n");
  }
  if (setup.rawReadsRefused) {
    consoleError(host.console, "Error - CD does not support Read Long in Raw Data Mode command.");
    return;
  }
  if (setup.cacheUncovered) {
    teletypePrint(host, "Warning: The drive's cache holds " +
                            std::to_string(setup.measuredCacheSectors) +
                            " sectors or more, more than the buffers can outrun: position "
                            "errors may go unseen.\r\n");
  }
}

std::unique_ptr<SectorReader> sectorReaderOf(DosServices& dos, CdDevice& device, uint8_t subunit,
                                             DriveCommands* drive) {
  if (drive != nullptr) return std::make_unique<MmcReader>(*drive);
  return std::make_unique<ReadLongReader>(dos, device, subunit);
}

RunStream::RunStream(std::unique_ptr<SectorReader> reader, DosServices& dos, const StreamPlan& plan,
                     uint8_t firstTrack)
    : plan(plan),
      firstTrack(firstTrack),
      reader(std::move(reader)),
      pool(dos.memory, dos.heap, plan.poolLimitBytes),
      stream(plan, *this->reader, pool.blocks()) {}

std::unique_ptr<RunStream> startStream(const HostServices& host, DosServices& dos,
                                       const Settings& settings, CdDevice& device,
                                       const StreamRequest& request) {
  const std::optional<RangeSectors> range = checkRange(device, host.console, request);
  if (!range) return nullptr;
  StreamPlan plan = streamPlanOf(*range, settings, request.sampleOffset);
  plan.retries = request.retries;
  plan.ccmOnlyWhenInexact = request.drive != nullptr;
  auto run = std::make_unique<RunStream>(
      sectorReaderOf(dos, device, settings.CDSUBUNIT, request.drive), dos, plan, range->firstTrack);
  run->setup = run->stream.setup();
  printSetupReport(host, run->setup);
  if (!run->setup.started()) return nullptr;
  return run;
}

}  // namespace pelkor
