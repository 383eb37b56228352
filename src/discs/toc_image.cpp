#include "discs/toc_image.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "cd/sizes.h"
#include "discs/image_file.h"
#include "discs/sheet_paths.h"
#include "discs/toc_parser.h"
#include "discs/wave_file.h"

namespace pelkor {
namespace {

constexpr uint64_t kMaxSheetBytes = 1 << 20;  // far more than 99 tracks of text need
constexpr int64_t kMaxDiscSectors = std::numeric_limits<int32_t>::max() / 2;
constexpr uint64_t kSampleBytes = 4;

// One file a sheet names, opened once however many pieces use it.
struct DataFile {
  ImageFile file;
  std::string name;  // as the sheet writes it
  bool isWave = false;
  WavePcm pcm;
};

// A piece placed in its run: bytes of a file, or zeros.
struct Span {
  uint64_t runOffset = 0;
  uint64_t bytes = 0;
  int file = -1;  // -1: zeros
  uint64_t fileOffset = 0;
  bool swap = false;  // big-endian samples, delivered little-endian
};

// Consecutive blocks of one mode: its pieces end to end, then zeros to a
// whole block.
struct Run {
  int64_t startLba = 0;
  int64_t blocks = 0;
  uint32_t blockBytes = static_cast<uint32_t>(kSectorBytes);
  bool raw = true;  // each block starts with a whole raw sector
  uint8_t track = 0;
  std::vector<Span> spans;
};

bool endsWithWav(const std::string& name) {
  return name.size() >= 4 && ::strcasecmp(name.c_str() + name.size() - 4, ".wav") == 0;
}

Result<std::string> readSheet(const std::string& path) {
  ImageFile sheet;
  if (Result<void> opened = sheet.open(path); !opened) return opened.failure();
  if (sheet.sizeBytes() > kMaxSheetBytes) return Failure{"too large to be a TOC sheet"};
  std::string text(sheet.sizeBytes(), '\0');
  if (Result<void> read = sheet.readAt(0, text.data(), text.size()); !read) return read.failure();
  return text;
}

std::string lineOf(int line) { return "line " + std::to_string(line) + ": "; }

class DiscBuilder {
 public:
  DiscBuilder(const ParsedTocSheet& sheet, std::string folder)
      : sheet_(sheet), folder_(std::move(folder)) {}

  Result<void> build() {
    int64_t disc = 0;
    for (std::size_t i = 0; i < sheet_.tracks.size(); ++i) {
      const TocTrack& track = sheet_.tracks[i];
      uint8_t number = static_cast<uint8_t>(sheet_.firstTrack + i);
      std::string where = lineOf(track.line) + "track " + std::to_string(number);
      // Blocks of the pieces before each piece, as START and END count them.
      std::vector<int64_t> blocksBefore;
      int64_t trackBlocks = 0;
      Run run;
      uint64_t runBytes = 0;
      bool open = false;
      auto closeRun = [&] {
        if (!open) return;
        run.blocks = static_cast<int64_t>((runBytes + run.blockBytes - 1) / run.blockBytes);
        trackBlocks += run.blocks;
        runs_.push_back(std::move(run));
        run = Run{};
        runBytes = 0;
        open = false;
      };
      for (const TocPiece& piece : track.pieces) {
        blocksBefore.push_back(
            trackBlocks +
            (open ? static_cast<int64_t>((runBytes + run.blockBytes - 1) / run.blockBytes) : 0));
        uint32_t blockBytes = tocBlockBytes(piece.mode, piece.subchannelBytes);
        if (open && blockBytes != run.blockBytes) closeRun();
        if (!open) {
          run.startLba = disc + trackBlocks;
          run.blockBytes = blockBytes;
          run.raw = tocModeIsRaw(piece.mode);
          run.track = number;
          open = true;
        }
        Result<Span> span = place(piece);
        if (!span) return Failure{span.reason()};
        span->runOffset = runBytes;
        runBytes += span->bytes;
        run.spans.push_back(*span);
        if (disc + trackBlocks + static_cast<int64_t>(runBytes / blockBytes) > kMaxDiscSectors)
          return Failure{where + " ends too far into the disc"};
      }
      blocksBefore.push_back(
          trackBlocks + static_cast<int64_t>((runBytes + run.blockBytes - 1) / run.blockBytes));
      closeRun();

      int64_t start = 0;
      if (track.startBlock) start = static_cast<int64_t>(*track.startBlock);
      if (track.startAfterPieces) start = blocksBefore[*track.startAfterPieces];
      if (start >= trackBlocks)
        return Failure{lineOf(track.startLine) + "track " + std::to_string(number) +
                       ": START lies at or past the track's end (" + std::to_string(trackBlocks) +
                       " blocks)"};
      std::optional<int64_t> end;
      if (track.endBlock) end = static_cast<int64_t>(*track.endBlock);
      if (track.endAfterPieces) end = blocksBefore[*track.endAfterPieces];
      if (end && (*end >= trackBlocks || (*end != 0 && *end <= start)))
        return Failure{where + ": END lies outside the track after its pregap"};
      for (uint64_t index : track.indexBlocks) {
        if (static_cast<int64_t>(index) >= trackBlocks - start)
          return Failure{lineOf(track.indexLine) + "track " + std::to_string(number) +
                         ": INDEX lies at or past the track's end"};
      }

      TrackInfo info;
      info.number = number;
      info.startLba = static_cast<int32_t>(disc + start);
      if (start > 0) info.pregapLba = static_cast<int32_t>(disc);
      info.isAudio = track.mode == TocMode::audio;
      info.flags = track.flags;
      info.isrc = track.isrc;
      info.title = track.title;
      info.performer = track.performer;
      layout_.tracks.push_back(info);
      disc += trackBlocks;
    }
    layout_.firstTrack = sheet_.firstTrack;
    layout_.lastTrack = layout_.tracks.back().number;
    layout_.leadOutLba = static_cast<int32_t>(disc);
    layout_.catalog = sheet_.catalog;
    layout_.title = sheet_.title;
    layout_.performer = sheet_.performer;
    return {};
  }

  std::vector<DataFile> takeFiles() { return std::move(files_); }
  std::vector<Run> takeRuns() { return std::move(runs_); }
  DiscLayout takeLayout() { return std::move(layout_); }

 private:
  Result<int> fileFor(const TocPiece& piece, const std::string& where) {
    std::string path = joinPath(folder_, piece.name);
    auto known = fileIndex_.find(path);
    if (known != fileIndex_.end()) return known->second;
    DataFile data;
    data.name = piece.name;
    if (Result<void> opened = data.file.open(path); !opened) {
      return Failure{where + ": " + opened.reason()};
    }
    data.isWave = piece.mode == TocMode::audio && endsWithWav(piece.name);
    if (data.isWave) {
      Result<WavePcm> pcm = findWavePcm(data.file);
      if (!pcm) return Failure{where + ": " + pcm.reason()};
      data.pcm = *pcm;
    }
    files_.push_back(std::move(data));
    int index = static_cast<int>(files_.size() - 1);
    fileIndex_[path] = index;
    return index;
  }

  // Where a piece's bytes lie, checked against its file.
  Result<Span> place(const TocPiece& piece) {
    Span span;
    if (!piece.fromFile) {
      span.bytes = piece.inSamples ? *piece.length * kSampleBytes : *piece.length;
      return span;
    }
    std::string where = lineOf(piece.line) + "\"" + piece.name + "\"";
    Result<int> index = fileFor(piece, where);
    if (!index) return Failure{index.reason()};
    const DataFile& data = files_[static_cast<std::size_t>(*index)];
    span.file = *index;
    uint64_t first = 0, available = 0;
    if (data.isWave) {
      if (piece.byteOffset != 0)
        return Failure{where + ": a byte offset into a WAVE file is not supported"};
      if (piece.subchannelBytes != 0)
        return Failure{where + ": a WAVE file cannot hold sub-channel data"};
      first = data.pcm.dataOffset;
      available = data.pcm.dataBytes;
    } else {
      if (piece.byteOffset > data.file.sizeBytes())
        return Failure{where + ": the offset #" + std::to_string(piece.byteOffset) +
                       " lies past the file's end (" + std::to_string(data.file.sizeBytes()) +
                       " bytes)"};
      first = piece.byteOffset;
      available = data.file.sizeBytes() - piece.byteOffset;
    }
    if (piece.mode == TocMode::audio) available -= available % kSampleBytes;  // whole samples only
    uint64_t skip = piece.inSamples ? piece.start * kSampleBytes : 0;
    if (skip >= available)
      return Failure{where + " holds " + std::to_string(available / kSampleBytes) +
                     " samples, none from sample " + std::to_string(piece.start) + " on"};
    uint64_t bytes = available - skip;
    if (piece.length) {
      uint64_t wanted = piece.inSamples ? *piece.length * kSampleBytes : *piece.length;
      if (wanted > bytes)
        return Failure{where + " is too short: " + std::to_string(wanted) +
                       " bytes are wanted from it, it holds " + std::to_string(bytes)};
      bytes = wanted;
    }
    span.fileOffset = first + skip;
    span.bytes = bytes;
    span.swap = piece.mode == TocMode::audio && (!data.isWave != piece.swap);
    return span;
  }

  const ParsedTocSheet& sheet_;
  std::string folder_;
  std::vector<DataFile> files_;
  std::map<std::string, int> fileIndex_;
  std::vector<Run> runs_;
  DiscLayout layout_;
};

class TocImageSource : public DiscSource {
 public:
  TocImageSource(std::string path, std::vector<DataFile> files, std::vector<Run> runs,
                 DiscLayout layout)
      : path_(std::move(path)),
        files_(std::move(files)),
        runs_(std::move(runs)),
        layout_(std::move(layout)) {}

  std::string name() const override { return path_; }
  bool discPresent() override { return true; }
  std::optional<DiscLayout> layout() override { return layout_; }

  Result<void> readAudio(int32_t lba, uint32_t count, uint8_t* out) override {
    if (Result<void> onDisc = sectorsOnDisc(path_, lba, count, layout_.leadOutLba); !onDisc)
      return onDisc;
    int64_t end = static_cast<int64_t>(lba) + count;
    for (int64_t at = lba; at < end;) {
      auto next = std::upper_bound(runs_.begin(), runs_.end(), at,
                                   [](int64_t x, const Run& r) { return x < r.startLba; });
      const Run& run = *std::prev(next);
      int64_t n = std::min(end, run.startLba + run.blocks) - at;
      uint8_t* dest = out + static_cast<std::size_t>(at - lba) * kSectorBytes;
      if (!run.raw) return noRawSector(path_, at, run.track, run.blockBytes, "blocks");
      uint64_t first = static_cast<uint64_t>(at - run.startLba) * run.blockBytes;
      if (run.blockBytes == kSectorBytes) {
        if (Result<void> r = readRun(run, first, static_cast<std::size_t>(n) * kSectorBytes, dest);
            !r)
          return r;
      } else {
        // Sub-channel bytes follow each sector; only the sector is delivered.
        for (int64_t k = 0; k < n; ++k) {
          if (Result<void> r = readRun(run, first + static_cast<uint64_t>(k) * run.blockBytes,
                                       kSectorBytes, dest + k * kSectorBytes);
              !r)
            return r;
        }
      }
      at += n;
    }
    return {};
  }

  // `bytes` of the run from `from`; past its spans, zeros.
  Result<void> readRun(const Run& run, uint64_t from, std::size_t bytes, uint8_t* dest) const {
    std::memset(dest, 0, bytes);
    uint64_t to = from + bytes;
    auto span =
        std::upper_bound(run.spans.begin(), run.spans.end(), from,
                         [](uint64_t x, const Span& s) { return x < s.runOffset + s.bytes; });
    for (; span != run.spans.end() && span->runOffset < to; ++span) {
      if (span->file < 0) continue;
      uint64_t a = std::max(from, span->runOffset) - span->runOffset;
      uint64_t b = std::min(to, span->runOffset + span->bytes) - span->runOffset;
      uint8_t* target = dest + (span->runOffset + a - from);
      const DataFile& data = files_[static_cast<std::size_t>(span->file)];
      auto cannotRead = [&](const Result<void>& read) {
        return Failure{path_ + ": cannot read \"" + data.name + "\": " + read.reason()};
      };
      if (!span->swap) {
        if (Result<void> read = data.file.readAt(span->fileOffset + a, target, b - a); !read)
          return cannotRead(read);
        continue;
      }
      // Samples are swapped in pairs counted from the piece's first byte.
      uint64_t a2 = a & ~uint64_t{1};
      uint64_t b2 = std::min(span->bytes, (b + 1) & ~uint64_t{1});
      std::vector<uint8_t> pairs(b2 - a2);
      if (Result<void> read = data.file.readAt(span->fileOffset + a2, pairs.data(), pairs.size());
          !read)
        return cannotRead(read);
      for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) std::swap(pairs[i], pairs[i + 1]);
      std::memcpy(target, pairs.data() + (a - a2), b - a);
    }
    return {};
  }

 private:
  std::string path_;
  std::vector<DataFile> files_;
  std::vector<Run> runs_;  // in disc order, end to end from LBA 0
  DiscLayout layout_;
};

}  // namespace

Result<std::unique_ptr<DiscSource>> openTocImage(const std::string& sheetPath) {
  Result<std::string> text = readSheet(sheetPath);
  if (!text) return Failure{sheetPath + ": " + text.reason()};
  Result<ParsedTocSheet> sheet = parseTocSheet(*text);
  if (!sheet) return Failure{sheetPath + ": " + sheet.reason()};
  DiscBuilder builder(*sheet, folderOf(sheetPath));
  if (Result<void> built = builder.build(); !built)
    return Failure{sheetPath + ": " + built.reason()};
  return std::unique_ptr<DiscSource>(std::make_unique<TocImageSource>(
      sheetPath, builder.takeFiles(), builder.takeRuns(), builder.takeLayout()));
}

}  // namespace pelkor
