#include "recorder/resume.h"

#include <algorithm>
#include <memory>

#include "cd/sizes.h"
#include "output/flac_reader.h"
#include "output/output_names.h"
#include "output/wave_header.h"
#include "recorder/file_digest.h"
#include "recorder/output_naming.h"
#include "recorder/run_report.h"
#include "verify/rip_log_reader.h"

namespace pelkor {
namespace {

// A name seen from its rip's folder (the first file's, where the log lies).
std::string fromFolder(const std::string& name, const std::string& folder) {
  return name.starts_with(folder) ? name.substr(folder.size()) : name;
}

std::string twoDigits(unsigned number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 2) digits.insert(digits.begin(), '0');
  return digits;
}

// Where this run stands with the earlier log: its facts, or the line that
// says why it cannot be resumed from.
struct EarlierLog {
  std::optional<LoggedRip> rip;
  std::string problem;
};

EarlierLog earlierLogOf(FileSystem& files, const std::string& name, const RunOptions& options,
                        const DiscFacts& facts) {
  std::optional<std::string> text;
  if (files.isRegularFile(name) && !files.isSymbolicLink(name)) {
    Result<std::string> read = readLogText(files, name);
    if (read) text = std::move(read).value();
  }
  if (!text) return {std::nullopt, "no log of an earlier run in " + name};
  if (text->size() > kMaxLog_bytes) {
    return {std::nullopt, name + " is too large for a log (more than " +
                              std::to_string(kMaxLog_bytes) + " bytes)"};
  }
  if (!sealHolds(*text)) return {std::nullopt, "the seal of " + name + " does not hold"};
  std::optional<LoggedRip> rip = readRipLog(*text);
  if (!rip) return {std::nullopt, name + " is no log of a rip"};
  const std::string musicBrainz = facts.musicBrainz ? facts.musicBrainz->id : "";
  if (rip->accurateRipId != facts.accurateRip.text() || rip->musicBrainzId != musicBrainz) {
    return {std::nullopt, name + " is another disc's"};
  }
  if (rip->readOffset_samples != options.offsetSamples) {
    return {std::nullopt, name + " was read with an offset of " +
                              std::to_string(rip->readOffset_samples) + " samples"};
  }
  return {std::move(rip), ""};
}

// What the earlier log says of one track of the whole plan.
struct Candidate {
  const PlannedTrack* planned = nullptr;
  std::string file;  // this run's name
  const RipLogTrack* track = nullptr;
  const RipLogFile* logged = nullptr;
  bool verified = false;  // by the log alone
};

Candidate candidateOf(const PlannedTrack& planned, const OutputNames& names, const LoggedRip& rip) {
  Candidate c;
  c.planned = &planned;
  c.file = names.trackFile(planned.number);
  const std::string ours = fromFolder(c.file, folderPrefixOf(names.firstFile()));
  const std::string theirs = folderPrefixOf(rip.outputFile);
  for (const RipLogTrack& t : rip.tracks) {
    if (t.number == planned.number) c.track = &t;
  }
  for (const RipLogFile& f : rip.files) {
    if (fromFolder(f.name, theirs) == ours) c.logged = &f;
  }
  if (c.track == nullptr || c.logged == nullptr) return c;
  const bool same = c.track->startLba == planned.startLba && c.track->sectors == planned.sectors &&
                    c.logged->samples * kSampleBytes == planned.bytes &&
                    c.track->samples * kSampleBytes == planned.bytes;
  c.verified = same && (planned.number == 0 ? loggedWhole(*c.track) : loggedVerified(*c.track));
  return c;
}

// A FLAC file decodes to its end, to `bytes` of audio that match the MD5
// sum of its STREAMINFO. Read in pieces: a track's audio is not held whole.
bool flacDecodesWhole(FileSystem& files, const std::string& name, uint64_t bytes) {
  Result<std::unique_ptr<FlacAudioStream>> opened = FlacAudioStream::open(files, name);
  if (!opened) return false;
  FlacAudioStream& flac = **opened;
  if (flac.audioBytes() != bytes || !flac.hasMd5()) return false;
  constexpr uint64_t kPieceBytes = 1 << 20;
  std::vector<uint8_t> piece;
  for (uint64_t left = bytes; left > 0;) {
    const uint64_t now = std::min(left, kPieceBytes);
    piece.clear();
    if (!flac.read(now, piece)) return false;
    left -= now;
  }
  return static_cast<bool>(flac.finish());
}

// A WAV file is Pelkor's header for `bytes` of audio and then just those bytes.
bool wavIsWhole(FileSystem& files, const std::string& name, uint64_t bytes) {
  if (bytes > UINT32_MAX - WaveHeader::kBytes) return false;
  std::string reason;
  std::unique_ptr<InputFile> file = files.openRead(name, reason);
  if (!file) return false;
  WaveHeader expected;
  expected.build(static_cast<int32_t>(static_cast<uint32_t>(bytes)));
  std::vector<uint8_t> buffer(1 << 16);
  std::vector<uint8_t> header;
  uint64_t size = 0;
  long got = 0;
  while ((got = file->read(buffer.data(), buffer.size())) > 0) {
    const auto have = static_cast<std::size_t>(got);
    const std::size_t take = std::min(WaveHeader::kBytes - header.size(), have);
    header.insert(header.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(take));
    size += have;
  }
  return got == 0 && size == WaveHeader::kBytes + bytes &&
         std::equal(header.begin(), header.end(), expected.bytes.begin(), expected.bytes.end());
}

// Whether the file still holds what the log says: its SHA-256, and audio
// that is whole at the logged length (the seal guards the log against
// accidents, not against someone who rewrites it); one line when it does not.
bool fileHolds(FileSystem& files, TextSink& console, const Candidate& c, bool flac) {
  const bool there = files.isRegularFile(c.file) && !files.isSymbolicLink(c.file);
  const uint64_t bytes = c.logged->samples * kSampleBytes;
  if (there && fileSha256(files, c.file) == c.logged->sha256 &&
      (flac ? flacDecodesWhole(files, c.file, bytes) : wavIsWhole(files, c.file, bytes))) {
    return true;
  }
  console.writeLine("Resume: " + c.file +
                    (there ? " does not hold what the log says" : " is missing") +
                    "; it is recorded again.");
  return false;
}

KeptTrack keptOf(const Candidate& c, const std::string& date) {
  KeptTrack kept{c.planned->number, c.file, *c.logged, *c.track};
  kept.logged.name = c.file;
  // A track kept before is still the run's that recorded it.
  if (kept.track.keptFrom.empty()) kept.track.keptFrom = date;
  return kept;
}

std::string tracksText(const std::vector<Candidate>& all, std::size_t from, std::size_t to) {
  const unsigned first = all[from].planned->number == 0 ? 0 : all[from].planned->number;
  const unsigned last = all[to - 1].planned->number;
  return first == last ? "track " + twoDigits(first)
                       : "tracks " + twoDigits(first) + "-" + twoDigits(last);
}

}  // namespace

RipPlan wholePlanOf(const DiscLayout& disc, const Resumption& resumption) {
  return planRip(disc, resumption.firstTrack, resumption.bytes, resumption.leadSectors);
}

std::optional<Resumption> planResume(FileSystem& files, TextSink& console,
                                     const RunOptions& options, const DiscFacts& facts,
                                     const Disc& disc, StreamRequest& request, bool& nothingLeft) {
  nothingLeft = false;
  const DiscLayout& layout = facts.layout;
  if (!disc.hasAudio) return std::nullopt;
  const TrackRange range = clampedRange(disc, request.fromTrack, request.toTrack);
  const TrackInfo* first = trackOf(layout, static_cast<uint8_t>(range.fromTrack));
  const TrackInfo* last = trackOf(layout, static_cast<uint8_t>(range.toTrack));
  if (first == nullptr || last == nullptr) return std::nullopt;
  Resumption resumption;
  resumption.firstTrack = first->number;
  resumption.leadSectors = std::clamp(request.leadSectors, 0, std::max(0, first->startLba));
  const int32_t firstSector = first->startLba - resumption.leadSectors;
  int32_t sectors = last->startLba - firstSector + trackLength_sectors(layout, last->number);
  if (request.rangeEnd > 0) sectors = std::clamp(request.rangeEnd - firstSector, 0, sectors);
  resumption.bytes = uint64_t(std::max(0, sectors)) * kSectorBytes;

  const RipPlan whole = wholePlanOf(layout, resumption);
  const OutputNames names(outputNamingOf(options, whole, &facts, resumption.firstTrack));
  EarlierLog earlier = earlierLogOf(files, names.log(), options, facts);
  if (!earlier.rip) {
    console.writeLine("Resume: " + earlier.problem + "; every track is recorded.");
    return std::nullopt;
  }
  const LoggedRip& rip = *earlier.rip;
  resumption.earlierDate = rip.date;
  const std::string ourFolder = folderPrefixOf(names.firstFile());
  for (const RipLogFile& f : rip.files) {
    resumption.loggedFiles.push_back(ourFolder +
                                     fromFolder(f.name, folderPrefixOf(rip.outputFile)));
  }

  const bool flac = options.flacLevel.has_value();
  std::vector<Candidate> all;
  for (const PlannedTrack& planned : whole.tracks) {
    if (planned.bytes > 0) all.push_back(candidateOf(planned, names, rip));
  }
  // The kept run at the start, then the one at the end, each as far as its
  // files still hold what the log says.
  std::size_t begin = 0;
  while (begin < all.size() && all[begin].verified && fileHolds(files, console, all[begin], flac)) {
    ++begin;
  }
  // A verified track whose file let the start's run end is not looked at again.
  const std::size_t failed = begin < all.size() && all[begin].verified ? begin : all.size();
  // Audio hidden before track 1 has no check of its own: it goes with track 1.
  if (begin == 1 && all[0].planned->number == 0) begin = 0;
  std::size_t end = all.size();
  while (end > begin && end - 1 != failed && all[end - 1].verified &&
         fileHolds(files, console, all[end - 1], flac)) {
    --end;
  }
  // The stream records the hidden audio only together with track 1.
  if (begin < end && all[begin].planned->number == 0 && end == begin + 1 && end < all.size()) ++end;

  for (std::size_t i = 0; i < begin; ++i) resumption.before.push_back(keptOf(all[i], rip.date));
  for (std::size_t i = end; i < all.size(); ++i) {
    resumption.after.push_back(keptOf(all[i], rip.date));
  }
  const std::string from = " from the run of " + rip.date + " (" + names.log() + ")";
  if (begin >= end) {
    nothingLeft = true;
    console.writeLine("Resume: every track is kept" + from + "; nothing to record.");
    return resumption;
  }
  const std::size_t keptCount = resumption.before.size() + resumption.after.size();
  const std::string kept = keptCount == 0   ? "no track is kept"
                           : keptCount == 1 ? "1 track kept"
                                            : std::to_string(keptCount) + " tracks kept";
  console.writeLine("Resume: " + kept + from + "; recording " + tracksText(all, begin, end) + ".");
  const PlannedTrack& firstLeft = *all[begin].planned;
  request.fromTrack = firstLeft.number == 0 ? 1 : firstLeft.number;
  request.leadSectors = firstLeft.number == 0 ? resumption.leadSectors : 0;
  request.toTrack = std::max<uint8_t>(all[end - 1].planned->number, request.fromTrack);
  return resumption;
}

bool addKeptAudio(FileSystem& files, const std::vector<KeptTrack>& kept, bool flac,
                  RipChecks& checks) {
  bool whole = true;
  for (const KeptTrack& track : kept) {
    const uint64_t bytes = track.logged.samples * kSampleBytes;
    std::vector<uint8_t> audio;
    if (flac) {
      readFlacAudio(files, track.file, 0, bytes, audio);
    } else {
      std::string reason;
      if (std::unique_ptr<InputFile> file = files.openRead(track.file, reason)) {
        std::vector<uint8_t> buffer(1 << 16);
        uint64_t skip = WaveHeader::kBytes;
        long got = 0;
        while (audio.size() < bytes && (got = file->read(buffer.data(), buffer.size())) > 0) {
          const auto have = static_cast<uint64_t>(got);
          const uint64_t from = std::min(skip, have);
          skip -= from;
          const uint64_t take = std::min(bytes - audio.size(), have - from);
          audio.insert(audio.end(), buffer.begin() + static_cast<std::ptrdiff_t>(from),
                       buffer.begin() + static_cast<std::ptrdiff_t>(from + take));
        }
      }
    }
    // What a file lacks stays silence, so the tracks after it keep their places.
    if (audio.size() < bytes) whole = false;
    audio.resize(bytes, 0);
    checks.add(audio);
  }
  return whole;
}

}  // namespace pelkor
