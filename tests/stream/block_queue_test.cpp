// The block queue: blocks appended in stream order, and their delivery.

#include "stream/block_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "cd/sizes.h"

namespace pelkor::testing {
namespace {

// Byte i of buffer k holds a value that names both, so a copy from the wrong
// buffer or offset shows.
uint8_t marker(std::size_t bufferIndex, std::size_t byte) {
  return static_cast<uint8_t>(bufferIndex * 61 + byte * 7 + byte / 251);
}

using Blocks = std::vector<std::pair<uint16_t, uint16_t>>;  // {sectors, start}

class Take : public ::testing::Test {
 protected:
  // `spare` buffers beyond the blocks; block k is read into buffer k and
  // appended as the read-ahead step does.
  void queueBlocks(const Blocks& blocks, std::size_t spare = 1) {
    storage.assign(blocks.size() + spare, std::vector<uint8_t>(kBlockBytes));
    buffers.clear();
    for (std::size_t k = 0; k < storage.size(); ++k) {
      for (std::size_t i = 0; i < kBlockBytes; ++i) storage[k][i] = marker(k, i);
      buffers.emplace_back(storage[k]);
    }
    queue = BlockQueue(buffers);
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      queue.append(k, blocks[k].first, blocks[k].second);
    }
  }
  // What the queued blocks deliver, one after the other.
  static std::vector<uint8_t> expected(const Blocks& blocks) {
    std::vector<uint8_t> out;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      for (std::size_t i = blocks[k].second; i < blocks[k].first * kSectorBytes; ++i) {
        out.push_back(marker(k, i));
      }
    }
    return out;
  }
  // The copy a consumer makes of each chunk.
  int32_t take(uint8_t* dest, int32_t count) {
    return queue.takeSpans(count, [&dest](std::span<const uint8_t> bytes) {
      dest = std::copy(bytes.begin(), bytes.end(), dest);
    });
  }
  std::vector<uint8_t> takeAll(int32_t chunk) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> dest(static_cast<std::size_t>(chunk));
    while (int32_t n = take(dest.data(), chunk)) {
      out.insert(out.end(), dest.begin(), dest.begin() + n);
    }
    return out;
  }
  bool isBuffer(std::size_t slot, std::size_t bufferIndex) const {
    return queue.slot(slot).buffer.data() == storage[bufferIndex].data();
  }

  std::vector<std::vector<uint8_t>> storage;
  std::vector<std::span<uint8_t>> buffers;
  BlockQueue queue;
};

const Blocks kFourBlocks = {{27, 0}, {27, 4712}, {27, 4116}, {9, 2352 * 2}};

TEST_F(Take, DeliversEveryBlockFromItsStartInStreamOrder) {
  for (int32_t chunk : {32768, 4096, 63504, 1000000, 1}) {
    SCOPED_TRACE(chunk);
    queueBlocks(kFourBlocks);
    EXPECT_EQ(takeAll(chunk), expected(kFourBlocks));
    EXPECT_EQ(queue.count(), 0u);
    EXPECT_EQ(queue.readOffset(), 0);
  }
}

// One span per block a chunk touches, none empty, each inside a buffer.
TEST_F(Take, SpansPointIntoTheBuffers) {
  for (int32_t chunk : {32768, 4096, 63504, 1000000, 1}) {
    SCOPED_TRACE(chunk);
    queueBlocks(kFourBlocks);
    std::vector<uint8_t> out;
    int32_t taken = 0;
    do {
      std::size_t spans = 0, bytesInSpans = 0;
      taken = queue.takeSpans(chunk, [&](std::span<const uint8_t> span) {
        ++spans;
        bytesInSpans += span.size();
        EXPECT_FALSE(span.empty());
        const bool inABuffer = std::any_of(storage.begin(), storage.end(), [&](auto& buffer) {
          return span.data() >= buffer.data() &&
                 span.data() + span.size() <= buffer.data() + kBlockBytes;
        });
        EXPECT_TRUE(inABuffer);
        out.insert(out.end(), span.begin(), span.end());
      });
      EXPECT_EQ(bytesInSpans, static_cast<std::size_t>(taken));
      EXPECT_LE(spans, static_cast<std::size_t>(chunk) / (2 * kSectorBytes) + 2);
    } while (taken > 0);
    EXPECT_EQ(out, expected(kFourBlocks));
    EXPECT_EQ(queue.count(), 0u);
  }
}

TEST_F(Take, NothingQueuedOrNothingAskedForChangesNothing) {
  std::vector<uint8_t> dest(16, 0xAB);
  EXPECT_EQ(take(dest.data(), 16), 0);  // empty queue
  queueBlocks({{27, 0}});
  EXPECT_EQ(take(dest.data(), 0), 0);
  EXPECT_EQ(take(dest.data(), -5), 0);
  EXPECT_EQ(dest, std::vector<uint8_t>(16, 0xAB));
  EXPECT_EQ(queue.count(), 1u);
  EXPECT_EQ(queue.readOffset(), 0);
}

TEST_F(Take, AnAskBeyondTheQueueGivesWhatIsThere) {
  queueBlocks({{1, 2000}});
  std::vector<uint8_t> dest(1000, 0xAB);
  EXPECT_EQ(take(dest.data(), 1000), 352);
  EXPECT_EQ(dest[351], marker(0, 2351));
  EXPECT_EQ(dest[352], 0xAB);
}

// The used-up buffer goes to the first free slot; the others move up with
// their records; a pre-read block beyond them is not touched.
TEST_F(Take, TheRestOfTheHeadSlotReleasesItInTheSameCall) {
  queueBlocks({{27, 100}, {20, 200}}, 2);  // buffer 3 stands for a pre-read block

  std::vector<uint8_t> dest(kBlockBytes);
  EXPECT_EQ(take(dest.data(), kBlockBytes - 100), kBlockBytes - 100);
  EXPECT_EQ(queue.count(), 1u);
  EXPECT_EQ(queue.readOffset(), 0);
  EXPECT_TRUE(isBuffer(0, 1));
  EXPECT_EQ(queue.slot(0).sectors, 20);
  EXPECT_EQ(queue.slot(0).start, 200);
  EXPECT_TRUE(isBuffer(1, 0));
  EXPECT_TRUE(isBuffer(2, 2));
  EXPECT_TRUE(isBuffer(3, 3));

  // The next call starts the next slot at its own start.
  EXPECT_EQ(take(dest.data(), 1), 1);
  EXPECT_EQ(dest[0], marker(1, 200));
  EXPECT_EQ(queue.readOffset(), 201);
}

// A final block whose start lies at or past its own end delivers nothing and
// is released; the copy never leaves the buffer.
TEST_F(Take, ABlockStartingAtOrPastItsEndDeliversNothing) {
  for (uint16_t start : {uint16_t{4704}, uint16_t{4705}, uint16_t{9404}}) {
    SCOPED_TRACE(start);
    queueBlocks({{27, 0}, {2, start}});
    std::vector<uint8_t> all = takeAll(100000);
    EXPECT_EQ(all.size(), kBlockBytes);
    EXPECT_EQ(queue.count(), 0u);
    std::vector<uint8_t> dest(8);
    EXPECT_EQ(take(dest.data(), 8), 0);
  }
}

// A block read into a slot after the head trades places with the head slot,
// so that slots 0 to count() - 1 stay the queue.
TEST_F(Take, AnAppendedBlockTakesTheHeadSlotsPlace) {
  queueBlocks({}, 4);
  queue.append(2, 27, 0);
  EXPECT_EQ(queue.count(), 1u);
  EXPECT_TRUE(isBuffer(0, 2));
  EXPECT_TRUE(isBuffer(2, 0));
  queue.append(1, 5, 4704);
  EXPECT_TRUE(isBuffer(1, 1));
  EXPECT_EQ(queue.slot(1).sectors, 5);
  std::vector<uint8_t> out = takeAll(4096);
  ASSERT_EQ(out.size(), kBlockBytes + 7056u);
  EXPECT_EQ(out[0], marker(2, 0));
  EXPECT_EQ(out[kBlockBytes], marker(1, 4704));
  EXPECT_EQ(queue.bufferCount(), 4u);
}

TEST(BlockQueue, UsesAtMostOneBufferASlot) {
  std::vector<std::vector<uint8_t>> storage(kSlotCount + 3, std::vector<uint8_t>(16));
  std::vector<std::span<uint8_t>> buffers(storage.begin(), storage.end());
  const BlockQueue queue(buffers);
  EXPECT_EQ(queue.bufferCount(), kSlotCount);
  EXPECT_EQ(queue.slot(kSlotCount - 1).buffer.data(), storage[kSlotCount - 1].data());
}

}  // namespace
}  // namespace pelkor::testing
