#include "recorder/test_pass.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "recorder/rip_plan.h"

namespace pelkor {
namespace {

constexpr int32_t kChunkBytes = kTransferBytes;

// One read of a started stream into checksums only, with the progress line;
// a key or a stop signal ends it as it ends a copy.
LoopEnd readInto(RecorderParts& parts, CdStream& stream, RipChecks& checks, int32_t bytesLeft) {
  LoopEnd end;
  while (bytesLeft > 0) {
    stream.readAhead();
    const int32_t delivered = std::max<int32_t>(
        0, stream.takeSpans(std::min(bytesLeft, kChunkBytes),
                            [&](std::span<const uint8_t> audio) { checks.add(audio); }));
    bytesLeft -= delivered;
    end.recordedBytes += static_cast<uint64_t>(delivered);
    parts.host.console.write(progressLine(stream.statusText(), bytesLeft));
    end.midLine = true;
    if (parts.host.keyboard.keyWaiting()) {
      parts.host.keyboard.readKey();
      break;
    }
    if (parts.stopRequested != nullptr && (end.signal = parts.stopRequested()) != 0) break;
    if (stream.exhausted()) break;
  }
  return end;
}

struct Read {
  std::vector<std::pair<uint8_t, uint32_t>> crcs;  // of each track held whole, by number
  bool stopped = false;                            // by a key or a signal, mid-line
  int signal = 0;
  bool startProven = true;
};

// One read of `started`, under its title.
Read readCrcs(RecorderParts& parts, RunStream& started, const DiscLayout& disc,
              const std::string& title) {
  const auto streamBytes = static_cast<uint64_t>(std::max(0, started.stream.totalBytes()));
  const TrackInfo* first = trackOf(disc, started.firstTrack);
  const int32_t lead = first != nullptr ? first->startLba - started.plan.firstSector : 0;
  const RipPlan plan = planRip(disc, started.firstTrack, streamBytes, lead);
  RipChecks checks(plan);
  TextSink& console = parts.host.console;
  console.writeLine("");
  console.writeLine(title);
  console.writeLine("PosErr Errors       Bytes");
  const auto planned = static_cast<int32_t>(std::min<uint64_t>(plan.totalBytes, INT32_MAX));
  const LoopEnd end = readInto(parts, started.stream, checks, planned);
  Read read;
  read.signal = end.signal;
  read.startProven = startProven(started.stream.damage());
  read.stopped = end.recordedBytes < static_cast<uint64_t>(planned) && !started.stream.exhausted();
  if (!read.stopped) console.writeLine(" done");
  if (checks.hidden() && checks.hidden()->sums.complete()) {
    read.crcs.emplace_back(0, checks.hidden()->sums.crc32());
  }
  for (const RipChecks::Entry& entry : checks.entries()) {
    if (entry.sums.complete()) read.crcs.emplace_back(entry.track->number, entry.sums.crc32());
  }
  return read;
}

// One more read of the track `number` (the hidden track is read with track 1).
std::optional<uint32_t> readAgain(RecorderParts& parts, const StreamRequest& runRequest,
                                  const DiscLayout& disc, uint8_t number, TestReads& reads) {
  StreamRequest request = runRequest;
  request.fromTrack = request.toTrack = std::max<uint8_t>(number, 1);
  if (number > 1) request.leadSectors = 0;
  std::unique_ptr<RunStream> stream =
      startStream(parts.host, parts.dos, parts.settings, parts.device, request);
  if (!stream) return std::nullopt;
  char title[40];
  std::snprintf(title, sizeof title, "Reading track %02u again", static_cast<unsigned>(number));
  const Read read = readCrcs(parts, *stream, disc, title);
  if (!read.startProven) reads.startUnproven = true;
  if (read.stopped) {
    // A key or a signal ends the test here, as it ends a copy.
    parts.host.console.write(kLineEnd);
    reads.stopped = true;
    reads.signal = read.signal;
    return std::nullopt;
  }
  for (const auto& [n, crc] : read.crcs) {
    if (n == number) return crc;
  }
  return std::nullopt;
}

// Reads `track` again until a read meets the copy's CRC or two others agree.
void confirm(RecorderParts& parts, const StreamRequest& request, const DiscLayout& disc,
             uint32_t copy, TrackReads& track, TestReads& reads) {
  for (int reread = 0; reread < kTestRereads && !track.confirmed; ++reread) {
    const std::optional<uint32_t> crc = readAgain(parts, request, disc, track.number, reads);
    if (!crc) return;
    const bool twoAgree = std::find(track.crcs.begin(), track.crcs.end(), *crc) != track.crcs.end();
    track.crcs.push_back(*crc);
    track.confirmed = *crc == copy;
    if (twoAgree) return;
  }
}

}  // namespace

const TrackReads* TestReads::of(uint8_t number) const {
  for (const TrackReads& track : tracks) {
    if (track.number == number) return &track;
  }
  return nullptr;
}

uint32_t TestReads::unconfirmed() const {
  return static_cast<uint32_t>(std::count_if(tracks.begin(), tracks.end(), [](const TrackReads& t) {
    return !t.confirmed && !t.crcs.empty();
  }));
}

TestReads testRead(RecorderParts& parts, RunStream& started, const DiscLayout& disc) {
  TestReads reads;
  const Read read = readCrcs(parts, started, disc, "Test read");
  for (const auto& [number, crc] : read.crcs) reads.tracks.push_back({number, {crc}, false});
  reads.stopped = read.stopped;
  reads.signal = read.signal;
  reads.startUnproven = !read.startProven;
  return reads;
}

bool reportUnconfirmed(TextSink& console, const TestReads& reads) {
  const uint32_t unconfirmed = reads.unconfirmed();
  if (unconfirmed == 0) return false;
  console.writeLine("Warning - " + std::to_string(unconfirmed) +
                    " tracks were not confirmed: no other read agrees with the copy.");
  if (reads.startUnproven) {
    console.writeLine(
        "Warning - the drive lands off target and the reads' starts could not be proven: reads "
        "that start a few samples apart never agree, so the copy may be exact or shifted.");
  }
  return true;
}

bool startProven(const StreamDamage& damage) { return !damage.startUnproven; }

void judgeCopies(TestReads& reads, const CopyCrcOf& copyOf) {
  for (TrackReads& track : reads.tracks) {
    const std::optional<uint32_t> copy = copyOf(track.number);
    if (!copy) {
      track.crcs.clear();  // no whole copy to confirm: nothing to count
      track.confirmed = false;
      continue;
    }
    track.confirmed = !track.crcs.empty() && track.crcs.front() == *copy;
  }
}

void confirmCopies(RecorderParts& parts, const RunRecord& run, TestReads& reads, bool readAgain) {
  auto copyOf = [&](uint8_t number) -> std::optional<uint32_t> {
    const RipChecks::Entry* entry = nullptr;
    if (number == 0 && run.checks.hidden()) entry = &*run.checks.hidden();
    for (const RipChecks::Entry& e : run.checks.entries()) {
      if (e.track->number == number) entry = &e;
    }
    if (entry == nullptr || !entry->sums.complete()) return std::nullopt;
    return entry->sums.crc32();
  };
  if (!startProven(run.damage)) reads.startUnproven = true;
  judgeCopies(reads, copyOf);
  if (!readAgain) return;
  for (TrackReads& track : reads.tracks) {
    if (reads.stopped) return;
    if (!track.confirmed && !track.crcs.empty()) {
      confirm(parts, run.request, run.facts.layout, *copyOf(track.number), track, reads);
    }
  }
}

std::optional<uint32_t> TestReads::testCrcOf(uint8_t number) const {
  const TrackReads* track = of(number);
  if (track == nullptr || track->crcs.empty()) return std::nullopt;
  return track->confirmed ? track->crcs.back() : track->crcs.front();
}

}  // namespace pelkor
