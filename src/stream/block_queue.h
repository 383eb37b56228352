#pragma once
// The read blocks in stream order and their delivery. Every slot record holds
// a block buffer, the sectors read into it and the byte where its part of the
// stream starts; slots 0 to count() - 1 are queued, the others hold spare
// buffers (or a pre-read block). Producer and consumer run on one thread.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>

namespace pelkor {

inline constexpr std::size_t kSlotCount = 128;
// Spare buffers at most: enough to hold a batch of spans of a few MiB.
inline constexpr std::size_t kSpareCount = 32;

// Where takeSpans() hands its bytes: a reference to any callable taking a
// span, kept only for the call, so handing bytes out allocates nothing.
class SpanSink {
 public:
  template <class F>
  requires(!std::same_as<std::remove_cvref_t<F>, SpanSink> &&
           std::invocable<F&, std::span<const uint8_t>>)
      SpanSink(F&& f)  // NOLINT: converts from any such callable
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, std::span<const uint8_t> bytes) {
          (*static_cast<std::remove_reference_t<F>*>(object))(bytes);
        }) {}
  void operator()(std::span<const uint8_t> bytes) const { call_(object_, bytes); }

 private:
  void* object_;
  void (*call_)(void*, std::span<const uint8_t>);
};

struct BlockSlot {
  std::span<uint8_t> buffer;  // empty where the slot has none
  uint16_t sectors = 0;       // read into the buffer
  uint16_t start = 0;         // the buffer's first byte that belongs to the stream
};

class BlockQueue {
 public:
  BlockQueue() = default;
  // One buffer a slot from slot 0 on; beyond kSlotCount they are not used.
  explicit BlockQueue(std::span<const std::span<uint8_t>> buffers);

  std::size_t count() const { return count_; }
  bool full() const { return count_ >= kSlotCount; }
  std::size_t bufferCount() const { return buffers_; }
  const BlockSlot& slot(std::size_t index) const { return slots_[index]; }
  // Where delivery goes on in the head block: 0 until it has begun.
  uint16_t readOffset() const { return readOffset_; }

  // Buffers that stand in for used-up blocks whose spans the consumer still
  // holds, so the reads that follow go into them instead (at most kSpareCount).
  void addSpares(std::span<const std::span<uint8_t>> spares);
  std::size_t sparesLeft() const { return spareCount_; }
  // False once a block whose spans were handed out since releaseSpans() was
  // used up with no spare left: its buffer may be read into again.
  bool spansOutliveReads() const { return !exposed_; }
  // The consumer is done with every span handed out: the buffers lent to it
  // become spares again.
  void releaseSpans();

  // Queues the block read into `index` (the head slot, count(), or one after
  // it): its record is written and it trades places with the head slot.
  void append(std::size_t index, uint16_t sectors, uint16_t start);

  // Hands the next `count` bytes (fewer when fewer are queued) to `sink` as
  // spans of the slot buffers, one or more per block; returns how many. A
  // block used up goes behind the queued ones, the others move up, and its
  // buffer is lent to the consumer when a spare can take its place. A span
  // stays valid until its buffer is read into again.
  [[nodiscard]] int32_t takeSpans(int32_t count, SpanSink sink);

 private:
  std::array<BlockSlot, kSlotCount> slots_{};
  std::size_t buffers_ = 0;
  std::size_t count_ = 0;
  uint16_t readOffset_ = 0;
  std::array<std::span<uint8_t>, kSpareCount> spares_{};
  std::array<std::span<uint8_t>, kSpareCount> lent_{};
  std::size_t spareCount_ = 0;
  std::size_t lentCount_ = 0;
  bool exposed_ = false;
};

}  // namespace pelkor
