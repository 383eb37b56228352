// The MMC reader over a scripted drive: C2 asked for when the drive reports
// it, a flagged run read again whole, a sector that stays flagged or that the
// sense data names given back as unreadable.

#include "drive/mmc_reader.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "cd/sizes.h"

namespace pelkor {
namespace {

class ScriptedDrive : public DriveCommands {
 public:
  bool c2 = true;
  std::deque<CdRead> answers;  // one a read; the last stays
  std::vector<bool> c2Asked;

  DriveIdentity identity() override { return {}; }
  bool reportsC2() override { return c2; }
  CdRead readCd(int32_t, uint16_t, bool withC2, std::span<uint8_t>) override {
    c2Asked.push_back(withC2);
    CdRead next = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return next;
  }
  std::vector<QSector> qFrames(int32_t, uint16_t) override { return {}; }
  bool setSpeed(std::optional<unsigned>) override { return true; }
  bool eject() override { return true; }
};

TEST(MmcReader, FlaggedRunsAreReadAgainAndWhatStaysFlaggedIsUnreadable) {
  const CdRead clean{};
  const CdRead flagged{true, {3, 5}, {}};
  struct Row {
    const char* name;
    bool reportsC2;
    std::vector<CdRead> answers;
    bool ok;
    std::vector<uint16_t> unreadable;
    std::size_t reads;
  };
  const std::vector<Row> rows = {
      {"clean", true, {clean}, true, {}, 1},
      {"flagged once", true, {flagged, clean}, true, {}, 2},
      {"stays flagged", true, {flagged}, false, {3, 5}, 3},
      {"sense names the sector", true, {{false, {}, 7}}, false, {7}, 1},
      {"failed without a name", true, {{false, {}, {}}}, false, {}, 1},
      {"no C2 on this drive", false, {clean}, true, {}, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ScriptedDrive drive;
    drive.c2 = r.reportsC2;
    drive.answers.assign(r.answers.begin(), r.answers.end());
    MmcReader reader(drive);
    std::vector<uint8_t> buffer(10 * kSectorBytes);
    const SectorRead got = reader.read(100, 10, buffer);
    EXPECT_EQ(got.ok, r.ok);
    EXPECT_EQ(got.unreadable, r.unreadable);
    EXPECT_EQ(drive.c2Asked, std::vector<bool>(r.reads, r.reportsC2));
    EXPECT_EQ(reader.sectorsRequested(), 10 * r.reads);
  }
}

}  // namespace
}  // namespace pelkor
