#include "verify/rip_log.h"

#include <yaml-cpp/yaml.h>

#include <cstdio>

#include "verify/checksums.h"
#include "verify/sha256.h"

namespace pelkor {
namespace {

void quoted(YAML::Emitter& out, const std::string& key, const std::string& value) {
  out << YAML::Key << key << YAML::Value << YAML::DoubleQuoted << value;
}

void emitToc(YAML::Emitter& out, const DiscLayout& disc) {
  out << YAML::Key << "toc" << YAML::Value << YAML::BeginSeq;
  for (const TrackInfo& track : disc.tracks) {
    out << YAML::BeginMap;
    out << YAML::Key << "track" << YAML::Value << static_cast<int>(track.number);
    out << YAML::Key << "start_lba" << YAML::Value << track.startLba;
    if (track.pregapLba) out << YAML::Key << "pregap_lba" << YAML::Value << *track.pregapLba;
    out << YAML::Key << "type" << YAML::Value << (track.isAudio ? "audio" : "data");
    out << YAML::Key << "session" << YAML::Value << static_cast<int>(track.session);
    if (track.flags.preEmphasis) out << YAML::Key << "pre_emphasis" << YAML::Value << true;
    if (track.flags.copyPermitted) out << YAML::Key << "copy_permitted" << YAML::Value << true;
    if (track.flags.fourChannel) out << YAML::Key << "four_channel" << YAML::Value << true;
    if (!track.isrc.empty()) quoted(out, "isrc", track.isrc);
    out << YAML::EndMap;
  }
  out << YAML::EndSeq;
}

void emitFiles(YAML::Emitter& out, const std::vector<RipLogFile>& files) {
  out << YAML::Key << "files" << YAML::Value << YAML::BeginSeq;
  for (const RipLogFile& file : files) {
    out << YAML::BeginMap;
    quoted(out, "name", file.name);
    out << YAML::Key << "samples" << YAML::Value << file.samples;
    quoted(out, "sha256", file.sha256);
    out << YAML::EndMap;
  }
  out << YAML::EndSeq;
}

void emitDrive(YAML::Emitter& out, const RipLog& log) {
  out << YAML::Key << "drive" << YAML::Value << YAML::BeginMap;
  quoted(out, "path", log.drivePath);
  quoted(out, "model", log.driveModel);
  out << YAML::Key << "kind" << YAML::Value << (log.driveIsImage ? "image" : "device");
  if (!log.driveIsImage) {
    quoted(out, "vendor", log.driveVendor);
    quoted(out, "product", log.driveProduct);
    quoted(out, "revision", log.driveRevision);
  }
  out << YAML::Key << "read_offset" << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "samples" << YAML::Value << log.readOffset_samples;
  quoted(out, "chosen", log.readOffsetChosen);
  out << YAML::EndMap;
  out << YAML::EndMap;
}

// AccurateRip's versions: the track's own sum, and the pressing that meets it.
void emitAccurateRip(YAML::Emitter& out, const RipLogTrack& track) {
  out << YAML::Key << "accuraterip" << YAML::Value << YAML::BeginMap;
  for (int version : {1, 2}) {
    out << YAML::Key << (version == 1 ? "v1" : "v2") << YAML::Value << YAML::BeginMap;
    quoted(out, "local", checksumText(version == 1 ? track.accurateRipV1 : track.accurateRipV2));
    const RipLogPressing* best = nullptr;
    for (const RipLogPressing& p : track.pressings) {
      if (p.matches == version && (best == nullptr || p.confidence > best->confidence)) best = &p;
    }
    if (best != nullptr) {
      quoted(out, "remote", checksumText(best->checksum));
      out << YAML::Key << "confidence" << YAML::Value << best->confidence;
      out << YAML::Key << "pressing" << YAML::Value << best->pressing;
    }
    out << YAML::EndMap;
  }
  out << YAML::Key << "pressings" << YAML::Value << YAML::BeginSeq;
  for (const RipLogPressing& p : track.pressings) {
    out << YAML::Flow << YAML::BeginMap;
    out << YAML::Key << "pressing" << YAML::Value << p.pressing;
    quoted(out, "remote", checksumText(p.checksum));
    out << YAML::Key << "confidence" << YAML::Value << p.confidence;
    out << YAML::Key << "matches" << YAML::Value
        << (p.matches == 0   ? "none"
            : p.matches == 1 ? "v1"
                             : "v2");
    out << YAML::EndMap;
  }
  out << YAML::EndSeq;
  out << YAML::EndMap;
}

void emitDamage(YAML::Emitter& out, const RipLogDamage& damage) {
  out << YAML::Key << "blocks_without_exact_match" << YAML::Value << damage.inexactBlocks;
  out << YAML::Key << "blocks_rescued_by_rereads" << YAML::Value << damage.rescuedBlocks;
  out << YAML::Key << "reads_rescued_by_retries" << YAML::Value << damage.rescuedReads;
  out << YAML::Key << "reads_failed_every_retry" << YAML::Value << damage.unrescuedReads;
  out << YAML::Key << "stretches_settled_by_copies" << YAML::Value << damage.settledStretches;
  out << YAML::Key << "blocks_copies_could_not_place" << YAML::Value << damage.unsettledBlocks;
  out << YAML::Key << "unsettled_stretches" << YAML::Value << damage.unsettledStretches;
}

void emitTrack(YAML::Emitter& out, const RipLogTrack& track) {
  out << YAML::Key << static_cast<int>(track.number) << YAML::Value << YAML::BeginMap;
  quoted(out, "crc32", checksumText(track.crc32));
  quoted(out, "accuraterip_v1", checksumText(track.accurateRipV1));
  quoted(out, "accuraterip_v2", checksumText(track.accurateRipV2));
  quoted(out, "result", track.result);
  if (!track.keptFrom.empty()) quoted(out, "kept_from_run", track.keptFrom);
  out << YAML::Key << "start_lba" << YAML::Value << track.startLba;
  out << YAML::Key << "sectors" << YAML::Value << track.sectors;
  out << YAML::Key << "samples" << YAML::Value << track.samples;
  if (track.pregapSectors)
    out << YAML::Key << "pregap_sectors" << YAML::Value << *track.pregapSectors;
  out << YAML::Key << "peak" << YAML::Value << track.peak;
  if (track.testCrc32) {
    quoted(out, "test_crc32", checksumText(*track.testCrc32));
    quoted(out, "copy_crc32", checksumText(track.crc32));
    out << YAML::Key << "test_reads" << YAML::Value << YAML::Flow << YAML::BeginSeq;
    for (uint32_t crc : track.testReads) out << YAML::DoubleQuoted << checksumText(crc);
    out << YAML::EndSeq;
  }
  if (track.number != 0) emitAccurateRip(out, track);
  if (!track.ctdbResult.empty()) {
    out << YAML::Key << "ctdb" << YAML::Value << YAML::BeginMap;
    if (track.ctdbCrc) quoted(out, "crc", hex8(*track.ctdbCrc));
    quoted(out, "result", track.ctdbResult);
    out << YAML::EndMap;
  }
  out << YAML::Key << "unreadable_sectors" << YAML::Value << track.unreadableSectors;
  if (track.damage) emitDamage(out, *track.damage);
  out << YAML::EndMap;
}

}  // namespace

std::string sealedRipLog(const RipLog& log) {
  const std::string yaml = ripLogYaml(log);
  return yaml + sealText(yaml);
}

std::string ripLogYaml(const RipLog& log) {
  YAML::Emitter out;
  out << YAML::BeginMap;

  out << YAML::Key << "pelkor" << YAML::Value << YAML::BeginMap;
  quoted(out, "program", log.program);
  quoted(out, "version", log.version);
  quoted(out, "date", log.date);
  out << YAML::Key << "options" << YAML::Value << YAML::Flow << YAML::BeginSeq;
  for (const std::string& option : log.options) out << YAML::DoubleQuoted << option;
  out << YAML::EndSeq;
  out << YAML::Key << "range" << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "first_track" << YAML::Value << static_cast<int>(log.firstTrack);
  out << YAML::Key << "last_track" << YAML::Value << static_cast<int>(log.lastTrack);
  out << YAML::EndMap;
  quoted(out, "output_file", log.outputFile);
  emitFiles(out, log.files);
  out << YAML::EndMap;

  emitDrive(out, log);

  out << YAML::Key << "settings" << YAML::Value << YAML::BeginMap;
  for (const auto& [name, value] : log.settings) quoted(out, name, value);
  out << YAML::EndMap;

  out << YAML::Key << "disc" << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "first_track" << YAML::Value << static_cast<int>(log.disc.firstTrack);
  out << YAML::Key << "last_track" << YAML::Value << static_cast<int>(log.disc.lastTrack);
  out << YAML::Key << "lead_out_lba" << YAML::Value << log.disc.leadOutLba;
  out << YAML::Key << "audio_end_lba" << YAML::Value << audioEndLba(log.disc);
  if (!log.disc.catalog.empty()) quoted(out, "catalog", log.disc.catalog);
  emitToc(out, log.disc);
  quoted(out, "accuraterip_id", log.accurateRipId.text());
  quoted(out, "freedb_id", hex8(log.accurateRipId.freedbId));
  if (log.musicBrainz) {
    quoted(out, "musicbrainz_id", log.musicBrainz->id);
    quoted(out, "musicbrainz_submission_url", log.musicBrainz->submissionUrl);
  }
  if (!log.ctdbToc.empty()) quoted(out, "ctdb_toc", log.ctdbToc);
  if (log.ctdbCrc) quoted(out, "ctdb_crc", hex8(*log.ctdbCrc));
  out << YAML::EndMap;

  out << YAML::Key << "tracks" << YAML::Value << YAML::BeginMap;
  for (const RipLogTrack& track : log.tracks) emitTrack(out, track);
  out << YAML::EndMap;

  out << YAML::Key << "summary" << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "blocks_read" << YAML::Value << log.blocksRead;
  out << YAML::Key << "blocks_without_exact_match" << YAML::Value << log.blocksWithoutExactMatch;
  out << YAML::Key << "largest_shift_bytes" << YAML::Value << log.largestShift_bytes;
  int64_t silenced = 0;
  out << YAML::Key << "read_errors" << YAML::Value << YAML::BeginSeq;
  for (const RipLogReadError& error : log.readErrors) {
    out << YAML::Flow << YAML::BeginMap;
    out << YAML::Key << "lba" << YAML::Value << error.lba;
    out << YAML::Key << "sectors" << YAML::Value << error.sectors;
    out << YAML::EndMap;
    silenced += error.sectors;
  }
  out << YAML::EndSeq;
  out << YAML::Key << "sectors_silenced" << YAML::Value << silenced;
  out << YAML::Key << "missing_bytes" << YAML::Value << log.missingBytes;
  out << YAML::Key << "unsettled_stretches" << YAML::Value << log.unsettledStretches;
  out << YAML::Key << "reads_rescued_by_retries" << YAML::Value << log.rescuedReads;
  out << YAML::Key << "reads_failed_every_retry" << YAML::Value << log.unrescuedReads;
  out << YAML::Key << "requests_given_up_whole" << YAML::Value << log.requestsGivenUpWhole;
  out << YAML::Key << "blocks_rescued_by_rereads" << YAML::Value << log.rescuedBlocks;
  out << YAML::Key << "start_copies" << YAML::Value << log.startCopies;
  out << YAML::Key << "start_spread_bytes" << YAML::Value << log.startSpread_bytes;
  out << YAML::Key << "stretches_settled_by_copies" << YAML::Value << log.settledStretches;
  out << YAML::Key << "blocks_copies_could_not_place" << YAML::Value << log.unsettledBlocks;
  out << YAML::Key << "bytes_silenced_before_lead_out" << YAML::Value << log.earlyEndBytes;
  out << YAML::Key << "bytes_silenced_after_disc_start" << YAML::Value << log.lateStartBytes;
  out << YAML::Key << "short_cache_turns" << YAML::Value << log.shortFills;
  out << YAML::Key << "outside_tracks" << YAML::Value << YAML::BeginMap;
  emitDamage(out, log.outsideTracks);
  out << YAML::EndMap;
  if (log.unconfirmedTracks > 0) {
    out << YAML::Key << "unconfirmed_tracks" << YAML::Value << log.unconfirmedTracks;
  }
  if (!log.accurateRipSummary.empty()) quoted(out, "accuraterip", log.accurateRipSummary);
  if (!log.ctdbSummary.empty()) quoted(out, "ctdb", log.ctdbSummary);
  out << YAML::Key << "exit_code" << YAML::Value << log.exitCode;
  out << YAML::EndMap;

  out << YAML::EndMap;
  return std::string(out.c_str()) + "\n";
}

}  // namespace pelkor
