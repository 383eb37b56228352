#pragma once
// A CD-ROM drive that answers MMC commands from a disc source, with the
// faults of real hardware: a read offset, seek jitter, a read cache with
// sequential read-ahead, unreadable and flaky sectors (C2 pointers where
// asked for), no disc, an open tray, a changed medium. It keeps the count of
// every command, of the sectors read and of the seeks, and a virtual clock.
//
// Audio reads model a stream: a read that continues where the last disc read
// (or read-ahead) ended gets the next bytes of the same stream; any other
// read is a seek, and lands d samples off target, d drawn from -jitter..jitter.
// A drive with read offset N delivers the disc's bytes N samples early.
// Sectors read from the disc, delivered or read ahead, are kept in the cache
// as they came; a later read whose first sectors are cached gets those as
// they were (READ(10)/(12) with FUA set skip the cache; READ CD has no FUA).
// The disc's bytes off the disc (before LBA 0, in the lead-out) read as zeros.

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "discs/disc_source.h"
#include "vdrive_options.h"
#include "virtual_clock.h"

namespace pelkor::vdrive {

struct Sense {
  constexpr Sense(uint8_t key = 0, uint8_t asc = 0, uint8_t ascq = 0,
                  std::optional<uint32_t> information = std::nullopt)
      : key(key), asc(asc), ascq(ascq), information(information) {}
  uint8_t key = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
  std::optional<uint32_t> information;  // the LBA of a medium error
};

namespace sense {
inline constexpr Sense kNone{};
inline constexpr Sense kNoDisc{0x02, 0x3A, 0x01};           // medium not present, tray closed
inline constexpr Sense kTrayOpen{0x02, 0x3A, 0x02};         // medium not present, tray open
inline constexpr Sense kUnrecoveredRead{0x03, 0x11, 0x05};  // L-EC uncorrectable error
inline constexpr Sense kInvalidOpcode{0x05, 0x20, 0x00};
inline constexpr Sense kLbaOutOfRange{0x05, 0x21, 0x00};
inline constexpr Sense kInvalidField{0x05, 0x24, 0x00};
inline constexpr Sense kIllegalModeForTrack{0x05, 0x64, 0x00};
inline constexpr Sense kMediumChanged{0x06, 0x28, 0x00};  // not ready to ready change
}  // namespace sense

// The standard 18-byte fixed-format sense data of `s`.
std::array<uint8_t, 18> senseBytes(const Sense& s);

enum class Origin { program, kernel };

struct Outcome {
  bool good = true;
  Sense sense;
  std::size_t transferred = 0;  // bytes moved to or from the host's buffer
};

struct CommandCount {
  uint64_t count = 0;
  uint64_t failed = 0;
  uint64_t fromKernel = 0;
};

struct Counters {
  std::map<uint8_t, CommandCount> packets;
  std::map<std::string, uint64_t> ioctls;
  uint64_t sectorsRequested = 0;      // audio and data sectors asked for by reads
  uint64_t sectorsFromDisc = 0;       // read off the disc for a request
  uint64_t sectorsFromCache = 0;      // served as first delivered
  uint64_t sectorsReadAhead = 0;      // read ahead into the cache
  uint64_t sectorsFromReadAhead = 0;  // of those, delivered later
  uint64_t sectorsWithC2 = 0;         // delivered with C2 pointers set
  uint64_t mediumErrors = 0;          // reads that failed with MEDIUM ERROR
  uint64_t seeks = 0;
  uint64_t backwardSeeks = 0;
  uint64_t isrcSearches = 0;
  uint64_t catalogSearches = 0;
  uint64_t programTocReads = 0;  // READ TOC format 0 packets a program sent
};

// The name of an MMC operation code ("READ CD"); "UNKNOWN" for others.
std::string opcodeName(uint8_t opcode);

class VirtualDrive {
 public:
  // `source` may be null: the tray is then empty.
  VirtualDrive(std::unique_ptr<DiscSource> source, VdriveOptions options);
  ~VirtualDrive();
  VirtualDrive(const VirtualDrive&) = delete;
  VirtualDrive& operator=(const VirtualDrive&) = delete;

  // Executes one command descriptor block. `data` holds `length` bytes: the
  // buffer the drive fills (data in) or reads (data out).
  Outcome execute(const uint8_t* cdb, std::size_t cdbLength, uint8_t* data, std::size_t length,
                  Origin origin = Origin::program);

  Counters& counters() { return counters_; }
  const Counters& counters() const { return counters_; }
  const VirtualClock& clock() const { return clock_; }
  const VdriveOptions& options() const { return options_; }
  bool hasDisc() const { return layout_.has_value() && !options_.noDisc && !options_.trayOpen; }
  const std::optional<DiscLayout>& layout() const { return layout_; }
  // The LBA after the last sector the head read.
  int32_t head() const { return head_; }
  // Block size of READ(10) and READ(12), set by MODE SELECT.
  uint32_t blockSize() const { return blockSize_; }

  // One time through every distinct sector delivered so far, in order, a
  // seek between runs: the least time the job could take.
  double sequentialSeconds() const;
  uint64_t distinctSectors() const;

 private:
  struct Cache;

  Outcome dispatch(const uint8_t* cdb, std::size_t cdbLength, uint8_t* data, std::size_t length);
  // The reasons a command that needs a disc cannot run.
  std::optional<Sense> mediumCheck() const;

  Outcome inquiry(const uint8_t* cdb, uint8_t* data, std::size_t length);
  Outcome requestSense(uint8_t* data, std::size_t length);
  Outcome modeSense(const uint8_t* cdb, bool ten, uint8_t* data, std::size_t length);
  Outcome modeSelect(const uint8_t* cdb, bool ten, const uint8_t* data, std::size_t length);
  Outcome readCapacity(uint8_t* data, std::size_t length);
  Outcome readToc(const uint8_t* cdb, uint8_t* data, std::size_t length);
  Outcome readSubchannel(const uint8_t* cdb, uint8_t* data, std::size_t length);
  Outcome getConfiguration(const uint8_t* cdb, uint8_t* data, std::size_t length);
  Outcome eventStatus(const uint8_t* cdb, uint8_t* data, std::size_t length);
  Outcome discInformation(uint8_t* data, std::size_t length);
  Outcome startStop(const uint8_t* cdb);
  Outcome readCd(int32_t lba, uint32_t count, uint8_t typeAndFlags, uint8_t fields, uint8_t sub,
                 uint8_t* data, std::size_t length);
  Outcome readBlocks(int32_t lba, uint32_t count, bool fua, uint8_t* data, std::size_t length);

  // The audio path: `count` sectors from `lba` as the drive delivers them,
  // into `out` (2352 bytes a sector) with their C2 pointers (294 a sector)
  // when `c2` is set. Fails with the sense of a medium error otherwise.
  std::optional<Sense> deliverAudio(int32_t lba, uint32_t count, bool useCache, uint8_t* out,
                                    uint8_t* c2, uint32_t& delivered);
  // A read off the disc of `count` sectors from `lba` in the current stream.
  std::optional<Sense> readStream(int32_t lba, uint32_t count, uint8_t* out, uint8_t* c2,
                                  uint32_t& delivered);
  // Whether disc sector `lba` gives up its bytes on this pass.
  bool sectorReadable(int32_t lba);
  // The disc's bytes [from, from + n) of the whole-disc byte stream; zeros off the disc.
  bool discBytes(int64_t from, std::size_t n, uint8_t* out);
  void moveHead(int32_t lba);
  void readAhead();
  void markDelivered(int32_t lba, uint32_t count);

  std::unique_ptr<DiscSource> source_;
  VdriveOptions options_;
  std::optional<DiscLayout> layout_;
  VirtualClock clock_;
  Counters counters_;
  std::mt19937_64 rng_;
  std::unique_ptr<Cache> cache_;
  int32_t head_ = 0;
  int32_t landing_ = 0;  // the current stream's position error in samples
  uint32_t blockSize_ = 2048;
  uint32_t changesLeft_ = 0;
  uint32_t mediaEventsLeft_ = 0;
  Sense lastSense_;
  enum class Play : uint8_t { none, playing, paused, completed } play_ = Play::none;
  std::vector<bool> delivered_;  // per LBA
  std::vector<uint8_t> scratch_;
};

}  // namespace pelkor::vdrive
