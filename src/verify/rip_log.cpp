#include "verify/rip_log.h"

#include <yaml-cpp/yaml.h>

#include <cstdio>

#include "verify/checksums.h"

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

}  // namespace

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
  out << YAML::EndMap;

  out << YAML::Key << "drive" << YAML::Value << YAML::BeginMap;
  quoted(out, "path", log.drivePath);
  quoted(out, "model", log.driveModel);
  out << YAML::EndMap;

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
  out << YAML::EndMap;

  out << YAML::Key << "tracks" << YAML::Value << YAML::BeginMap;
  for (const RipLogTrack& track : log.tracks) {
    out << YAML::Key << static_cast<int>(track.number) << YAML::Value << YAML::BeginMap;
    quoted(out, "crc32", checksumText(track.crc32));
    quoted(out, "accuraterip_v1", checksumText(track.accurateRipV1));
    quoted(out, "accuraterip_v2", checksumText(track.accurateRipV2));
    quoted(out, "result", track.result);
    out << YAML::EndMap;
  }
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
  if (!log.accurateRipSummary.empty()) quoted(out, "accuraterip", log.accurateRipSummary);
  out << YAML::Key << "exit_code" << YAML::Value << log.exitCode;
  out << YAML::EndMap;

  out << YAML::EndMap;
  return std::string(out.c_str()) + "\n";
}

}  // namespace pelkor
