#pragma once
// The request path to the selected CD-ROM drive (MSCDEX or direct driver call),
// drive discovery and selection, and the disc's table of contents.

#include <array>
#include <cstdint>

#include "cd/disc.h"
#include "dos/device_request.h"
#include "dos/dos_services.h"
#include "dos/far_memory.h"
#include "host/text_sink.h"
#include "settings/settings.h"

namespace pelkor {

// The disc's table of contents as the driver reports it: the tracks with
// their starts and audio or data, the lead-out, and the run of audio tracks
// that begins at the first one. The one record of the disc's layout that the
// rest of the run enriches and derives from.
struct Disc {
  DiscLayout layout;  // LBAs; a track whose query failed starts at LBA -150
  int16_t firstAudioTrack = 0;
  int16_t lastAudioTrack = 0;
  bool hasAudio = false;
  bool tocValid = false;  // read at least once; never cleared
};

// Track numbers a table of contents may hold.
inline constexpr uint8_t kMinTrack = 1;
inline constexpr uint8_t kMaxTrack = 99;

struct AudioDiskInfo {
  uint8_t lowestTrack = 0;
  uint8_t highestTrack = 0;
  RedBookAddress leadOut;
};

struct AudioTrackInfo {
  RedBookAddress start;
  uint8_t control = 0;
};

struct AudioStatusInfo {
  uint16_t status = 0;
  uint32_t playStart = 0;
  uint32_t playEnd = 0;
};

struct TrackSpan {
  int32_t start = 0;      // HSG address of the track's first sector
  int32_t length = 0;     // sectors
  int32_t toLeadOut = 0;  // sectors from the track's start to the lead-out
};

class CdDevice {
 public:
  CdDevice(TextSink& console, DosServices& dos, Settings& settings);
  ~CdDevice();
  CdDevice(const CdDevice&) = delete;
  CdDevice& operator=(const CdDevice&) = delete;

  // Device requests.
  void sendDeviceRequest(FarAddress request);
  void ioctlInput(FarAddress block, uint16_t length);

  // Drive discovery and selection.
  void initCdDevice();
  void selectDrive();
  bool checkMscdex(bool checkVersion);
  uint8_t driveNumberOf(uint8_t index);
  Mscdex::Version mscdexVersion();

  // Queries; each returns what stands in its block, whatever lastStatus says.
  uint32_t deviceStatus();
  uint8_t mediaChanged();
  AudioDiskInfo audioDiskInfo();
  AudioTrackInfo audioTrackInfo(uint8_t track);
  // Sent only while disc.hasAudio; otherwise `info` stays as it is.
  void audioStatusInfo(AudioStatusInfo& info);

  // Operations on the disc.
  void stopAudio();
  void stopAudioIfNotPaused();
  // Waits for a settled disc, then reads the table of contents: the disc
  // info once and each track's info once.
  void readToc();
  // Reads the disc info and each track's info, and works out the run of
  // audio tracks; readToc() keeps the answers when the disc has audio.
  void findAudioTracks();
  // False when nothing can be computed: start and length are then 0 and
  // toLeadOut is left as it was.
  [[nodiscard]] bool trackSpan(uint8_t track, TrackSpan& span);

  // Routing state: set by drive selection and by every request.
  uint8_t driveCount() const { return driveCount_; }
  uint8_t driveNumber() const { return driveNumber_; }
  FarAddress strategyEntry() const { return strategyEntry_; }
  FarAddress interruptEntry() const { return interruptEntry_; }
  // The status word of the last request sent.
  uint16_t lastStatus() const { return lastStatus_; }

  // The table of contents as readToc() last read it.
  const Disc& disc() const { return disc_; }
  // The table of contents as the last readToc() read it, audio or not (a
  // data-only disc too); no tracks when it could not be read.
  const DiscLayout& lastTableRead() const { return lastAnswers_; }

 private:
  TextSink& console_;
  DosServices& dos_;
  Settings& settings_;
  // Control blocks and the IOCTL and STOP AUDIO requests live here, mapped
  // into far memory, each at its own offset so that none overlaps another.
  static constexpr uint16_t kIoctlRequestOffset = 0;
  static constexpr uint16_t kControlBlockOffset = 32;
  static constexpr uint16_t kStopAudioOffset = 64;
  // How often readToc asks whether the disc has settled before going on.
  static constexpr int kSettleQueries = 100;

  FarAddress scratchAddress(uint16_t offset) const { return {offset, scratchSegment_}; }
  // Zeroes the control block and sets its code; the caller may add input fields.
  uint8_t* prepareBlock(uint8_t code, std::size_t length);
  // Sends the prepared control block; false when the request failed.
  bool queryBlock(std::size_t length);
  bool failed() const;
  bool readEntryPoints();

  std::array<uint8_t, 256> scratch_{};
  uint16_t scratchSegment_ = 0;

  uint8_t driveCount_ = 0;
  uint8_t driveNumber_ = 0;
  FarAddress strategyEntry_;
  FarAddress interruptEntry_;
  uint16_t lastStatus_ = 0;
  Disc disc_;
  DiscLayout lastAnswers_;  // what findAudioTracks() last read
  // The subunit of the drive selected last; a refused CDSUBUNIT returns to it.
  uint8_t selectedSubunit_ = 0;
};

}  // namespace pelkor
