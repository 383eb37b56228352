#include "discs/nrg_image.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>
#include <vector>

#include "cd/sizes.h"
#include "discs/image_file.h"
#include "discs/sheet_paths.h"

namespace pelkor {
namespace {

constexpr uint64_t kMaxChunkListBytes = 1 << 20;  // real images need a few KB
constexpr int32_t kTaoPregapSectors = 150;
constexpr std::size_t kCdTextPackBytes = 18;
constexpr int kMaxTrack = 99;
constexpr int64_t kMaxLba = 100 * 60 * 75;  // beyond any CD

uint64_t getBe(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

std::string shownId(const uint8_t* id) {
  std::string shown;
  for (int i = 0; i < 4; ++i)
    shown += (id[i] >= 0x20 && id[i] < 0x7F) ? static_cast<char>(id[i]) : '?';
  return shown;
}

struct Footer {
  uint64_t chunksAt = 0;
  uint64_t footerAt = 0;  // the chunks end before it
};

// NER5 (64-bit offset) in the last 12 bytes, or NERO (32-bit) in the last 8.
std::optional<Footer> readFooter(const ImageFile& file) {
  uint8_t tail[12];
  if (file.sizeBytes() < sizeof tail ||
      !file.readAt(file.sizeBytes() - sizeof tail, tail, sizeof tail).ok())
    return std::nullopt;
  if (std::memcmp(tail, "NER5", 4) == 0) return Footer{getBe(tail + 4, 8), file.sizeBytes() - 12};
  if (std::memcmp(tail + 4, "NERO", 4) == 0)
    return Footer{getBe(tail + 8, 4), file.sizeBytes() - 8};
  return std::nullopt;
}

struct Chunk {
  std::string id;
  const uint8_t* body = nullptr;
  std::size_t length = 0;
  uint64_t at = 0;  // byte of its header in the file
};

// The chunks up to END!, each lying inside the chunk list.
Result<std::vector<Chunk>> walkChunks(const std::vector<uint8_t>& list, uint64_t listAt) {
  std::vector<Chunk> chunks;
  std::size_t at = 0;
  while (true) {
    if (list.size() - at < 8)
      return Failure{"its chunk list runs past the end of the file without an END! chunk"};
    const uint8_t* header = list.data() + at;
    uint64_t length = getBe(header + 4, 4);
    if (std::memcmp(header, "END!", 4) == 0) return chunks;
    if (length > list.size() - at - 8)
      return Failure{"chunk '" + shownId(header) + "' at byte " + std::to_string(listAt + at) +
                     " claims " + std::to_string(length) + " bytes, past the end of the file"};
    chunks.push_back({std::string(reinterpret_cast<const char*>(header), 4), header + 8,
                      static_cast<std::size_t>(length), listAt + at});
    at += 8 + static_cast<std::size_t>(length);
  }
}

std::string chunkName(const Chunk& c) {
  return "chunk '" + c.id + "' at byte " + std::to_string(c.at);
}

// What a Nero mode code says of a track's sectors.
struct SectorKind {
  uint32_t bytes = 0;
  bool raw = false;  // each sector starts with the whole 2352 bytes
  bool audio = false;
};

std::optional<SectorKind> sectorKindOf(uint32_t mode) {
  switch (mode) {
    case 0x00:  // mode 1, user data
    case 0x02:  // mode 2 form 1, user data
      return SectorKind{2048, false, false};
    case 0x03:  // mode 2, user data
      return SectorKind{2336, false, false};
    case 0x05:  // mode 1, whole sector
    case 0x06:  // mode 2, whole sector
      return SectorKind{2352, true, false};
    case 0x07: return SectorKind{2352, true, true};
    case 0x0F:  // whole sectors with 96 bytes of sub-channel
    case 0x11: return SectorKind{2448, true, false};
    case 0x10: return SectorKind{2448, true, true};
  }
  return std::nullopt;
}

int fromBcd(uint8_t v) {
  if ((v >> 4) > 9 || (v & 0x0F) > 9) return -1;
  return (v >> 4) * 10 + (v & 0x0F);
}

// A run of disc sectors: silence, or consecutive sectors of the image.
struct Extent {
  int64_t startLba = 0;
  int64_t sectors = 0;
  bool silence = true;
  uint64_t fileOffset = 0;
  uint32_t sectorBytes = static_cast<uint32_t>(kSectorBytes);
  bool raw = true;
  uint8_t track = 0;
};

// One track as a session's chunks describe it.
struct NrgTrack {
  int number = 0;
  std::optional<int64_t> index0;
  int64_t index1 = 0;
  uint8_t control = 0;
  bool hasIndex1 = false;
  SectorKind kind;
  std::string isrc;
  uint64_t pregapOffset = 0, startOffset = 0, endOffset = 0;  // in the file
};

struct CueEntries {
  std::map<int, NrgTrack> tracks;
  std::optional<int64_t> leadOut;
};

Result<CueEntries> readCueChunk(const Chunk& c) {
  if (c.length % 8 != 0)
    return Failure{chunkName(c) + " is " + std::to_string(c.length) + " bytes, not whole entries"};
  bool lbas = c.id == "CUEX";
  CueEntries cue;
  for (std::size_t at = 0; at < c.length; at += 8) {
    const uint8_t* e = c.body + at;
    int track = e[1] == 0xAA ? 0xAA : fromBcd(e[1]);
    int index = fromBcd(e[2]);
    if (track < 0 || index < 0 || (track > kMaxTrack && track != 0xAA))
      return Failure{chunkName(c) + " names track " + std::to_string(e[1]) + " index " +
                     std::to_string(e[2]) + ", no BCD track and index"};
    int64_t lba = lbas ? static_cast<int32_t>(getBe(e + 4, 4))
                       : static_cast<int64_t>(e[5]) * 4500 + e[6] * 75 + e[7] - 150;
    if ((!lbas && (e[6] > 59 || e[7] > 74)) || lba < -150 || lba > kMaxLba)
      return Failure{chunkName(c) + ": track " + std::to_string(track) +
                     " has an address off the disc"};
    if (track == 0) continue;  // the lead-in
    if (track == 0xAA) {
      cue.leadOut = lba;
      continue;
    }
    NrgTrack& t = cue.tracks[track];
    t.number = track;
    if (index == 0) t.index0 = lba;
    if (index == 1) {
      t.index1 = lba;
      t.control = static_cast<uint8_t>(e[0] >> 4);
      t.hasIndex1 = true;
    }
  }
  return cue;
}

bool isIsrc(const uint8_t* p) {
  for (int i = 0; i < 12; ++i)
    if (!std::isdigit(p[i]) && !(p[i] >= 'A' && p[i] <= 'Z')) return false;
  return true;
}

class NrgReader {
 public:
  explicit NrgReader(uint64_t dataEnd) : dataEnd_(dataEnd) {}

  Result<void> read(const std::vector<Chunk>& chunks) {
    std::vector<const Chunk*> cues, daos, etns;
    const Chunk* cdText = nullptr;
    for (const Chunk& c : chunks) {
      if (c.id == "CUES" || c.id == "CUEX") cues.push_back(&c);
      if (c.id == "DAOI" || c.id == "DAOX") daos.push_back(&c);
      if (c.id == "ETNF" || c.id == "ETN2") etns.push_back(&c);
      if (c.id == "CDTX" && cdText == nullptr) cdText = &c;
      if ((c.id == "SINF" || c.id == "MTYP") && c.length != 4)
        return Failure{chunkName(c) + " is " + std::to_string(c.length) + " bytes, not 4"};
    }
    if (!cues.empty()) {
      if (cues.size() != daos.size())
        return Failure{"it has " + std::to_string(cues.size()) + " cue sheets (CUES, CUEX) but " +
                       std::to_string(daos.size()) + " track lists (DAOI, DAOX)"};
      for (std::size_t s = 0; s < cues.size(); ++s) {
        if (Result<void> r = daoSession(*cues[s], *daos[s], static_cast<uint8_t>(s + 1)); !r)
          return r;
      }
    } else if (!etns.empty()) {
      for (std::size_t s = 0; s < etns.size(); ++s) {
        if (Result<void> r = taoSession(*etns[s], static_cast<uint8_t>(s + 1)); !r) return r;
      }
    } else {
      return Failure{"it has no track list (a CUES, CUEX, ETNF or ETN2 chunk)"};
    }
    layout_.firstTrack = layout_.tracks.front().number;
    layout_.lastTrack = layout_.tracks.back().number;
    if (cdText != nullptr) readCdText(*cdText);
    return {};
  }

  std::vector<Extent> takeExtents() { return std::move(extents_); }
  DiscLayout takeLayout() { return std::move(layout_); }

 private:
  // The first LBA a session may use: after the previous one's lead-out and gap.
  int64_t sessionStart(uint8_t session) const {
    if (layout_.tracks.empty()) return 0;
    return layout_.leadOutLba +
           (session == 2 ? kSecondSessionGap_sectors : kLaterSessionGap_sectors);
  }

  void place(int64_t from, int64_t to, std::optional<uint64_t> fileOffset, const NrgTrack& t) {
    if (from < 0) {
      if (fileOffset) *fileOffset += static_cast<uint64_t>(-from) * t.kind.bytes;
      from = 0;
    }
    if (to <= from) return;
    Extent e;
    e.startLba = from;
    e.sectors = to - from;
    e.silence = !fileOffset;
    e.fileOffset = fileOffset.value_or(0);
    e.sectorBytes = t.kind.bytes;
    e.raw = t.kind.raw;
    e.track = static_cast<uint8_t>(t.number);
    extents_.push_back(e);
  }

  Result<void> addTrack(const NrgTrack& t, uint8_t session) {
    if (!layout_.tracks.empty() && t.number != layout_.tracks.back().number + 1)
      return Failure{"track " + std::to_string(t.number) + " does not follow track " +
                     std::to_string(layout_.tracks.back().number)};
    TrackInfo info;
    info.number = static_cast<uint8_t>(t.number);
    info.startLba = static_cast<int32_t>(t.index1);
    if (t.index0) {
      int64_t pregap = std::max<int64_t>(*t.index0, 0);
      if (pregap < t.index1) info.pregapLba = static_cast<int32_t>(pregap);
    }
    info.isAudio = (t.control & 0x4) == 0;
    info.session = session;
    info.flags.preEmphasis = (t.control & 0x1) != 0;
    info.flags.copyPermitted = (t.control & 0x2) != 0;
    info.flags.fourChannel = (t.control & 0x8) != 0;
    info.isrc = t.isrc;
    layout_.tracks.push_back(info);
    return {};
  }

  Result<void> daoSession(const Chunk& cueChunk, const Chunk& dao, uint8_t session) {
    Result<CueEntries> cue = readCueChunk(cueChunk);
    if (!cue) return Failure{cue.reason()};
    std::size_t entryBytes = dao.id == "DAOX" ? 42 : 30;
    int offsetBytes = dao.id == "DAOX" ? 8 : 4;
    if (dao.length < 22 || (dao.length - 22) % entryBytes != 0)
      return Failure{chunkName(dao) + " is " + std::to_string(dao.length) +
                     " bytes, not a header and whole track entries"};
    int first = dao.body[20], last = dao.body[21];
    std::size_t count = (dao.length - 22) / entryBytes;
    if (first < 1 || last > kMaxTrack || last < first ||
        static_cast<std::size_t>(last - first + 1) != count)
      return Failure{chunkName(dao) + " lists tracks " + std::to_string(first) + " to " +
                     std::to_string(last) + " in " + std::to_string(count) + " entries"};
    if (!cue->leadOut) return Failure{chunkName(cueChunk) + " has no lead-out"};
    if (session == 1) {
      std::string mcn(reinterpret_cast<const char*>(dao.body + 4), 13);
      if (mcn.find_first_not_of("0123456789") == std::string::npos &&
          mcn.find_first_not_of('0') != std::string::npos)
        layout_.catalog = mcn;
    }
    std::vector<NrgTrack> tracks;
    for (std::size_t i = 0; i < count; ++i) {
      const uint8_t* e = dao.body + 22 + i * entryBytes;
      int number = first + static_cast<int>(i);
      std::string where = "track " + std::to_string(number);
      auto found = cue->tracks.find(number);
      if (found == cue->tracks.end() || !found->second.hasIndex1)
        return Failure{where + " has no INDEX 01 in " + chunkName(cueChunk)};
      NrgTrack t = found->second;
      uint32_t sectorBytes = static_cast<uint32_t>(getBe(e + 12, 2));
      std::optional<SectorKind> kind = sectorKindOf(e[14]);
      if (!kind) return Failure{where + " has the unknown mode code " + std::to_string(e[14])};
      if (kind->bytes != sectorBytes)
        return Failure{where + ": its mode code " + std::to_string(e[14]) + " means " +
                       std::to_string(kind->bytes) + "-byte sectors, its DAO entry says " +
                       std::to_string(sectorBytes)};
      t.kind = *kind;
      if ((t.control & 0x4) == 0 && !kind->raw)
        return Failure{where + " is audio but stored as " + std::to_string(sectorBytes) +
                       "-byte sectors"};
      if (isIsrc(e)) t.isrc.assign(reinterpret_cast<const char*>(e), 12);
      t.pregapOffset = getBe(e + 18, offsetBytes);
      t.startOffset = getBe(e + 18 + offsetBytes, offsetBytes);
      t.endOffset = getBe(e + 18 + 2 * offsetBytes, offsetBytes);
      uint64_t previousEnd = tracks.empty() ? 0 : tracks.back().endOffset;
      if (t.pregapOffset < previousEnd || t.startOffset < t.pregapOffset ||
          t.endOffset < t.startOffset || t.endOffset > dataEnd_)
        return Failure{where + "'s sectors (bytes " + std::to_string(t.pregapOffset) + " to " +
                       std::to_string(t.endOffset) +
                       ") do not lie in order before the chunks (byte " + std::to_string(dataEnd_) +
                       ")"};
      if ((t.startOffset - t.pregapOffset) % sectorBytes != 0 ||
          (t.endOffset - t.startOffset) % sectorBytes != 0)
        return Failure{where + "'s sectors are not whole " + std::to_string(sectorBytes) +
                       "-byte sectors"};
      int64_t firstLba = t.index0.value_or(t.index1);
      int64_t floor = !tracks.empty() ? tracks.back().index1 + 1
                      : session == 1  ? -150
                                      : layout_.leadOutLba;
      if (firstLba > t.index1 || firstLba < floor || t.index1 < 0)
        return Failure{where + " starts at LBA " + std::to_string(t.index1) +
                       (t.index0 ? " after INDEX 00 at " + std::to_string(*t.index0) : "") +
                       ", out of order"};
      tracks.push_back(t);
    }
    if (*cue->leadOut <= tracks.back().index1)
      return Failure{"the lead-out at LBA " + std::to_string(*cue->leadOut) +
                     " does not follow track " + std::to_string(last)};
    if (session == 1 && tracks.front().index0.value_or(tracks.front().index1) > 0)
      place(0, tracks.front().index0.value_or(tracks.front().index1), std::nullopt, tracks.front());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      const NrgTrack& t = tracks[i];
      int64_t next = i + 1 < tracks.size() ? tracks[i + 1].index0.value_or(tracks[i + 1].index1)
                                           : *cue->leadOut;
      int64_t pregapHeld = static_cast<int64_t>((t.startOffset - t.pregapOffset) / t.kind.bytes);
      int64_t held = static_cast<int64_t>((t.endOffset - t.startOffset) / t.kind.bytes);
      int64_t pregap = t.index1 - t.index0.value_or(t.index1);
      if (pregapHeld > pregap || held > next - t.index1)
        return Failure{"track " + std::to_string(t.number) + " holds " +
                       std::to_string(pregapHeld) + " pregap and " + std::to_string(held) +
                       " track sectors; the cue sheet has room for " + std::to_string(pregap) +
                       " and " + std::to_string(next - t.index1)};
      place(t.index1 - pregap, t.index1 - pregapHeld, std::nullopt, t);
      place(t.index1 - pregapHeld, t.index1, t.pregapOffset, t);
      place(t.index1, t.index1 + held, t.startOffset, t);
      place(t.index1 + held, next, std::nullopt, t);
      if (Result<void> r = addTrack(t, session); !r) return r;
    }
    layout_.leadOutLba = static_cast<int32_t>(*cue->leadOut);
    return {};
  }

  Result<void> taoSession(const Chunk& etn, uint8_t session) {
    bool wide = etn.id == "ETN2";
    std::size_t entryBytes = wide ? 32 : 20;
    if (etn.length % entryBytes != 0 || etn.length == 0)
      return Failure{chunkName(etn) + " is " + std::to_string(etn.length) +
                     " bytes, not whole entries"};
    int64_t lba = sessionStart(session);
    uint64_t previousEnd = 0;
    for (std::size_t at = 0; at < etn.length; at += entryBytes) {
      const uint8_t* e = etn.body + at;
      NrgTrack t;
      t.number = layout_.tracks.empty() ? 1 : layout_.tracks.back().number + 1;
      std::string where = "track " + std::to_string(t.number);
      if (t.number > kMaxTrack)
        return Failure{"more tracks than a disc holds (track numbers end at 99)"};
      uint64_t offset = getBe(e, wide ? 8 : 4);
      uint64_t size = getBe(e + (wide ? 8 : 4), wide ? 8 : 4);
      uint8_t mode = e[wide ? 19 : 11];
      std::optional<SectorKind> kind = sectorKindOf(mode);
      if (!kind) return Failure{where + " has the unknown mode code " + std::to_string(mode)};
      t.kind = *kind;
      t.control = kind->audio ? 0 : 0x4;
      if (offset < previousEnd || offset > dataEnd_ || size > dataEnd_ - offset ||
          size % kind->bytes != 0 || size == 0)
        return Failure{where + "'s sectors (" + std::to_string(size) + " bytes at byte " +
                       std::to_string(offset) + ") are not whole " + std::to_string(kind->bytes) +
                       "-byte sectors in order before the chunks"};
      previousEnd = offset + size;
      // Every track after the first of the disc follows a pregap the image does not hold.
      if (!layout_.tracks.empty() && lba == layout_.leadOutLba) {
        t.index0 = lba;
        lba += kTaoPregapSectors;
      }
      t.index1 = lba;
      int64_t sectors = static_cast<int64_t>(size / kind->bytes);
      if (lba + sectors > kMaxLba) return Failure{where + " ends beyond any disc"};
      place(lba - kTaoPregapSectors, lba, std::nullopt, t);
      place(lba, lba + sectors, offset, t);
      if (Result<void> r = addTrack(t, session); !r) return r;
      lba += sectors;
      layout_.leadOutLba = static_cast<int32_t>(lba);
    }
    return {};
  }

  // Titles and performers of the first block; the text of a pack runs on
  // into the next track at each NUL, and a lone TAB repeats the previous one.
  void readCdText(const Chunk& c) {
    std::map<int, std::string> texts[2];  // 0x80 titles, 0x81 performers
    for (std::size_t at = 0; at + kCdTextPackBytes <= c.length; at += kCdTextPackBytes) {
      const uint8_t* p = c.body + at;
      if ((p[0] != 0x80 && p[0] != 0x81) || (p[1] & 0x80) != 0 || (p[3] & 0xF0) != 0) continue;
      std::map<int, std::string>& text = texts[p[0] - 0x80];
      int track = p[1];
      // A pack that starts inside a string goes on with it.
      std::string current = (p[3] & 0x0F) != 0 && text.count(track) ? text[track] : "";
      for (int i = 4; i < 16 && track <= kMaxTrack; ++i) {
        if (p[i] == 0) {
          text[track] = current == "\t" && text.count(track - 1) ? text[track - 1] : current;
          current.clear();
          ++track;
        } else if (current.size() < 160) {
          current += static_cast<char>(p[i]);
          text[track] = current;
        }
      }
    }
    layout_.title = texts[0][0];
    layout_.performer = texts[1][0];
    for (TrackInfo& t : layout_.tracks) {
      t.title = texts[0].count(t.number) ? texts[0][t.number] : "";
      t.performer = texts[1].count(t.number) ? texts[1][t.number] : "";
    }
  }

  uint64_t dataEnd_;  // the sectors lie before the chunks
  std::vector<Extent> extents_;
  DiscLayout layout_;
};

class NrgImageSource : public DiscSource {
 public:
  NrgImageSource(std::string path, ImageFile file, std::vector<Extent> extents, DiscLayout layout)
      : path_(std::move(path)),
        file_(std::move(file)),
        extents_(std::move(extents)),
        layout_(std::move(layout)) {}

  std::string name() const override { return path_; }
  bool discPresent() override { return true; }
  std::optional<DiscLayout> layout() override { return layout_; }

  Result<void> readAudio(int32_t lba, uint32_t count, uint8_t* out) override {
    if (Result<void> onDisc = sectorsOnDisc(path_, lba, count, layout_.leadOutLba); !onDisc)
      return onDisc;
    int64_t end = static_cast<int64_t>(lba) + count;
    for (int64_t at = lba; at < end;) {
      auto next = std::upper_bound(extents_.begin(), extents_.end(), at,
                                   [](int64_t x, const Extent& e) { return x < e.startLba; });
      if (next == extents_.begin() || std::prev(next)->startLba + std::prev(next)->sectors <= at)
        return Failure{path_ + ": sector " + std::to_string(at) +
                       " lies between sessions, where a disc has no sectors to read"};
      const Extent& e = *std::prev(next);
      int64_t n = std::min(end, e.startLba + e.sectors) - at;
      uint8_t* dest = out + static_cast<std::size_t>(at - lba) * kSectorBytes;
      if (!e.raw) return noRawSector(path_, at, e.track, e.sectorBytes, "sectors");
      if (e.silence) {
        std::memset(dest, 0, static_cast<std::size_t>(n) * kSectorBytes);
      } else {
        uint64_t from = e.fileOffset + static_cast<uint64_t>(at - e.startLba) * e.sectorBytes;
        bool whole = e.sectorBytes == kSectorBytes;
        // Sub-channel bytes follow each sector; only the sector is delivered.
        for (int64_t k = 0; k < (whole ? 1 : n); ++k) {
          std::size_t bytes = whole ? static_cast<std::size_t>(n) * kSectorBytes : kSectorBytes;
          Result<void> read = file_.readAt(from + static_cast<uint64_t>(k) * e.sectorBytes,
                                           dest + k * kSectorBytes, bytes);
          if (!read) {
            return Failure{path_ + ": cannot read sector " + std::to_string(at + k) + ": " +
                           read.reason()};
          }
        }
      }
      at += n;
    }
    return {};
  }

 private:
  std::string path_;
  ImageFile file_;
  std::vector<Extent> extents_;  // in disc order
  DiscLayout layout_;
};

Result<std::vector<uint8_t>> readChunkList(const ImageFile& file, const Footer& footer) {
  if (footer.chunksAt >= footer.footerAt)
    return Failure{"its footer points to byte " + std::to_string(footer.chunksAt) +
                   ", outside the file's chunks"};
  if (footer.footerAt - footer.chunksAt > kMaxChunkListBytes)
    return Failure{"its chunk list of " + std::to_string(footer.footerAt - footer.chunksAt) +
                   " bytes is far longer than a Nero image's"};
  std::vector<uint8_t> list(static_cast<std::size_t>(footer.footerAt - footer.chunksAt));
  if (Result<void> read = file.readAt(footer.chunksAt, list.data(), list.size()); !read)
    return Failure{"cannot read its chunks: " + read.reason()};
  return list;
}

}  // namespace

bool hasNrgFooter(const std::string& path) {
  ImageFile file;
  return file.open(path).ok() && readFooter(file).has_value();
}

Result<std::unique_ptr<DiscSource>> openNrgImage(const std::string& path) {
  ImageFile file;
  if (Result<void> opened = file.open(path); !opened) return Failure{path + ": " + opened.reason()};
  std::optional<Footer> footer = readFooter(file);
  if (!footer)
    return Failure{path + ": no Nero image: it ends in neither a NERO nor a NER5 footer"};
  Result<std::vector<uint8_t>> list = readChunkList(file, *footer);
  if (!list) return Failure{path + ": " + list.reason()};
  Result<std::vector<Chunk>> chunks = walkChunks(*list, footer->chunksAt);
  if (!chunks) return Failure{path + ": " + chunks.reason()};
  NrgReader reader(footer->chunksAt);
  if (Result<void> r = reader.read(*chunks); !r) return Failure{path + ": " + r.reason()};
  return std::unique_ptr<DiscSource>(std::make_unique<NrgImageSource>(
      path, std::move(file), reader.takeExtents(), reader.takeLayout()));
}

}  // namespace pelkor
