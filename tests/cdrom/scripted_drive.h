#pragma once
// A small scripted MSCDEX and CD-ROM driver for the device tests: it decodes
// each request through the request format names, answers from a plain table
// that a test can bend in ways no real disc would (track numbers beyond 99,
// a disc that never settles, a failing query), and logs every request.

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cdrom/cd_device.h"
#include "dos/device_request.h"
#include "dos/dos_heap.h"
#include "dos/dos_services.h"
#include "dos/smartdrv.h"
#include "host/text_sink.h"
#include "settings/settings.h"
#include "support/fake_host.h"

namespace pelkor::testing {

struct ScriptedTrack {
  uint8_t number = 0;
  int32_t start = 0;  // Red Book count, lead-in included
  bool data = false;
};

enum class Route { mscdex, direct };

struct LoggedRequest {
  Route route = Route::mscdex;
  uint16_t driveNumber = 0;  // MSCDEX route only
  uint8_t subunit = 0;
  uint8_t command = 0;
  uint8_t length = 0;
  bool statusWasZero = false;  // as the sender handed it over
  uint8_t controlCode = 0xFF;  // IOCTL INPUT only
  uint16_t transferCount = 0;  // IOCTL INPUT only
  uint8_t trackNumber = 0;     // Audio Track Info only
};

class ScriptedDrive : public Mscdex, public FarCalls {
 public:
  explicit ScriptedDrive(FarMemory& memory) : memory_(memory) {
    headerSegment_ = memory_.map(header_.data(), header_.size()).value_or(0);
    putLe16(header_.data() + control::kHeaderStrategyOffset, kStrategyOffset);
    putLe16(header_.data() + control::kHeaderInterruptOffset, kInterruptOffset);
  }
  ~ScriptedDrive() override { memory_.unmap(headerSegment_); }

  static constexpr uint16_t kStrategyOffset = 0x0123;
  static constexpr uint16_t kInterruptOffset = 0x0456;
  FarAddress strategy() const { return {kStrategyOffset, headerSegment_}; }
  FarAddress interrupt() const { return {kInterruptOffset, headerSegment_}; }

  // What the drive answers; tests change these freely.
  uint8_t driveCount = 1;
  std::vector<uint8_t> drives = {3};  // D:
  Version mscdexVersion{2, 21};
  uint8_t lowestTrack = 1;
  uint8_t highestTrack = 0;  // 0: from the tracks
  std::vector<ScriptedTrack> tracks;
  int32_t leadOut = 0;
  std::vector<uint8_t> mediaChangedAnswers;  // then 1 for ever
  uint8_t mediaChangedForever = control::kMediaNotChanged;
  uint32_t deviceParameters = 0;
  uint16_t audioStatus = 0;
  bool playing = false;
  std::set<uint8_t> failingCodes;   // IOCTL control codes that answer with an error
  std::set<uint8_t> failingTracks;  // Audio Track Info that answers with an error
  uint8_t validSubunits = 1;        // subunits below this are known
  std::vector<LoggedRequest> log;
  int versionQueries = 0;

  // Mscdex
  DriveLetters driveLetters() override {
    return {driveCount, drives.empty() ? uint8_t{0} : drives[0]};
  }
  Version version() override {
    ++versionQueries;
    return mscdexVersion;
  }
  void driveList(std::array<uint8_t, 256>& buffer) override {
    for (std::size_t i = 0; i < drives.size(); ++i) buffer[i] = drives[i];
  }
  void sendDeviceRequest(uint16_t driveNumber, FarAddress request) override {
    carryOut(Route::mscdex, driveNumber, request);
  }

  // FarCalls: the strategy routine keeps the request, the interrupt routine runs it.
  void farCall(FarAddress entry, FarAddress esbx) override {
    if (entry == strategy()) {
      pending_ = esbx;
    } else if (entry == interrupt()) {
      carryOut(Route::direct, 0, pending_);
      pending_ = {};
    }
  }

  std::size_t countCommand(uint8_t command) const {
    std::size_t n = 0;
    for (const auto& r : log) n += r.command == command;
    return n;
  }
  std::size_t countControl(uint8_t code) const {
    std::size_t n = 0;
    for (const auto& r : log) n += r.command == request::kIoctlInput && r.controlCode == code;
    return n;
  }

 private:
  void carryOut(Route route, uint16_t driveNumber, FarAddress address) {
    uint8_t* r = memory_.resolve(address, request::kHeaderBytes);
    if (r == nullptr) return;
    LoggedRequest entry{route, driveNumber, r[request::kSubunit], r[request::kCommand]};
    entry.length = r[request::kLength];
    entry.statusWasZero = getLe16(r + request::kStatus) == 0;
    if (entry.command == request::kIoctlInput) logControlBlock(r, entry);
    uint16_t status = request::kStatusDone;
    if (entry.subunit >= validSubunits) {
      status = request::errorStatus(request::kErrorUnknownUnit);
    } else if (entry.command == request::kIoctlInput) {
      status = ioctl(r, entry);
    } else if (entry.command == request::kStopAudio) {
      playing = false;
    } else {
      status = request::errorStatus(request::kErrorUnknownCommand);
    }
    if (playing && (status & request::kStatusError) == 0) status |= request::kStatusBusy;
    putLe16(r + request::kStatus, status);
    log.push_back(entry);
  }

  void logControlBlock(const uint8_t* r, LoggedRequest& entry) {
    entry.transferCount = getLe16(r + request::kIoctlTransferCount);
    const uint8_t* b =
        memory_.resolve(getFarAddress(r + request::kIoctlTransferAddress), entry.transferCount);
    if (b == nullptr || entry.transferCount == 0) return;
    entry.controlCode = b[0];
    if (entry.controlCode == control::kAudioTrackInfo) entry.trackNumber = b[1];
  }

  uint16_t ioctl(uint8_t* r, const LoggedRequest& entry) {
    const uint16_t error = request::errorStatus(request::kErrorGeneral);
    uint8_t* b =
        memory_.resolve(getFarAddress(r + request::kIoctlTransferAddress), entry.transferCount);
    if (b == nullptr || entry.transferCount == 0) return error;
    if (failingCodes.count(entry.controlCode) != 0) return error;
    switch (entry.controlCode) {
      case control::kDeviceHeaderAddress:
        putFarAddress(b + control::kHeaderAddressField, {0, headerSegment_});
        break;
      case control::kDeviceStatus:
        putLe32(b + control::kDeviceStatusField, deviceParameters);
        break;
      case control::kMediaChanged:
        if (!mediaChangedAnswers.empty()) {
          b[control::kMediaChangedField] = mediaChangedAnswers.front();
          mediaChangedAnswers.erase(mediaChangedAnswers.begin());
        } else {
          b[control::kMediaChangedField] = mediaChangedForever;
        }
        break;
      case control::kAudioDiskInfo:
        b[control::kDiskLowestTrack] = lowestTrack;
        b[control::kDiskHighestTrack] = highestTrack != 0
                                            ? highestTrack
                                            : static_cast<uint8_t>(lowestTrack + tracks.size() - 1);
        putRedBook(b + control::kDiskLeadOut, redBookOfCount(leadOut));
        break;
      case control::kAudioTrackInfo: {
        if (failingTracks.count(entry.trackNumber) != 0) return error;
        for (const auto& t : tracks) {
          if (t.number != entry.trackNumber) continue;
          putRedBook(b + control::kTrackStart, redBookOfCount(t.start));
          b[control::kTrackControl] = t.data ? control::kTrackControlData : 0;
          return request::kStatusDone;
        }
        return error;
      }
      case control::kAudioStatusInfo: putLe16(b + control::kAudioStatusWord, audioStatus); break;
      default: return error;
    }
    return request::kStatusDone;
  }

  FarMemory& memory_;
  std::array<uint8_t, 16> header_{};
  uint16_t headerSegment_ = 0;
  FarAddress pending_;
};

// The modelled machine around one ScriptedDrive; only console, memory,
// MSCDEX and far calls matter.
struct ScriptedPlatform {
  TestHost host;
  FarMemory memory;
  DosHeap heap{memory};
  ScriptedDrive drive{memory};
  NoDiskCache diskCache;
  DosServices dos{memory, heap, drive, drive, diskCache};
  StringSink& console = host.console;
};

// `count` tracks of `each` sectors, the first at Red Book count `first`.
inline std::vector<ScriptedTrack> evenTracks(int count, int32_t first = 150, int32_t each = 9000) {
  std::vector<ScriptedTrack> t;
  for (int i = 0; i < count; ++i) t.push_back({static_cast<uint8_t>(i + 1), first + i * each});
  return t;
}

}  // namespace pelkor::testing
