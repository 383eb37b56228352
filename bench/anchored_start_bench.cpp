// The anchored start on a drive that misses its target: over seeds 1 to 20
// of the drive model (jitter 8, a cache of 27 and of 1000 sectors), where
// the recording of track 2 and of the whole disc starts against the true
// first sample, whether it holds the planned length, whether all of it is
// one run of the disc's bytes (SEAM where not, "warned" where the rip says
// so and ends with exit 5), and how far the start's copies spread. Prints
// the table README shows; exits 1 when the goal for the start and the
// length is missed, or a rip is not one run and does not say so.
//
//   build/release/bench/anchored_start_bench

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cd/sizes.h"
#include "discs/drive_model.h"
#include "stream/cd_stream.h"
#include "support/model_reader.h"
#include "synthetic/in_memory_disc.h"

namespace pelkor {
namespace {

// A music disc of three tracks, 30 s, 60 s and 10 s.
const std::vector<SyntheticTrack> kDisc = {{2250}, {4500}, {750}};

struct Outcome {
  std::optional<int32_t> startSamples;  // against the true first sample
  bool lengthExact = false;
  bool oneRun = false;  // every byte where the start puts it
  bool warned = false;  // the damage a rip reports after " done" (exit 5)
  uint32_t copies = 0;
  int32_t spreadSamples = 0;
};

// Where `out` lies as one run of the image from near `fromByte`, in samples.
std::optional<int32_t> runStart(const std::vector<uint8_t>& image, const std::vector<uint8_t>& out,
                                int64_t fromByte, bool& whole) {
  const auto size = static_cast<int64_t>(image.size());
  auto byteAt = [&](int64_t at) { return at >= 0 && at < size ? image[std::size_t(at)] : 0; };
  for (int32_t d = -64; d <= 64; ++d) {
    const int64_t from = fromByte + 4 * int64_t{d};
    bool head = true;
    for (std::size_t i = 0; i < kSectorBytes && head; ++i)
      head = byteAt(from + int64_t(i)) == out[i];
    if (!head) continue;
    whole = true;
    for (std::size_t i = 0; i < out.size() && whole; ++i)
      whole = byteAt(from + int64_t(i)) == out[i];
    return d;
  }
  return std::nullopt;
}

Outcome rip(uint32_t cache, uint64_t seed, int firstTrack, int lastTrack) {
  auto disc = makeSyntheticDisc(kDisc, 11);
  const InMemoryDisc& source = *disc;
  const std::vector<uint8_t> image = source.image();
  const DiscLayout layout = source.discLayout();
  DriveModelOptions options;
  options.jitterFrames = 8;
  options.cacheSectors = cache;
  options.seed = seed;
  DriveModel drive(std::move(disc), options);
  ModelReader reader(drive);

  const StreamPlan plan =
      trackRangePlan(layout, firstTrack, lastTrack, kDisc[std::size_t(firstTrack - 1)].sectors);
  // The default pool: 2048 KB.
  std::vector<std::vector<uint8_t>> storage(33, std::vector<uint8_t>(kBlockBytes));
  std::vector<std::span<uint8_t>> blocks(storage.begin(), storage.end());
  CdStream stream(plan, reader, blocks);
  Outcome o;
  if (!stream.setup().started()) return o;
  std::vector<uint8_t> out;
  std::vector<uint8_t> chunk(32768);
  while (!stream.exhausted()) {
    stream.readAhead();
    const int32_t n = stream.take(chunk.data(), static_cast<int32_t>(chunk.size()));
    out.insert(out.end(), chunk.begin(), chunk.begin() + n);
  }
  const StreamDamage damage = stream.damage();
  o.lengthExact = out.size() == std::size_t(plan.sectors) * kSectorBytes;
  o.startSamples = runStart(image, out, int64_t{plan.firstSector} * kSectorBytes, o.oneRun);
  o.warned = !damage.silencedSectors.empty() || damage.inexactBlocks > 0 ||
             damage.missingBytes > 0 || damage.unsettledStretches > 0 || damage.earlyEndBytes > 0 ||
             damage.lateStartBytes > 0 || damage.shortFills > 0;
  o.copies = damage.startCopies;
  o.spreadSamples = damage.startSpread / 4;
  return o;
}

std::string cell(const Outcome& o) {
  char text[64];
  const std::string start = o.startSamples ? std::to_string(*o.startSamples) : "?";
  std::snprintf(text, sizeof text, "%3s %s%s, %u copies over %d", start.c_str(),
                o.lengthExact ? "exact" : "SHORT",
                o.oneRun   ? ""
                : o.warned ? " SEAM (warned)"
                           : " SEAM",
                o.copies, o.spreadSamples);
  return text;
}

struct Column {
  const char* name;
  uint32_t cache;
  int firstTrack, lastTrack;
  int within1 = 0, lengthExact = 0, oneRun = 0, worst = 0, silentSeams = 0;
};

}  // namespace
}  // namespace pelkor

int main() {
  using namespace pelkor;
  std::vector<Column> columns = {{"track 2, cache 27", 27, 2, 2},
                                 {"track 2, cache 1000", 1000, 2, 2},
                                 {"whole disc, cache 27", 27, 1, 3},
                                 {"whole disc, cache 1000", 1000, 1, 3}};
  std::printf("Start in samples against the true one, length, the start's copies and\n");
  std::printf("their spread in samples; jitter 8:\n\n| seed |");
  for (const Column& c : columns) std::printf(" %s |", c.name);
  std::printf("\n|---|");
  for (std::size_t i = 0; i < columns.size(); ++i) std::printf("---|");
  std::printf("\n");
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    std::printf("| %llu |", static_cast<unsigned long long>(seed));
    for (Column& c : columns) {
      const Outcome o = rip(c.cache, seed, c.firstTrack, c.lastTrack);
      const int off = o.startSamples ? std::abs(*o.startSamples) : 999;
      c.within1 += off <= 1;
      c.worst = std::max(c.worst, off);
      c.lengthExact += o.lengthExact;
      c.oneRun += o.oneRun;
      c.silentSeams += !o.oneRun && !o.warned;
      std::printf(" %s |", cell(o).c_str());
    }
    std::printf("\n");
  }
  std::printf("| within 1 sample / worst / exact length / one run |");
  for (const Column& c : columns) {
    std::printf(" %d / %d / %d / %d of 20 |", c.within1, c.worst, c.lengthExact, c.oneRun);
  }
  std::printf("\n");
  bool met = true;
  for (const Column& c : columns)
    met = met && c.within1 >= 18 && c.worst <= 3 && c.lengthExact == 20 && c.silentSeams == 0;
  std::printf(
      "\nGoal (18 of 20 within 1 sample, none more than 3 off, the length exact in 20 of 20, "
      "no seam unreported): %s\n",
      met ? "met" : "NOT met");
  return met ? 0 : 1;
}
