// The pass over a drive's Q sub-channel: pregaps, ISRCs and the catalogue
// number from the frames of a scripted disc, what frames with bad CRCs, short
// tracks and drives without sub-channel leave open, and reads that move
// forward only.

#include "discs/subchannel_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace pelkor {
namespace {

uint8_t bcd(int value) { return static_cast<uint8_t>(value / 10 << 4 | value % 10); }

// The CRC a disc stores: CCITT over the ten data bytes, inverted.
QFrame sealed(QFrame q) {
  uint16_t crc = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    crc ^= static_cast<uint16_t>(q[i] << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  crc = static_cast<uint16_t>(~crc);
  q[10] = static_cast<uint8_t>(crc >> 8);
  q[11] = static_cast<uint8_t>(crc);
  return q;
}

QFrame positionFrame(uint8_t track, uint8_t index) {
  return sealed({0x01, bcd(track), bcd(index), 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

// Six-bit character codes, then BCD digits, as a mode 3 frame packs them.
QFrame isrcFrame(const std::string& isrc, bool badCharacter = false) {
  uint64_t bits = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    const char c = isrc[i];
    const unsigned code = c <= '9' ? unsigned(c - '0') : unsigned(c - 'A' + 0x11);
    bits = bits << 6 | (badCharacter && i == 0 ? 0x0A : code);
  }
  bits <<= 2;
  for (std::size_t i = 5; i < 12; ++i) bits = bits << 4 | unsigned(isrc[i] - '0');
  bits <<= 4;
  QFrame q{0x03};
  for (int i = 0; i < 8; ++i) q[1 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  return sealed(q);
}

QFrame catalogFrame(const std::string& catalog) {
  QFrame q{0x02};
  for (std::size_t i = 0; i < 13; ++i)
    q[1 + i / 2] |= static_cast<uint8_t>((catalog[i] - '0') << (i % 2 == 0 ? 4 : 0));
  return sealed(q);
}

struct TrackPlan {
  int32_t sectors;
  int32_t pregap;  // before INDEX 01, in sectors
  std::string isrc;
};

// A disc whose Q carries the catalogue number at sector 10 of every
// hundred, each track's ISRC at sector 50, positions elsewhere.
struct ScriptedDisc {
  DiscLayout truth;
  std::set<int32_t> badCrc;
  // Frames misread: their CRC fails and their bytes name this track and index.
  std::map<int32_t, std::pair<uint8_t, uint8_t>> misread;
  std::set<uint8_t> unreadableIsrcs;  // tracks whose mode 3 frames hold no ISRC's characters
  bool isrcInPregaps = false;         // a track's ISRC frames in its pregap too
  bool subchannel = true;
  bool pauseFlags = false;  // raw P-W: the P flag of each sector, set in pregaps
  std::vector<std::pair<int32_t, uint16_t>> reads;

  ScriptedDisc(const std::vector<TrackPlan>& plan, std::string catalog) {
    int32_t at = 0;
    truth.firstTrack = 1;
    truth.lastTrack = static_cast<uint8_t>(plan.size());
    truth.catalog = std::move(catalog);
    for (std::size_t i = 0; i < plan.size(); ++i) {
      TrackInfo t;
      t.number = static_cast<uint8_t>(i + 1);
      t.startLba = at;
      t.isrc = plan[i].isrc;
      if (i > 0 && plan[i].pregap > 0) t.pregapLba = at - plan[i].pregap;
      truth.tracks.push_back(t);
      at += plan[i].sectors;
    }
    truth.leadOutLba = at;
  }

  // The table of contents a drive gives: no pregaps, ISRCs, catalogue number.
  DiscLayout toc() const {
    DiscLayout disc = truth;
    disc.catalog.clear();
    for (TrackInfo& t : disc.tracks) {
      t.isrc.clear();
      t.pregapLba.reset();
    }
    return disc;
  }

  QFrame at(int32_t lba) const {
    const TrackInfo* track = &truth.tracks.front();
    uint8_t index = 1;
    for (const TrackInfo& t : truth.tracks) {
      if (t.pregapLba && lba >= *t.pregapLba && lba < t.startLba) {
        track = &t;
        index = 0;
        break;
      }
      if (t.startLba <= lba) track = &t;
    }
    QFrame q = positionFrame(track->number, index);
    if (lba % 100 == 10 && !truth.catalog.empty()) q = catalogFrame(truth.catalog);
    if (lba % 100 == 50 && (index == 1 || isrcInPregaps) && !track->isrc.empty())
      q = isrcFrame(track->isrc, unreadableIsrcs.contains(track->number));
    if (const auto wrong = misread.find(lba); wrong != misread.end())
      q = positionFrame(wrong->second.first, wrong->second.second);
    if (badCrc.contains(lba) || misread.contains(lba)) q[11] ^= 0x01;
    return q;
  }

  bool inPregap(int32_t lba) const {
    for (const TrackInfo& t : truth.tracks) {
      if (t.pregapLba && lba >= *t.pregapLba && lba < t.startLba) return true;
    }
    return false;
  }

  QRunReader reader() {
    return [this](int32_t lba, uint16_t count) {
      reads.emplace_back(lba, count);
      std::vector<QSector> frames;
      if (!subchannel) return frames;
      for (uint16_t k = 0; k < count; ++k) {
        QSector sector{at(lba + k), std::nullopt};
        if (pauseFlags) sector.pause = inPregap(lba + k);
        frames.push_back(sector);
      }
      return frames;
    };
  }
};

std::set<int32_t> range(int32_t from, int32_t to) {
  std::set<int32_t> lbas;
  for (int32_t x = from; x < to; ++x) lbas.insert(x);
  return lbas;
}

TEST(SubchannelScan, TakesPregapsIsrcsAndTheCatalogueNumberFromTheFrames) {
  const std::vector<TrackPlan> mixed = {
      {1000, 0, "USRC17607839"}, {1000, 150, ""}, {1000, 0, "GBAYE0000351"}, {1000, 75, ""}};
  struct Row {
    const char* name;
    std::vector<TrackPlan> plan;
    std::string catalog;
    std::function<void(ScriptedDisc&)> fault;
    std::vector<uint8_t> unsettled;  // tracks whose ISRC READ SUB-CHANNEL is left to ask
    bool catalogSettled;
  };
  const Row rows[] = {
      {"ISRCs on some tracks, a catalogue number", mixed, "4006381333931", nullptr, {}, true},
      {"no catalogue number", mixed, "", nullptr, {}, true},
      // The next frame of its mode, a hundred sectors on, gives it.
      {"an ISRC frame whose CRC fails",
       mixed,
       "",
       [](ScriptedDisc& d) {
         d.badCrc = {50, 2050};
       },
       {},
       true},
      {"a track's first sectors with CRCs that fail",
       mixed,
       "",
       [](ScriptedDisc& d) { d.badCrc = range(1000, 1300); },
       {2},
       true},
      // Positions are taken without their CRC: the pregaps are still found.
      {"a drive whose frames carry no CRC",
       mixed,
       "4006381333931",
       [](ScriptedDisc& d) { d.badCrc = range(0, 4000); },
       {1, 2, 3, 4},
       false},
      {"frames whose ISRC has a character outside the set",
       mixed,
       "",
       [](ScriptedDisc& d) { d.unreadableIsrcs = {3}; },
       {3},
       true},
      // Only 50 sectors of track 2 lie before track 3's pregap.
      {"a track too short to tell",
       {{1000, 0, ""}, {200, 0, ""}, {1000, 150, ""}},
       "",
       nullptr,
       {2},
       true},
      // A mode 3 frame names no track: the first of track 3's pregap is not track 2's.
      {"the next track's ISRC at the start of its pregap",
       {{1000, 0, ""}, {200, 0, ""}, {1000, 150, "GBAYE0000351"}},
       "",
       [](ScriptedDisc& d) { d.isrcInPregaps = true; },
       {2},
       true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ScriptedDisc scripted(r.plan, r.catalog);
    if (r.fault) r.fault(scripted);
    DiscLayout disc = scripted.toc();
    const SubchannelFindings found = scanSubchannel(disc, scripted.reader());
    EXPECT_EQ(found.isrcUnsettled, r.unsettled);
    EXPECT_EQ(found.catalogSettled, r.catalogSettled);
    EXPECT_EQ(disc.catalog, r.catalogSettled ? scripted.truth.catalog : "");
    for (std::size_t i = 0; i < disc.tracks.size(); ++i) {
      SCOPED_TRACE("track " + std::to_string(i + 1));
      const TrackInfo& want = scripted.truth.tracks[i];
      EXPECT_EQ(disc.tracks[i].pregapLba, want.pregapLba);
      const bool open = std::count(r.unsettled.begin(), r.unsettled.end(), want.number) > 0;
      EXPECT_EQ(disc.tracks[i].isrc, open ? "" : want.isrc);
    }
  }
}

// The disc carries the catalogue number at sector 10 of every hundred and
// an ISRC at sector 50: a pregap that starts there starts on a frame that
// names no position, and the position frames around it place it.
TEST(SubchannelScan, APregapStartsWhereItDoesWhateverItsFirstFrameCarries) {
  constexpr const char* kCatalog = "4006381333931";
  auto isrcInPregaps = [](ScriptedDisc& d) { d.isrcInPregaps = true; };
  auto withPauseFlags = [](ScriptedDisc& d) { d.pauseFlags = true; };
  struct Row {
    const char* name;
    int32_t pregapStart;  // track 2's
    int32_t pregap;       // in sectors; 0 for none
    const char* catalog;
    std::function<void(ScriptedDisc&)> fault;
  };
  const Row rows[] = {
      {"a position frame", 1025, 150, kCatalog, nullptr},
      {"a catalogue frame", 1010, 150, kCatalog, nullptr},
      {"a catalogue frame, a pregap shorter than usual", 1010, 75, kCatalog, nullptr},
      {"a catalogue frame, a pregap longer than usual", 1010, 300, kCatalog, nullptr},
      {"track 2's ISRC frame", 1050, 150, "", isrcInPregaps},
      {"track 2's ISRC frame, a pregap shorter than usual", 1050, 40, "", isrcInPregaps},
      // Its bytes read as track 1's: only the CRC tells they are not.
      {"a frame whose CRC fails", 1030, 150, "",
       [](ScriptedDisc& d) {
         d.misread = {{1030, {1, 1}}};
       }},
      // The frame after it gives no position either.
      {"a catalogue frame, then one whose CRC fails", 1010, 150, kCatalog,
       [](ScriptedDisc& d) {
         d.misread = {{1011, {1, 1}}};
       }},
      {"a frame whose CRC fails, then a catalogue frame", 1009, 150, kCatalog,
       [](ScriptedDisc& d) { d.badCrc = {1009}; }},
      // Track 1's ISRC frame is its last sector: the pregap starts after it.
      {"a position frame after track 1's ISRC frame", 1051, 150, "", nullptr},
      {"a position frame after track 1's ISRC frame, a short pregap", 1051, 20, "", nullptr},
      // The P flag tells which side of the change a frame of another mode lies on.
      {"a catalogue frame, with P flags", 1010, 150, kCatalog, withPauseFlags},
      {"a position frame after a catalogue frame, with P flags", 1011, 150, kCatalog,
       withPauseFlags},
      {"a position frame after one whose CRC fails, with P flags", 1030, 150, "",
       [](ScriptedDisc& d) {
         d.pauseFlags = true;
         d.misread = {{1029, {2, 0}}};
       }},
      // Frames that give no position before INDEX 01 make no pregap.
      {"no pregap, a catalogue frame before INDEX 01", 1011, 0, kCatalog, nullptr},
      {"no pregap, track 1's ISRC frame before INDEX 01", 1051, 0, "", nullptr},
      {"no pregap, a frame before INDEX 01 misread as a pregap's", 1100, 0, "",
       [](ScriptedDisc& d) {
         d.misread = {{1099, {2, 0}}};
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const int32_t start = r.pregapStart + r.pregap;
    ScriptedDisc scripted({{start, 0, "USRC17607839"}, {2000, r.pregap, "GBAYE0000351"}},
                          r.catalog);
    if (r.fault) r.fault(scripted);
    DiscLayout disc = scripted.toc();
    const SubchannelFindings found = scanSubchannel(disc, scripted.reader());
    EXPECT_EQ(disc.tracks[1].pregapLba,
              r.pregap > 0 ? std::optional<int32_t>(r.pregapStart) : std::nullopt);
    EXPECT_TRUE(found.isrcUnsettled.empty());
    EXPECT_EQ(disc.tracks[1].isrc, "GBAYE0000351");
  }
}

TEST(SubchannelScan, ADriveWithoutSubchannelLeavesEverythingOpen) {
  ScriptedDisc scripted({{1000, 0, "USRC17607839"}, {1000, 150, ""}}, "4006381333931");
  scripted.subchannel = false;
  DiscLayout disc = scripted.toc();
  const SubchannelFindings found = scanSubchannel(disc, scripted.reader());
  EXPECT_EQ(found.isrcUnsettled, (std::vector<uint8_t>{1, 2}));
  EXPECT_FALSE(found.catalogSettled);
  EXPECT_FALSE(disc.tracks[1].pregapLba.has_value());
  EXPECT_TRUE(disc.catalog.empty());
}

// Where the pregaps are the usual two seconds or none, every read starts
// after the one before: one seek a track.
TEST(SubchannelScan, ReadsMoveForwardOnly) {
  ScriptedDisc scripted({{1000, 0, "USRC17607839"},
                         {1000, 150, ""},
                         {1000, 0, "GBAYE0000351"},
                         {1000, 150, "GBAYE0000352"}},
                        "");
  DiscLayout disc = scripted.toc();
  const SubchannelFindings found = scanSubchannel(disc, scripted.reader());
  EXPECT_TRUE(found.isrcUnsettled.empty());
  ASSERT_FALSE(scripted.reads.empty());
  for (std::size_t k = 1; k < scripted.reads.size(); ++k) {
    SCOPED_TRACE("read " + std::to_string(k));
    EXPECT_GE(scripted.reads[k].first,
              scripted.reads[k - 1].first + int32_t{scripted.reads[k - 1].second});
  }
  // A run of sectors reads a little past the frame that settles it.
  int32_t sectors = 0;
  for (const auto& [lba, count] : scripted.reads) sectors += count;
  EXPECT_LE(sectors, 4 * 80 + 100);
}

}  // namespace
}  // namespace pelkor
