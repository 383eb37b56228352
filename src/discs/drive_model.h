#pragma once
// A CD-ROM drive with the faults of real hardware, on top of any disc source:
// position errors on every seek, a read cache that serves re-read sectors as
// first delivered, unreadable and flaky sectors, audio play, no disc, media changes and
// no raw reading. Every fault is reproducible from the seed.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "discs/disc_source.h"

namespace pelkor {

// How a drive's landings spread round its target (jitterkind=).
enum class JitterKind {
  even,   // every landing drawn evenly from -N..N
  rare,   // on target but for misses (missrate=P percent) anywhere in -N..N
  early,  // on target but for misses that land early, -N..-1
  late,   // on target but for misses that land late, 1..N
};

struct DriveModelOptions {
  int32_t jitterFrames = 0;  // jitter=N: position error d drawn from -N..N frames
  JitterKind jitterKind = JitterKind::even;
  uint32_t missPercent = 10;  // missrate=P: how often a rare, early or late drive misses
  // streaming=1: a read that starts where the last read from the disc ended
  // goes on from the same landing; only seeks land anew.
  bool streaming = false;
  // readahead=N: after each read from the disc, the N sectors that follow
  // are read from the same landing into the cache (which then holds at least N).
  uint32_t readAheadSectors = 0;
  // offset=N: the drive's read offset in samples of 4 bytes; every read
  // returns the disc's bytes N samples early (zeros off the disc).
  int32_t offsetSamples = 0;
  uint32_t cacheSectors = 0;  // cache=N: the last N delivered sectors, as delivered
  uint64_t seed = 1;          // seed=S
  std::vector<std::pair<int32_t, int32_t>> badSectors;  // bad=A-B+C: inclusive LBA ranges
  // flaky=A-B+C: sectors that fail a read with flakyrate=P percent probability.
  std::vector<std::pair<int32_t, int32_t>> flakySectors;
  uint32_t flakyPercent = 50;
  bool playing = false;       // playing=1
  bool paused = false;        // paused=1
  bool noDisc = false;        // nodisc=1
  uint32_t changedCount = 0;  // changed=N: media changed N times, then not changed
  bool noRaw = false;         // noraw=1
};

class DriveModel : public DiscSource {
 public:
  DriveModel(std::unique_ptr<DiscSource> source, DriveModelOptions options);

  std::string name() const override;
  std::string model() override { return source_->model(); }
  DriveIdentity identity() override { return source_->identity(); }
  bool discPresent() override;
  std::optional<DiscLayout> layout() override;
  void addIdentifiers(DiscLayout& disc) override { source_->addIdentifiers(disc); }
  Result<void> readAudio(int32_t lba, uint32_t count, uint8_t* out) override;
  MediaChange mediaChanged() override;
  AudioPlay audioPlay() override;
  void stopAudio() override;
  bool rawReadSupported() override;
  // The drive's own commands pass only a model that adds no fault: they
  // would go round the faults.
  DriveCommands* drive() override;

  const DriveModelOptions& options() const { return options_; }
  // Position errors of the seeks so far, in frames, oldest first (for tests).
  const std::vector<int32_t>& seekErrors() const { return seekErrors_; }

 private:
  // Whether a request can be served at all; a failure says why not.
  Result<void> servable(int32_t lba, uint32_t count);
  // Copies the leading sectors still in the cache; returns how many.
  uint32_t serveFromCache(int32_t lba, uint32_t count, uint8_t* out);
  // A seek: the head lands off target and reads `count` sectors on from there.
  Result<void> readFromDisc(int32_t lba, uint32_t count, uint8_t* out);
  // The disc's bytes of `count` sectors from `lba`, landed `d` frames off.
  Result<void> readLanded(int32_t lba, uint32_t count, uint8_t* out, int32_t d);
  void readAhead(int32_t from);
  int32_t drawLanding();
  // Every delivered sector becomes the cache's newest; only the last N stay.
  void rememberDelivered(int32_t lba, uint32_t count, const uint8_t* out);

  std::unique_ptr<DiscSource> source_;
  DriveModelOptions options_;
  std::vector<int32_t> seekErrors_;
  // implementation state (random generator, cache) is the implementer's
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace pelkor
