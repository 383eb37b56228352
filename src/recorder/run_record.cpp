#include "recorder/run_record.h"

#include <algorithm>
#include <cstdint>

#include "cd/sizes.h"
#include "recorder/output_naming.h"
#include "recorder/track_parameter.h"

namespace pelkor {
namespace {

int32_t plannedBytesOf(const RipPlan& plan, uint64_t streamBytes, const std::string* parameter) {
  // A disc that fits a CD holds fewer than 2^31 bytes; the clamp keeps the
  // count from wrapping whatever the source says.
  const uint64_t whole = std::min<uint64_t>(std::min(plan.totalBytes, streamBytes), INT32_MAX);
  auto bytes = static_cast<int32_t>(whole);
  // A count too large to hold is beyond the range too: the whole range.
  if (parameter != nullptr && !isPositiveNumberBeyondRange(*parameter)) {
    convertNumber(*parameter, bytes);
  }
  return bytes;
}

}  // namespace

RunRecord::RunRecord(FileSystem& files, const RunOptions& options, DiscFacts disc,
                     uint8_t firstTrack, uint64_t streamBytes, int32_t leadSectors,
                     const std::string* bytesParameter, std::optional<Resumption> resumption)
    : facts(std::move(disc)),
      plan(planRip(facts.layout, firstTrack, streamBytes, leadSectors)),
      plannedBytes(plannedBytesOf(plan, streamBytes, bytesParameter)),
      resume(std::move(resumption)),
      wholePlan(resume ? std::optional(wholePlanOf(facts.layout, *resume)) : std::nullopt),
      checks(rangePlan(), options.verify ? &facts.layout : nullptr),
      output(files, options, plan, &facts, firstTrack, plannedBytes,
             options.verify ? &checks : nullptr,
             wholePlan
                 ? std::optional(outputNamingOf(options, *wholePlan, &facts, resume->firstTrack))
                 : std::nullopt) {}

uint64_t RunRecord::recordedFrom() const {
  if (!wholePlan || plan.tracks.empty()) return 0;
  const PlannedTrack& first = plan.tracks.front();
  for (const PlannedTrack& track : wholePlan->tracks) {
    if (track.number == first.number) return track.startByte - first.startByte;
  }
  return 0;
}

std::vector<WrittenFile> RunRecord::rangeFiles() const {
  if (!resume) return output.writtenFiles();
  std::vector<WrittenFile> files;
  auto keep = [&](const std::vector<KeptTrack>& kept) {
    for (const KeptTrack& track : kept) {
      for (const PlannedTrack& planned : wholePlan->tracks) {
        if (planned.number == track.number) files.push_back({track.file, planned.startByte, ""});
      }
    }
  };
  keep(resume->before);
  for (const WrittenFile& file : output.writtenFiles()) {
    files.push_back(
        {file.name, file.startByte + recordedFrom(), file.contentDigest, file.standsNowhere});
  }
  if (recordingWhole()) keep(resume->after);
  return files;
}

uint64_t RunRecord::rangeBytes() const {
  if (!resume) return loop.recordedBytes;
  uint64_t bytes = recordedFrom() + loop.recordedBytes;
  if (recordingWhole()) {
    for (const KeptTrack& track : resume->after) bytes += track.logged.samples * kSampleBytes;
  }
  return bytes;
}

}  // namespace pelkor
