#include "discs/libcdio_source.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/mmc.h>
#include <cdio/mmc_ll_cmds.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "cd/showable_text.h"
#include "cd/sizes.h"
#include "discs/cdio_handle.h"
#include "discs/cue_image.h"
#include "discs/fresh_answer.h"
#include "discs/mmc_drive.h"
#include "discs/nrg_image.h"
#include "discs/subchannel_scan.h"
#include "discs/toc_image.h"

namespace pelkor {
namespace {

// While an open is under way, libcdio's messages are collected as the reason
// of a failure instead of going to standard error.
thread_local std::string* logCapture = nullptr;

void logHandler(cdio_log_level_t level, const char message[]) {
  if (logCapture != nullptr) {
    if (level >= CDIO_LOG_WARN) {
      if (!logCapture->empty()) logCapture->append("; ");
      logCapture->append(message);
    }
    return;
  }
  if (level >= CDIO_LOG_ERROR) std::fprintf(stderr, "pelkor: libcdio: %s\n", message);
}

void initLibcdio() {
  static std::once_flag once;
  std::call_once(once, [] {
    cdio_loglevel_default = CDIO_LOG_WARN;  // warnings become reasons; the handler filters
    cdio_log_set_handler(logHandler);
    cdio_init();
  });
}

class LogCapture {
 public:
  LogCapture() { logCapture = &text; }
  ~LogCapture() { logCapture = nullptr; }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text;
};

// What a libcdio result code means. Image drivers have been seen to return
// byte counts and other codes outside the enumeration.
std::string describeCode(int code) {
  switch (code) {
    case DRIVER_OP_SUCCESS:
    case DRIVER_OP_ERROR:
    case DRIVER_OP_UNSUPPORTED:
    case DRIVER_OP_UNINIT:
    case DRIVER_OP_NOT_PERMITTED:
    case DRIVER_OP_BAD_PARAMETER:
    case DRIVER_OP_BAD_POINTER:
    case DRIVER_OP_NO_DRIVER:
    case DRIVER_OP_MMC_SENSE_DATA:
      return std::string(cdio_driver_errmsg(static_cast<driver_return_code_t>(code))) + " (code " +
             std::to_string(code) + ")";
  }
  return "unexpected libcdio result " + std::to_string(code);
}

std::string lowerExtension(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

CdIo_t* openImage(const std::string& path) {
  std::string ext = lowerExtension(path);
  if (ext == "bin") return cdio_open_bincue(path.c_str());  // finds the CUE beside it
  return cdio_open(path.c_str(), DRIVER_UNKNOWN);
}

// A string libcdio allocated, taken over; empty for null.
std::string takeString(char* text) {
  if (text == nullptr) return {};
  std::string copy(text);
  cdio_free(text);
  return copy;
}

std::string cdText(cdtext_t* text, cdtext_field_t field, track_t track) {
  if (text == nullptr) return {};
  const char* value = cdtext_get_const(text, field, track);
  return value != nullptr ? value : "";
}

// What the drive or image tells of a track besides its start: the pregap
// and the sub-channel flags.
void readTrackDetails(CdIo_t* cdio, track_t t, TrackInfo& track) {
  lsn_t pregap = cdio_get_track_pregap_lsn(cdio, t);
  if (pregap != CDIO_INVALID_LSN && pregap >= 0 && pregap < track.startLba)
    track.pregapLba = pregap;
  track.flags.preEmphasis = cdio_get_track_preemphasis(cdio, t) == CDIO_TRACK_FLAG_TRUE;
  track.flags.copyPermitted = cdio_get_track_copy_permit(cdio, t) == CDIO_TRACK_FLAG_TRUE;
  track.flags.fourChannel = cdio_get_track_channels(cdio, t) == 4;
}

// A catalogue number of zeros is none.
void keepRealCatalog(DiscLayout& layout) {
  if (layout.catalog.find_first_not_of('0') == std::string::npos) layout.catalog.clear();
}

// The ISRCs of the audio tracks and the media catalogue number of an image.
void readIdentifiers(CdIo_t* cdio, DiscLayout& layout) {
  for (TrackInfo& track : layout.tracks) {
    if (track.isAudio) track.isrc = takeString(cdio_get_track_isrc(cdio, track.number));
  }
  layout.catalog = takeString(cdio_get_mcn(cdio));
  keepRealCatalog(layout);
}

// A drive's pregaps, ISRCs and catalogue number from the Q frames of its
// sectors; what they leave open is asked with READ SUB-CHANNEL, each
// question a search of the sub-channel. They are asked for only when used.
void readDriveIdentifiers(CdIo_t* cdio, MmcDrive& drive, DiscLayout& layout) {
  const SubchannelFindings found = scanSubchannel(
      layout, [&drive](int32_t lba, uint16_t count) { return drive.qFrames(lba, count); });
  for (const uint8_t number : found.isrcUnsettled) {
    for (TrackInfo& track : layout.tracks) {
      if (track.number == number) track.isrc = takeString(cdio_get_track_isrc(cdio, number));
    }
  }
  if (!found.catalogSettled) layout.catalog = takeString(cdio_get_mcn(cdio));
  keepRealCatalog(layout);
}

// The CD-Text of the disc and its tracks.
void readDiscDetails(CdIo_t* cdio, DiscLayout& layout) {
  cdtext_t* text = cdio_get_cdtext(cdio);
  if (text == nullptr) return;
  layout.title = cdText(text, CDTEXT_FIELD_TITLE, 0);
  layout.performer = cdText(text, CDTEXT_FIELD_PERFORMER, 0);
  for (TrackInfo& track : layout.tracks) {
    track.title = cdText(text, CDTEXT_FIELD_TITLE, track.number);
    track.performer = cdText(text, CDTEXT_FIELD_PERFORMER, track.number);
  }
}

// The table of contents as libcdio reports it; fails when it is missing or
// inconsistent (starts out of order, past the lead-out).
Result<DiscLayout> readLayout(CdIo_t* cdio) {
  track_t first = cdio_get_first_track_num(cdio);
  track_t last = cdio_get_last_track_num(cdio);
  if (first == CDIO_INVALID_TRACK || last == CDIO_INVALID_TRACK || first < 1 || last > 99 ||
      first > last) {
    return Failure{"no table of contents"};
  }
  DiscLayout layout;
  layout.firstTrack = first;
  layout.lastTrack = last;
  for (unsigned t = first; t <= last; ++t) {
    lsn_t start = cdio_get_track_lsn(cdio, static_cast<track_t>(t));
    if (start == CDIO_INVALID_LSN || start < 0) {
      return Failure{"track " + std::to_string(t) + " has no start"};
    }
    if (!layout.tracks.empty() && start <= layout.tracks.back().startLba) {
      return Failure{"track " + std::to_string(t) + " does not start after track " +
                     std::to_string(t - 1)};
    }
    bool audio = cdio_get_track_format(cdio, static_cast<track_t>(t)) == TRACK_FORMAT_AUDIO;
    TrackInfo track;
    track.number = static_cast<uint8_t>(t);
    track.startLba = start;
    track.isAudio = audio;
    readTrackDetails(cdio, static_cast<track_t>(t), track);
    layout.tracks.push_back(track);
  }
  readDiscDetails(cdio, layout);
  lsn_t leadOut = cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK);
  if (leadOut == CDIO_INVALID_LSN || leadOut <= layout.tracks.back().startLba) {
    return Failure{"the lead-out does not follow the last track"};
  }
  layout.leadOutLba = leadOut;
  // A multi-session disc (an Enhanced CD) names where its last session
  // starts; the tracks from there on belong to it.
  lsn_t lastSession = CDIO_INVALID_LSN;
  if (cdio_get_last_session(cdio, &lastSession) == DRIVER_OP_SUCCESS && lastSession > 0 &&
      lastSession > layout.tracks.front().startLba) {
    for (TrackInfo& track : layout.tracks) {
      if (track.startLba >= lastSession) track.session = 2;
    }
  }
  return layout;
}

class LibcdioSource : public DiscSource {
 public:
  LibcdioSource(std::string path, CdioHandle cdio, bool isDevice, std::optional<DiscLayout> layout)
      : path_(std::move(path)),
        cdio_(std::move(cdio)),
        isDevice_(isDevice),
        imageLayout_(std::move(layout)) {}

  std::string name() const override { return path_; }

  std::string model() override {
    const DriveIdentity drive = identity();
    std::string text;
    for (const std::string& word : {drive.vendor, drive.model, drive.revision}) {
      if (word.empty()) continue;
      if (!text.empty()) text += ' ';
      text += word;
    }
    return text;
  }

  DriveIdentity identity() override {
    cdio_hwinfo_t info{};
    if (!isDevice_) return {};
    DriveIdentity drive;
    drive.device = true;
    if (!cdio_get_hwinfo(cdio_.get(), &info)) return drive;
    auto trimmed = [](const char* field) {
      std::string word = showableText(field);  // what a device says is outside text
      while (!word.empty() && word.back() == ' ') word.pop_back();
      return word;
    };
    drive.vendor = trimmed(info.psz_vendor);
    drive.model = trimmed(info.psz_model);
    drive.revision = trimmed(info.psz_revision);
    return drive;
  }

  bool discPresent() override {
    if (!isDevice_) return true;
    // A read or a TEST UNIT READY that just succeeded has told already.
    if (ready_.at(Clock::now())) return true;
    // A first TEST UNIT READY after a disc change reports the change (unit
    // attention) rather than the medium; the second one tells.
    for (int attempt = 0; attempt < 2; ++attempt) {
      driver_return_code_t rc = mmc_test_unit_ready(cdio_.get(), 0);
      if (rc == DRIVER_OP_SUCCESS) {
        if (attempt > 0) tocStale_ = true;
        ready_.keep(true, Clock::now());
        return true;
      }
      if (rc == DRIVER_OP_UNSUPPORTED || rc == DRIVER_OP_NO_DRIVER) return layout().has_value();
    }
    return false;
  }

  std::optional<DiscLayout> layout() override {
    if (!isDevice_) return imageLayout_;
    // libcdio keeps the first table of contents it read; after a disc change
    // only a new handle reads the new one.
    if (cdio_get_media_changed(cdio_.get()) == 1) {
      changePending_ = true;
      tocStale_ = true;
    }
    // The contents stay as read until the disc changes: the driver asks for
    // them with every track query.
    if (deviceLayout_ && !tocStale_) return deviceLayout_;
    if (tocStale_ && !reopen()) return std::nullopt;
    tocStale_ = false;
    deviceLayout_.reset();
    if (Result<DiscLayout> read = readLayout(cdio_.get())) deviceLayout_ = std::move(read).value();
    return deviceLayout_;
  }

  DriveCommands* drive() override { return isDevice_ ? &mmc_ : nullptr; }

  // On a drive also the pregaps, which its table of contents leaves out.
  void addIdentifiers(DiscLayout& disc) override {
    if (isDevice_) readDriveIdentifiers(cdio_.get(), mmc_, disc);
  }

  Result<void> readAudio(int32_t lba, uint32_t count, uint8_t* out) override {
    if (count == 0) return {};
    // A drive's contents were read when the table of contents was asked for;
    // re-asking the drive before every block would cost a command a block.
    std::optional<DiscLayout> disc = !isDevice_                    ? imageLayout_
                                     : deviceLayout_ && !tocStale_ ? deviceLayout_
                                                                   : layout();
    if (!disc) return Failure{path_ + ": no table of contents"};
    // Image drivers report success for reads past the end while filling only
    // part of the buffer, so the lead-out is enforced here.
    int64_t end = static_cast<int64_t>(lba) + count;
    if (lba < 0 || end > disc->leadOutLba) {
      return Failure{path_ + ": sectors " + std::to_string(lba) + " to " + std::to_string(end - 1) +
                     " lie outside the disc (lead-out at " + std::to_string(disc->leadOutLba) +
                     ")"};
    }
    constexpr uint32_t kChunkSectors = kBlockSectors;  // within every drive's transfer limit
    for (uint32_t done = 0; done < count;) {
      uint32_t n = std::min(kChunkSectors, count - done);
      int rc =
          cdio_read_audio_sectors(cdio_.get(), out + static_cast<std::size_t>(done) * kSectorBytes,
                                  static_cast<lsn_t>(lba + done), n);
      if (rc != DRIVER_OP_SUCCESS) {
        ready_.forget();
        play_.forget();
        return Failure{path_ + ": cannot read " + std::to_string(n) + " sectors at LBA " +
                       std::to_string(lba + done) + ": " + describeCode(rc)};
      }
      done += n;
    }
    // A drive that reads holds a disc and plays nothing.
    if (isDevice_) {
      ready_.keep(true, Clock::now());
      play_.keep(AudioPlay::stopped, Clock::now());
    }
    return {};
  }

  MediaChange mediaChanged() override {
    if (!isDevice_) return MediaChange::notChanged;
    int changed = cdio_get_media_changed(cdio_.get());
    if (changed == 1) {
      tocStale_ = true;
      ready_.forget();
    }
    if (changed == 1 || changePending_) {
      changePending_ = false;
      return MediaChange::changed;
    }
    return changed == 0 ? MediaChange::notChanged : MediaChange::unknown;
  }

  AudioPlay audioPlay() override {
    if (!isDevice_) return AudioPlay::stopped;
    if (std::optional<AudioPlay> known = play_.at(Clock::now())) return *known;
    const AudioPlay now = askAudioPlay();
    play_.keep(now, Clock::now());
    return now;
  }

  void stopAudio() override {
    if (!isDevice_) return;
    cdio_audio_stop(cdio_.get());
    play_.forget();
  }

 private:
  using Clock = std::chrono::steady_clock;
  // The DOS driver asks for the medium and the play status around every
  // request; the drive is asked again once an answer is this old.
  static constexpr std::chrono::seconds kAnswerLifetime{1};

  AudioPlay askAudioPlay() {
    cdio_subchannel_t sub{};
    if (cdio_audio_read_subchannel(cdio_.get(), &sub) != DRIVER_OP_SUCCESS)
      return AudioPlay::stopped;
    if (sub.audio_status == CDIO_MMC_READ_SUB_ST_PLAY) return AudioPlay::playing;
    if (sub.audio_status == CDIO_MMC_READ_SUB_ST_PAUSED) return AudioPlay::paused;
    return AudioPlay::stopped;
  }

  bool reopen() {
    LogCapture capture;
    CdioHandle fresh(cdio_open(path_.c_str(), DRIVER_DEVICE));
    if (!fresh) return false;
    cdio_ = std::move(fresh);
    return true;
  }

  std::string path_;
  CdioHandle cdio_;
  MmcDrive mmc_{cdio_};
  bool isDevice_;
  std::optional<DiscLayout> imageLayout_;   // images do not change
  std::optional<DiscLayout> deviceLayout_;  // the drive's, as last read
  bool tocStale_ = false;
  bool changePending_ = false;  // a change seen while reading the contents, not yet reported
  FreshAnswer<bool> ready_{kAnswerLifetime};
  FreshAnswer<AudioPlay> play_{kAnswerLifetime};
};

}  // namespace

Result<std::unique_ptr<DiscSource>> openLibcdioSource(const std::string& path) {
  initLibcdio();
  if (path.empty()) return Failure{"no path given"};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Failure{path + ": " + std::strerror(errno)};
  bool isDevice = S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode);
  if (!isDevice && !S_ISREG(info.st_mode)) {
    return Failure{path + ": neither a disc image nor a drive"};
  }
  // libcdio misreads many CUE sheets (WAVE and MOTOROLA files, one file per
  // track, gaps); they have a reader of their own.
  if (!isDevice && lowerExtension(path) == "cue") return openCueImage(path);
  // libcdio misreads cdrdao TOC sheets (the lead-out, SILENCE and ZERO, WAVE
  // files) and crashes on many NRG images; both have readers of their own.
  // libcdio would take any image with a Nero footer for an NRG, whatever its name.
  if (!isDevice &&
      (lowerExtension(path) == "toc" || lowerExtension(path) == "nrg" || hasNrgFooter(path))) {
    return lowerExtension(path) == "toc" ? openTocImage(path) : openNrgImage(path);
  }
  LogCapture capture;
  CdioHandle cdio(isDevice ? cdio_open(path.c_str(), DRIVER_DEVICE) : openImage(path));
  // libcdio's own messages so far, where it had any, say more.
  auto libcdioSays = [&] { return capture.text.empty() ? "" : ": " + capture.text; };
  if (!cdio) return Failure{path + ": libcdio cannot open it" + libcdioSays()};
  std::optional<DiscLayout> layout;
  if (!isDevice) {
    // An image's contents are read once; one without usable contents is no disc.
    Result<DiscLayout> read = readLayout(cdio.get());
    if (!read) return Failure{path + ": " + read.reason() + libcdioSays()};
    layout = std::move(read).value();
    readIdentifiers(cdio.get(), *layout);
  }
  return std::make_unique<LibcdioSource>(path, std::move(cdio), isDevice, std::move(layout));
}

std::vector<std::string> detectRealDrives() {
  initLibcdio();
  std::vector<std::string> drives;
  LogCapture capture;  // a host without drives is no error
  char** list = cdio_get_devices(DRIVER_DEVICE);
  if (list == nullptr) return drives;
  for (char** p = list; *p != nullptr; ++p) drives.emplace_back(*p);
  cdio_free_device_list(list);
  return withoutAliases(drives);
}

std::vector<std::string> withoutAliases(const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  std::vector<std::pair<dev_t, ino_t>> seen;
  for (const std::string& path : paths) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
      std::pair<dev_t, ino_t> id{info.st_dev, info.st_ino};
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
      seen.push_back(id);
    }
    kept.push_back(path);
  }
  return kept;
}

}  // namespace pelkor
