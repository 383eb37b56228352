// Opening the stream over a track range: disc checks, the range, the buffer
// pool and the raw-read test; and releasing it again.

#include <algorithm>
#include <string>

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
  referenceSegment_ = dos_.memory.map(referenceSector.data(), referenceSector.size()).value_or(0);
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
  queue = BufferQueue{};
  requestBlock = FarAddress{};

  if (device_.deviceStatus() & control::kDeviceStatusNoDisc) {
    consoleError("CD error - no disk in drive.");
    return false;
  }
  device_.readToc();

  // Only the run of audio tracks is recorded: a data track read as audio is
  // noise. A range given backwards runs to the end of that run.
  const Disc& disc = device_.disc;
  int16_t from = fromTrack;
  int16_t to = toTrack;
  from = std::clamp<int16_t>(from, disc.firstAudioTrack,
                             std::max(disc.firstAudioTrack, disc.lastAudioTrack));
  if (from > disc.lastTrack) from = disc.lastTrack;
  if (to > disc.lastAudioTrack) to = disc.lastAudioTrack;
  if (to < from) to = std::max(from, disc.lastAudioTrack);
  if (to > disc.lastTrack) to = disc.lastTrack;

  if (!disc.hasAudio) {
    consoleError("Error - CD is not detected as an audio CD.");
    return false;
  }
  firstRecordedTrack_ = static_cast<uint8_t>(from);

  device_.deviceStatus();
  if (device_.lastStatus & request::kStatusBusy) device_.stopAudioIfNotPaused();

  // The clamping above leaves the range forwards, so it always ends with the
  // last track's span.
  TrackSpan first, last;
  bool spansComputed = device_.trackSpan(static_cast<uint8_t>(from), first);
  spansComputed = device_.trackSpan(static_cast<uint8_t>(to), last) && spansComputed;
  nextSector = first.start;
  const int32_t testLength = first.length;
  sectorsLeft = last.start - nextSector + last.length;

  if ((device_.lastStatus & request::kStatusError) || !spansComputed) {
    consoleError("Error reading CD track info.");
    return false;
  }
  totalBytes = static_cast<int32_t>(static_cast<int64_t>(sectorsLeft) * kSectorBytes);

  requestBlock = dos_.heap.allocate(request::kReadLongBytes).value_or(FarAddress{});
  if (!allocatePool()) return false;

  if (settings_.POSERRORPROTECTION > kMaxOverlapSectors) {
    // Larger overlaps would search beyond the end of a block buffer.
    teletypePrint(host_, "Warning: POSERRORPROTECTION limited to " +
                             std::to_string(kMaxOverlapSectors) + ".\r\n");
  }

  ccmSlot = 0;
  firstRead = true;
  errorCount = 0;

  if (!readLong(FarAddress{0, referenceSegment_}, nextSector + testLength - 1, 1, false)) {
    consoleError("Error - CD does not support Read Long in Raw Data Mode command.");
    return false;
  }
  return true;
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
      queue.slotBuffer[static_cast<std::size_t>(count)] = *buffer;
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
  for (FarAddress& buffer : queue.slotBuffer) {
    if (!buffer.isNull()) dos_.heap.release(buffer);
    buffer = FarAddress{};
  }
  if (!requestBlock.isNull()) dos_.heap.release(requestBlock);
  requestBlock = FarAddress{};
}

bool CdStream::exhausted() const {
  return sectorsLeft <= 0 && queue.queueCount <= 0 && ccmSlot == 0;
}

uint8_t* CdStream::slotBytes(std::size_t slot) const {
  return dos_.memory.resolve(queue.slotBuffer[slot], kBlockBytes);
}

void teletypePrint(const HostServices& host, std::string_view text) {
  if (!text.empty()) host.teletype.write(text);
}

}  // namespace pelkor
