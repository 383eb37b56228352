// AccurateRip's list of drives: a drive's offset found by vendor and model,
// the list fetched once and then read from the kept copy, every failure said
// and recorded with offset 0.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "drive/drive_offsets.h"
#include "drive/read_offset_lookup.h"

namespace pelkor {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> record(int16_t offset, const std::string& name) {
  std::vector<uint8_t> r(kDriveOffsetRecordBytes, 0);
  r[0] = static_cast<uint8_t>(offset & 0xFF);
  r[1] = static_cast<uint8_t>((offset >> 8) & 0xFF);
  std::copy(name.begin(), name.end(), r.begin() + 2);
  r[35] = 12;  // submissions: not read
  return r;
}

std::vector<uint8_t> listOf(std::initializer_list<std::vector<uint8_t>> records) {
  std::vector<uint8_t> list;
  for (const auto& r : records) list.insert(list.end(), r.begin(), r.end());
  return list;
}

TEST(DriveOffsets, FindTheDriveByVendorAndModel) {
  std::vector<uint8_t> list = listOf({record(6, "PLEXTOR - DVDR   PX-716A"),
                                      record(-472, "- CD-ROM 52X"), record(667, "HL-DT-ST - BD")});
  list.resize(list.size() + 20, 0x41);  // a short last record
  struct Row {
    DriveIdentity drive;
    std::optional<int32_t> offset;
  };
  const Row rows[] = {
      {{"PLEXTOR", "DVDR   PX-716A", "1.11"}, 6},
      {{"plextor ", "dvdr px-716a", ""}, 6},  // case and blanks alike
      {{"", "CD-ROM 52X", ""}, -472},
      {{"HL-DT-ST", "BD", ""}, 667},
      {{"PLEXTOR", "PX-716A", ""}, std::nullopt},
      {{"PELKOR", "", ""}, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.drive.vendor + "/" + r.drive.model);
    EXPECT_EQ(offsetInList(list, r.drive), r.offset);
  }
  EXPECT_EQ(offsetInList({}, {"PLEXTOR", "DVDR PX-716A", ""}), std::nullopt);
}

class NamedDrive : public DriveCommands {
 public:
  DriveIdentity name;
  DriveIdentity identity() override { return name; }
  bool reportsC2() override { return false; }
  CdRead readCd(int32_t, uint16_t, bool, std::span<uint8_t>) override { return {}; }
  std::vector<QSector> qFrames(int32_t, uint16_t) override { return {}; }
  bool setSpeed(std::optional<unsigned>) override { return true; }
  bool eject() override { return true; }
};

TEST(ReadOffsetLookup, FetchesTheListOnceAndSaysWhatItFound) {
  const fs::path dir = fs::temp_directory_path() / ("pelkor-offsets-" + std::to_string(getpid()));
  fs::remove_all(dir);
  const OffsetListPlace place{"http://lists.example", (dir / "pelkor/DriveOffsets.bin").string()};
  int fetches = 0;
  std::string asked;
  const FetchBytes fetch = [&](const std::string& url) -> Result<std::vector<uint8_t>> {
    ++fetches;
    asked = url;
    return listOf({record(30, "PLEXTOR - PX-716A")});
  };
  NamedDrive drive;
  drive.name = {"PLEXTOR", "PX-716A", "1.0"};
  for (int run = 0; run < 2; ++run) {
    const OffsetLookup found = lookUpReadOffset(&drive, place, fetch);
    EXPECT_TRUE(found.found);
    EXPECT_EQ(found.samples, 30);
    EXPECT_EQ(found.line,
              "Read offset: +30 samples, from AccurateRip's list of drives (PLEXTOR PX-716A).");
  }
  EXPECT_EQ(fetches, 1) << "the kept copy serves the second run";
  EXPECT_EQ(asked, "http://lists.example/DriveOffsets.bin");

  drive.name = {"PELKOR", "VIRTUAL", ""};
  const OffsetLookup unknown = lookUpReadOffset(&drive, place, fetch);
  EXPECT_FALSE(unknown.found);
  EXPECT_EQ(unknown.samples, 0);
  EXPECT_EQ(unknown.line,
            "Read offset: AccurateRip's list of drives does not know PELKOR VIRTUAL: recording "
            "with read offset 0.");
  fs::remove_all(dir);

  const FetchBytes failing = [](const std::string&) -> Result<std::vector<uint8_t>> {
    return Failure{"cannot connect to lists.example"};
  };
  const OffsetLookup failed = lookUpReadOffset(&drive, place, failing);
  EXPECT_EQ(failed.line,
            "Read offset: AccurateRip's list of drives cannot be read (cannot connect to "
            "lists.example): recording with read offset 0.");
  EXPECT_FALSE(fs::exists(place.cacheFile)) << "a failure is not kept";
  EXPECT_EQ(
      lookUpReadOffset(nullptr, place, fetch).line,
      "Read offset: no drive to look up in AccurateRip's list: recording with read offset 0.");
  EXPECT_EQ(lookUpReadOffset(&drive, {"", place.cacheFile}, fetch).line,
            "Read offset: AccurateRip's list of drives is off: recording with read offset 0.");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pelkor
