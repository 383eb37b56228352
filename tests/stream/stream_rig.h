#pragma once
// A stream over the emulated driver: a synthetic music-like disc, optionally
// behind a drive model with jitter, a cache or bad sectors; the drive selected
// as the recorder selects it; the stream reading through READ LONG into a
// pool on the DOS heap; helpers for the READ LONG requests the driver logged
// and for recording a whole range as the copy loop does.

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cd/disc.h"
#include "cd/sizes.h"
#include "cdrom/cd_device.h"
#include "discs/drive_model.h"
#include "dos/device_request.h"
#include "settings/settings.h"
#include "stream/cd_stream.h"
#include "stream/dos_block_pool.h"
#include "stream/read_long_reader.h"
#include "support/test_platform.h"
#include "synthetic/in_memory_disc.h"

namespace pelkor::testing {

struct Read {
  int32_t start;
  uint16_t sectors;
  friend bool operator==(const Read&, const Read&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Read& r) {
  return os << "{" << r.start << ", " << r.sectors << "}";
}

// A disc, the drive model over it (when asked for), the platform and the stream.
struct StreamRig {
  explicit StreamRig(std::vector<SyntheticTrack> tracks, const DriveModelOptions* model = nullptr,
                     std::size_t heapBytes = DosHeap::kDefaultCapacityBytes)
      : tp(drives(std::move(tracks), model), heapBytes) {
    device.initCdDevice();
    tp.requests.clearLog();
  }

  // Puts `wrap`'s source in front of the disc (and the model, when asked for).
  using Wrap = std::function<std::unique_ptr<DiscSource>(std::unique_ptr<DiscSource>)>;
  StreamRig(std::vector<SyntheticTrack> tracks, const DriveModelOptions* model, const Wrap& wrap)
      : tp(drives(std::move(tracks), model, wrap), DosHeap::kDefaultCapacityBytes) {
    device.initCdDevice();
    tp.requests.clearLog();
  }

  std::vector<std::unique_ptr<DiscSource>> drives(std::vector<SyntheticTrack> tracks,
                                                  const DriveModelOptions* model,
                                                  const Wrap& wrap = nullptr) {
    std::unique_ptr<InMemoryDisc> made = makeSyntheticDisc(std::move(tracks), 11);
    disc = made.get();
    std::vector<std::unique_ptr<DiscSource>> list;
    if (model != nullptr) {
      auto modelled = std::make_unique<DriveModel>(std::move(made), *model);
      drive = modelled.get();
      list.push_back(std::move(modelled));
    } else {
      list.push_back(std::move(made));
    }
    if (wrap) list.back() = wrap(std::move(list.back()));
    return list;
  }

  // Tracks `from` to `to` of the disc as the plan's range, the disc's audio
  // run as the probe's; the rest of `plan` as the test set it.
  StreamPlan planOf(uint8_t from, uint8_t to) const {
    const DiscLayout& layout = disc->discLayout();
    StreamPlan p = plan;
    p.firstSector = trackOf(layout, from)->startLba;
    p.sectors = trackOf(layout, to)->startLba + trackSectors(to) - p.firstSector;
    p.leadOutSector = layout.leadOutLba;
    p.firstTrackSectors = trackSectors(from);
    for (const TrackInfo& t : layout.tracks) {
      if (!t.isAudio) continue;
      if (p.audioEnd == 0) p.audioStart = t.startLba;
      p.audioEnd = t.startLba + trackSectors(t.number);
    }
    return p;
  }
  int32_t trackSectors(uint8_t track) const {
    const DiscLayout& layout = disc->discLayout();
    const TrackInfo* next = trackOf(layout, static_cast<uint8_t>(track + 1));
    return (next != nullptr ? next->startLba : layout.leadOutLba) -
           trackOf(layout, track)->startLba;
  }

  // Builds the reader, the pool and the stream over tracks `from` to `to`
  // and runs its setup; true when the stream started.
  bool open(uint8_t from, uint8_t to) {
    stream_.reset();
    pool.reset();
    reader.emplace(dos, device, settings.CDSUBUNIT);
    pool.emplace(tp.memory, tp.heap, plan.poolLimitBytes);
    stream_.emplace(planOf(from, to), *reader, pool->blocks());
    setup = stream_->setup();
    return setup.started();
  }
  CdStream& stream() { return *stream_; }
  // Releases the stream, the pool and the reader, in that order.
  void close() {
    stream_.reset();
    pool.reset();
    reader.reset();
  }

  // READ LONG requests since the log was last cleared.
  std::vector<Read> reads() const {
    std::vector<Read> out;
    for (const RequestLogEntry& e : tp.requests.log()) {
      if (e.command == request::kReadLong || e.command == request::kReadLongPrefetch) {
        out.push_back({e.startSector, e.sectorCount});
      }
    }
    return out;
  }
  std::size_t requests(uint8_t command) const {
    std::size_t n = 0;
    for (const RequestLogEntry& e : tp.requests.log()) n += e.command == command;
    return n;
  }
  // The far address of pool block `index`, as a READ LONG request names it.
  FarAddress blockAddress(std::size_t index) const {
    return tp.memory.addressOf(pool->blocks()[index].data(), kBlockBytes).value_or(FarAddress{});
  }
  // The far address of the buffer in queue slot `slot`.
  FarAddress slotAddress(std::size_t slot) {
    const std::span<uint8_t> buffer = stream().queue().slot(slot).buffer;
    return tp.memory.addressOf(buffer.data(), buffer.size()).value_or(FarAddress{});
  }

  // The copy loop: one read-ahead step and one take per turn until the stream
  // has nothing left.
  std::vector<uint8_t> recordAll(int32_t chunk = 32768) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> dest(static_cast<std::size_t>(chunk));
    for (int turn = 0; turn < 100000 && !stream().exhausted(); ++turn) {
      stream().readAhead();
      const int32_t n = stream().take(dest.data(), chunk);
      out.insert(out.end(), dest.begin(), dest.begin() + n);
    }
    return out;
  }

  // The disc's bytes from a byte position on (zeros outside the disc, as the
  // drive model reads them).
  std::vector<uint8_t> sourceBytes(int64_t fromByte, std::size_t count) const {
    std::vector<uint8_t> out(count, 0);
    const std::vector<uint8_t>& image = disc->image();
    const int64_t size = static_cast<int64_t>(image.size());
    const int64_t begin = std::max<int64_t>(fromByte, 0);
    const int64_t end = std::min<int64_t>(fromByte + static_cast<int64_t>(count), size);
    if (begin < end) {
      std::memcpy(out.data() + (begin - fromByte), image.data() + begin,
                  static_cast<std::size_t>(end - begin));
    }
    return out;
  }

  InMemoryDisc* disc = nullptr;
  DriveModel* drive = nullptr;
  TestPlatform tp;
  HostServices host = tp.hostServices();
  DosServices dos = tp.dosServices();
  Settings settings;
  CdDevice device{tp.host.console, dos, settings};
  StreamPlan plan;
  std::optional<ReadLongReader> reader;
  std::optional<DosBlockPool> pool;
  StreamSetup setup;

 private:
  std::optional<CdStream> stream_;
};

}  // namespace pelkor::testing
