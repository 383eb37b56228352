#include "virtual_drive.h"

#include <algorithm>
#include <cstring>

#include "cd/red_book.h"
#include "cd/sizes.h"
#include "subchannel.h"

namespace pelkor::vdrive {
namespace {

constexpr std::size_t kC2Bytes = 294;
constexpr std::size_t kUserOffset = 16;  // after sync and header
constexpr std::size_t kUserBytes = 2048;

namespace op {
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kModeSelect6 = 0x15;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kPreventAllow = 0x1E;
constexpr uint8_t kReadCapacity = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kSeek10 = 0x2B;
constexpr uint8_t kReadSubchannel = 0x42;
constexpr uint8_t kReadToc = 0x43;
constexpr uint8_t kPlayAudio10 = 0x45;
constexpr uint8_t kGetConfiguration = 0x46;
constexpr uint8_t kPlayAudioMsf = 0x47;
constexpr uint8_t kEventStatus = 0x4A;
constexpr uint8_t kPauseResume = 0x4B;
constexpr uint8_t kStopPlay = 0x4E;
constexpr uint8_t kDiscInformation = 0x51;
constexpr uint8_t kModeSelect10 = 0x55;
constexpr uint8_t kModeSense10 = 0x5A;
constexpr uint8_t kPlayAudio12 = 0xA5;
constexpr uint8_t kRead12 = 0xA8;
constexpr uint8_t kReadCdMsf = 0xB9;
constexpr uint8_t kSetCdSpeed = 0xBB;
constexpr uint8_t kReadCd = 0xBE;
}  // namespace op

uint32_t be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t be24(const uint8_t* p) { return uint32_t{p[0]} << 16 | be16(p + 1); }
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | be24(p + 1); }

void put16(std::vector<uint8_t>& v, std::size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x >> 8);
  v[at + 1] = static_cast<uint8_t>(x);
}
void put32(std::vector<uint8_t>& v, std::size_t at, uint32_t x) {
  put16(v, at, x >> 16);
  put16(v, at + 2, x);
}

// An address as READ TOC and READ SUB-CHANNEL give it: an LBA, or 0 M S F.
void putAddress(std::vector<uint8_t>& v, std::size_t at, int32_t lba, bool msf) {
  if (!msf) {
    put32(v, at, static_cast<uint32_t>(lba));
    return;
  }
  const RedBookAddress a = redBookOfCount(countOfLba(lba));
  v[at] = 0;
  v[at + 1] = a.minute;
  v[at + 2] = a.second;
  v[at + 3] = a.frame;
}

Outcome fail(const Sense& s) { return {false, s, 0}; }

// Copies an answer to the host: no more than it allocated nor its buffer holds.
Outcome answer(const std::vector<uint8_t>& bytes, std::size_t allocation, uint8_t* data,
               std::size_t length) {
  const std::size_t n = std::min({bytes.size(), allocation, length});
  if (n > 0) std::memcpy(data, bytes.data(), n);
  return {true, {}, n};
}

void padded(std::vector<uint8_t>& v, std::size_t at, const std::string& text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i)
    v[at + i] = static_cast<uint8_t>(i < text.size() ? text[i] : ' ');
}

// Uniform in lo..hi by rejection, so that a seed gives the same run with every
// standard library.
int32_t uniformBetween(std::mt19937_64& rng, int32_t lo, int32_t hi) {
  const uint64_t range = uint64_t(int64_t{hi} - lo) + 1;
  const uint64_t limit = UINT64_MAX - UINT64_MAX % range;
  uint64_t r;
  do {
    r = rng();
  } while (r >= limit);
  return static_cast<int32_t>(lo + int64_t(r % range));
}

// The disc's sectors; the reason when the source cannot deliver them.
std::optional<std::string> readSource(DiscSource& source, int32_t lba, uint32_t count,
                                      uint8_t* out) {
  if (Result<void> read = source.readAudio(lba, count, out); !read) return read.reason();
  return std::nullopt;
}

const TrackInfo* trackOfLba(const DiscLayout& disc, int32_t lba) {
  const TrackInfo* found = disc.tracks.empty() ? nullptr : &disc.tracks.front();
  for (const TrackInfo& t : disc.tracks)
    if (t.startLba <= lba) found = &t;
  return found;
}

uint8_t lastSession(const DiscLayout& disc) {
  uint8_t last = 1;
  for (const TrackInfo& t : disc.tracks) last = std::max(last, t.session);
  return last;
}

}  // namespace

std::array<uint8_t, 18> senseBytes(const Sense& s) {
  std::array<uint8_t, 18> b{};
  b[0] = s.information ? 0xF0 : 0x70;  // current error, fixed format; VALID with an LBA
  b[2] = s.key;
  if (s.information) {
    b[3] = static_cast<uint8_t>(*s.information >> 24);
    b[4] = static_cast<uint8_t>(*s.information >> 16);
    b[5] = static_cast<uint8_t>(*s.information >> 8);
    b[6] = static_cast<uint8_t>(*s.information);
  }
  b[7] = 10;  // additional sense length
  b[12] = s.asc;
  b[13] = s.ascq;
  return b;
}

std::string opcodeName(uint8_t opcode) {
  switch (opcode) {
    case op::kTestUnitReady: return "TEST UNIT READY";
    case op::kRequestSense: return "REQUEST SENSE";
    case op::kInquiry: return "INQUIRY";
    case op::kModeSelect6: return "MODE SELECT(6)";
    case op::kModeSense6: return "MODE SENSE(6)";
    case op::kStartStopUnit: return "START STOP UNIT";
    case op::kPreventAllow: return "PREVENT ALLOW MEDIUM REMOVAL";
    case op::kReadCapacity: return "READ CAPACITY";
    case op::kRead10: return "READ(10)";
    case op::kSeek10: return "SEEK(10)";
    case op::kReadSubchannel: return "READ SUB-CHANNEL";
    case op::kReadToc: return "READ TOC/PMA/ATIP";
    case op::kPlayAudio10: return "PLAY AUDIO(10)";
    case op::kGetConfiguration: return "GET CONFIGURATION";
    case op::kPlayAudioMsf: return "PLAY AUDIO MSF";
    case op::kEventStatus: return "GET EVENT STATUS NOTIFICATION";
    case op::kPauseResume: return "PAUSE/RESUME";
    case op::kStopPlay: return "STOP PLAY/SCAN";
    case op::kDiscInformation: return "READ DISC INFORMATION";
    case op::kModeSelect10: return "MODE SELECT(10)";
    case op::kModeSense10: return "MODE SENSE(10)";
    case op::kPlayAudio12: return "PLAY AUDIO(12)";
    case op::kRead12: return "READ(12)";
    case op::kReadCdMsf: return "READ CD MSF";
    case op::kSetCdSpeed: return "SET CD SPEED";
    case op::kReadCd: return "READ CD";
  }
  return "UNKNOWN";
}

// The read cache: distinct LBAs with the bytes of their delivery (or read-ahead), oldest first.
struct VirtualDrive::Cache {
  struct Entry {
    std::list<int32_t>::iterator place;
    std::vector<uint8_t> bytes;
    bool readAhead = false;  // read ahead and not delivered yet
  };

  explicit Cache(std::size_t capacity) : capacity(capacity) {}

  Entry* find(int32_t lba) {
    auto it = entries.find(lba);
    return it == entries.end() ? nullptr : &it->second;
  }

  void put(int32_t lba, const uint8_t* bytes, bool readAhead) {
    if (capacity == 0) return;
    auto it = entries.find(lba);
    if (it != entries.end()) {
      order.erase(it->second.place);
      entries.erase(it);
    } else if (entries.size() >= capacity) {
      entries.erase(order.front());
      order.pop_front();
    }
    order.push_back(lba);
    Entry& e = entries[lba];
    e.place = std::prev(order.end());
    e.bytes.assign(bytes, bytes + kSectorBytes);
    e.readAhead = readAhead;
  }

  void clear() {
    entries.clear();
    order.clear();
  }

  std::size_t capacity;
  std::list<int32_t> order;
  std::unordered_map<int32_t, Entry> entries;
};

VirtualDrive::VirtualDrive(std::unique_ptr<DiscSource> source, VdriveOptions options)
    : source_(std::move(source)),
      options_(std::move(options)),
      clock_(options_.maxSpeed),
      rng_(options_.seed),
      cache_(std::make_unique<Cache>(options_.cacheSectors)),
      changesLeft_(options_.mediaChanges),
      mediaEventsLeft_(options_.mediaChanges) {
  if (source_ && source_->discPresent()) {
    layout_ = source_->layout();
    // A drive reads ISRCs and the catalogue number off the sub-channel, so
    // it has them whatever the source left out.
    if (layout_) source_->addIdentifiers(*layout_);
  }
  if (layout_) delivered_.assign(static_cast<std::size_t>(std::max(0, layout_->leadOutLba)), false);
  if (options_.prefetchSectors < 0) options_.prefetchSectors = options_.cacheSectors / 2;
}

VirtualDrive::~VirtualDrive() = default;

Outcome VirtualDrive::execute(const uint8_t* cdb, std::size_t cdbLength, uint8_t* data,
                              std::size_t length, Origin origin) {
  CommandCount& count = counters_.packets[cdb[0]];
  ++count.count;
  if (origin == Origin::kernel) ++count.fromKernel;
  if (origin == Origin::program && cdb[0] == op::kReadToc && cdbLength >= 10 &&
      (cdb[2] & 0x0F) == 0 && (cdb[9] & 0xC0) == 0)
    ++counters_.programTocReads;
  clock_.command();
  Outcome outcome = dispatch(cdb, cdbLength, data, length);
  if (!outcome.good) ++count.failed;
  return outcome;
}

std::optional<Sense> VirtualDrive::mediumCheck() const {
  if (options_.trayOpen) return sense::kTrayOpen;
  if (!layout_ || options_.noDisc) return sense::kNoDisc;
  return std::nullopt;
}

Outcome VirtualDrive::dispatch(const uint8_t* cdb, std::size_t cdbLength, uint8_t* data,
                               std::size_t length) {
  const uint8_t code = cdb[0];
  if (cdbLength < 6) return fail(sense::kInvalidField);
  // A changed medium holds up every command but these, once.
  const bool heldUp = code != op::kInquiry && code != op::kRequestSense &&
                      code != op::kGetConfiguration && code != op::kEventStatus;
  if (heldUp && changesLeft_ > 0 && hasDisc()) {
    --changesLeft_;
    cache_->clear();
    return fail(sense::kMediumChanged);
  }
  const bool needsDisc = code == op::kTestUnitReady || code == op::kReadCapacity ||
                         code == op::kRead10 || code == op::kRead12 || code == op::kSeek10 ||
                         code == op::kReadSubchannel || code == op::kReadToc ||
                         code == op::kPlayAudio10 || code == op::kPlayAudio12 ||
                         code == op::kPlayAudioMsf || code == op::kDiscInformation ||
                         code == op::kReadCd || code == op::kReadCdMsf;
  if (needsDisc) {
    if (std::optional<Sense> refused = mediumCheck()) return fail(*refused);
  }
  const std::size_t needed = code >= 0xA0 ? 12 : code >= 0x20 ? 10 : 6;
  if (cdbLength < needed) return fail(sense::kInvalidField);
  switch (code) {
    case op::kTestUnitReady:
    case op::kPreventAllow: return {};
    case op::kRequestSense: return requestSense(data, length);
    case op::kInquiry: return inquiry(cdb, data, length);
    case op::kModeSelect6: return modeSelect(cdb, false, data, length);
    case op::kModeSelect10: return modeSelect(cdb, true, data, length);
    case op::kModeSense6: return modeSense(cdb, false, data, length);
    case op::kModeSense10: return modeSense(cdb, true, data, length);
    case op::kStartStopUnit: return startStop(cdb);
    case op::kReadCapacity: return readCapacity(data, length);
    case op::kRead10:
      return readBlocks(static_cast<int32_t>(be32(cdb + 2)), be16(cdb + 7), (cdb[1] & 0x08) != 0,
                        data, length);
    case op::kRead12:
      return readBlocks(static_cast<int32_t>(be32(cdb + 2)), be32(cdb + 6), (cdb[1] & 0x08) != 0,
                        data, length);
    case op::kSeek10: {
      const int32_t lba = static_cast<int32_t>(be32(cdb + 2));
      if (lba < 0 || lba >= layout_->leadOutLba) return fail(sense::kLbaOutOfRange);
      moveHead(lba);
      return {};
    }
    case op::kReadSubchannel: return readSubchannel(cdb, data, length);
    case op::kReadToc: return readToc(cdb, data, length);
    case op::kGetConfiguration: return getConfiguration(cdb, data, length);
    case op::kEventStatus: return eventStatus(cdb, data, length);
    case op::kDiscInformation: return discInformation(data, length);
    case op::kSetCdSpeed: {
      const uint32_t kbs = be16(cdb + 2);
      clock_.capSpeed(kbs == 0xFFFF ? 0 : kbs / 176.4);
      return {};
    }
    case op::kReadCd:
      return readCd(static_cast<int32_t>(be32(cdb + 2)), be24(cdb + 6), cdb[1], cdb[9], cdb[10] & 7,
                    data, length);
    case op::kReadCdMsf: {
      const int32_t from = lbaOfCount(redBookToFrames(cdb[3], cdb[4], cdb[5]));
      const int32_t to = lbaOfCount(redBookToFrames(cdb[6], cdb[7], cdb[8]));
      if (to < from) return fail(sense::kInvalidField);
      return readCd(from, static_cast<uint32_t>(to - from), cdb[1], cdb[9], cdb[10] & 7, data,
                    length);
    }
    case op::kPlayAudio10:
    case op::kPlayAudio12:
    case op::kPlayAudioMsf: play_ = Play::playing; return {};
    case op::kPauseResume:
      if (play_ == Play::none) return fail({0x05, 0x2C, 0x00});  // command sequence error
      play_ = (cdb[8] & 1) ? Play::playing : Play::paused;
      return {};
    case op::kStopPlay: play_ = Play::none; return {};
  }
  return fail(sense::kInvalidOpcode);
}

Outcome VirtualDrive::inquiry(const uint8_t* cdb, uint8_t* data, std::size_t length) {
  if (cdb[1] & 0x01) return fail(sense::kInvalidField);  // no vital product data pages
  std::vector<uint8_t> a(36, 0);
  a[0] = 0x05;  // CD/DVD device
  a[1] = 0x80;  // removable medium
  a[2] = 0x05;  // SPC-3
  a[3] = 0x32;  // response data format 2, hierarchical support
  a[4] = 31;    // additional length
  padded(a, 8, options_.vendor, 8);
  padded(a, 16, options_.model, 16);
  padded(a, 32, options_.revision, 4);
  return answer(a, be16(cdb + 3), data, length);
}

Outcome VirtualDrive::requestSense(uint8_t* data, std::size_t length) {
  Sense pending = sense::kNone;
  if (changesLeft_ > 0 && hasDisc()) {
    --changesLeft_;
    pending = sense::kMediumChanged;
  } else if (std::optional<Sense> refused = mediumCheck()) {
    pending = *refused;
  }
  const std::array<uint8_t, 18> b = senseBytes(pending);
  return answer(std::vector<uint8_t>(b.begin(), b.end()), b.size(), data, length);
}

Outcome VirtualDrive::modeSense(const uint8_t* cdb, bool ten, uint8_t* data, std::size_t length) {
  const uint8_t page = cdb[2] & 0x3F;
  const bool changeable = (cdb[2] >> 6) == 1;
  const bool descriptor = !ten && !(cdb[1] & 0x08);  // MMC drives give none to MODE SENSE(10)
  const std::size_t allocation = ten ? be16(cdb + 7) : cdb[4];
  const uint32_t cacheKb =
      static_cast<uint32_t>(uint64_t{options_.cacheSectors} * kSectorBytes / 1024);
  const uint32_t maxKbs = options_.maxSpeed * 176;
  std::map<uint8_t, std::vector<uint8_t>> pages;
  pages[0x01] = {0x01, 0x0A, 0x00, 0x01, 0, 0, 0, 0, 0x01, 0, 0, 0};
  {
    std::vector<uint8_t> p(20, 0);
    p[0] = 0x08;
    p[1] = 0x12;
    p[2] = options_.cacheSectors == 0 ? 0x01 : 0x00;  // RCD: read cache disabled
    put16(p, 4, 0xFFFF);
    put16(p, 8, static_cast<uint32_t>(std::min<int64_t>(options_.prefetchSectors, 0xFFFF)));
    put16(p, 10, static_cast<uint32_t>(std::min<int64_t>(options_.prefetchSectors, 0xFFFF)));
    p[13] = 1;  // one segment
    put16(p, 14, std::min<uint32_t>(cacheKb * 1024, 0xFFFF));
    pages[0x08] = p;
  }
  pages[0x0D] = {0x0D, 0x06, 0x00, 0x00, 0x00, 60, 0x00, 75};
  pages[0x0E] = {0x0E, 0x0E, 0x04, 0x00, 0, 0, 0, 0, 0x01, 0xFF, 0x02, 0xFF, 0, 0, 0, 0};
  {
    std::vector<uint8_t> p(26, 0);
    p[0] = 0x2A;
    p[1] = 0x18;
    p[2] = 0x03;  // reads CD-R and CD-RW
    p[4] = 0x71;  // audio play, mode 2 form 1 and 2, multi-session
    p[5] = 0x7F;  // CD-DA commands, accurate stream, R-W, C2 pointers, ISRC, UPC
    p[6] = 0x29;  // tray, eject, lock
    p[7] = 0x03;  // separate volume and mute
    put16(p, 8, maxKbs);
    put16(p, 10, 256);
    put16(p, 12, std::min<uint32_t>(cacheKb, 0xFFFF));
    put16(p, 14, maxKbs);
    pages[0x2A] = p;
  }
  std::vector<uint8_t> body;
  for (auto& [code, bytes] : pages) {
    if (page != 0x3F && page != code) continue;
    if (changeable) std::fill(bytes.begin() + 2, bytes.end(), 0);
    body.insert(body.end(), bytes.begin(), bytes.end());
  }
  if (body.empty()) return fail(sense::kInvalidField);
  std::vector<uint8_t> a(ten ? 8 : 4, 0);
  if (descriptor) {
    a[3] = 8;
    std::vector<uint8_t> block(8, 0);
    put32(block, 4, blockSize_);
    a.insert(a.end(), block.begin(), block.end());
  }
  a.insert(a.end(), body.begin(), body.end());
  if (ten) {
    put16(a, 0, static_cast<uint32_t>(a.size() - 2));
  } else {
    a[0] = static_cast<uint8_t>(a.size() - 1);
  }
  return answer(a, allocation, data, length);
}

Outcome VirtualDrive::modeSelect(const uint8_t* cdb, bool ten, const uint8_t* data,
                                 std::size_t length) {
  const std::size_t listLength = std::min<std::size_t>(ten ? be16(cdb + 7) : cdb[4], length);
  const std::size_t header = ten ? 8 : 4;
  if (listLength < header) return {true, {}, listLength};
  const std::size_t descriptors = ten ? be16(data + 6) : data[3];
  if (descriptors >= 8 && listLength >= header + 8) {
    const uint32_t size = be24(data + header + 5);
    if (size != 2048 && size != kSectorBytes) return fail({0x05, 0x26, 0x00});
    blockSize_ = size;
  }
  return {true, {}, listLength};
}

Outcome VirtualDrive::startStop(const uint8_t* cdb) {
  const bool start = cdb[4] & 0x01;
  const bool loadEject = cdb[4] & 0x02;
  play_ = Play::none;
  if (loadEject && !start) {
    options_.trayOpen = true;
    cache_->clear();
  } else if (loadEject && start && options_.trayOpen) {
    options_.trayOpen = false;
    if (layout_) {
      ++changesLeft_;
      ++mediaEventsLeft_;
    }
  }
  return {};
}

Outcome VirtualDrive::readCapacity(uint8_t* data, std::size_t length) {
  std::vector<uint8_t> a(8, 0);
  put32(a, 0, static_cast<uint32_t>(layout_->leadOutLba - 1));
  put32(a, 4, 2048);
  return answer(a, a.size(), data, length);
}

Outcome VirtualDrive::readToc(const uint8_t* cdb, uint8_t* data, std::size_t length) {
  const DiscLayout& disc = *layout_;
  const bool msf = cdb[1] & 0x02;
  uint8_t format = cdb[2] & 0x0F;
  if (format == 0 && (cdb[9] & 0xC0)) format = cdb[9] >> 6;  // the older place of the format
  const uint8_t first = cdb[6];
  const std::size_t allocation = be16(cdb + 7);
  std::vector<uint8_t> a(4, 0);
  switch (format) {
    case 0: {
      if (first > disc.lastTrack && first != 0xAA) return fail(sense::kInvalidField);
      a[2] = disc.firstTrack;
      a[3] = disc.lastTrack;
      auto entry = [&](uint8_t number, uint8_t control, int32_t lba) {
        std::vector<uint8_t> d(8, 0);
        d[1] = static_cast<uint8_t>(0x10 | control);
        d[2] = number;
        putAddress(d, 4, lba, msf);
        a.insert(a.end(), d.begin(), d.end());
      };
      for (const TrackInfo& t : disc.tracks)
        if (first != 0xAA && t.number >= first) entry(t.number, controlOf(t), t.startLba);
      entry(0xAA, controlOf(disc.tracks.back()), disc.leadOutLba);
      break;
    }
    case 1: {
      const uint8_t last = lastSession(disc);
      a[2] = 1;
      a[3] = last;
      const TrackInfo* opening = nullptr;
      for (const TrackInfo& t : disc.tracks)
        if (t.session == last && opening == nullptr) opening = &t;
      std::vector<uint8_t> d(8, 0);
      d[1] = static_cast<uint8_t>(0x10 | controlOf(*opening));
      d[2] = opening->number;
      putAddress(d, 4, opening->startLba, msf);
      a.insert(a.end(), d.begin(), d.end());
      break;
    }
    case 2: {
      const uint8_t last = lastSession(disc);
      a[2] = 1;
      a[3] = last;
      for (uint8_t session = 1; session <= last; ++session) {
        std::vector<const TrackInfo*> tracks;
        for (const TrackInfo& t : disc.tracks)
          if (t.session == session) tracks.push_back(&t);
        if (tracks.empty()) continue;
        // The session's lead-out: the disc's for the last, the gap before the next otherwise.
        int32_t leadOut = disc.leadOutLba;
        for (const TrackInfo& t : disc.tracks)
          if (t.session == session + 1) {
            leadOut = t.startLba -
                      (session == 1 ? kSecondSessionGap_sectors : kLaterSessionGap_sectors) + 150;
            break;
          }
        bool xa = false;
        for (const TrackInfo* t : tracks) xa = xa || (!t->isAudio && session > 1);
        auto point = [&](uint8_t pointCode, uint8_t control, uint8_t pm, uint8_t ps, uint8_t pf) {
          const uint8_t d[11] = {
              session, static_cast<uint8_t>(0x10 | control), 0, pointCode, 0, 0, 0, 0, pm, ps, pf};
          a.insert(a.end(), d, d + 11);
        };
        const uint8_t control = controlOf(*tracks.front());
        point(0xA0, control, tracks.front()->number, xa ? 0x20 : 0x00, 0);
        point(0xA1, controlOf(*tracks.back()), tracks.back()->number, 0, 0);
        const RedBookAddress out = redBookOfLba(leadOut);
        point(0xA2, controlOf(*tracks.back()), out.minute, out.second, out.frame);
        for (const TrackInfo* t : tracks) {
          const RedBookAddress at = redBookOfLba(t->startLba);
          point(t->number, controlOf(*t), at.minute, at.second, at.frame);
        }
      }
      break;
    }
    case 5: {
      const std::vector<uint8_t> packs = cdTextPacks(disc);
      a.insert(a.end(), packs.begin(), packs.end());
      break;
    }
    default: return fail(sense::kInvalidField);
  }
  put16(a, 0, static_cast<uint32_t>(a.size() - 2));
  return answer(a, allocation, data, length);
}

Outcome VirtualDrive::readSubchannel(const uint8_t* cdb, uint8_t* data, std::size_t length) {
  const DiscLayout& disc = *layout_;
  const bool msf = cdb[1] & 0x02;
  const bool subQ = cdb[2] & 0x40;
  const uint8_t format = cdb[3];
  const std::size_t allocation = be16(cdb + 7);
  std::vector<uint8_t> a(4, 0);
  a[1] = play_ == Play::playing     ? 0x11
         : play_ == Play::paused    ? 0x12
         : play_ == Play::completed ? 0x13
                                    : 0x15;
  if (subQ) {
    switch (format) {
      case 1: {
        const int32_t at = std::clamp(head_ - 1, 0, disc.leadOutLba - 1);
        const QPosition p = positionOf(disc, at);
        const TrackInfo* track = trackOf(disc, p.track);
        std::vector<uint8_t> d(12, 0);
        d[0] = 0x01;
        d[1] = static_cast<uint8_t>(0x10 | p.control);
        d[2] = p.track;
        d[3] = p.index;
        putAddress(d, 4, at, msf);
        const int32_t relative = track != nullptr ? at - track->startLba : p.relative;
        if (msf) {
          putAddress(d, 8, lbaOfCount(std::abs(relative)), true);
        } else {
          put32(d, 8, static_cast<uint32_t>(relative));
        }
        a.insert(a.end(), d.begin(), d.end());
        break;
      }
      case 2: {
        ++counters_.catalogSearches;
        clock_.search(head_, head_);
        head_ = std::min(head_ + VirtualClock::kSearchSectors, disc.leadOutLba);
        std::vector<uint8_t> d(20, 0);
        d[0] = 0x02;
        if (!disc.catalog.empty()) {
          d[4] = 0x80;  // MCVAL
          padded(d, 5, disc.catalog, 13);
        }
        a.insert(a.end(), d.begin(), d.end());
        break;
      }
      case 3: {
        const TrackInfo* track = trackOf(disc, cdb[6]);
        if (track == nullptr) return fail(sense::kInvalidField);
        ++counters_.isrcSearches;
        clock_.search(head_, track->startLba);
        head_ = std::min(track->startLba + VirtualClock::kSearchSectors, disc.leadOutLba);
        std::vector<uint8_t> d(20, 0);
        d[0] = 0x03;
        d[1] = static_cast<uint8_t>(0x10 | controlOf(*track));
        d[2] = track->number;
        if (!track->isrc.empty()) {
          d[4] = 0x80;  // TCVAL
          padded(d, 5, track->isrc, 12);
        }
        a.insert(a.end(), d.begin(), d.end());
        break;
      }
      default: return fail(sense::kInvalidField);
    }
  }
  put16(a, 2, static_cast<uint32_t>(a.size() - 4));
  return answer(a, allocation, data, length);
}

Outcome VirtualDrive::getConfiguration(const uint8_t* cdb, uint8_t* data, std::size_t length) {
  const uint8_t requestType = cdb[1] & 0x03;
  const uint32_t start = be16(cdb + 2);
  const std::size_t allocation = be16(cdb + 7);
  const bool disc = hasDisc();
  const uint8_t current = disc ? 0x01 : 0x00;
  struct Feature {
    uint16_t code;
    bool current;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Feature> features = {
      {0x0000, true, {0x00, 0x00, 0x03, 0x04, 0x00, 0x08, current, 0x00}},     // profiles: CD-ROM
      {0x0001, true, {0x00, 0x01, 0x0B, 0x08, 0, 0, 0, 0x02, 0x01, 0, 0, 0}},  // core, ATAPI
      {0x0002, true, {0x00, 0x02, 0x07, 0x04, 0x02, 0, 0, 0}},                 // morphing
      {0x0003, true, {0x00, 0x03, 0x03, 0x04, 0x29, 0, 0, 0}},                 // removable, tray
      {0x0010, disc, {0x00, 0x10, current, 0x08, 0, 0, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00}},
      {0x001E, disc, {0x00, 0x1E, static_cast<uint8_t>(0x08 | current), 0x04, 0x03, 0, 0, 0}},
      {0x0100, true, {0x01, 0x00, 0x03, 0x00}},  // power management
  };
  std::vector<uint8_t> a(8, 0);
  for (const Feature& f : features) {
    const bool wanted =
        requestType == 2 ? f.code == start : f.code >= start && (requestType == 0 || f.current);
    if (wanted) a.insert(a.end(), f.bytes.begin(), f.bytes.end());
  }
  put32(a, 0, static_cast<uint32_t>(a.size() - 4));
  put16(a, 6, disc ? 0x0008 : 0x0000);
  return answer(a, allocation, data, length);
}

Outcome VirtualDrive::eventStatus(const uint8_t* cdb, uint8_t* data, std::size_t length) {
  if (!(cdb[1] & 0x01)) return fail(sense::kInvalidField);  // polled only
  const std::size_t allocation = be16(cdb + 7);
  std::vector<uint8_t> a(4, 0);
  a[3] = 0x10;  // media events supported
  if (cdb[4] & 0x10) {
    uint8_t event = 0;
    if (mediaEventsLeft_ > 0 && hasDisc()) {
      --mediaEventsLeft_;
      event = 0x02;  // new media
    }
    a[2] = 0x04;
    const uint8_t status =
        static_cast<uint8_t>((options_.trayOpen ? 0x01 : 0) | (hasDisc() ? 0x02 : 0));
    a.insert(a.end(), {event, status, 0, 0});
  } else {
    a[2] = 0x80;  // no event available
  }
  put16(a, 0, static_cast<uint32_t>(a.size() - 2));
  return answer(a, allocation, data, length);
}

Outcome VirtualDrive::discInformation(uint8_t* data, std::size_t length) {
  const DiscLayout& disc = *layout_;
  const uint8_t last = lastSession(disc);
  std::vector<uint8_t> a(34, 0);
  put16(a, 0, 32);
  a[2] = 0x0E;  // complete disc, complete last session
  a[3] = disc.firstTrack;
  a[4] = last;
  for (const TrackInfo& t : disc.tracks)
    if (t.session == last) {
      if (a[5] == 0) a[5] = t.number;
      a[6] = t.number;
    }
  a[8] = last > 1 ? 0x20 : 0x00;
  put32(a, 16, 0xFFFFFFFF);
  put32(a, 20, 0xFFFFFFFF);
  return answer(a, a.size(), data, length);
}

Outcome VirtualDrive::readCd(int32_t lba, uint32_t count, uint8_t typeAndFlags, uint8_t fields,
                             uint8_t sub, uint8_t* data, std::size_t length) {
  const DiscLayout& disc = *layout_;
  const uint8_t expected = (typeAndFlags >> 2) & 0x07;
  const uint8_t c2Code = (fields >> 1) & 0x03;
  if (expected > 5 || c2Code == 3 || sub == 3 || sub > 4 || (sub == 1 && options_.noRawSubchannel))
    return fail(sense::kInvalidField);
  if (lba < 0 || int64_t{lba} + count > disc.leadOutLba) return fail(sense::kLbaOutOfRange);
  const std::size_t c2Size = c2Code == 0 ? 0 : c2Code == 1 ? kC2Bytes : kC2Bytes + 2;
  // The main channel of a data sector: sync, header, user data, EDC/ECC, as asked.
  struct Slice {
    std::size_t from, bytes;
  };
  std::vector<Slice> dataSlices;
  if (fields & 0x80) dataSlices.push_back({0, 12});
  if ((fields >> 5) & 0x01) dataSlices.push_back({12, 4});
  if (fields & 0x10) dataSlices.push_back({16, kUserBytes});
  if (fields & 0x08) dataSlices.push_back({16 + kUserBytes, kSectorBytes - 16 - kUserBytes});
  std::size_t dataMain = 0;
  for (const Slice& s : dataSlices) dataMain += s.bytes;
  const std::size_t audioMain = (fields & 0xF8) ? kSectorBytes : 0;
  for (uint32_t i = 0; i < count; ++i) {
    const TrackInfo* t = trackOfLba(disc, lba + static_cast<int32_t>(i));
    const bool audio = t == nullptr || t->isAudio;
    if ((audio && expected > 1) || (!audio && expected == 1))
      return fail(sense::kIllegalModeForTrack);
  }
  Outcome outcome;
  std::size_t at = 0;
  auto emit = [&](const uint8_t* bytes, std::size_t n) {
    const std::size_t k = std::min(n, length > at ? length - at : 0);
    if (k > 0) std::memcpy(data + at, bytes, k);
    at += k;
  };
  std::vector<uint8_t> main;
  std::vector<uint8_t> c2;
  for (uint32_t i = 0; i < count;) {
    const int32_t runLba = lba + static_cast<int32_t>(i);
    const TrackInfo* t = trackOfLba(disc, runLba);
    const bool audio = t == nullptr || t->isAudio;
    uint32_t n = 1;
    while (i + n < count) {
      const TrackInfo* u = trackOfLba(disc, runLba + static_cast<int32_t>(n));
      if ((u == nullptr || u->isAudio) != audio) break;
      ++n;
    }
    main.assign(std::size_t{n} * kSectorBytes, 0);
    c2.assign(std::size_t{n} * kC2Bytes, 0);
    uint32_t delivered = n;
    std::optional<Sense> failure;
    if (audio) {
      failure = deliverAudio(runLba, n, true, main.data(), c2Size ? c2.data() : nullptr, delivered);
    } else {
      counters_.sectorsRequested += n;
      if (runLba != head_) moveHead(runLba);
      if (!discBytes(int64_t{runLba} * int64_t{kSectorBytes}, main.size(), main.data())) {
        ++counters_.mediumErrors;
        failure = Sense{sense::kUnrecoveredRead.key, sense::kUnrecoveredRead.asc,
                        sense::kUnrecoveredRead.ascq, static_cast<uint32_t>(runLba)};
        delivered = 0;
      } else {
        counters_.sectorsFromDisc += n;
        clock_.transfer(runLba, n);
        head_ = runLba + static_cast<int32_t>(n);
        markDelivered(runLba, n);
      }
    }
    for (uint32_t k = 0; k < delivered; ++k) {
      const uint8_t* sector = main.data() + std::size_t{k} * kSectorBytes;
      if (audio) {
        emit(sector, audioMain);
      } else {
        for (const Slice& s : dataSlices) emit(sector + s.from, s.bytes);
      }
      if (c2Size > 0) {
        const uint8_t* flags = c2.data() + std::size_t{k} * kC2Bytes;
        emit(flags, kC2Bytes);
        if (c2Size > kC2Bytes) {
          uint8_t block = 0;
          for (std::size_t b = 0; b < kC2Bytes; ++b) block |= flags[b];
          const uint8_t tail[2] = {block, 0};
          emit(tail, 2);
        }
      }
      const int32_t sectorLba = runLba + static_cast<int32_t>(k);
      if (sub == 2) {
        const QFrame q = qAt(disc, sectorLba);
        uint8_t formatted[16] = {};
        std::copy(q.begin(), q.end(), formatted);
        emit(formatted, sizeof formatted);
      } else if (sub == 1) {
        const std::array<uint8_t, 96> raw = rawSubchannel(disc, sectorLba);
        emit(raw.data(), raw.size());
      } else if (sub == 4) {
        const uint8_t empty[96] = {};
        emit(empty, sizeof empty);
      }
    }
    if (failure) {
      outcome = fail(*failure);
      outcome.transferred = at;
      return outcome;
    }
    i += n;
  }
  (void)dataMain;
  outcome.transferred = at;
  return outcome;
}

Outcome VirtualDrive::readBlocks(int32_t lba, uint32_t count, bool fua, uint8_t* data,
                                 std::size_t length) {
  const DiscLayout& disc = *layout_;
  if (lba < 0 || int64_t{lba} + count > disc.leadOutLba) return fail(sense::kLbaOutOfRange);
  std::vector<uint8_t> sector(kSectorBytes);
  std::size_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t x = lba + static_cast<int32_t>(i);
    const TrackInfo* t = trackOfLba(disc, x);
    const bool audio = t == nullptr || t->isAudio;
    if (audio && blockSize_ != kSectorBytes) return fail(sense::kIllegalModeForTrack);
    std::optional<Sense> failure;
    if (audio) {
      uint32_t delivered = 0;
      failure = deliverAudio(x, 1, !fua, sector.data(), nullptr, delivered);
    } else {
      ++counters_.sectorsRequested;
      if (x != head_) moveHead(x);
      if (discBytes(int64_t{x} * int64_t{kSectorBytes}, kSectorBytes, sector.data())) {
        ++counters_.sectorsFromDisc;
        clock_.transfer(x, 1);
        head_ = x + 1;
        markDelivered(x, 1);
      } else {
        ++counters_.mediumErrors;
        failure = Sense{0x03, 0x11, 0x05, static_cast<uint32_t>(x)};
      }
    }
    if (failure) {
      Outcome o = fail(*failure);
      o.transferred = at;
      return o;
    }
    // A cooked block is the user data: after the sub-header in mode 2.
    const std::size_t from = audio || blockSize_ == kSectorBytes ? 0
                             : sector[15] == 2                   ? 24
                                                                 : kUserOffset;
    const std::size_t n = std::min<std::size_t>(blockSize_, length > at ? length - at : 0);
    if (n > 0) std::memcpy(data + at, sector.data() + from, n);
    at += n;
  }
  return {true, {}, at};
}

std::optional<Sense> VirtualDrive::deliverAudio(int32_t lba, uint32_t count, bool useCache,
                                                uint8_t* out, uint8_t* c2, uint32_t& delivered) {
  counters_.sectorsRequested += count;
  uint32_t i = 0;
  while (useCache && i < count) {
    const int32_t x = lba + static_cast<int32_t>(i);
    Cache::Entry* hit = cache_->find(x);
    if (hit == nullptr) break;
    std::memcpy(out + std::size_t{i} * kSectorBytes, hit->bytes.data(), kSectorBytes);
    if (hit->readAhead) {
      hit->readAhead = false;
      ++counters_.sectorsFromReadAhead;
      clock_.transfer(x, 1);
    } else {
      ++counters_.sectorsFromCache;
    }
    ++i;
  }
  markDelivered(lba, i);
  delivered = i;
  if (i == count) return std::nullopt;
  uint32_t fromDisc = 0;
  std::optional<Sense> failure =
      readStream(lba + static_cast<int32_t>(i), count - i, out + std::size_t{i} * kSectorBytes,
                 c2 != nullptr ? c2 + std::size_t{i} * kC2Bytes : nullptr, fromDisc);
  markDelivered(lba + static_cast<int32_t>(i), fromDisc);
  delivered += fromDisc;
  return failure;
}

void VirtualDrive::moveHead(int32_t lba) {
  ++counters_.seeks;
  if (lba < head_) ++counters_.backwardSeeks;
  clock_.seek(head_, lba);
  head_ = lba;
  landing_ = options_.jitterSamples == 0
                 ? 0
                 : uniformBetween(rng_, -options_.jitterSamples, options_.jitterSamples);
}

bool VirtualDrive::sectorReadable(int32_t lba) {
  if (inRanges(options_.bad, lba)) return false;
  if (inRanges(options_.flaky, lba))
    return uniformBetween(rng_, 0, 99) >= static_cast<int32_t>(options_.flakyPercent);
  return true;
}

bool VirtualDrive::discBytes(int64_t from, std::size_t n, uint8_t* out) {
  std::memset(out, 0, n);
  const int64_t discEnd = int64_t{layout_->leadOutLba} * int64_t{kSectorBytes};
  const int64_t first = std::max<int64_t>(from, 0);
  const int64_t end = std::min<int64_t>(from + static_cast<int64_t>(n), discEnd);
  if (first >= end) return true;
  const int64_t firstSector = first / int64_t{kSectorBytes};
  const int64_t endSector = (end + int64_t{kSectorBytes} - 1) / int64_t{kSectorBytes};
  scratch_.resize(static_cast<std::size_t>(endSector - firstSector) * kSectorBytes);
  if (readSource(*source_, static_cast<int32_t>(firstSector),
                 static_cast<uint32_t>(endSector - firstSector), scratch_.data()))
    return false;
  std::memcpy(out + (first - from), scratch_.data() + (first - firstSector * int64_t{kSectorBytes}),
              static_cast<std::size_t>(end - first));
  return true;
}

std::optional<Sense> VirtualDrive::readStream(int32_t lba, uint32_t count, uint8_t* out,
                                              uint8_t* c2, uint32_t& delivered) {
  delivered = 0;
  if (lba != head_) moveHead(lba);
  const int64_t sectorBytes = int64_t{kSectorBytes};
  const int64_t start = int64_t{lba} * sectorBytes +
                        int64_t{landing_ - options_.offsetSamples} * int64_t{kFrameBytes};
  const std::size_t bytes = std::size_t{count} * kSectorBytes;
  if (!discBytes(start, bytes, out)) {
    ++counters_.mediumErrors;
    return Sense{0x03, 0x11, 0x05, static_cast<uint32_t>(lba)};
  }
  // The disc sectors this read passes over, and which of them fail this time.
  const int64_t firstSector =
      start >= 0 ? start / sectorBytes : (start - sectorBytes + 1) / sectorBytes;
  const int64_t endSector = (start + static_cast<int64_t>(bytes) + sectorBytes - 1) / sectorBytes;
  std::vector<std::pair<int64_t, int64_t>> badBytes;  // in the delivered buffer
  for (int64_t s = std::max<int64_t>(firstSector, 0);
       s < std::min<int64_t>(endSector, layout_->leadOutLba); ++s) {
    if (sectorReadable(static_cast<int32_t>(s))) continue;
    const int64_t from = std::max<int64_t>(s * sectorBytes - start, 0);
    const int64_t to =
        std::min<int64_t>((s + 1) * sectorBytes - start, static_cast<int64_t>(bytes));
    if (from < to) badBytes.emplace_back(from, to);
  }
  for (uint32_t k = 0; k < count; ++k) {
    const int64_t sectorStart = int64_t{k} * sectorBytes;
    bool damaged = false;
    for (const auto& [from, to] : badBytes) {
      const int64_t a = std::max(from, sectorStart);
      const int64_t b = std::min(to, sectorStart + sectorBytes);
      if (a >= b) continue;
      damaged = true;
      if (c2 == nullptr) break;
      for (int64_t x = a; x < b; ++x) {
        out[x] = static_cast<uint8_t>(rng_());
        const int64_t inSector = x - sectorStart;
        c2[std::size_t{k} * kC2Bytes + static_cast<std::size_t>(inSector / 8)] |=
            static_cast<uint8_t>(0x80 >> (inSector % 8));
      }
    }
    if (damaged && c2 == nullptr) {
      // The drive gives up at the sector it cannot correct.
      clock_.transfer(lba, k + 1);
      counters_.sectorsFromDisc += k;
      head_ = lba + static_cast<int32_t>(k) + 1;
      delivered = k;
      ++counters_.mediumErrors;
      return Sense{0x03, 0x11, 0x05, static_cast<uint32_t>(lba + static_cast<int32_t>(k))};
    }
    if (damaged) {
      ++counters_.sectorsWithC2;
    } else {
      cache_->put(lba + static_cast<int32_t>(k), out + sectorStart, false);
    }
  }
  counters_.sectorsFromDisc += count;
  clock_.transfer(lba, count);
  head_ = lba + static_cast<int32_t>(count);
  delivered = count;
  readAhead();
  return std::nullopt;
}

void VirtualDrive::readAhead() {
  if (cache_->capacity == 0 || options_.prefetchSectors <= 0) return;
  const DiscLayout& disc = *layout_;
  const int64_t sectorBytes = int64_t{kSectorBytes};
  std::vector<uint8_t> sector(kSectorBytes);
  for (int64_t n = 0; n < options_.prefetchSectors && head_ < disc.leadOutLba; ++n) {
    const TrackInfo* t = trackOfLba(disc, head_);
    if (t != nullptr && !t->isAudio) return;
    const int64_t start = int64_t{head_} * sectorBytes +
                          int64_t{landing_ - options_.offsetSamples} * int64_t{kFrameBytes};
    // The read-ahead stops where the disc does not give its bytes up.
    const int64_t first = std::max<int64_t>(start, 0) / sectorBytes;
    const int64_t last =
        std::min<int64_t>((start + sectorBytes - 1) / sectorBytes, disc.leadOutLba - 1);
    for (int64_t s = first; s <= last; ++s)
      if (!sectorReadable(static_cast<int32_t>(s))) return;
    if (!discBytes(start, kSectorBytes, sector.data())) return;
    if (cache_->find(head_) == nullptr) {
      cache_->put(head_, sector.data(), true);
      ++counters_.sectorsReadAhead;
    }
    ++head_;
  }
}

void VirtualDrive::markDelivered(int32_t lba, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t x = int64_t{lba} + i;
    if (x >= 0 && x < static_cast<int64_t>(delivered_.size()))
      delivered_[static_cast<std::size_t>(x)] = true;
  }
}

uint64_t VirtualDrive::distinctSectors() const {
  return static_cast<uint64_t>(std::count(delivered_.begin(), delivered_.end(), true));
}

double VirtualDrive::sequentialSeconds() const {
  double seconds = 0;
  int32_t at = 0;
  const int32_t n = static_cast<int32_t>(delivered_.size());
  for (int32_t x = 0; x < n;) {
    if (!delivered_[static_cast<std::size_t>(x)]) {
      ++x;
      continue;
    }
    int32_t end = x;
    while (end < n && delivered_[static_cast<std::size_t>(end)]) ++end;
    if (x != at) seconds += clock_.seekSeconds(at, x) + clock_.latencySeconds(x);
    seconds += clock_.transferSeconds(x, end - x);
    at = end;
    x = end;
  }
  return seconds;
}

}  // namespace pelkor::vdrive
