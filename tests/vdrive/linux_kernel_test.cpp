// The kernel's side of the virtual drive: the cdrom ioctls answered from
// the drive's packets with sr's errno conventions, and a program's packets
// through CDROM_SEND_PACKET and SG_IO with their sense data.

#include "linux_kernel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cd/sizes.h"
#include "synthetic/in_memory_disc.h"

namespace pelkor::vdrive {
namespace {

// Two audio tracks (0-99, 100-159) and a data track (160-199).
struct Rig {
  explicit Rig(const std::string& options = "") {
    std::unique_ptr<InMemoryDisc> disc = makeSyntheticDisc(
        {{100, TrackKind::music}, {60, TrackKind::noise}, {40, TrackKind::data}}, 3);
    image = disc->image();
    VdriveOptions parsed;
    std::string reason;
    EXPECT_TRUE(parseVdriveDisc("disc" + options, parsed, reason)) << reason;
    drive = std::make_unique<VirtualDrive>(std::move(disc), parsed);
    kernel = std::make_unique<LinuxKernel>(*drive);
  }

  int ioctl(unsigned long request, void* arg) {
    error = 0;
    return kernel->ioctl(request, arg, error);
  }

  std::vector<uint8_t> image;
  std::unique_ptr<VirtualDrive> drive;
  std::unique_ptr<LinuxKernel> kernel;
  int error = 0;
};

TEST(LinuxKernel, TheTableOfContentsComesThroughTheTocIoctls) {
  Rig rig;
  cdrom_tochdr header{};
  ASSERT_EQ(rig.ioctl(CDROMREADTOCHDR, &header), 0);
  EXPECT_EQ(header.cdth_trk0, 1);
  EXPECT_EQ(header.cdth_trk1, 3);
  struct Entry {
    uint8_t track, format;
    int32_t lba;
    uint8_t ctrl;
  };
  for (const Entry& e : {Entry{1, CDROM_LBA, 0, 0}, Entry{2, CDROM_LBA, 100, 0},
                         Entry{3, CDROM_MSF, 160, 4}, Entry{CDROM_LEADOUT, CDROM_LBA, 200, 4}}) {
    cdrom_tocentry entry{};
    entry.cdte_track = e.track;
    entry.cdte_format = e.format;
    ASSERT_EQ(rig.ioctl(CDROMREADTOCENTRY, &entry), 0) << int(e.track);
    EXPECT_EQ(entry.cdte_ctrl, e.ctrl) << int(e.track);
    EXPECT_EQ(entry.cdte_adr, 1);
    if (e.format == CDROM_LBA) {
      EXPECT_EQ(entry.cdte_addr.lba, e.lba) << int(e.track);
    } else {
      const int32_t frames = e.lba + 150;
      EXPECT_EQ(entry.cdte_addr.msf.minute, frames / 4500);
      EXPECT_EQ(entry.cdte_addr.msf.second, frames / 75 % 60);
      EXPECT_EQ(entry.cdte_addr.msf.frame, frames % 75);
    }
  }
  cdrom_tocentry missing{};
  missing.cdte_track = 9;
  missing.cdte_format = CDROM_LBA;
  EXPECT_EQ(rig.ioctl(CDROMREADTOCENTRY, &missing), -1);
  EXPECT_EQ(rig.error, EIO);
  cdrom_multisession ms{};
  ms.addr_format = CDROM_LBA;
  ASSERT_EQ(rig.ioctl(CDROMMULTISESSION, &ms), 0);
  EXPECT_EQ(ms.addr.lba, 0);
  EXPECT_EQ(rig.ioctl(CDROM_DISC_STATUS, nullptr), CDS_MIXED);
  EXPECT_EQ(rig.drive->counters().ioctls["CDROMREADTOCENTRY"], 5u);
  EXPECT_GT(rig.drive->counters().packets[0x43].fromKernel, 5u);
}

TEST(LinuxKernel, DriveStatusFollowsTheTray) {
  struct Case {
    const char* options;
    int status;
    int openError;  // of a blocking open for reading
  };
  for (const Case& c : {Case{"", CDS_DISC_OK, 0}, Case{",nodisc=1", CDS_NO_DISC, ENOMEDIUM},
                        Case{",tray=open", CDS_TRAY_OPEN, ENOMEDIUM}}) {
    Rig rig(c.options);
    EXPECT_EQ(rig.ioctl(CDROM_DRIVE_STATUS, reinterpret_cast<void*>(CDSL_CURRENT)), c.status)
        << c.options;
    EXPECT_EQ(rig.kernel->open(O_RDONLY), c.openError) << c.options;
    EXPECT_EQ(rig.kernel->open(O_RDONLY | O_NONBLOCK), 0) << c.options;
  }
  Rig rig;
  EXPECT_EQ(rig.kernel->open(O_RDWR), EROFS);
  cdrom_tochdr header{};
  Rig empty(",nodisc=1");
  EXPECT_EQ(empty.ioctl(CDROMREADTOCHDR, &header), -1);
  EXPECT_EQ(empty.error, ENOMEDIUM);
}

TEST(LinuxKernel, AMediaChangeIsReportedOnceAndTheKernelRetriesPastIt) {
  Rig rig(",changed=1");
  cdrom_tochdr header{};
  // The unit attention is the kernel's to retry: the ioctl succeeds.
  ASSERT_EQ(rig.ioctl(CDROMREADTOCHDR, &header), 0);
  EXPECT_EQ(rig.drive->counters().packets[0x43].failed, 1u);
  EXPECT_EQ(rig.ioctl(CDROM_MEDIA_CHANGED, nullptr), 1);
  EXPECT_EQ(rig.ioctl(CDROM_MEDIA_CHANGED, nullptr), 0);
  // The timed question compares with the caller's own time of the last change.
  cdrom_timed_media_change_info info{};
  ASSERT_EQ(rig.ioctl(CDROM_TIMED_MEDIA_CHANGE, &info), 0);
  EXPECT_EQ(info.media_flags, MEDIA_CHANGED_FLAG);
  EXPECT_GT(info.last_media_change, 0);
  ASSERT_EQ(rig.ioctl(CDROM_TIMED_MEDIA_CHANGE, &info), 0);
  EXPECT_EQ(info.media_flags, 0u);
}

TEST(LinuxKernel, TheQChannelAndTheCatalogueNumberComeThroughTheirIoctls) {
  Rig rig;
  cdrom_read_audio ra{};
  std::vector<uint8_t> audio(2 * kSectorBytes);
  ra.addr.lba = 110;
  ra.addr_format = CDROM_LBA;
  ra.nframes = 2;
  ra.buf = audio.data();
  ASSERT_EQ(rig.ioctl(CDROMREADAUDIO, &ra), 0);
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), rig.image.begin() + 110 * kSectorBytes));
  ra.nframes = 76;
  EXPECT_EQ(rig.ioctl(CDROMREADAUDIO, &ra), -1);
  EXPECT_EQ(rig.error, EINVAL);
  cdrom_subchnl q{};
  q.cdsc_format = CDROM_LBA;
  ASSERT_EQ(rig.ioctl(CDROMSUBCHNL, &q), 0);
  EXPECT_EQ(q.cdsc_audiostatus, CDROM_AUDIO_NO_STATUS);
  EXPECT_EQ(q.cdsc_trk, 2);
  EXPECT_EQ(q.cdsc_ind, 1);
  EXPECT_EQ(q.cdsc_absaddr.lba, 111);  // the last sector read
  EXPECT_EQ(q.cdsc_reladdr.lba, 11);
  cdrom_mcn mcn{};
  ASSERT_EQ(rig.ioctl(CDROM_GET_MCN, &mcn), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(mcn.medium_catalog_number)), "");
  EXPECT_EQ(rig.drive->counters().catalogSearches, 1u);
}

TEST(LinuxKernel, APacketThatFailsGivesEioAndItsSense) {
  Rig rig(",bad=50");
  std::vector<uint8_t> buffer(10 * kSectorBytes);
  request_sense sense{};
  cdrom_generic_command cgc{};
  const uint8_t readCd[12] = {0xBE, 0x04, 0, 0, 0, 45, 0, 0, 10, 0x10, 0, 0};
  std::memcpy(cgc.cmd, readCd, sizeof readCd);
  cgc.buffer = buffer.data();
  cgc.buflen = static_cast<unsigned>(buffer.size());
  cgc.sense = &sense;
  cgc.data_direction = CGC_DATA_READ;
  EXPECT_EQ(rig.ioctl(CDROM_SEND_PACKET, &cgc), -1);
  EXPECT_EQ(rig.error, EIO);
  EXPECT_EQ(cgc.stat, -EIO);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&sense);
  EXPECT_EQ(bytes[0], 0xF0);  // valid, current
  EXPECT_EQ(bytes[2], 0x03);
  EXPECT_EQ(bytes[3] << 24 | bytes[4] << 16 | bytes[5] << 8 | bytes[6], 50);
  EXPECT_EQ(bytes[12], 0x11);
  EXPECT_EQ(bytes[13], 0x05);
  EXPECT_EQ(cgc.buflen, 5 * kSectorBytes);  // the residue: five sectors came

  // SG_IO reports the same condition in its header, the ioctl itself succeeding.
  uint8_t senseBuffer[32] = {};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.dxfer_direction = SG_DXFER_FROM_DEV;
  io.cmd_len = 12;
  io.cmdp = const_cast<uint8_t*>(readCd);
  io.dxferp = buffer.data();
  io.dxfer_len = static_cast<unsigned>(buffer.size());
  io.sbp = senseBuffer;
  io.mx_sb_len = sizeof senseBuffer;
  ASSERT_EQ(rig.ioctl(SG_IO, &io), 0);
  EXPECT_EQ(io.status, 0x02);
  EXPECT_EQ(io.masked_status, 0x01);
  EXPECT_EQ(io.driver_status, 0x08);
  EXPECT_EQ(io.info & SG_INFO_CHECK, SG_INFO_CHECK);
  EXPECT_EQ(io.sb_len_wr, 18);
  EXPECT_EQ(senseBuffer[2], 0x03);
  EXPECT_EQ(io.resid, static_cast<int>(5 * kSectorBytes));
  EXPECT_GT(io.duration, 0u);

  const uint8_t good[12] = {0xBE, 0x04, 0, 0, 0, 10, 0, 0, 2, 0x10, 0, 0};
  io.cmdp = const_cast<uint8_t*>(good);
  ASSERT_EQ(rig.ioctl(SG_IO, &io), 0);
  EXPECT_EQ(io.status, 0);
  EXPECT_EQ(io.resid, static_cast<int>(8 * kSectorBytes));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 2 * kSectorBytes,
                         rig.image.begin() + 10 * kSectorBytes));
}

TEST(LinuxKernel, TheBlockDeviceReadsCookedSectorsOfTheDataTrack) {
  Rig rig;
  std::vector<uint8_t> block(3000);
  int error = 0;
  ASSERT_EQ(rig.kernel->read(161 * 2048 + 100, block.data(), block.size(), error), 3000);
  EXPECT_TRUE(std::equal(block.begin(), block.begin() + 1948,
                         rig.image.begin() + 161 * kSectorBytes + 16 + 100));
  EXPECT_EQ(rig.kernel->read(10 * 2048, block.data(), block.size(), error), -1);
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(rig.kernel->sizeBytes(), 200u * 2048);
}

TEST(LinuxKernel, DeviceIoctlsAnswerAsForASCsiCdRom) {
  Rig rig;
  EXPECT_EQ(rig.ioctl(CDROM_GET_CAPABILITY, nullptr) & (CDC_GENERIC_PACKET | CDC_PLAY_AUDIO),
            CDC_GENERIC_PACKET | CDC_PLAY_AUDIO);
  int idlun[2] = {-1, -1};
  EXPECT_EQ(rig.ioctl(0x5382, idlun), 0);
  EXPECT_EQ(idlun[0], 0);
  int version = 0;
  EXPECT_EQ(rig.ioctl(0x2282, &version), 0);
  EXPECT_GE(version, 30000);
  EXPECT_EQ(rig.ioctl(CDROM_SELECT_SPEED, reinterpret_cast<void*>(uintptr_t{8})), 0);
  EXPECT_NEAR(rig.drive->clock().speedAt(190000), 8 * 177 / 176.4, 1e-9);
  EXPECT_EQ(rig.ioctl(0x12345678, nullptr), -1);
  EXPECT_EQ(rig.error, ENOTTY);
  EXPECT_EQ(ioctlName(CDROMREADTOCHDR), "CDROMREADTOCHDR");
  EXPECT_EQ(ioctlName(0x12345678), "0x12345678");
}

}  // namespace
}  // namespace pelkor::vdrive
