#include "stream/block_reader.h"

#include <algorithm>
#include <cstring>

#include "cd/sizes.h"

namespace pelkor {
namespace {

std::span<uint8_t> sectorsOf(std::span<uint8_t> bytes, std::size_t from, std::size_t count) {
  return bytes.subspan(from * kSectorBytes, count * kSectorBytes);
}

}  // namespace

bool BlockReader::readSectors(std::span<uint8_t> into, int32_t first, uint16_t count) {
  return reader_.read(first, count, sectorsOf(into, 0, count)).ok;
}

// A drive often reads at the second or third try what it failed at first
// (a speck of dust, a flaky sector): the request is asked for again, as it
// was, before anything is given up.
SectorRead BlockReader::readRetried(std::span<uint8_t> into, int32_t first, uint16_t count,
                                    int32_t countFrom) {
  SectorRead read = reader_.read(first, count, sectorsOf(into, 0, count));
  if (read.ok || retries_ == 0) return read;
  // Sectors before countFrom were delivered with the block before.
  const int32_t at = std::max(first, countFrom);
  for (uint16_t attempt = 0; attempt < retries_; ++attempt) {
    SectorRead again = reader_.read(first, count, sectorsOf(into, 0, count));
    if (again.ok) {
      ++tally_.rescued;
      events_.push_back({at, DamageKind::rescuedRead});
      return again;
    }
    // The names of the last failure stand: the buffer holds its bytes.
    read = std::move(again);
  }
  ++tally_.unrescued;
  events_.push_back({at, DamageKind::unrescuedRead});
  return read;
}

void BlockReader::silence(std::span<uint8_t> into, int32_t first, uint16_t count,
                          int32_t countFrom) {
  std::memset(into.data(), 0, std::size_t{count} * kSectorBytes);
  for (uint16_t k = 0; k < count; ++k) {
    if (first + k >= countFrom) silenced_.push_back(first + k);
  }
}

// Halves a failed run until every unreadable sector is known; the readable
// pieces are read on the way.
void BlockReader::readPieces(std::span<uint8_t> into, int32_t first, uint16_t count,
                             std::vector<bool>& bad) {
  if (count == 0) return;
  if (readSectors(into, first, count)) return;
  if (count == 1) {
    bad[0] = true;
    return;
  }
  const auto half = static_cast<uint16_t>(count / 2);
  readPieces(into, first, half, bad);
  std::vector<bool> rest(count - half);
  readPieces(sectorsOf(into, half, count - half), first + half, static_cast<uint16_t>(count - half),
             rest);
  std::copy(rest.begin(), rest.end(), bad.begin() + half);
}

void BlockReader::readRun(std::span<uint8_t> into, int32_t first, uint16_t count,
                          bool findUnreadable, int32_t countFrom) {
  if (count == 0) return;
  const SectorRead whole = readRetried(into, first, count, countFrom);
  if (whole.ok) return;
  if (!findUnreadable) {
    // Given up on: nothing of the request arrived, so none of it may pass
    // for audio.
    if (count > 1) ++tally_.givenUpWhole;
    silence(into, first, count, countFrom);
    return;
  }
  std::vector<bool> bad(count);
  // A reader that names its unreadable sectors saves the halving; what lies
  // between them has not arrived yet.
  bool named = false;
  for (uint16_t k : whole.unreadable) {
    if (k < count) bad[k] = named = true;
  }
  if (!named) readPieces(into, first, count, bad);
  // Each run of readable sectors between unreadable ones is read again in
  // one request, so that a drive's position error cannot differ inside it.
  uint16_t k = 0;
  while (k < count) {
    if (bad[k]) {
      silence(sectorsOf(into, k, 1), first + k, 1, countFrom);
      ++k;
      continue;
    }
    uint16_t end = k;
    while (end < count && !bad[end]) ++end;
    const auto length = static_cast<uint16_t>(end - k);
    // The halving read a lone sector, or the whole run, in one piece already.
    const bool readInOnePiece = !named && ((k == 0 && end == count) || length == 1);
    if (!readInOnePiece && !readSectors(sectorsOf(into, k, length), first + k, length)) {
      // The drive failed on sectors it read a moment ago, and a failed read
      // may have written over part of them: they are read again piece by
      // piece, and what fails now becomes silence too.
      std::vector<bool> again(length);
      readPieces(sectorsOf(into, k, length), first + k, length, again);
      for (uint16_t j = 0; j < length; ++j) {
        if (again[j]) silence(sectorsOf(into, k + j, 1), first + k + j, 1, countFrom);
      }
    }
    k = end;
  }
}

void BlockReader::read(std::span<uint8_t> block, int32_t start, uint16_t count, bool findUnreadable,
                       int32_t countFrom) {
  count = std::min<uint16_t>(count, kBlockSectors);
  if (count == 0 || block.size() < std::size_t{count} * kSectorBytes) return;
  ++blocksRead_;
  // Sectors before the disc's first or from its lead-out on are silence: a
  // read offset can reach them, a drive cannot read them.
  const int32_t end = start + count;
  // A block wholly past the lead-out (reads on for the length after a late
  // landing) is all silence.
  const int32_t first = std::clamp(0, start, end);
  const int32_t last = std::clamp(std::max(leadOutSector_, 0), first, end);
  std::memset(block.data(), 0, std::size_t(first - start) * kSectorBytes);
  std::memset(block.data() + std::size_t(last - start) * kSectorBytes, 0,
              std::size_t(end - last) * kSectorBytes);
  const auto skipped = static_cast<std::size_t>(first - start);
  readRun(sectorsOf(block, skipped, static_cast<std::size_t>(last - first)), first,
          static_cast<uint16_t>(last - first), findUnreadable, countFrom);
}

}  // namespace pelkor
