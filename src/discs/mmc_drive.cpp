#include "discs/mmc_drive.h"

#include <cdio/mmc.h>
#include <cdio/mmc_ll_cmds.h>

#include <algorithm>
#include <cstring>

#include "cd/showable_text.h"
#include "cd/sizes.h"

namespace pelkor {
namespace {

constexpr std::size_t kC2Bytes = 294;  // a bit for every byte of a sector
constexpr uint8_t kSenseMediumError = 0x03;
constexpr int kKbsPerSpeed = 176;  // 1x of CD-DA in KB/s, as SET CD SPEED counts
constexpr unsigned kReadTimeoutMs = 30000;
constexpr uint8_t kSenseIllegalRequest = 0x05;
constexpr uint8_t kAscInvalidField = 0x24;
constexpr uint8_t kRawPw = 1;
constexpr uint8_t kFormattedQ = 2;
constexpr std::size_t kFormattedQBytes = 16;

// The LBA the last command's sense data names as unreadable, when it is a
// medium error that names one.
std::optional<uint32_t> failedLba(const CdIo_t* cdio) {
  cdio_mmc_request_sense_t* sense = nullptr;
  const int bytes = mmc_last_cmd_sense(cdio, &sense);
  std::optional<uint32_t> lba;
  if (bytes >= 7 && sense != nullptr && sense->valid && sense->sense_key == kSenseMediumError) {
    const uint8_t* info = sense->information;
    lba = (uint32_t{info[0]} << 24) | (uint32_t{info[1]} << 16) | (uint32_t{info[2]} << 8) |
          uint32_t{info[3]};
  }
  cdio_free(sense);
  return lba;
}

// Whether the last command failed for a field of its CDB the drive does not
// take (not for the sectors it named).
bool invalidField(const CdIo_t* cdio) {
  cdio_mmc_request_sense_t* sense = nullptr;
  const int bytes = mmc_last_cmd_sense(cdio, &sense);
  const bool invalid = bytes >= 13 && sense != nullptr &&
                       sense->sense_key == kSenseIllegalRequest && sense->asc == kAscInvalidField;
  cdio_free(sense);
  return invalid;
}

// READ CD of CD-DA sectors in one command. libcdio's mmc_read_cd splits a
// run into commands of 16 sectors, and a drive that reads ahead after the
// first serves the second from its cache: one block would come from two
// reads.
driver_return_code_t readCdCommand(const CdIo_t* cdio, int32_t lba, uint16_t count, uint8_t c2Field,
                                   uint8_t subchannel, uint8_t* into, std::size_t bytes) {
  mmc_cdb_t cdb{};
  CDIO_MMC_SET_COMMAND(cdb.field, CDIO_MMC_GPCMD_READ_CD);
  CDIO_MMC_SET_READ_TYPE(cdb.field, CDIO_MMC_READ_TYPE_CDDA);
  CDIO_MMC_SET_READ_LBA(cdb.field, lba);
  CDIO_MMC_SET_READ_LENGTH24(cdb.field, count);
  cdb.field[9] = static_cast<uint8_t>(0x10 | (c2Field << 1));  // the user data: all 2352 bytes
  cdb.field[10] = subchannel;
  return mmc_run_cmd(cdio, kReadTimeoutMs, &cdb, SCSI_MMC_DATA_READ, static_cast<unsigned>(bytes),
                     into);
}

}  // namespace

DriveIdentity MmcDrive::identity() {
  cdio_hwinfo_t info{};
  if (!cdio_get_hwinfo(handle_.get(), &info)) return {};
  auto trimmed = [](const char* field) {
    std::string word = showableText(field);  // what a device says is outside text
    while (!word.empty() && word.back() == ' ') word.pop_back();
    return word;
  };
  return {trimmed(info.psz_vendor), trimmed(info.psz_model), trimmed(info.psz_revision), true};
}

bool MmcDrive::reportsC2() {
  if (!reportsC2_) {
    cdio_drive_read_cap_t read = 0;
    cdio_drive_write_cap_t write = 0;
    cdio_drive_misc_cap_t misc = 0;
    // MODE SENSE page 2Ah on a drive, as libcdio's drivers ask it.
    cdio_get_drive_cap(handle_.get(), &read, &write, &misc);
    const bool known = (misc & (CDIO_DRIVE_CAP_ERROR | CDIO_DRIVE_CAP_UNKNOWN)) == 0;
    reportsC2_ = known && (read & CDIO_DRIVE_CAP_READ_C2_ERRS) != 0;
  }
  return *reportsC2_;
}

CdRead MmcDrive::readCd(int32_t lba, uint16_t count, bool c2, std::span<uint8_t> into) {
  CdRead result;
  const std::size_t stride = kSectorBytes + (c2 ? kC2Bytes : 0);
  if (count == 0 || into.size() < std::size_t{count} * kSectorBytes) return {false, {}, {}};
  uint8_t* target = into.data();
  if (c2) {
    buffer_.resize(std::size_t{count} * stride);
    target = buffer_.data();
  }
  const driver_return_code_t rc =
      readCdCommand(handle_.get(), lba, count, c2 ? 1 : 0, 0, target, std::size_t{count} * stride);
  if (rc != DRIVER_OP_SUCCESS) {
    result.ok = false;
    if (std::optional<uint32_t> bad = failedLba(handle_.get())) {
      const int64_t at = int64_t{*bad} - lba;
      if (at >= 0 && at < count) result.failedAt = static_cast<uint16_t>(at);
    }
    return result;
  }
  if (!c2) return result;
  for (uint16_t k = 0; k < count; ++k) {
    const uint8_t* sector = buffer_.data() + std::size_t{k} * stride;
    std::memcpy(into.data() + std::size_t{k} * kSectorBytes, sector, kSectorBytes);
    const uint8_t* pointers = sector + kSectorBytes;
    if (std::any_of(pointers, pointers + kC2Bytes, [](uint8_t b) { return b != 0; }))
      result.flagged.push_back(k);
  }
  return result;
}

std::vector<QSector> MmcDrive::qFrames(int32_t lba, uint16_t count) {
  std::vector<QSector> frames;
  if (count == 0) return frames;
  // Raw P-W carries the Q bits as the disc holds them, CRC and all; a drive
  // that refuses it is asked for the formatted Q from then on.
  if (!formattedQOnly_) {
    if (readSubchannel(lba, count, kRawPw, frames)) return frames;
    if (!invalidField(handle_.get())) return frames;
    formattedQOnly_ = true;
  }
  readSubchannel(lba, count, kFormattedQ, frames);
  return frames;
}

bool MmcDrive::readSubchannel(int32_t lba, uint16_t count, uint8_t selection,
                              std::vector<QSector>& frames) {
  const std::size_t stride =
      kSectorBytes + (selection == kRawPw ? kRawSubchannelBytes : kFormattedQBytes);
  buffer_.resize(std::size_t{count} * stride);
  if (readCdCommand(handle_.get(), lba, count, 0, selection, buffer_.data(), buffer_.size()) !=
      DRIVER_OP_SUCCESS) {
    return false;
  }
  frames.resize(count);
  for (uint16_t k = 0; k < count; ++k) {
    const uint8_t* sub = buffer_.data() + std::size_t{k} * stride + kSectorBytes;
    if (selection == kRawPw) {
      frames[k] =
          qSectorOfRaw(std::span<const uint8_t, kRawSubchannelBytes>(sub, kRawSubchannelBytes));
    } else {
      std::copy(sub, sub + kQFrameBytes, frames[k].q.begin());
    }
  }
  return true;
}

bool MmcDrive::setSpeed(std::optional<unsigned> times) {
  const int kbs = times ? static_cast<int>(*times) * kKbsPerSpeed : 0xFFFF;
  return mmc_set_speed(handle_.get(), kbs, 0) >= 0;
}

bool MmcDrive::eject() {
  return mmc_start_stop_unit(handle_.get(), true, false, 0, 0) == DRIVER_OP_SUCCESS;
}

}  // namespace pelkor
