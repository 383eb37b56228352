#include "verify/rip_log_reader.h"

#include <yaml-cpp/yaml.h>

#include <charconv>

#include "cd/showable_text.h"
#include "cd/sizes.h"

namespace pelkor {
namespace {

uint32_t hexValue(const YAML::Node& node) {
  const std::string text = node ? node.as<std::string>() : "";
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc{} || end != text.data() + text.size()) {
    throw YAML::Exception(YAML::Mark::null_mark(), "not a hexadecimal number");
  }
  return value;
}

template <typename T>
T valueOr(const YAML::Node& node, T fallback) {
  return node ? node.as<T>() : fallback;
}

std::vector<RipLogPressing> pressingsOf(const YAML::Node& accurateRip) {
  std::vector<RipLogPressing> pressings;
  if (!accurateRip || !accurateRip["pressings"]) return pressings;
  for (const YAML::Node& p : accurateRip["pressings"]) {
    const std::string matches = p["matches"].as<std::string>();
    pressings.push_back({p["pressing"].as<int>(), hexValue(p["remote"]), p["confidence"].as<int>(),
                         matches == "v1"   ? 1
                         : matches == "v2" ? 2
                                           : 0});
  }
  return pressings;
}

// A log from before tracks had their damage has none of its keys.
std::optional<RipLogDamage> damageOf(const YAML::Node& t) {
  if (!t["blocks_without_exact_match"]) return std::nullopt;
  RipLogDamage damage;
  damage.inexactBlocks = t["blocks_without_exact_match"].as<uint32_t>();
  damage.rescuedBlocks = valueOr<uint32_t>(t["blocks_rescued_by_rereads"], 0);
  damage.rescuedReads = valueOr<uint32_t>(t["reads_rescued_by_retries"], 0);
  damage.unrescuedReads = valueOr<uint32_t>(t["reads_failed_every_retry"], 0);
  damage.settledStretches = valueOr<uint32_t>(t["stretches_settled_by_copies"], 0);
  damage.unsettledBlocks = valueOr<uint32_t>(t["blocks_copies_could_not_place"], 0);
  damage.unsettledStretches = valueOr<uint32_t>(t["unsettled_stretches"], 0);
  return damage;
}

RipLogTrack trackOf(int number, const YAML::Node& t) {
  RipLogTrack track;
  track.number = static_cast<uint8_t>(number);
  track.crc32 = hexValue(t["crc32"]);
  track.accurateRipV1 = hexValue(t["accuraterip_v1"]);
  track.accurateRipV2 = hexValue(t["accuraterip_v2"]);
  track.result = t["result"].as<std::string>();
  track.startLba = t["start_lba"].as<int32_t>();
  track.sectors = t["sectors"].as<int32_t>();
  track.samples = t["samples"].as<uint64_t>();
  if (t["pregap_sectors"]) track.pregapSectors = t["pregap_sectors"].as<int32_t>();
  track.peak = valueOr<uint32_t>(t["peak"], 0);
  if (t["test_crc32"]) {
    track.testCrc32 = hexValue(t["test_crc32"]);
    for (const YAML::Node& crc : t["test_reads"]) track.testReads.push_back(hexValue(crc));
  }
  track.pressings = pressingsOf(t["accuraterip"]);
  if (const YAML::Node ctdb = t["ctdb"]) {
    if (ctdb["crc"]) track.ctdbCrc = hexValue(ctdb["crc"]);
    track.ctdbResult = ctdb["result"].as<std::string>();
  }
  track.unreadableSectors = t["unreadable_sectors"].as<int64_t>();
  track.damage = damageOf(t);
  if (t["kept_from_run"]) track.keptFrom = t["kept_from_run"].as<std::string>();
  return track;
}

}  // namespace

std::optional<LoggedRip> readRipLog(std::string_view text) {
  try {
    const YAML::Node root = YAML::Load(std::string(text));
    const YAML::Node run = root["pelkor"];
    const YAML::Node disc = root["disc"];
    if (!run || !disc || !root["tracks"] || run["program"].as<std::string>() != "pelkor") {
      return std::nullopt;
    }
    LoggedRip log;
    // The date is shown again (a resumed run names the run it keeps from);
    // a log is a file anyone may have written.
    log.date = showableText(run["date"].as<std::string>());
    log.outputFile = run["output_file"].as<std::string>();
    log.readOffset_samples = root["drive"]["read_offset"]["samples"].as<int32_t>();
    log.accurateRipId = disc["accuraterip_id"].as<std::string>();
    log.musicBrainzId = valueOr<std::string>(disc["musicbrainz_id"], "");
    for (const YAML::Node& file : run["files"]) {
      log.files.push_back({file["name"].as<std::string>(), file["samples"].as<uint64_t>(),
                           file["sha256"].as<std::string>()});
    }
    for (const auto& entry : root["tracks"]) {
      const int number = entry.first.as<int>();
      if (number < 0 || number > 99) return std::nullopt;
      log.tracks.push_back(trackOf(number, entry.second));
    }
    return log;
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
}

bool loggedWhole(const RipLogTrack& track) {
  return track.sectors > 0 && track.unreadableSectors == 0 &&
         track.samples == uint64_t(track.sectors) * kSectorSamples;
}

bool loggedVerified(const RipLogTrack& track) {
  if (!loggedWhole(track)) return false;
  const bool testAndCopy = track.testCrc32 && *track.testCrc32 == track.crc32;
  return track.result.starts_with("accurate") || track.ctdbResult.starts_with("accurate") ||
         testAndCopy;
}

}  // namespace pelkor
