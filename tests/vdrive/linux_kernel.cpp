#include "linux_kernel.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <scsi/sg.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "cd/red_book.h"
#include "cd/sizes.h"

namespace pelkor::vdrive {
namespace {

// The block layer's SCSI ioctls, which glibc's headers leave out.
constexpr unsigned long kScsiGetIdLun = 0x5382;
constexpr unsigned long kScsiGetBusNumber = 0x5386;
constexpr unsigned long kSgGetVersionNum = 0x2282;
constexpr int kSgVersion = 30527;

// What the sr driver tells CDROM_GET_CAPABILITY of a CD-ROM drive.
constexpr int kCapabilities = CDC_CLOSE_TRAY | CDC_OPEN_TRAY | CDC_LOCK | CDC_SELECT_SPEED |
                              CDC_MULTI_SESSION | CDC_MCN | CDC_MEDIA_CHANGED | CDC_PLAY_AUDIO |
                              CDC_RESET | CDC_DRIVE_STATUS | CDC_GENERIC_PACKET;

constexpr int kUnitAttentionRetries = 10;

int32_t lbaOfMsf(const cdrom_msf0& msf) {
  return lbaOfCount(redBookToFrames(msf.minute, msf.second, msf.frame));
}

void setAddress(cdrom_addr& addr, uint8_t format, int32_t lba) {
  if (format == CDROM_MSF) {
    const RedBookAddress a = redBookOfLba(lba);
    addr.msf = {a.minute, a.second, a.frame};
  } else {
    addr.lba = lba;
  }
}

int32_t be32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
                              p[3]);
}

std::string hexOf(const uint8_t* bytes, std::size_t n) {
  std::string text;
  char part[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(part, sizeof part, "%02x", bytes[i]);
    if (i > 0) text += ' ';
    text += part;
  }
  return text;
}

}  // namespace

std::string ioctlName(unsigned long request) {
  switch (request) {
    case CDROMPAUSE: return "CDROMPAUSE";
    case CDROMRESUME: return "CDROMRESUME";
    case CDROMPLAYMSF: return "CDROMPLAYMSF";
    case CDROMPLAYTRKIND: return "CDROMPLAYTRKIND";
    case CDROMREADTOCHDR: return "CDROMREADTOCHDR";
    case CDROMREADTOCENTRY: return "CDROMREADTOCENTRY";
    case CDROMSTOP: return "CDROMSTOP";
    case CDROMSTART: return "CDROMSTART";
    case CDROMEJECT: return "CDROMEJECT";
    case CDROMVOLCTRL: return "CDROMVOLCTRL";
    case CDROMSUBCHNL: return "CDROMSUBCHNL";
    case CDROMREADMODE2: return "CDROMREADMODE2";
    case CDROMREADMODE1: return "CDROMREADMODE1";
    case CDROMREADAUDIO: return "CDROMREADAUDIO";
    case CDROMMULTISESSION: return "CDROMMULTISESSION";
    case CDROM_GET_MCN: return "CDROM_GET_MCN";
    case CDROMRESET: return "CDROMRESET";
    case CDROMVOLREAD: return "CDROMVOLREAD";
    case CDROMREADRAW: return "CDROMREADRAW";
    case CDROMCLOSETRAY: return "CDROMCLOSETRAY";
    case CDROM_SELECT_SPEED: return "CDROM_SELECT_SPEED";
    case CDROM_MEDIA_CHANGED: return "CDROM_MEDIA_CHANGED";
    case CDROM_DRIVE_STATUS: return "CDROM_DRIVE_STATUS";
    case CDROM_DISC_STATUS: return "CDROM_DISC_STATUS";
    case CDROM_LOCKDOOR: return "CDROM_LOCKDOOR";
    case CDROM_GET_CAPABILITY: return "CDROM_GET_CAPABILITY";
    case CDROM_SEND_PACKET: return "CDROM_SEND_PACKET";
    case CDROM_TIMED_MEDIA_CHANGE: return "CDROM_TIMED_MEDIA_CHANGE";
    case DVD_READ_STRUCT: return "DVD_READ_STRUCT";
    case kScsiGetIdLun: return "SCSI_IOCTL_GET_IDLUN";
    case kScsiGetBusNumber: return "SCSI_IOCTL_GET_BUS_NUMBER";
    case SG_IO: return "SG_IO";
    case kSgGetVersionNum: return "SG_GET_VERSION_NUM";
    case SG_EMULATED_HOST: return "SG_EMULATED_HOST";
    case SG_GET_RESERVED_SIZE: return "SG_GET_RESERVED_SIZE";
    case SG_SET_RESERVED_SIZE: return "SG_SET_RESERVED_SIZE";
    case BLKGETSIZE64: return "BLKGETSIZE64";
    case BLKGETSIZE: return "BLKGETSIZE";
    case BLKSSZGET: return "BLKSSZGET";
  }
  char text[24];
  std::snprintf(text, sizeof text, "0x%lx", request);
  return text;
}

Outcome LinuxKernel::execute(const uint8_t* cdb, std::size_t cdbLength, uint8_t* data,
                             std::size_t length, Origin origin) {
  Outcome outcome = drive_.execute(cdb, cdbLength, data, length, origin);
  if (trace_ != nullptr) {
    std::fprintf(trace_, "  %s %s [%s] -> ", origin == Origin::kernel ? "kernel" : "packet",
                 opcodeName(cdb[0]).c_str(),
                 hexOf(cdb, std::min<std::size_t>(cdbLength, 12)).c_str());
    if (outcome.good) {
      std::fprintf(trace_, "GOOD %zu bytes\n", outcome.transferred);
    } else {
      std::fprintf(trace_, "CHECK CONDITION %02x/%02x/%02x\n", outcome.sense.key, outcome.sense.asc,
                   outcome.sense.ascq);
    }
  }
  return outcome;
}

Outcome LinuxKernel::send(std::initializer_list<uint8_t> cdb, uint8_t* data, std::size_t length) {
  std::vector<uint8_t> bytes(cdb);
  bytes.resize(std::max<std::size_t>(bytes.size(), 12), 0);
  for (int attempt = 0;; ++attempt) {
    Outcome outcome = execute(bytes.data(), bytes.size(), data, length, Origin::kernel);
    if (outcome.good || outcome.sense.key != 0x06 || attempt == kUnitAttentionRetries)
      return outcome;
    mediaChanged_ = true;
  }
}

int LinuxKernel::errnoOf(const Outcome& outcome) {
  switch (outcome.sense.key) {
    case 0x02: return ENOMEDIUM;
    case 0x05: return outcome.sense.asc == 0x20 ? EOPNOTSUPP : EIO;
    case 0x06: return ENOMEDIUM;
  }
  return EIO;
}

bool LinuxKernel::checkEvents() {
  uint8_t events[8] = {};
  const Outcome status =
      send({0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, sizeof events}, events, sizeof events);
  if (status.good && (events[4] & 0x0F) == 0x02) mediaChanged_ = true;
  send({0x00});
  if (mediaChanged_)
    lastChangeMs_ =
        std::max<int64_t>(lastChangeMs_ + 1, std::llround(drive_.clock().parts().total() * 1000));
  const bool changed = mediaChanged_;
  mediaChanged_ = false;
  return changed;
}

int LinuxKernel::open(int flags) {
  if (trace_ != nullptr) std::fprintf(trace_, "open flags=0x%x\n", flags);
  // The block layer asks for media events when the device is opened, and
  // reads the capacity and the sessions again after a change.
  if (checkEvents()) {
    mediaChanged_ = true;
    uint8_t answer[12] = {};
    send({0x25}, answer, 8);
    send({0x43, 0, 0x01, 0, 0, 0, 0, 0, 12}, answer, sizeof answer);
  }
  if (flags & O_NONBLOCK) return 0;
  if (!drive_.hasDisc()) return ENOMEDIUM;
  if ((flags & O_ACCMODE) != O_RDONLY) return EROFS;
  return 0;
}

uint64_t LinuxKernel::sizeBytes() const {
  return drive_.hasDisc() ? uint64_t(drive_.layout()->leadOutLba) * 2048 : 0;
}

ssize_t LinuxKernel::read(uint64_t offset, void* buffer, std::size_t count, int& error) {
  auto* out = static_cast<uint8_t*>(buffer);
  std::size_t done = 0;
  std::vector<uint8_t> block(2048);
  while (done < count && offset + done < sizeBytes()) {
    const uint64_t at = offset + done;
    const uint32_t lba = static_cast<uint32_t>(at / 2048);
    const Outcome read =
        send({0x28, 0, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16),
              static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba), 0, 0, 1},
             block.data(), block.size());
    if (!read.good) {
      if (done > 0) break;
      error = EIO;
      return -1;
    }
    const std::size_t n = std::min<std::size_t>(2048 - at % 2048, count - done);
    std::memcpy(out + done, block.data() + at % 2048, n);
    done += n;
  }
  return static_cast<ssize_t>(done);
}

int LinuxKernel::ioctl(unsigned long request, void* arg, int& error) {
  ++drive_.counters().ioctls[ioctlName(request)];
  if (trace_ != nullptr) std::fprintf(trace_, "ioctl %s\n", ioctlName(request).c_str());
  auto fails = [&](const Outcome& outcome) {
    error = errnoOf(outcome);
    return -1;
  };
  const uintptr_t value = reinterpret_cast<uintptr_t>(arg);
  switch (request) {
    case CDROM_SEND_PACKET: return sendPacket(arg, error);
    case SG_IO: return sgIo(arg, error);
    case CDROMREADTOCHDR: {
      uint8_t toc[12] = {};
      const Outcome read = send({0x43, 0, 0, 0, 0, 0, 0, 0, 12}, toc, sizeof toc);
      if (!read.good) return fails(read);
      auto* header = static_cast<cdrom_tochdr*>(arg);
      header->cdth_trk0 = toc[2];
      header->cdth_trk1 = toc[3];
      return 0;
    }
    case CDROMREADTOCENTRY: return readTocEntry(arg, error);
    case CDROMMULTISESSION: {
      auto* ms = static_cast<cdrom_multisession*>(arg);
      if (ms->addr_format != CDROM_MSF && ms->addr_format != CDROM_LBA) {
        error = EINVAL;
        return -1;
      }
      // sr ignores the start of a single session: the offset is 0 then.
      uint8_t toc[12] = {};
      const Outcome read = send({0x43, 0, 0x01, 0, 0, 0, 0, 0, 12}, toc, sizeof toc);
      const int32_t start = read.good && toc[3] > 1 ? be32(toc + 8) : 0;
      setAddress(ms->addr, ms->addr_format, start);
      ms->xa_flag = start > 0 ? 1 : 0;
      return 0;
    }
    case CDROMSUBCHNL: return subchannel(arg, error);
    case CDROM_GET_MCN: {
      uint8_t answer[24] = {};
      const Outcome read = send({0x42, 0, 0x40, 0x02, 0, 0, 0, 0, 24}, answer, sizeof answer);
      if (!read.good) return fails(read);
      auto* mcn = static_cast<cdrom_mcn*>(arg);
      std::memcpy(mcn->medium_catalog_number, answer + 9, 13);
      mcn->medium_catalog_number[13] = 0;
      return 0;
    }
    case CDROM_MEDIA_CHANGED: return checkEvents() ? 1 : 0;
    case CDROM_TIMED_MEDIA_CHANGE: {
      checkEvents();
      auto* info = static_cast<cdrom_timed_media_change_info*>(arg);
      info->media_flags = lastChangeMs_ > info->last_media_change ? MEDIA_CHANGED_FLAG : 0;
      info->last_media_change = lastChangeMs_;
      return 0;
    }
    case CDROM_DRIVE_STATUS: return driveStatus();
    case CDROM_DISC_STATUS: return discStatus();
    case CDROM_GET_CAPABILITY: return kCapabilities;
    case CDROM_SELECT_SPEED: {
      const uint32_t kbs = value == 0 ? 0xFFFF : static_cast<uint32_t>(value * 177);
      const Outcome set =
          send({0xBB, 0, static_cast<uint8_t>(kbs >> 8), static_cast<uint8_t>(kbs), 0xFF, 0xFF});
      return set.good ? 0 : fails(set);
    }
    case CDROMREADAUDIO: return readAudio(arg, error);
    case CDROMREADRAW: return readRaw(arg, kSectorBytes, error);
    case CDROMREADMODE1: return readRaw(arg, 2048, error);
    case CDROMVOLREAD: {
      uint8_t page[24] = {};
      const Outcome read = send({0x5A, 0x08, 0x0E, 0, 0, 0, 0, 0, sizeof page}, page, sizeof page);
      if (!read.good) return fails(read);
      auto* volume = static_cast<cdrom_volctrl*>(arg);
      *volume = {page[8 + 9], page[8 + 11], page[8 + 13], page[8 + 15]};
      return 0;
    }
    case CDROMVOLCTRL:
    case CDROMRESET: return 0;
    case CDROMSTOP:
    case CDROMSTART:
    case CDROMEJECT:
    case CDROMCLOSETRAY: {
      const uint8_t how = request == CDROMSTART       ? 0x01
                          : request == CDROMEJECT     ? 0x02
                          : request == CDROMCLOSETRAY ? 0x03
                                                      : 0x00;
      const Outcome done = send({0x1B, 0, 0, 0, how});
      return done.good ? 0 : fails(done);
    }
    case CDROMPAUSE:
    case CDROMRESUME: {
      const Outcome done =
          send({0x4B, 0, 0, 0, 0, 0, 0, 0, request == CDROMRESUME ? uint8_t{1} : uint8_t{0}});
      return done.good ? 0 : fails(done);
    }
    case CDROMPLAYMSF: {
      const auto* msf = static_cast<const cdrom_msf*>(arg);
      const Outcome done = send({0x47, 0, 0, msf->cdmsf_min0, msf->cdmsf_sec0, msf->cdmsf_frame0,
                                 msf->cdmsf_min1, msf->cdmsf_sec1, msf->cdmsf_frame1});
      return done.good ? 0 : fails(done);
    }
    case CDROMPLAYTRKIND: {
      const Outcome done = send({0x45});
      return done.good ? 0 : fails(done);
    }
    case CDROM_LOCKDOOR: {
      const Outcome done = send({0x1E, 0, 0, 0, value != 0 ? uint8_t{1} : uint8_t{0}});
      return done.good ? 0 : fails(done);
    }
    case DVD_READ_STRUCT: error = ENOSYS; return -1;
    case kScsiGetIdLun: {
      int* idlun = static_cast<int*>(arg);
      idlun[0] = 0;  // host 0, channel 0, id 0, lun 0
      idlun[1] = 0;
      return 0;
    }
    case kScsiGetBusNumber: *static_cast<int*>(arg) = 0; return 0;
    case kSgGetVersionNum: *static_cast<int*>(arg) = kSgVersion; return 0;
    case SG_EMULATED_HOST: *static_cast<int*>(arg) = 1; return 0;
    case SG_GET_RESERVED_SIZE: *static_cast<int*>(arg) = 65536; return 0;
    case SG_SET_RESERVED_SIZE: return 0;
    case BLKGETSIZE64: *static_cast<uint64_t*>(arg) = sizeBytes(); return 0;
    case BLKGETSIZE: *static_cast<unsigned long*>(arg) = sizeBytes() / 512; return 0;
    case BLKSSZGET: *static_cast<int*>(arg) = 2048; return 0;
  }
  error = ENOTTY;
  return -1;
}

int LinuxKernel::readTocEntry(void* arg, int& error) {
  auto* entry = static_cast<cdrom_tocentry*>(arg);
  if (entry->cdte_format != CDROM_MSF && entry->cdte_format != CDROM_LBA) {
    error = EINVAL;
    return -1;
  }
  uint8_t toc[12] = {};
  const Outcome read =
      send({0x43, static_cast<uint8_t>(entry->cdte_format == CDROM_MSF ? 0x02 : 0x00), 0, 0, 0, 0,
            entry->cdte_track, 0, 12},
           toc, sizeof toc);
  if (!read.good) {
    error = errnoOf(read);
    return -1;
  }
  entry->cdte_ctrl = toc[5] & 0x0F;
  entry->cdte_adr = toc[5] >> 4;
  entry->cdte_datamode = (entry->cdte_ctrl & 0x04) ? 1 : 0;
  if (entry->cdte_format == CDROM_MSF) {
    entry->cdte_addr.msf = {toc[9], toc[10], toc[11]};
  } else {
    entry->cdte_addr.lba = be32(toc + 8);
  }
  return 0;
}

int LinuxKernel::subchannel(void* arg, int& error) {
  auto* q = static_cast<cdrom_subchnl*>(arg);
  const uint8_t format = q->cdsc_format;
  if (format != CDROM_MSF && format != CDROM_LBA) {
    error = EINVAL;
    return -1;
  }
  uint8_t answer[16] = {};
  const Outcome read = send({0x42, 0x02, 0x40, 0x01, 0, 0, 0, 0, 16}, answer, sizeof answer);
  if (!read.good) {
    error = errnoOf(read);
    return -1;
  }
  q->cdsc_audiostatus = answer[1];
  q->cdsc_adr = answer[5] >> 4;
  q->cdsc_ctrl = answer[5] & 0x0F;
  q->cdsc_trk = answer[6];
  q->cdsc_ind = answer[7];
  const cdrom_msf0 absolute{answer[9], answer[10], answer[11]};
  const cdrom_msf0 relative{answer[13], answer[14], answer[15]};
  if (format == CDROM_MSF) {
    q->cdsc_absaddr.msf = absolute;
    q->cdsc_reladdr.msf = relative;
  } else {
    q->cdsc_absaddr.lba = lbaOfMsf(absolute);
    q->cdsc_reladdr.lba = redBookToFrames(relative.minute, relative.second, relative.frame);
  }
  return 0;
}

int LinuxKernel::readAudio(void* arg, int& error) {
  auto* ra = static_cast<cdrom_read_audio*>(arg);
  if (ra->nframes < 0 || ra->nframes > 75 ||
      (ra->addr_format != CDROM_MSF && ra->addr_format != CDROM_LBA)) {
    error = EINVAL;
    return -1;
  }
  const int32_t lba = ra->addr_format == CDROM_MSF ? lbaOfMsf(ra->addr.msf) : ra->addr.lba;
  const uint32_t n = static_cast<uint32_t>(ra->nframes);
  const uint8_t cdb[12] = {0xBE,
                           0x04,
                           static_cast<uint8_t>(lba >> 24),
                           static_cast<uint8_t>(lba >> 16),
                           static_cast<uint8_t>(lba >> 8),
                           static_cast<uint8_t>(lba),
                           static_cast<uint8_t>(n >> 16),
                           static_cast<uint8_t>(n >> 8),
                           static_cast<uint8_t>(n),
                           0x10,
                           0,
                           0};
  const Outcome read =
      execute(cdb, sizeof cdb, ra->buf, std::size_t{n} * kSectorBytes, Origin::kernel);
  if (!read.good) {
    error = errnoOf(read);
    return -1;
  }
  return 0;
}

int LinuxKernel::readRaw(void* arg, std::size_t bytes, int& error) {
  // The address comes in the buffer that the sector then fills.
  const auto* msf = static_cast<const cdrom_msf*>(arg);
  const int32_t lba =
      lbaOfCount(redBookToFrames(msf->cdmsf_min0, msf->cdmsf_sec0, msf->cdmsf_frame0));
  const uint8_t fields = bytes == kSectorBytes ? 0xF8 : 0x10;
  const uint8_t cdb[12] = {0xBE,
                           0,
                           static_cast<uint8_t>(lba >> 24),
                           static_cast<uint8_t>(lba >> 16),
                           static_cast<uint8_t>(lba >> 8),
                           static_cast<uint8_t>(lba),
                           0,
                           0,
                           1,
                           fields,
                           0,
                           0};
  const Outcome read = execute(cdb, sizeof cdb, static_cast<uint8_t*>(arg), bytes, Origin::kernel);
  if (!read.good) {
    error = errnoOf(read);
    return -1;
  }
  return 0;
}

int LinuxKernel::driveStatus() {
  const Outcome ready = send({0x00});
  if (ready.good) return CDS_DISC_OK;
  if (ready.sense.key == 0x02 && ready.sense.asc == 0x04) return CDS_DRIVE_NOT_READY;
  uint8_t events[8] = {};
  const Outcome status =
      send({0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, sizeof events}, events, sizeof events);
  if (status.good && (events[4] & 0x0F) == 0x02) mediaChanged_ = true;
  if (status.good && (events[5] & 0x02)) return CDS_DISC_OK;
  if (status.good && (events[5] & 0x01)) return CDS_TRAY_OPEN;
  return CDS_NO_DISC;
}

int LinuxKernel::discStatus() {
  uint8_t header[12] = {};
  if (!send({0x43, 0, 0, 0, 0, 0, 0, 0, 12}, header, sizeof header).good) return CDS_NO_INFO;
  int audio = 0;
  int data = 0;
  for (int t = header[2]; t <= header[3]; ++t) {
    uint8_t toc[12] = {};
    if (!send({0x43, 0x02, 0, 0, 0, 0, static_cast<uint8_t>(t), 0, 12}, toc, sizeof toc).good)
      return CDS_NO_INFO;
    (toc[5] & 0x04) ? ++data : ++audio;
  }
  if (audio > 0) return data > 0 ? CDS_MIXED : CDS_AUDIO;
  return data > 0 ? CDS_DATA_1 : CDS_NO_INFO;
}

int LinuxKernel::sendPacket(void* arg, int& error) {
  auto* cgc = static_cast<cdrom_generic_command*>(arg);
  const std::size_t length = cgc->data_direction == CGC_DATA_NONE ? 0 : cgc->buflen;
  const Outcome outcome = execute(cgc->cmd, sizeof cgc->cmd, cgc->buffer, length, Origin::program);
  cgc->buflen = static_cast<unsigned int>(length - std::min(length, outcome.transferred));
  if (outcome.good) {
    cgc->stat = 0;
    return 0;
  }
  if (cgc->sense != nullptr) {
    const std::array<uint8_t, 18> sense = senseBytes(outcome.sense);
    std::memset(cgc->sense, 0, sizeof *cgc->sense);
    std::memcpy(cgc->sense, sense.data(), sense.size());
  }
  cgc->stat = -EIO;
  error = EIO;
  return -1;
}

int LinuxKernel::sgIo(void* arg, int& error) {
  auto* io = static_cast<sg_io_hdr_t*>(arg);
  if (io->interface_id != 'S') {
    error = ENOSYS;
    return -1;
  }
  if (io->cmd_len < 6 || io->cmd_len > 16) {
    error = EINVAL;
    return -1;
  }
  // A scatter-gather list is gathered into one buffer and scattered back.
  std::vector<uint8_t> gathered;
  uint8_t* buffer = static_cast<uint8_t*>(io->dxferp);
  std::size_t length = io->dxfer_direction == SG_DXFER_NONE ? 0 : io->dxfer_len;
  const auto* vectors = static_cast<const sg_iovec_t*>(io->dxferp);
  if (io->iovec_count > 0) {
    length = 0;
    for (unsigned i = 0; i < io->iovec_count; ++i) length += vectors[i].iov_len;
    gathered.resize(length);
    std::size_t at = 0;
    for (unsigned i = 0; i < io->iovec_count; ++i) {
      std::memcpy(gathered.data() + at, vectors[i].iov_base, vectors[i].iov_len);
      at += vectors[i].iov_len;
    }
    buffer = gathered.data();
  }
  const double before = drive_.clock().parts().total();
  const Outcome outcome = execute(io->cmdp, io->cmd_len, buffer, length, Origin::program);
  if (io->iovec_count > 0 && io->dxfer_direction != SG_DXFER_TO_DEV) {
    std::size_t at = 0;
    for (unsigned i = 0; i < io->iovec_count; ++i) {
      std::memcpy(vectors[i].iov_base, gathered.data() + at, vectors[i].iov_len);
      at += vectors[i].iov_len;
    }
  }
  io->resid = static_cast<int>(length - std::min(length, outcome.transferred));
  io->duration =
      static_cast<unsigned>(std::lround((drive_.clock().parts().total() - before) * 1000));
  io->msg_status = 0;
  io->host_status = 0;
  if (outcome.good) {
    io->status = 0;
    io->masked_status = 0;
    io->driver_status = 0;
    io->sb_len_wr = 0;
    io->info = SG_INFO_OK;
    return 0;
  }
  const std::array<uint8_t, 18> sense = senseBytes(outcome.sense);
  const std::size_t senseLength = std::min<std::size_t>(io->mx_sb_len, sense.size());
  if (io->sbp != nullptr && senseLength > 0) std::memcpy(io->sbp, sense.data(), senseLength);
  io->status = 0x02;         // CHECK CONDITION
  io->masked_status = 0x01;  // its value shifted right, as the old interface had it
  io->driver_status = 0x08;  // DRIVER_SENSE
  io->sb_len_wr = static_cast<unsigned char>(senseLength);
  io->info = SG_INFO_CHECK;
  return 0;
}

}  // namespace pelkor::vdrive
