#include "recorder/recording_output.h"

#include <algorithm>

#include "cd/sizes.h"
#include "host/memory_limits.h"
#include "output/flac_file_writer.h"
#include "output/pipelined_writer.h"
#include "output/wav_file_writer.h"
#include "recorder/album_tags.h"
#include "recorder/file_digest.h"
#include "recorder/output_naming.h"
#include "recorder/usage.h"
#include "verify/disc_id.h"

namespace pelkor {
namespace {

// What the encoders of a split FLAC rip may take together beyond their
// files, and what one takes without a cover (libFLAC's state, with its
// verify decoder, and its read buffer).
constexpr uint64_t kEncodersMemoryBytes = 40u << 20;
constexpr uint64_t kEncoderStateBytes = 1u << 20;

// Under a limit on the address space: what one encoder maps (its thread's
// stack, libFLAC's state and the read buffer: under 1 MiB beside the stack
// as measured), and what the rest of the run keeps for itself (the
// file being written, the log's digest, the checks reading the files back).
constexpr uint64_t kEncoderAddressSpaceBytes = kThreadStackBytes + (2u << 20);
constexpr uint64_t kRunAddressSpaceBytes = 16u << 20;

// The CUESHEET block of a one-file FLAC: the tracks the range holds, counted
// from the file's start.
FlacCueSheet cueSheetOf(const RipPlan& plan, const DiscFacts* facts) {
  FlacCueSheet sheet;
  if (facts != nullptr) sheet.catalog = facts->layout.catalog;
  for (const PlannedTrack& track : plan.tracks) {
    if (track.number == 0) continue;
    FlacCueTrack cue;
    cue.number = track.number;
    cue.startSector = static_cast<int64_t>(track.startByte / kSectorBytes);
    cue.pregapSector = track.pregapSector;
    if (track.info != nullptr) {
      cue.isrc = track.info->isrc;
      cue.preEmphasis = track.info->flags.preEmphasis;
    }
    sheet.tracks.push_back(cue);
  }
  return sheet;
}

}  // namespace

RecordingOutput::RecordingOutput(FileSystem& files, const RunOptions& options, const RipPlan& plan,
                                 const DiscFacts* facts, uint8_t firstTrack, int32_t plannedBytes,
                                 const FinalTagSource* finalTags,
                                 std::optional<OutputNaming> naming)
    : files_(files),
      options_(options),
      plan_(plan),
      facts_(facts),
      plannedBytes_(plannedBytes),
      finalTags_(finalTags),
      names_(naming ? std::move(*naming) : outputNamingOf(options, plan, facts, firstTrack)) {
  if (facts != nullptr && facts->cover && options.flacLevel) {
    const CoverImage& cover = *facts->cover;
    frontCover_ = std::make_shared<const FlacPicture>(
        FlacPicture{cover.mimeType, cover.width, cover.height, cover.depth, cover.bytes});
  }
}

RecordingOutput::~RecordingOutput() = default;

std::vector<std::string> RecordingOutput::tagsFor(const PlannedTrack* track) const {
  if (facts_ != nullptr && facts_->album) {
    return albumTags(*facts_->album, track, audioTrackCount(facts_->layout),
                     facts_->musicBrainz ? facts_->musicBrainz->id : "");
  }
  std::vector<std::string> tags;
  const DiscLayout* disc = facts_ != nullptr ? &facts_->layout : nullptr;
  if (track != nullptr) {
    tags.push_back("TRACKNUMBER=" + std::to_string(track->number));
    if (disc != nullptr) tags.push_back("TRACKTOTAL=" + std::to_string(audioTrackCount(*disc)));
  }
  const TrackInfo* info = track != nullptr ? track->info : nullptr;
  if (info != nullptr && !info->title.empty()) tags.push_back("TITLE=" + info->title);
  std::string artist = info != nullptr && !info->performer.empty() ? info->performer : "";
  if (artist.empty() && disc != nullptr) artist = disc->performer;
  if (!artist.empty()) tags.push_back("ARTIST=" + artist);
  if (disc != nullptr && !disc->title.empty()) tags.push_back("ALBUM=" + disc->title);
  if (facts_ != nullptr && facts_->musicBrainz) {
    tags.push_back("MUSICBRAINZ_DISCID=" + facts_->musicBrainz->id);
  }
  if (info != nullptr && !info->isrc.empty()) tags.push_back("ISRC=" + info->isrc);
  tags.push_back("ENCODER=pelkor " + std::string(kProgramVersion));
  return tags;
}

void RecordingOutput::addFinalTags(uint8_t trackNumber, AudioFileWriter& writer) const {
  // Only FLAC files carry tags. A WAV file's checksums may still be being
  // summed on their own thread while it is written: they are not asked for.
  if (finalTags_ != nullptr && options_.flacLevel) {
    writer.addFinalTags(finalTags_->finalTags(trackNumber));
  }
}

FlacOptions RecordingOutput::flacOptionsOf(const std::vector<std::string>& comments,
                                           uint64_t plannedBytes, bool withCueSheet) const {
  FlacOptions flac;
  flac.compressionLevel = options_.flacLevel.value_or(kDefaultFlacLevel);
  flac.comments = comments;
  flac.plannedAudioBytes = plannedBytes;
  flac.frontCover = frontCover_;
  if (withCueSheet) flac.cueSheet = cueSheetOf(plan_, facts_);
  return flac;
}

std::unique_ptr<AudioFileWriter> RecordingOutput::makeWriter(
    const std::vector<std::string>& comments, uint64_t plannedBytes, bool withCueSheet) const {
  if (!options_.flacLevel) {
    return std::make_unique<WavFileWriter>(files_, static_cast<int32_t>(plannedBytes));
  }
  return std::make_unique<FlacFileWriter>(files_,
                                          flacOptionsOf(comments, plannedBytes, withCueSheet));
}

// The log names each file's SHA-256: summed as the file is written, it
// need not be read again for it.
void RecordingOutput::digestForLog(AudioFileWriter& writer) const {
  if (options_.log) writer.digestWith(std::make_unique<FileSha256>());
}

bool RecordingOutput::create() {
  for (const std::string& folder : names_.folders()) {
    if (!files_.makeDirectory(folder, folderReason_)) {
      failedFolder_ = folder;
      return false;
    }
  }
  if (options_.split) {
    SplitPlan split;
    for (const PlannedTrack& track : plan_.tracks) {
      split.spans.push_back({track.number, track.startByte});
    }
    split.endByte = plan_.totalBytes;
    // FLAC files are encoded beside the recording, as many at once as there
    // are encoders, unless one encoder is asked for.
    const bool pipelined = options_.flacLevel && options_.encoders != 1;
    // Without scratch files each file is encoded behind a queue instead.
    takesLater_ = pipelined && !options_.scratchFiles;
    if (pipelined && options_.scratchFiles) {
      unsigned encoders = options_.encoders == 0 ? EncoderPool::processors() : options_.encoders;
      const auto files = static_cast<unsigned>(std::max<std::size_t>(split.spans.size(), 1));
      encoders = std::min(encoders, files);
      // An encoder holds the front cover twice (its PICTURE block, and the
      // metadata kept for the rewrite at finish): with a large cover fewer
      // run at once, so that the memory they take stays bounded.
      if (frontCover_) {
        const uint64_t each = 2 * frontCover_->data.size() + kEncoderStateBytes;
        encoders =
            static_cast<unsigned>(std::clamp<uint64_t>(kEncodersMemoryBytes / each, 1, encoders));
      }
      // Under a limit, as many as it leaves room for, at least one.
      if (options_.addressSpaceLeft) {
        const uint64_t left = *options_.addressSpaceLeft;
        const uint64_t room = left > kRunAddressSpaceBytes ? left - kRunAddressSpaceBytes : 0;
        const auto fit = static_cast<unsigned>(
            std::clamp<uint64_t>(room / kEncoderAddressSpaceBytes, 1, encoders));
        if (fit < encoders) encodersCut_ = EncoderCut{fit, encoders};
        encoders = fit;
      }
      pool_ = std::make_unique<EncoderPool>(encoders);
    }
    auto factory = [this](const SplitSpan& span, uint64_t planned) {
      const PlannedTrack* track = nullptr;
      for (const PlannedTrack& t : plan_.tracks) {
        if (t.number == span.trackNumber && t.number != 0) track = &t;
      }
      if (!pool_) {
        std::unique_ptr<AudioFileWriter> writer = makeWriter(tagsFor(track), planned, false);
        digestForLog(*writer);
        if (options_.flacLevel && options_.encoders != 1) {
          writer = std::make_unique<PipelinedWriter>(std::move(writer));
        }
        return writer;
      }
      auto outcome = std::make_shared<PooledFlacOutcome>();
      pooled_.push_back({names_.trackFile(span.trackNumber), span.startByte, outcome});
      return std::unique_ptr<AudioFileWriter>(
          std::make_unique<SpilledFlacWriter>(files_, flacOptionsOf(tagsFor(track), planned, false),
                                              *pool_, std::move(outcome), pooledFailed_));
    };
    auto beforeFinish = [this](const SplitSpan& span, AudioFileWriter& writer) {
      if (span.trackNumber != 0) addFinalTags(span.trackNumber, writer);
    };
    splitter_ = std::make_unique<TrackSplitter>(std::move(split), names_, factory, beforeFinish);
    return true;
  }
  // One file for the range: a single track's tags when it holds one track.
  std::size_t audioTracks = 0;
  const PlannedTrack* only = nullptr;
  for (const PlannedTrack& t : plan_.tracks) {
    if (t.number != 0 && t.bytes > 0) {
      ++audioTracks;
      only = &t;
    }
  }
  const PlannedTrack* tagged = audioTracks == 1 ? only : nullptr;
  if (options_.flacLevel) {
    single_ = makeWriter(tagsFor(tagged), static_cast<uint64_t>(std::max(0, plannedBytes_)),
                         audioTracks > 1);
    // Encoded on a thread of its own while the disc is read.
    if (options_.encoders != 1) single_ = std::make_unique<PipelinedWriter>(std::move(single_));
    takesLater_ = single_->takesLater();
  } else {
    // The header tells the planned count as it was asked for, odd or not.
    single_ = std::make_unique<WavFileWriter>(files_, plannedBytes_);
  }
  digestForLog(*single_);
  if (!single_->create(names_.firstFile())) {
    singleCreateFailed_ = true;
    return false;
  }
  singleWritten_.push_back({names_.firstFile(), 0, {}});
  return true;
}

// A file of the pool that failed stops the recording: it shows as a failure
// once the file being written took what it was given.
void RecordingOutput::notePooledFailure() {
  if (pool_ && pooledFailed_.load(std::memory_order_acquire)) pooledFailureSeen_ = true;
}

bool RecordingOutput::write(std::span<const uint8_t> audio) {
  if (splitter_) {
    const bool written = splitter_->write(audio);
    notePooledFailure();
    return written;
  }
  return single_ && single_->write(audio);
}

bool RecordingOutput::writeGather(std::span<const std::span<const uint8_t>> pieces) {
  if (splitter_) {
    const bool written = splitter_->writeGather(pieces);
    notePooledFailure();
    return written;
  }
  return single_ && single_->writeGather(pieces);
}

// Once every encoder is done: the files under the names they now have, and
// the first failure in stream order, the splitter's own or an encoder's.
void RecordingOutput::collectPooled() {
  if (collected_ || !pool_) return;
  pool_->wait();
  collected_ = true;
  pooledWritten_ = splitter_->finishedFiles();
  if (splitter_->failed()) {
    failure_ = Failure{splitter_->failedName(), splitter_->reason(), splitter_->keptAs(),
                       splitter_->failedAt(), splitter_->failedOnCreate()};
  }
  for (const PooledFile& file : pooled_) {
    const PooledFlacOutcome& outcome = *file.outcome;
    if (!outcome.pooled) continue;
    for (WrittenFile& written : pooledWritten_) {
      if (written.name != file.name || written.startByte != file.startByte) continue;
      if (!outcome.keptAs.empty()) written.name = outcome.keptAs;
      written.standsNowhere = outcome.standsNowhere;
    }
    if (!outcome.failed) continue;
    // A failure at the end is counted at the file's last byte, as the
    // splitter counts one.
    const uint64_t took = std::min(outcome.audioBytes, outcome.spilledBytes);
    const uint64_t at =
        file.startByte + (took == outcome.spilledBytes && took > 0 ? took - 1 : took);
    if (!failure_ || at < failure_->at) {
      failure_ = Failure{file.name, outcome.reason, outcome.keptAs, at, false};
    }
  }
}

bool RecordingOutput::finish() {
  if (splitter_) {
    splitter_->finish();
    if (!pool_) return !splitter_->failed();
    collectPooled();
    return !failure_;
  }
  if (!single_ || singleCreateFailed_) return false;
  if (singleFinished_) return !single_->failed();
  singleFinished_ = true;
  // A file of one track carries its checksums; one of several carries none.
  if (plan_.tracks.size() == 1 && plan_.tracks[0].number != 0 && plan_.tracks[0].bytes > 0) {
    addFinalTags(plan_.tracks[0].number, *single_);
  }
  const bool finished = single_->finish();
  if (!single_->keptAs().empty()) singleWritten_.front().name = single_->keptAs();
  singleWritten_.front().contentDigest = single_->contentDigest();
  singleWritten_.front().standsNowhere = single_->standsNowhere();
  return finished;
}

uint64_t RecordingOutput::takenBytes() const {
  if (splitter_) return splitter_->takenBytes();
  return single_ ? single_->takenBytes() : 0;
}

void RecordingOutput::settle() {
  if (splitter_) {
    splitter_->settle();
  } else if (single_ && !singleCreateFailed_ && !singleFinished_) {
    single_->settle();
  }
}

bool RecordingOutput::failed() const {
  if (!failedFolder_.empty()) return true;
  if (collected_) return failure_.has_value();
  if (splitter_) return splitter_->failed() || pooledFailureSeen_;
  return singleCreateFailed_ || (single_ && single_->failed());
}

bool RecordingOutput::failedOnCreate() const {
  if (!failedFolder_.empty()) return true;
  if (collected_) return failure_ && failure_->onCreate;
  if (splitter_) return splitter_->failedOnCreate();
  return singleCreateFailed_;
}

uint64_t RecordingOutput::failedAt() const {
  if (collected_) return failure_ ? failure_->at : 0;
  if (splitter_) return splitter_->failedAt();
  return single_ ? single_->audioBytes() : 0;
}

const std::string& RecordingOutput::failedName() const {
  if (!failedFolder_.empty()) return failedFolder_;
  if (collected_ && failure_) return failure_->name;
  if (splitter_) return splitter_->failedName();
  return names_.firstFile();
}

const std::string& RecordingOutput::reason() const {
  static const std::string none;
  if (!failedFolder_.empty()) return folderReason_;
  if (collected_ && failure_) return failure_->reason;
  if (splitter_) return splitter_->reason();
  return single_ ? single_->reason() : none;
}

const std::string& RecordingOutput::keptAs() const {
  static const std::string none;
  if (collected_) return failure_ ? failure_->keptAs : none;
  if (splitter_) return splitter_->keptAs();
  return single_ ? single_->keptAs() : none;
}

const std::vector<WrittenFile>& RecordingOutput::writtenFiles() const {
  if (collected_) return pooledWritten_;
  return splitter_ ? splitter_->finishedFiles() : singleWritten_;
}

}  // namespace pelkor
