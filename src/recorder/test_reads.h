#pragma once
// What the reads of --test came to, track by track, beside the copy.

#include <cstdint>
#include <optional>
#include <vector>

namespace pelkor {

struct TrackReads {
  uint8_t number = 0;          // 0 for the audio hidden before track 1
  std::vector<uint32_t> crcs;  // every read but the copy, in order, the test read first
  bool confirmed = false;      // a read agrees with the copy
};

struct TestReads {
  std::vector<TrackReads> tracks;  // the tracks the test read held whole
  // A key or a signal ended the test read (its progress line is then open),
  // or a later read of a track (the test then ends there); the signal, when one did.
  bool stopped = false;
  int signal = 0;
  // A pass's start (the test read's, the copy's or a later read's) could
  // not be proven: reads that start a few samples apart never agree.
  bool startUnproven = false;

  const TrackReads* of(uint8_t number) const;
  // Copies held whole that no other read agrees with.
  uint32_t unconfirmed() const;
  // The CRC32 of the read that agrees with the copy, else the test read's.
  std::optional<uint32_t> testCrcOf(uint8_t number) const;
};

}  // namespace pelkor
