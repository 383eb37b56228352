#include "verify/rip_log.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <fstream>
#include <string>

#include "verify/sha256.h"
#include "verify_fixtures.h"

namespace pelkor {
namespace {

RipLog sampleLog() {
  RipLog log;
  log.version = "1.0.0";
  log.date = "2024-05-01T12:34:56+02:00";
  log.options = {"/CCM:1", "--offset=+6"};
  log.firstTrack = 2;
  log.lastTrack = 3;
  log.outputFile = "my rips/track02: \"best\".wav";  // a name YAML must quote
  log.drivePath = "/dev/sr0";
  log.driveModel = "HL-DT-ST DVDRAM GH24NSD1";
  log.settings = {{"CCM", "1"}, {"POSERRORPROTECTION", "3"}, {"RECORDBUFFER", "yes"}};

  DiscLayout disc;
  disc.firstTrack = 1;
  disc.lastTrack = 4;
  disc.leadOutLba = 90000;
  disc.catalog = "0123456789012";
  for (uint8_t n = 1; n <= 4; ++n) {
    TrackInfo track;
    track.number = n;
    track.startLba = (n - 1) * 10000;
    if (n == 2) {
      track.pregapLba = 9850;
      track.flags.preEmphasis = true;
      track.isrc = "USRC17607839";
    }
    if (n == 4) {
      track.isAudio = false;
      track.session = 2;
      track.startLba = 50000;
    }
    disc.tracks.push_back(track);
  }
  log.disc = disc;
  log.accurateRipId = accurateRipDiscId(disc);
  log.musicBrainz = musicBrainzDiscId(disc);

  auto track = [](uint8_t number, uint32_t crc, uint32_t v1, uint32_t v2, const char* result) {
    RipLogTrack t;
    t.number = number;
    t.crc32 = crc;
    t.accurateRipV1 = v1;
    t.accurateRipV2 = v2;
    t.result = result;
    return t;
  };
  log.tracks = {track(2, 0x00000012, 0x1E000000, 0xDEADBEEF, "accurate (confidence 5, v2)"),
                track(3, 0xCAFEF00D, 0x00000000, 0x12345678, "(incomplete)")};
  log.tracks[0].damage = RipLogDamage{5, 1, 2, 3, 4, 6, 7};
  log.outsideTracks = RipLogDamage{2, 0, 1, 0, 0, 0, 0};
  log.blocksRead = 1234;
  log.blocksWithoutExactMatch = 7;
  log.largestShift_bytes = -2352;
  log.readErrors = {{12000, 2}, {13000, 1}};
  log.accurateRipSummary = "AccurateRip: 1 of 2 tracks accurate, 1 incomplete.";
  log.exitCode = 0;
  return log;
}

TEST(RipLog, ReadsBackWithYamlCpp) {
  const RipLog log = sampleLog();
  const YAML::Node root = YAML::Load(ripLogYaml(log));

  for (const char* key : {"pelkor", "drive", "settings", "disc", "tracks", "summary"}) {
    EXPECT_TRUE(root[key].IsMap()) << key;
  }
  EXPECT_EQ(root.size(), 6u);
  EXPECT_EQ(root["pelkor"]["version"].as<std::string>(), "1.0.0");
  EXPECT_EQ(root["pelkor"]["date"].as<std::string>(), log.date);
  EXPECT_EQ(root["pelkor"]["options"][1].as<std::string>(), "--offset=+6");
  EXPECT_EQ(root["pelkor"]["range"]["first_track"].as<int>(), 2);
  EXPECT_EQ(root["pelkor"]["output_file"].as<std::string>(), log.outputFile);
  EXPECT_EQ(root["drive"]["model"].as<std::string>(), log.driveModel);
  EXPECT_EQ(root["settings"]["RECORDBUFFER"].as<std::string>(), "yes");

  const YAML::Node disc = root["disc"];
  EXPECT_EQ(disc["accuraterip_id"].as<std::string>(), log.accurateRipId.text());
  EXPECT_EQ(disc["musicbrainz_id"].as<std::string>(), log.musicBrainz->id);
  EXPECT_EQ(disc["audio_end_lba"].as<int>(), 50000 - 11400);
  EXPECT_EQ(disc["toc"].size(), 4u);
  EXPECT_EQ(disc["toc"][1]["pregap_lba"].as<int>(), 9850);
  EXPECT_EQ(disc["toc"][1]["isrc"].as<std::string>(), "USRC17607839");
  EXPECT_TRUE(disc["toc"][1]["pre_emphasis"].as<bool>());
  EXPECT_EQ(disc["toc"][3]["type"].as<std::string>(), "data");
  EXPECT_EQ(disc["toc"][3]["session"].as<int>(), 2);

  const YAML::Node track2 = root["tracks"][2];
  EXPECT_EQ(track2["crc32"].as<std::string>(), "00000012");
  EXPECT_EQ(track2["accuraterip_v1"].as<std::string>(), "1E000000");
  EXPECT_EQ(track2["accuraterip_v2"].as<std::string>(), "DEADBEEF");
  EXPECT_EQ(track2["result"].as<std::string>(), "accurate (confidence 5, v2)");
  EXPECT_EQ(root["tracks"][3]["result"].as<std::string>(), "(incomplete)");
  const std::pair<const char*, int> damage[] = {
      {"blocks_without_exact_match", 5},  {"blocks_rescued_by_rereads", 1},
      {"reads_rescued_by_retries", 2},    {"reads_failed_every_retry", 3},
      {"stretches_settled_by_copies", 4}, {"blocks_copies_could_not_place", 6},
      {"unsettled_stretches", 7}};
  for (const auto& [key, value] : damage) {
    SCOPED_TRACE(key);
    EXPECT_EQ(track2[key].as<int>(), value);
    // A track without damage counts has none of the keys.
    EXPECT_FALSE(root["tracks"][3][key]);
  }

  const YAML::Node summary = root["summary"];
  EXPECT_EQ(summary["blocks_read"].as<int>(), 1234);
  EXPECT_EQ(summary["blocks_without_exact_match"].as<int>(), 7);
  EXPECT_EQ(summary["largest_shift_bytes"].as<int>(), -2352);
  EXPECT_EQ(summary["read_errors"][1]["lba"].as<int>(), 13000);
  EXPECT_EQ(summary["sectors_silenced"].as<int>(), 3);
  EXPECT_EQ(summary["exit_code"].as<int>(), 0);
  EXPECT_EQ(summary["outside_tracks"]["blocks_without_exact_match"].as<int>(), 2);
  EXPECT_EQ(summary["outside_tracks"]["reads_rescued_by_retries"].as<int>(), 1);
  EXPECT_EQ(summary["outside_tracks"]["unsettled_stretches"].as<int>(), 0);
}

// Another YAML reader sees the same: checksums stay strings, not numbers.
TEST(RipLog, ReadsBackWithPythonYaml) {
  const std::string python = testing::systemPython();
  int status = 0;
  testing::runCommand(python + " -c 'import yaml' 2>/dev/null", &status);
  if (status != 0) GTEST_SKIP() << "python3 yaml is not installed";

  testing::TempDir dir;
  const auto path = dir.path() / "rip log.yaml";
  std::ofstream(path) << ripLogYaml(sampleLog());
  const std::string script =
      "import sys,yaml\n"
      "d=yaml.safe_load(open(sys.argv[1]))\n"
      "t=d['tracks'][2]\n"
      "print(sorted(d), t['crc32'], t['accuraterip_v1'], d['summary']['exit_code'],\n"
      "      d['pelkor']['output_file'], d['tracks'][3]['result'],\n"
      "      t['reads_failed_every_retry'], "
      "d['summary']['outside_tracks']['reads_rescued_by_retries'])\n";
  EXPECT_EQ(testing::runCommand(python + " -c " + testing::shellQuoted(script) + " " +
                                testing::shellQuoted(path.string())),
            "['disc', 'drive', 'pelkor', 'settings', 'summary', 'tracks'] 00000012 1E000000 0 "
            "my rips/track02: \"best\".wav (incomplete) 3 1");
}

TEST(RipLog, AnEmptyRunIsStillAWholeDocument) {
  const YAML::Node root = YAML::Load(ripLogYaml(RipLog{}));
  EXPECT_TRUE(root["tracks"].IsMap());
  EXPECT_EQ(root["tracks"].size(), 0u);
  EXPECT_TRUE(root["summary"]["read_errors"].IsSequence());
  EXPECT_FALSE(root["disc"]["musicbrainz_id"]);
}

// FIPS 180-2's vector, and the seal: a last line over every byte before it.
TEST(RipLogSeal, HoldsForTheTextItSealsAndNothingElse) {
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string yaml = ripLogYaml(sampleLog());
  const std::string sealed = sealedRipLog(sampleLog());
  ASSERT_TRUE(sealed.starts_with(yaml));
  EXPECT_TRUE(YAML::Load(sealed)["sha256"].IsScalar());
  std::string upper = sealed;
  for (std::size_t i = upper.size() - 65; i + 1 < upper.size(); ++i)
    upper[i] = char(toupper(upper[i]));
  const std::string flipped = "X" + sealed.substr(1);
  struct Case {
    std::string text;
    bool holds;
  };
  for (const Case& c : {Case{sealed, true}, Case{flipped, false}, Case{sealed + "\n", false},
                        Case{upper, sealed == upper}, Case{yaml, false}, Case{"", false},
                        Case{sealText(""), true}, Case{"a" + sealText("a"), false}}) {
    EXPECT_EQ(sealHolds(c.text), c.holds) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace pelkor
