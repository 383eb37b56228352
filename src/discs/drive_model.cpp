#include "discs/drive_model.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <list>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>

#include "cd/sizes.h"
#include "dos/device_request.h"

namespace pelkor {

namespace {

// Uniform in lo..hi by rejection, so that a seed gives the same run with every
// standard library.
int32_t uniformBetween(std::mt19937_64& rng, int32_t lo, int32_t hi) {
  uint64_t range = uint64_t(int64_t{hi} - lo) + 1;
  uint64_t limit = UINT64_MAX - UINT64_MAX % range;
  uint64_t r;
  do {
    r = rng();
  } while (r >= limit);
  return static_cast<int32_t>(lo + int64_t(r % range));
}

}  // namespace

struct DriveModel::State {
  explicit State(const DriveModelOptions& o)
      : rng(o.seed),
        flakyRng(o.seed ^ 0x9E3779B97F4A7C15u),
        changedLeft(o.changedCount),
        play(o.paused    ? AudioPlay::paused
             : o.playing ? AudioPlay::playing
                         : AudioPlay::stopped),
        capacity(std::max(o.cacheSectors, o.readAheadSectors)) {}

  std::mt19937_64 rng;
  // Flaky sectors draw from a sequence of their own, so that they leave the
  // seeks' position errors as they are without them.
  std::mt19937_64 flakyRng;
  uint32_t changedLeft;
  AudioPlay play;
  std::optional<int32_t> leadOutLba;  // learnt at the first read
  std::vector<uint8_t> scratch;       // the source's sectors around a seek
  std::vector<uint8_t> ahead;         // sectors read ahead into the cache
  // Where the last read from the disc ended and the landing it had.
  std::optional<int32_t> headAt;
  int32_t headError = 0;

  // The read cache: distinct LBAs, each with the bytes of its latest
  // delivery, the least recently delivered first in `order`. Its storage
  // grows as it fills: cache=N may name far more sectors than a disc holds.
  struct Entry {
    std::list<int32_t>::iterator place;
    std::size_t slot;
  };
  std::size_t capacity;
  std::vector<uint8_t> cacheBytes;
  std::list<int32_t> order;
  std::unordered_map<int32_t, Entry> entries;

  const uint8_t* cached(int32_t lba) const {
    auto it = entries.find(lba);
    return it == entries.end() ? nullptr : cacheBytes.data() + it->second.slot * kSectorBytes;
  }

  void remember(int32_t lba, const uint8_t* bytes) {
    std::size_t slot;
    auto it = entries.find(lba);
    if (it != entries.end()) {
      order.splice(order.end(), order, it->second.place);
      slot = it->second.slot;
    } else {
      if (entries.size() < capacity) {
        slot = entries.size();
        if (cacheBytes.size() < (slot + 1) * kSectorBytes) {
          cacheBytes.resize((slot + 1) * kSectorBytes);
        }
      } else {
        auto oldest = entries.find(order.front());
        slot = oldest->second.slot;
        entries.erase(oldest);
        order.pop_front();
      }
      order.push_back(lba);
      entries.emplace(lba, Entry{std::prev(order.end()), slot});
    }
    uint8_t* to = cacheBytes.data() + slot * kSectorBytes;
    if (to != bytes) std::memcpy(to, bytes, kSectorBytes);
  }
};

DriveModel::DriveModel(std::unique_ptr<DiscSource> source, DriveModelOptions options)
    : source_(std::move(source)),
      options_(std::move(options)),
      state_(std::make_shared<State>(options_)) {
  if (options_.jitterFrames < 0) options_.jitterFrames = -options_.jitterFrames;
}

std::string DriveModel::name() const { return source_->name(); }

bool DriveModel::discPresent() { return !options_.noDisc && source_->discPresent(); }

std::optional<DiscLayout> DriveModel::layout() {
  if (options_.noDisc) return std::nullopt;
  return source_->layout();
}

Result<void> DriveModel::servable(int32_t lba, uint32_t count) {
  if (options_.noDisc) return Failure{"no disc in the drive"};
  if (options_.noRaw) return Failure{"the drive cannot read raw sectors"};
  if (count == 0) return {};
  const int64_t end = int64_t{lba} + count;  // one past the last sector
  for (const auto& [first, last] : options_.badSectors) {
    if (first < end && last >= lba) {
      return Failure{"unreadable sector in " + std::to_string(first) + "-" + std::to_string(last)};
    }
  }
  State& s = *state_;
  for (const auto& [first, last] : options_.flakySectors) {
    for (int64_t k = std::max<int64_t>(first, lba); k <= last && k < end; ++k) {
      if (uniformBetween(s.flakyRng, 0, 99) < int32_t(options_.flakyPercent)) {
        return Failure{"flaky sector " + std::to_string(k) + " failed"};
      }
    }
  }
  if (!s.leadOutLba) {
    std::optional<DiscLayout> disc = source_->layout();
    if (!disc) return Failure{"no table of contents"};
    s.leadOutLba = disc->leadOutLba;
  }
  if (lba < 0 || end > *s.leadOutLba) {
    return Failure{"sectors " + std::to_string(lba) + "+" + std::to_string(count) +
                   " outside the disc"};
  }
  return {};
}

uint32_t DriveModel::serveFromCache(int32_t lba, uint32_t count, uint8_t* out) {
  State& s = *state_;
  uint32_t served = 0;
  if (s.capacity == 0) return 0;
  while (served < count) {
    const uint8_t* hit = s.cached(lba + int32_t(served));
    if (hit == nullptr) break;
    std::memcpy(out + std::size_t{served} * kSectorBytes, hit, kSectorBytes);
    ++served;
  }
  return served;
}

int32_t DriveModel::drawLanding() {
  State& s = *state_;
  const int32_t n = options_.jitterFrames;
  if (n == 0) return 0;
  if (options_.jitterKind == JitterKind::even) return uniformBetween(s.rng, -n, n);
  if (uniformBetween(s.rng, 0, 99) >= int32_t(options_.missPercent)) return 0;
  switch (options_.jitterKind) {
    case JitterKind::early: return uniformBetween(s.rng, -n, -1);
    case JitterKind::late: return uniformBetween(s.rng, 1, n);
    default: {
      const int32_t d = uniformBetween(s.rng, -n, n - 1);
      return d >= 0 ? d + 1 : d;  // anywhere but on target
    }
  }
}

Result<void> DriveModel::readFromDisc(int32_t lba, uint32_t count, uint8_t* to) {
  State& s = *state_;
  // A drive that streams true goes on from where its head is; a seek lands anew.
  const bool goesOn = options_.streaming && s.headAt && *s.headAt == lba;
  const int32_t d = goesOn ? s.headError : drawLanding();
  if (!goesOn) seekErrors_.push_back(d);
  Result<void> read = readLanded(lba, count, to, d);
  if (!read) return read;
  s.headAt = lba + int32_t(count);
  s.headError = d;
  return {};
}

// The drive reads on past the request from the same landing, into its
// cache: a later read of those sectors gets them as read now.
void DriveModel::readAhead(int32_t from) {
  State& s = *state_;
  const uint32_t want = options_.readAheadSectors;
  if (want == 0 || !s.leadOutLba || from >= *s.leadOutLba) return;
  const uint32_t count = std::min<uint32_t>(want, uint32_t(*s.leadOutLba - from));
  s.ahead.resize(std::size_t{count} * kSectorBytes);
  if (!readLanded(from, count, s.ahead.data(), s.headError)) return;
  for (uint32_t i = 0; i < count; ++i) {
    s.remember(from + int32_t(i), s.ahead.data() + std::size_t{i} * kSectorBytes);
  }
  s.headAt = from + int32_t(count);
}

Result<void> DriveModel::readLanded(int32_t lba, uint32_t count, uint8_t* to, int32_t d) {
  State& s = *state_;
  const int64_t discBytes = *s.leadOutLba * int64_t{kSectorBytes};
  const int64_t wantBytes = int64_t{count} * int64_t{kSectorBytes};
  // The read offset moves every read the same way; the position error adds to it.
  const int64_t startByte = int64_t{lba} * int64_t{kSectorBytes} +
                            (int64_t{d} - options_.offsetSamples) * int64_t{kFrameBytes};
  // The part of the wanted bytes that lies on the disc.
  const int64_t firstByte = std::max<int64_t>(startByte, 0);
  const int64_t endByte = std::min<int64_t>(startByte + wantBytes, discBytes);
  if (firstByte >= endByte) {
    std::memset(to, 0, std::size_t(wantBytes));
    return {};
  }
  const int64_t firstSector = firstByte / int64_t{kSectorBytes};
  const int64_t endSector = (endByte + int64_t{kSectorBytes} - 1) / int64_t{kSectorBytes};
  const std::size_t sectors = std::size_t(endSector - firstSector);
  uint8_t* from = to;
  if (firstByte % int64_t{kSectorBytes} != 0 || firstByte != startByte ||
      endByte != startByte + wantBytes) {
    // Off the sector grid or clipped: read around and copy the slice.
    if (s.scratch.size() < sectors * kSectorBytes) s.scratch.resize(sectors * kSectorBytes);
    from = s.scratch.data();
  }
  Result<void> read = source_->readAudio(int32_t(firstSector), uint32_t(sectors), from);
  if (!read) return read;
  if (from != to) {
    const std::size_t before = std::size_t(firstByte - startByte);
    const std::size_t inside = std::size_t(endByte - firstByte);
    std::memset(to, 0, before);
    std::memcpy(to + before, from + (firstByte - firstSector * int64_t{kSectorBytes}), inside);
    std::memset(to + before + inside, 0, std::size_t(wantBytes) - before - inside);
  }
  return {};
}

void DriveModel::rememberDelivered(int32_t lba, uint32_t count, const uint8_t* out) {
  State& s = *state_;
  if (s.capacity == 0) return;
  const uint32_t keep = std::min<uint32_t>(count, uint32_t(s.capacity));
  for (uint32_t i = count - keep; i < count; ++i) {
    s.remember(lba + int32_t(i), out + std::size_t{i} * kSectorBytes);
  }
}

Result<void> DriveModel::readAudio(int32_t lba, uint32_t count, uint8_t* out) {
  if (Result<void> served = servable(lba, count); !served) return served;
  if (count == 0) return {};
  // Leading sectors still in the cache come from it as first delivered.
  const uint32_t fromCache = serveFromCache(lba, count, out);
  if (fromCache < count) {
    Result<void> read = readFromDisc(lba + int32_t(fromCache), count - fromCache,
                                     out + std::size_t{fromCache} * kSectorBytes);
    if (!read) return read;
  }
  rememberDelivered(lba, count, out);
  if (fromCache < count) readAhead(lba + int32_t(count));
  return {};
}

MediaChange DriveModel::mediaChanged() {
  if (state_->changedLeft > 0) {
    --state_->changedLeft;
    return MediaChange::changed;
  }
  return source_->mediaChanged();
}

AudioPlay DriveModel::audioPlay() {
  if (state_->play != AudioPlay::stopped) return state_->play;
  return source_->audioPlay();
}

void DriveModel::stopAudio() {
  state_->play = AudioPlay::stopped;
  source_->stopAudio();
}

DriveCommands* DriveModel::drive() {
  const DriveModelOptions& o = options_;
  const bool faultless = o.jitterFrames == 0 && o.offsetSamples == 0 && o.cacheSectors == 0 &&
                         o.readAheadSectors == 0 && o.badSectors.empty() && !o.playing &&
                         !o.paused && !o.noDisc && o.changedCount == 0 && !o.noRaw;
  return faultless ? source_->drive() : nullptr;
}

bool DriveModel::rawReadSupported() { return !options_.noRaw && source_->rawReadSupported(); }

}  // namespace pelkor
