// Opening the stream over a track range: disc checks, the range, the buffer
// pool and the raw-read test; and releasing it again.

#include <algorithm>
#include <string>

#include "cd/sizes.h"
#include "dos/device_request.h"
#include "stream/cd_stream.h"

namespace pelkor {
namespace {

// Fewer buffers than this cannot hold a block, its successor and one being read.
constexpr int kMinimumBuffers = 3;
// Below this CCM has no spare slot for the block read out of order.
constexpr int kCcmBuffers = 4;

}  // namespace

CdStream::CdStream(const HostServices& host, DosServices& dos, Settings& settings, CdDevice& device)
    : host_(host), dos_(dos), settings_(settings), device_(device) {
  referenceSegment_ = dos_.memory.map(referenceSector_.data(), referenceSector_.size()).value_or(0);
}

CdStream::~CdStream() {
  if (referenceSegment_ != 0) dos_.memory.unmap(referenceSegment_);
}

uint16_t CdStream::overlapSectors() const {
  return std::min(settings_.POSERRORPROTECTION, kMaxOverlapSectors);
}

void CdStream::consoleError(std::string_view text) {
  host_.console.write(kLineEnd);
  host_.console.write(text);
  host_.console.write(kLineEnd);
}

bool CdStream::init(uint8_t fromTrack, uint8_t toTrack) {
  queue_ = BufferQueue{};
  requestBlock_ = FarAddress{};
  int32_t testLength = 0;
  if (!checkDiscAndRange(fromTrack, toTrack, testLength)) return false;
  const int32_t rangeStart = nextSector_;

  requestBlock_ = dos_.heap.allocate(request::kReadLongBytes).value_or(FarAddress{});
  if (!allocatePool()) return false;

  if (settings_.POSERRORPROTECTION > kMaxOverlapSectors) {
    // Larger overlaps would search beyond the end of a block buffer.
    teletypePrint(host_, "Warning: POSERRORPROTECTION limited to " +
                             std::to_string(kMaxOverlapSectors) + ".\r\n");
  }

  firstRead_ = true;
  errorCount_ = 0;
  groupBlocks_ = pendingCount_ = nextPreRead_ = 0;
  groupSize_ = 2;
  silencedSectors_.clear();
  inexactBlocks_ = 0;
  largestShift_ = 0;
  cacheUncovered_ = false;
  measuredCache_ = 0;
  sectorsRequested_ = 0;
  blocksRead_ = 0;

  if (!testRawRead(rangeStart, testLength)) {
    consoleError("Error - CD does not support Read Long in Raw Data Mode command.");
    return false;
  }
  applySampleOffset();
  if (settings_.CCM != 0) measureCache();
  return true;
}

bool CdStream::checkDiscAndRange(uint8_t fromTrack, uint8_t toTrack, int32_t& testLength) {
  if (device_.deviceStatus() & control::kDeviceStatusNoDisc) {
    consoleError("CD error - no disk in drive.");
    return false;
  }
  device_.readToc();

  // Only the run of audio tracks is recorded: a data track read as audio is
  // noise. A range given backwards runs to the end of that run.
  const Disc& disc = device_.disc();
  int16_t from = fromTrack;
  int16_t to = toTrack;
  from = std::clamp<int16_t>(from, disc.firstAudioTrack,
                             std::max(disc.firstAudioTrack, disc.lastAudioTrack));
  const int16_t lastTrack = disc.layout.lastTrack;
  if (from > lastTrack) from = lastTrack;
  if (to > disc.lastAudioTrack) to = disc.lastAudioTrack;
  if (to < from) to = std::max(from, disc.lastAudioTrack);
  if (to > lastTrack) to = lastTrack;

  if (!disc.hasAudio) {
    consoleError("Error - CD is not detected as an audio CD.");
    return false;
  }
  firstRecordedTrack_ = static_cast<uint8_t>(from);

  device_.deviceStatus();
  if (device_.lastStatus() & request::kStatusBusy) device_.stopAudioIfNotPaused();

  // The clamping above leaves the range forwards, so it always ends with the
  // last track's span.
  TrackSpan first, last;
  bool spansComputed = device_.trackSpan(static_cast<uint8_t>(from), first);
  spansComputed = device_.trackSpan(static_cast<uint8_t>(to), last) && spansComputed;
  const int32_t lead = std::clamp(leadSectors_, 0, std::max(0, first.start));
  nextSector_ = first.start - lead;
  testLength = first.length;
  sectorsLeft_ = last.start - nextSector_ + last.length;
  if (rangeEnd_ > 0) sectorsLeft_ = std::clamp(rangeEnd_ - nextSector_, 0, sectorsLeft_);
  leadOutSector_ = disc.layout.leadOutLba;

  if ((device_.lastStatus() & request::kStatusError) || !spansComputed) {
    consoleError("Error reading CD track info.");
    return false;
  }
  totalBytes_ = static_cast<int32_t>(static_cast<int64_t>(sectorsLeft_) * kSectorBytes);
  bytesToDeliver_ = totalBytes_;
  firstBlockSkip_ = 0;
  return true;
}

// The recording's bytes start 4 x offset bytes after the range's start: whole
// sectors move the reads, the rest is skipped in the first block, and one
// more sector then covers the range's end.
void CdStream::applySampleOffset() {
  const int64_t shift = int64_t{sampleOffset_} * static_cast<int64_t>(kFrameBytes);
  const int64_t sectorBytes = static_cast<int64_t>(kSectorBytes);
  int64_t sectors = shift / sectorBytes;
  int64_t rest = shift % sectorBytes;
  if (rest < 0) {
    rest += sectorBytes;
    --sectors;
  }
  nextSector_ += static_cast<int32_t>(sectors);
  firstBlockSkip_ = static_cast<uint16_t>(rest);
  if (rest != 0 && sectorsLeft_ > 0) ++sectorsLeft_;
}

// A bad sector must not pass for a drive without raw reads: other sectors of
// the first track are tried before the drive is given up on.
bool CdStream::testRawRead(int32_t rangeStart, int32_t firstTrackLength) {
  const int32_t length = std::max(firstTrackLength, 1);
  const int32_t candidates[] = {length - 1,       0,          length / 2, length / 4,
                                (3 * length) / 4, length - 28};
  int tried = 0;
  for (int32_t at : candidates) {
    if (at < 0 || at >= length) continue;
    if (readLong(FarAddress{0, referenceSegment_}, rangeStart + at, 1, false)) return true;
    if (++tried >= 5) break;
  }
  return false;
}

bool CdStream::allocatePool() {
  // 64-bit, so that a huge RECORDBUFFER asks for many buffers, not a wrapped few.
  const int64_t limitBytes = static_cast<int64_t>(settings_.RECORDBUFFER) * 1024;
  int count = 0;
  if (dos_.heap.largestFreeBlock() >= kBlockBytes) {
    while (true) {
      // DosHeap blocks start at offset 0 of their own segment: paragraph aligned.
      std::optional<FarAddress> buffer = dos_.heap.allocate(kBlockBytes);
      if (!buffer) break;
      queue_.slotBuffer[static_cast<std::size_t>(count)] = *buffer;
      ++count;
      if (dos_.heap.largestFreeBlock() < kBlockBytes) break;
      if (count >= static_cast<int>(kSlotCount)) break;
      if (static_cast<int64_t>(count) * static_cast<int64_t>(kBlockBytes) >= limitBytes) break;
    }
  }

  teletypePrint(host_, "\r\nAllocated cache buffers - " + std::to_string(count) + " x " +
                           std::to_string(kBlockBytes) + " bytes\r\n");
  if (count < kMinimumBuffers) {
    consoleError("Memory Error: Not enough memory to allocate at least 3 buffers.");
    return false;
  }
  if (count < kCcmBuffers && settings_.CCM != 0) {
    settings_.CCM = 0;
    teletypePrint(host_, "Warning: Low buffers. Cache Counter Measures (CCM) disabled.\r\n");
  }
  return true;
}

void CdStream::done() {
  for (FarAddress& buffer : queue_.slotBuffer) {
    if (!buffer.isNull()) dos_.heap.release(buffer);
    buffer = FarAddress{};
  }
  if (!requestBlock_.isNull()) dos_.heap.release(requestBlock_);
  requestBlock_ = FarAddress{};
}

bool CdStream::exhausted() const {
  if (pendingCount_ != 0) return false;
  return (sectorsLeft_ <= 0 && queue_.queueCount <= 0) || bytesToDeliver_ <= 0;
}

uint8_t* CdStream::slotBytes(std::size_t slot) const {
  return dos_.memory.resolve(queue_.slotBuffer[slot], kBlockBytes);
}

void teletypePrint(const HostServices& host, std::string_view text) {
  if (!text.empty()) host.teletype.write(text);
}

}  // namespace pelkor
