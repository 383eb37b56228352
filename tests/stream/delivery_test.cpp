// Delivery of queued blocks in stream order, and the progress text.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <span>
#include <vector>

#include "cd/sizes.h"
#include "stream/bare_stream.h"

namespace pelkor::testing {
namespace {

// Byte i of slot k's buffer holds a value that names both, so a copy from the
// wrong slot or offset shows.
uint8_t marker(std::size_t bufferIndex, std::size_t byte) {
  return static_cast<uint8_t>(bufferIndex * 61 + byte * 7 + byte / 251);
}

class Take : public ::testing::Test {
 protected:
  // Queues one block per {sectors, start} in slots 0, 1, ...; one spare buffer follows.
  void queueBlocks(const std::vector<std::pair<uint16_t, uint16_t>>& blocks) {
    for (std::size_t k = 0; k <= blocks.size(); ++k) {
      uint8_t* bytes = s.giveBuffer(k);
      for (std::size_t i = 0; i < kBlockBytes; ++i) bytes[i] = marker(k, i);
      if (k < blocks.size()) {
        q().slotSectors[k] = blocks[k].first;
        q().slotStart[k] = blocks[k].second;
      }
    }
    buffers.assign(s.stream.queue().slotBuffer.begin(),
                   s.stream.queue().slotBuffer.begin() + blocks.size() + 1);
    q().queueCount = static_cast<int16_t>(blocks.size());
  }
  BufferQueue& q() { return CdStreamTestAccess::queue(s.stream); }
  // Gives every buffer back to the heap and empties the queue.
  void releaseAll() {
    for (FarAddress& b : q().slotBuffer) {
      if (!b.isNull()) s.dosRig.heap.release(b);
    }
    q() = BufferQueue{};
  }
  // What the queued blocks deliver, one after the other.
  std::vector<uint8_t> expected(const std::vector<std::pair<uint16_t, uint16_t>>& blocks) {
    std::vector<uint8_t> out;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      for (std::size_t i = blocks[k].second; i < blocks[k].first * kSectorBytes; ++i) {
        out.push_back(marker(k, i));
      }
    }
    return out;
  }
  std::vector<uint8_t> takeAll(int32_t chunk) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> dest(static_cast<std::size_t>(chunk));
    while (int32_t n = s.stream.take(dest.data(), chunk)) {
      out.insert(out.end(), dest.begin(), dest.begin() + n);
    }
    return out;
  }

  BareStream s;
  std::vector<FarAddress> buffers;
};

TEST_F(Take, DeliversEveryBlockFromItsStartInStreamOrder) {
  const std::vector<std::pair<uint16_t, uint16_t>> blocks = {
      {27, 0}, {27, 4712}, {27, 4116}, {9, 2352 * 2}};
  for (int32_t chunk : {32768, 4096, 63504, 1000000, 1}) {
    SCOPED_TRACE(chunk);
    q() = BufferQueue{};
    queueBlocks(blocks);
    EXPECT_EQ(takeAll(chunk), expected(blocks));
    EXPECT_EQ(s.stream.queue().queueCount, 0);
    EXPECT_EQ(s.stream.queue().readOffset, 0);
    releaseAll();
  }
}

// takeSpans hands out what take copies, chunk for chunk, as spans inside the
// slot buffers: one span per block a chunk touches, none empty.
TEST_F(Take, SpansAreTheBytesTakeWouldCopyAndPointIntoTheSlots) {
  const std::vector<std::pair<uint16_t, uint16_t>> blocks = {
      {27, 0}, {27, 4712}, {27, 4116}, {9, 2352 * 2}};
  for (int32_t chunk : {32768, 4096, 63504, 1000000, 1}) {
    SCOPED_TRACE(chunk);
    q() = BufferQueue{};
    queueBlocks(blocks);
    std::vector<const uint8_t*> slotStarts;
    for (FarAddress b : buffers) slotStarts.push_back(s.dosRig.memory.resolve(b, kBlockBytes));
    std::vector<uint8_t> out;
    int32_t taken = 0;
    do {
      std::size_t spans = 0, bytesInSpans = 0;
      taken = s.stream.takeSpans(chunk, [&](std::span<const uint8_t> span) {
        ++spans;
        bytesInSpans += span.size();
        EXPECT_FALSE(span.empty());
        const bool inASlot = std::any_of(slotStarts.begin(), slotStarts.end(), [&](auto start) {
          return span.data() >= start && span.data() + span.size() <= start + kBlockBytes;
        });
        EXPECT_TRUE(inASlot);
        out.insert(out.end(), span.begin(), span.end());
      });
      EXPECT_EQ(bytesInSpans, static_cast<std::size_t>(taken));
      EXPECT_LE(spans, static_cast<std::size_t>(chunk) / (2 * kSectorBytes) + 2);
    } while (taken > 0);
    EXPECT_EQ(out, expected(blocks));
    EXPECT_EQ(s.stream.queue().queueCount, 0);
    releaseAll();
  }
}

TEST_F(Take, NothingQueuedOrNothingAskedForChangesNothing) {
  std::vector<uint8_t> dest(16, 0xAB);
  EXPECT_EQ(s.stream.take(dest.data(), 16), 0);  // empty queue
  queueBlocks({{27, 0}});
  EXPECT_EQ(s.stream.take(dest.data(), 0), 0);
  EXPECT_EQ(s.stream.take(dest.data(), -5), 0);
  EXPECT_EQ(dest, std::vector<uint8_t>(16, 0xAB));
  EXPECT_EQ(s.stream.queue().queueCount, 1);
  EXPECT_EQ(s.stream.queue().readOffset, 0);
}

TEST_F(Take, ALongerAskLeavesTheRestOfDestUntouched) {
  queueBlocks({{1, 2000}});
  std::vector<uint8_t> dest(1000, 0xAB);
  EXPECT_EQ(s.stream.take(dest.data(), 1000), 352);
  EXPECT_EQ(dest[351], marker(0, 2351));
  EXPECT_EQ(dest[352], 0xAB);
  EXPECT_EQ(dest[999], 0xAB);
}

// The used-up buffer goes to the first free slot; the others move up with
// their counts; a pre-read block beyond them is not touched.
TEST_F(Take, TheRestOfTheHeadSlotReleasesItInTheSameCall) {
  queueBlocks({{27, 100}, {20, 200}});
  const FarAddress preRead = *s.dosRig.heap.allocate(kBlockBytes);
  q().slotBuffer[3] = preRead;
  q().slotSectors[3] = 27;

  std::vector<uint8_t> dest(kBlockBytes);
  EXPECT_EQ(s.stream.take(dest.data(), kBlockBytes - 100), kBlockBytes - 100);
  EXPECT_EQ(s.stream.queue().queueCount, 1);
  EXPECT_EQ(s.stream.queue().readOffset, 0);
  EXPECT_EQ(s.stream.queue().slotBuffer[0], buffers[1]);
  EXPECT_EQ(s.stream.queue().slotSectors[0], 20);
  EXPECT_EQ(s.stream.queue().slotStart[0], 200);
  EXPECT_EQ(s.stream.queue().slotBuffer[1], buffers[0]);
  EXPECT_EQ(s.stream.queue().slotBuffer[2], buffers[2]);
  EXPECT_EQ(s.stream.queue().slotBuffer[3], preRead);

  // The next call starts the next slot at its own start.
  EXPECT_EQ(s.stream.take(dest.data(), 1), 1);
  EXPECT_EQ(dest[0], marker(1, 200));
  EXPECT_EQ(s.stream.queue().readOffset, 201);
}

// A final block whose start lies at or past its own end delivers nothing and
// is released; the copy never leaves the buffer.
TEST_F(Take, ABlockStartingAtOrPastItsEndDeliversNothing) {
  for (uint16_t start : {uint16_t{4704}, uint16_t{4705}, uint16_t{9404}}) {
    SCOPED_TRACE(start);
    q() = BufferQueue{};
    queueBlocks({{27, 0}, {2, start}});
    std::vector<uint8_t> all = takeAll(100000);
    EXPECT_EQ(all.size(), kBlockBytes);
    EXPECT_EQ(s.stream.queue().queueCount, 0);
    std::vector<uint8_t> dest(8);
    EXPECT_EQ(s.stream.take(dest.data(), 8), 0);
    releaseAll();
  }
}

// ---- statusText --------------------------------------------------------------

TEST(StatusText, ShowsTheShiftOrWhyThereIsNone) {
  struct Row {
    uint16_t mismatch, length;
    int16_t offset;
    uint16_t errors, depth;
    const char* text;
  };
  const std::vector<Row> rows = {
      {0, 588, 0, 0, 100, "     0      0"},     {0, 588, 8, 2, 100, "     8      2"},
      {0, 588, -588, 17, 100, "  -588     17"}, {3, 588, -30572, 65535, 100, "-30572  65535"},
      {100, 100, 0, 1, 100, "undef.      1"},  // no overlap or no candidate
      {0, 0, 0, 0, 100, "error!      0"},      // before the first block
      {0, 0, 0, 0, 0, "undef.      0"},        // ... with a depth of 0
      {7, 5, 12, 0, 100, "error!      0"},
  };
  for (const Row& r : rows) {
    BareStream s;
    s.settings.POSERRORTESTDEPTH = r.depth;
    CdStreamTestAccess::setSearchResult(s.stream, r.mismatch, r.length, r.offset, r.errors);
    EXPECT_EQ(s.stream.statusText(), r.text);
  }
}

}  // namespace
}  // namespace pelkor::testing
