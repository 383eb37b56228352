#include "discs/cue_image.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "cd/showable_text.h"
#include "cd/sizes.h"
#include "discs/cue_parser.h"
#include "discs/image_file.h"
#include "discs/rip_sheet.h"
#include "discs/sheet_paths.h"
#include "discs/wave_file.h"

namespace pelkor {
namespace {

constexpr uint64_t kMaxSheetBytes = 1 << 20;  // far more than 99 tracks of text need
constexpr int64_t kMaxDiscSectors = std::numeric_limits<int32_t>::max() / 2;

// The bytes a FILE line contributes: all of a binary file, the PCM of a wave file.
struct DataFile {
  ImageFile file;
  uint64_t firstByte = 0;
  uint64_t bytes = 0;
  bool swapBytes = false;      // MOTOROLA: big-endian samples
  bool padLastSector = false;  // WAVE: PCM need not end on a sector boundary
  bool decoded = false;        // a rip's FLAC file: the caller decodes it
  std::string label;           // FILE "name" (line N)
  std::string path;            // as opened
};

// A run of disc sectors: silence, or consecutive sectors of one file.
struct Extent {
  int64_t startLba = 0;
  int64_t sectors = 0;
  int file = -1;            // -1: silence
  uint64_t byteOffset = 0;  // of the first sector in the file
  uint64_t bytes = 0;       // bytes the file holds for this run; the rest reads as zeros
  uint32_t sectorBytes = static_cast<uint32_t>(kSectorBytes);
  uint8_t track = 0;
};

// The file `path` names, or the one file in its folder whose name differs
// from it in letter case only (sheets written on systems that ignore case).
Result<std::string> resolveName(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 || errno != ENOENT) return path;
  std::string folder = folderOf(path);
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  DIR* dir = ::opendir(folder.c_str());
  std::vector<std::string> matches;
  if (dir != nullptr) {
    while (const dirent* entry = ::readdir(dir)) {
      if (::strcasecmp(entry->d_name, base.c_str()) == 0) matches.emplace_back(entry->d_name);
    }
    ::closedir(dir);
  }
  if (matches.size() > 1) return Failure{"several files match it in all but letter case"};
  return matches.empty() ? path : joinPath(folder, matches.front());
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

Result<std::string> readSheet(const std::string& path) {
  ImageFile sheet;
  if (Result<void> opened = sheet.open(path); !opened) return opened.failure();
  if (sheet.sizeBytes() > kMaxSheetBytes) return Failure{"too large to be a CUE sheet"};
  std::string text(sheet.sizeBytes(), '\0');
  if (Result<void> read = sheet.readAt(0, text.data(), text.size()); !read) return read.failure();
  return text;
}

// Whether a name climbs out of the folder it is taken in: absolute, or with
// a ".." component (either separator counts).
// a ".." component (either separator counts), or a Windows drive's path.
bool leavesFolder(const std::string& name) {
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  std::size_t from = 0;
  while (from <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("/\\", from), name.size());
    if (end - from == 2 && name.compare(from, 2, "..") == 0) return true;
    from = end + 1;
  }
  return false;
}

bool startsRiff(const ImageFile& file) {
  char magic[4];
  return file.sizeBytes() >= sizeof magic && file.readAt(0, magic, sizeof magic).ok() &&
         std::memcmp(magic, "RIFF", sizeof magic) == 0;
}

// "fLaC", or an ID3v2 tag that a FLAC decoder skips.
bool startsFlac(const ImageFile& file) {
  char magic[4];
  return file.sizeBytes() >= sizeof magic && file.readAt(0, magic, sizeof magic).ok() &&
         (std::memcmp(magic, "fLaC", 4) == 0 || std::memcmp(magic, "ID3", 3) == 0);
}

// With `decodedLength` (a rip's sheet), a name must stay below the sheet's
// folder, a wave file that is not RIFF WAVE (and a FILE ... FLAC) is
// measured by the caller, and no file is padded to a whole sector.
Result<DataFile> openDataFile(const std::string& folder, const SheetFile& entry,
                              const DecodedLength* decodedLength = nullptr) {
  std::string where = "line " + std::to_string(entry.line) + ": FILE \"" + entry.name + "\"";
  // Some rippers name FLAC files by their own type word.
  const bool flacWord = decodedLength != nullptr && entry.typeWord == "FLAC";
  if (entry.type == CueFileType::unsupported && !flacWord) {
    return Failure{where + ": file type " + entry.typeWord +
                   " is not supported (BINARY, MOTOROLA or WAVE)"};
  }
  if (decodedLength != nullptr && leavesFolder(entry.name)) {
    return Failure{where +
                   ": lies outside the sheet's folder (a rip's files lie beside its sheet)"};
  }
  Result<std::string> path = resolveName(joinPath(folder, entry.name));
  if (path && entry.name.find('\\') != std::string::npos && !exists(*path)) {
    // Sheets written on Windows separate folders with backslashes.
    std::string name = entry.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    path = resolveName(joinPath(folder, name));
  }
  if (!path) return Failure{where + ": " + path.reason()};
  DataFile data;
  if (Result<void> opened = data.file.open(*path); !opened) {
    return Failure{where + ": " + opened.reason()};
  }
  data.label =
      "FILE \"" + showableText(entry.name) + "\" (line " + std::to_string(entry.line) + ")";
  data.path = *path;
  data.bytes = data.file.sizeBytes();
  data.swapBytes = entry.type == CueFileType::motorola;
  const bool waveNotRiff =
      decodedLength != nullptr && entry.type == CueFileType::wave && !startsRiff(data.file);
  // A rip's FLAC files stand in WAVE lines, as players expect; anything else
  // there is no audio file at all.
  if (waveNotRiff && !startsFlac(data.file)) return Failure{where + ": not a WAV file"};
  if (flacWord || waveNotRiff) {
    Result<uint64_t> bytes = (*decodedLength)(*path);
    if (!bytes) return Failure{where + ": " + bytes.reason()};
    data.bytes = *bytes;
    data.decoded = true;
  } else if (entry.type == CueFileType::wave) {
    Result<WavePcm> pcm = findWavePcm(data.file);
    if (!pcm) return Failure{where + ": " + pcm.reason()};
    data.firstByte = pcm->dataOffset;
    data.bytes = pcm->dataBytes;
    data.padLastSector = decodedLength == nullptr;
  }
  return data;
}

// A disc laid out from a sheet: its runs of sectors and its table of contents.
struct LaidOutDisc {
  std::vector<Extent> extents;  // in disc order, end to end from LBA 0
  DiscLayout layout;
};

// Lays the files and gaps of a sheet end to end as disc sectors.
class DiscBuilder {
 public:
  DiscBuilder(const ParsedCueSheet& sheet, const std::vector<DataFile>& files)
      : sheet_(sheet), files_(files) {}

  Result<LaidOutDisc> build() {
    const std::vector<SheetTrack>& tracks = sheet_.tracks;
    DiscLayout layout;
    sectorBytes_ = tracks.front().sectorBytes;
    track_ = tracks.front().number;
    layout.firstTrack = tracks.front().number;
    layout.lastTrack = tracks.back().number;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      const SheetTrack& t = tracks[i];
      where_ = "line " + std::to_string(t.line) + ": track " + std::to_string(t.number);
      // Up to the track's first index, the sectors are the previous track's.
      Result<void> placed =
          t.index00 ? advanceTo(*t.pregapFile, *t.index00) : advanceTo(t.indexFile, t.index01);
      if (!placed) return placed.failure();
      if (i > 0) silence(tracks[i - 1].postgapSilence);
      // The lead-out and lead-in before a later session: no file holds them.
      silence(t.sessionGap);
      TrackInfo info;
      info.number = t.number;
      info.isAudio = t.isAudio;
      info.flags = t.flags;
      info.isrc = t.isrc;
      info.title = t.title;
      info.performer = t.performer;
      info.session = t.session;
      if (t.index00 || t.pregapSilence > 0) info.pregapLba = static_cast<int32_t>(pos_);
      sectorBytes_ = t.sectorBytes;
      track_ = t.number;
      silence(t.pregapSilence);
      placed = advanceTo(t.indexFile, t.index01);
      if (!placed) return placed.failure();
      info.startLba = static_cast<int32_t>(pos_);
      if (!layout.tracks.empty() && info.startLba <= layout.tracks.back().startLba) {
        return Failure{"line " + std::to_string(tracks[i - 1].line) + ": track " +
                       std::to_string(tracks[i - 1].number) + " is empty"};
      }
      layout.tracks.push_back(info);
      if (pos_ > kMaxDiscSectors) return Failure{where_ + " starts too far into the disc"};
    }
    where_ = "line " + std::to_string(tracks.back().line) + ": track " +
             std::to_string(tracks.back().number);
    if (Result<void> finished = finishFile(); !finished) return finished.failure();
    if (current_ + 1 < static_cast<int>(files_.size())) {
      return Failure{files_[static_cast<std::size_t>(current_ + 1)].label + " holds no track"};
    }
    silence(tracks.back().postgapSilence);
    if (pos_ <= layout.tracks.back().startLba) {
      return Failure{where_ + " is empty: its file ends where it starts"};
    }
    if (pos_ > kMaxDiscSectors) return Failure{"the disc is too long"};
    layout.leadOutLba = static_cast<int32_t>(pos_);
    layout.catalog = sheet_.catalog;
    layout.title = sheet_.title;
    layout.performer = sheet_.performer;
    return LaidOutDisc{std::move(extents_), std::move(layout)};
  }

 private:
  void place(Extent extent) {
    if (extent.sectors <= 0) return;
    extent.startLba = pos_;
    extent.track = track_;
    pos_ += extent.sectors;
    extents_.push_back(extent);
  }

  void silence(int32_t sectors) {
    Extent gap;
    gap.sectors = sectors;
    place(gap);
  }

  const DataFile& file() const { return files_[static_cast<std::size_t>(current_)]; }

  void placeFromFile(int64_t sectors, uint64_t bytes) {
    Extent run;
    run.sectors = sectors;
    run.file = current_;
    run.byteOffset = file().firstByte + fileByte_;
    run.bytes = bytes;
    run.sectorBytes = sectorBytes_;
    place(run);
    fileSector_ += sectors;
    fileByte_ += bytes;
  }

  // The rest of the current file, in sectors of the current track's size.
  Result<void> finishFile() {
    if (current_ < 0) return {};
    uint64_t left = file().bytes - fileByte_;
    int64_t whole = static_cast<int64_t>(left / sectorBytes_);
    uint64_t partial = left % sectorBytes_;
    if (partial != 0 && !file().padLastSector) {
      return Failure{file().label + " is cut short: it ends " + std::to_string(partial) +
                     " bytes into a " + std::to_string(sectorBytes_) + "-byte sector (sector " +
                     std::to_string(fileSector_ + whole) + " of the file)"};
    }
    placeFromFile(whole + (partial != 0 ? 1 : 0), left);
    return {};
  }

  // Places sectors up to `sector` of file `index`, finishing the files before it.
  Result<void> advanceTo(std::size_t index, int32_t sector) {
    while (current_ < static_cast<int>(index)) {
      if (Result<void> finished = finishFile(); !finished) return finished;
      ++current_;
      fileSector_ = 0;
      fileByte_ = 0;
    }
    if (sector < fileSector_) {
      return Failure{where_ + ": its INDEX lies before the end of the previous track's sectors"};
    }
    uint64_t needed = static_cast<uint64_t>(sector - fileSector_) * sectorBytes_;
    uint64_t left = file().bytes - fileByte_;
    if (needed > left) {
      return Failure{where_ + " needs sector " + std::to_string(sector) + " of " + file().label +
                     ", which holds only " +
                     std::to_string(fileSector_ + static_cast<int64_t>(left / sectorBytes_)) +
                     " sectors"};
    }
    placeFromFile(sector - fileSector_, needed);
    return {};
  }

  const ParsedCueSheet& sheet_;
  const std::vector<DataFile>& files_;
  std::vector<Extent> extents_;
  std::string where_;
  int64_t pos_ = 0;
  int current_ = -1;
  int64_t fileSector_ = 0;
  uint64_t fileByte_ = 0;
  uint32_t sectorBytes_ = static_cast<uint32_t>(kSectorBytes);
  uint8_t track_ = 0;
};

class CueImageSource : public DiscSource {
 public:
  CueImageSource(std::string path, std::vector<DataFile> files, LaidOutDisc disc)
      : path_(std::move(path)),
        files_(std::move(files)),
        extents_(std::move(disc.extents)),
        layout_(std::move(disc.layout)) {}

  std::string name() const override { return path_; }
  bool discPresent() override { return true; }
  std::optional<DiscLayout> layout() override { return layout_; }

  Result<void> readAudio(int32_t lba, uint32_t count, uint8_t* out) override {
    if (Result<void> onDisc = sectorsOnDisc(path_, lba, count, layout_.leadOutLba); !onDisc) {
      return onDisc;
    }
    if (count == 0) return {};
    int64_t end = static_cast<int64_t>(lba) + count;
    int64_t at = lba;
    while (at < end) {
      auto it = std::upper_bound(extents_.begin(), extents_.end(), at,
                                 [](int64_t x, const Extent& e) { return x < e.startLba; });
      const Extent& e = *std::prev(it);
      int64_t first = at - e.startLba;
      int64_t n = std::min(end, e.startLba + e.sectors) - at;
      uint8_t* dest = out + static_cast<std::size_t>(at - lba) * kSectorBytes;
      std::size_t runBytes = static_cast<std::size_t>(n) * kSectorBytes;
      if (e.file < 0) {
        std::memset(dest, 0, runBytes);
      } else if (e.sectorBytes != kSectorBytes) {
        return noRawSector(path_, at, e.track, e.sectorBytes, "sectors");
      } else {
        uint64_t from = static_cast<uint64_t>(first) * kSectorBytes;
        std::size_t held = static_cast<std::size_t>(
            std::min<uint64_t>(runBytes, e.bytes > from ? e.bytes - from : 0));
        const DataFile& data = files_[static_cast<std::size_t>(e.file)];
        if (held > 0) {
          if (Result<void> read = data.file.readAt(e.byteOffset + from, dest, held); !read) {
            return Failure{path_ + ": cannot read sector " + std::to_string(at) + " from " +
                           data.label + ": " + read.reason()};
          }
        }
        std::memset(dest + held, 0, runBytes - held);
        if (data.swapBytes) {
          for (std::size_t i = 0; i + 1 < held; i += 2) std::swap(dest[i], dest[i + 1]);
        }
      }
      at += n;
    }
    return {};
  }

 private:
  std::string path_;
  std::vector<DataFile> files_;
  std::vector<Extent> extents_;  // in disc order, end to end from LBA 0
  DiscLayout layout_;
};

// The sheet read, its files opened and laid out as a disc.
struct OpenedSheet {
  std::vector<DataFile> files;
  LaidOutDisc disc;
  std::string discId;
};

Result<OpenedSheet> openSheet(const std::string& sheetPath, const DecodedLength* decodedLength) {
  // A reason may quote the sheet (a keyword, a file name) or a folder's
  // names: it reaches the terminal only through the one rule for outside text.
  auto failure = [&](const std::string& why) {
    return Failure{showableText(sheetPath + ": " + why)};
  };
  Result<std::string> text = readSheet(sheetPath);
  if (!text) return failure(text.reason());
  Result<ParsedCueSheet> parsed = parseCueSheet(*text);
  if (!parsed) return failure(parsed.reason());
  const ParsedCueSheet& sheet = *parsed;
  std::string folder = folderOf(sheetPath);
  std::vector<DataFile> files;
  for (const SheetFile& entry : sheet.files) {
    Result<DataFile> data = openDataFile(folder, entry, decodedLength);
    if (!data) return failure(data.reason());
    files.push_back(std::move(data).value());
  }
  for (const SheetTrack& track : sheet.tracks) {
    if (sheet.files[track.indexFile].type == CueFileType::wave && !track.isAudio) {
      return failure("line " + std::to_string(track.line) + ": track " +
                     std::to_string(track.number) + " is a " + track.modeWord +
                     " data track in a WAVE file");
    }
  }
  Result<LaidOutDisc> disc = DiscBuilder(sheet, files).build();
  if (!disc) return failure(disc.reason());
  return OpenedSheet{std::move(files), std::move(disc).value(), sheet.discId};
}

}  // namespace

Result<std::unique_ptr<DiscSource>> openCueImage(const std::string& sheetPath) {
  Result<OpenedSheet> opened = openSheet(sheetPath, nullptr);
  if (!opened) return opened.failure();
  return std::make_unique<CueImageSource>(sheetPath, std::move(opened->files),
                                          std::move(opened->disc));
}

Result<RipSheet> readRipSheet(const std::string& sheetPath, const DecodedLength& decodedLength) {
  Result<OpenedSheet> opened = openSheet(sheetPath, &decodedLength);
  if (!opened) return opened.failure();
  RipSheet rip;
  rip.layout = std::move(opened->disc.layout);
  rip.discId = opened->discId;
  for (const DataFile& data : opened->files) {
    rip.files.push_back({data.path, data.label, data.decoded, data.swapBytes});
  }
  for (const Extent& extent : opened->disc.extents) {
    rip.runs.push_back({extent.startLba, extent.sectors, extent.file, extent.byteOffset});
  }
  return rip;
}

}  // namespace pelkor
