#include "recorder/run_record.h"

#include <algorithm>
#include <cstdint>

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
                     const std::string* bytesParameter)
    : facts(std::move(disc)),
      plan(planRip(facts.layout, firstTrack, streamBytes, leadSectors)),
      plannedBytes(plannedBytesOf(plan, streamBytes, bytesParameter)),
      checks(plan, options.verify ? &facts.layout : nullptr),
      output(files, options, plan, &facts, firstTrack, plannedBytes,
             options.verify ? &checks : nullptr) {}

}  // namespace pelkor
