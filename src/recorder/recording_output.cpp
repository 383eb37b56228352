#include "recorder/recording_output.h"

#include <algorithm>

#include "cd/sizes.h"
#include "output/flac_file_writer.h"
#include "output/wav_file_writer.h"
#include "recorder/album_tags.h"
#include "recorder/file_digest.h"
#include "recorder/output_naming.h"
#include "recorder/usage.h"
#include "verify/disc_id.h"

namespace pelkor {
namespace {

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
                                 const FinalTagSource* finalTags)
    : files_(files),
      options_(options),
      plan_(plan),
      facts_(facts),
      plannedBytes_(plannedBytes),
      finalTags_(finalTags),
      names_(outputNamingOf(options, plan, facts, firstTrack)) {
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
  if (finalTags_ != nullptr) writer.addFinalTags(finalTags_->finalTags(trackNumber));
}

std::unique_ptr<AudioFileWriter> RecordingOutput::makeWriter(
    const std::vector<std::string>& comments, uint64_t plannedBytes, bool withCueSheet) const {
  if (!options_.flacLevel) {
    return std::make_unique<WavFileWriter>(files_, static_cast<int32_t>(plannedBytes));
  }
  FlacOptions flac;
  flac.compressionLevel = *options_.flacLevel;
  flac.comments = comments;
  flac.plannedAudioBytes = plannedBytes;
  flac.frontCover = frontCover_;
  if (withCueSheet) flac.cueSheet = cueSheetOf(plan_, facts_);
  return std::make_unique<FlacFileWriter>(files_, std::move(flac));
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
    auto factory = [this](const SplitSpan& span, uint64_t planned) {
      const PlannedTrack* track = nullptr;
      for (const PlannedTrack& t : plan_.tracks) {
        if (t.number == span.trackNumber && t.number != 0) track = &t;
      }
      std::unique_ptr<AudioFileWriter> writer = makeWriter(tagsFor(track), planned, false);
      digestForLog(*writer);
      return writer;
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

bool RecordingOutput::write(std::span<const uint8_t> audio) {
  if (splitter_) return splitter_->write(audio);
  return single_ && single_->write(audio);
}

bool RecordingOutput::writeGather(std::span<const std::span<const uint8_t>> pieces) {
  if (splitter_) return splitter_->writeGather(pieces);
  return single_ && single_->writeGather(pieces);
}

bool RecordingOutput::finish() {
  if (splitter_) return splitter_->finish();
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
  return finished;
}

bool RecordingOutput::failed() const {
  if (!failedFolder_.empty()) return true;
  if (splitter_) return splitter_->failed();
  return singleCreateFailed_ || (single_ && single_->failed());
}

bool RecordingOutput::failedOnCreate() const {
  if (!failedFolder_.empty()) return true;
  if (splitter_) return splitter_->failedOnCreate();
  return singleCreateFailed_;
}

uint64_t RecordingOutput::failedAt() const {
  if (splitter_) return splitter_->failedAt();
  return single_ ? single_->audioBytes() : 0;
}

const std::string& RecordingOutput::failedName() const {
  if (!failedFolder_.empty()) return failedFolder_;
  if (splitter_) return splitter_->failedName();
  return names_.firstFile();
}

const std::string& RecordingOutput::reason() const {
  static const std::string none;
  if (!failedFolder_.empty()) return folderReason_;
  if (splitter_) return splitter_->reason();
  return single_ ? single_->reason() : none;
}

const std::string& RecordingOutput::keptAs() const {
  static const std::string none;
  if (splitter_) return splitter_->keptAs();
  return single_ ? single_->keptAs() : none;
}

const std::vector<WrittenFile>& RecordingOutput::writtenFiles() const {
  return splitter_ ? splitter_->finishedFiles() : singleWritten_;
}

}  // namespace pelkor
