#include "recorder/sheet_check.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "cd/red_book.h"
#include "cd/showable_text.h"
#include "cd/sizes.h"
#include "discs/rip_sheet.h"
#include "output/flac_reader.h"
#include "recorder/disc_facts.h"
#include "recorder/options.h"
#include "recorder/recorder.h"
#include "recorder/rip_checks.h"
#include "recorder/rip_plan.h"
#include "verify/disc_id.h"

namespace pelkor {
namespace {

constexpr uint64_t kChunk_bytes = 1 << 20;

// The audio of one file of the sheet, read forward from its start: FLAC
// decoded, the others as their bytes stand.
class FileAudio {
 public:
  static Result<std::unique_ptr<FileAudio>> open(FileSystem& files, const RipSheetFile& sheetFile) {
    auto audio = std::unique_ptr<FileAudio>(new FileAudio(sheetFile));
    if (sheetFile.decoded) {
      Result<std::unique_ptr<FlacAudioStream>> flac = FlacAudioStream::open(files, sheetFile.path);
      if (!flac) return flac.failure();
      audio->flac_ = std::move(flac).value();
    } else {
      std::string reason;
      audio->raw_ = files.openRead(sheetFile.path, reason);
      if (!audio->raw_) return Failure{reason};
    }
    return audio;
  }

  // Appends `count` bytes from `offset` on (at or after where the last
  // read ended) to `out`.
  Result<void> readAt(uint64_t offset, uint64_t count, std::vector<uint8_t>& out) {
    if (offset > position_) {
      std::vector<uint8_t> skipped;
      for (uint64_t left = offset - position_; left > 0;) {
        const uint64_t n = std::min(left, kChunk_bytes);
        skipped.clear();
        if (Result<void> read = next(n, skipped); !read) return read;
        left -= n;
      }
    }
    return next(count, out);
  }

  // FLAC: the rest decoded and held to its length and MD5 sum.
  Result<void> finish() { return flac_ ? flac_->finish() : Result<void>{}; }

 private:
  explicit FileAudio(const RipSheetFile& sheetFile) : swap_(sheetFile.swapBytes) {}

  Result<void> next(uint64_t count, std::vector<uint8_t>& out) {
    const std::size_t before = out.size();
    if (flac_) {
      if (Result<void> read = flac_->read(count, out); !read) return read;
    } else {
      out.resize(before + count);
      for (uint64_t got = 0; got < count;) {
        const long n = raw_->read(out.data() + before + got, count - got);
        if (n < 0) return Failure{"a read failed"};
        if (n == 0) return Failure{"it ends early"};
        got += static_cast<uint64_t>(n);
      }
      if (swap_) {
        for (std::size_t i = before; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
      }
    }
    position_ += count;
    return {};
  }

  bool swap_ = false;
  std::unique_ptr<FlacAudioStream> flac_;
  std::unique_ptr<InputFile> raw_;
  uint64_t position_ = 0;
};

// A FLAC file's length as the sheet's layout needs it.
DecodedLength flacLength(FileSystem& files) {
  return [&files](const std::string& path) -> Result<uint64_t> {
    Result<std::unique_ptr<FlacAudioStream>> flac = FlacAudioStream::open(files, path);
    if (!flac) return flac.failure();
    return (*flac)->audioBytes();
  };
}

// Why the sheet tells no disc the databases can know; nullopt when it does.
std::optional<std::string> unusableDisc(const DiscLayout& layout) {
  if (layout.firstTrack != 1) {
    return "it begins at track " + std::to_string(layout.firstTrack) +
           ": the disc's table of contents needs a sheet from track 1";
  }
  if (audioTrackCount(layout) == 0) return std::string("it holds no audio track");
  if (!fitsCdAddressing(layout)) {
    return "the disc runs to " + redBookText(layout.leadOutLba) +
           ", beyond the 99:59:74 a CD can address";
  }
  return std::nullopt;
}

// A line when the sheet's REM DISCID is not the FreeDB ID of the table of
// contents it tells: the sheet leaves out part of the disc it was made of
// (a data track, the sectors before track 1), so the databases, which know
// that disc, will not know this one.
void warnOtherDisc(TextSink& console, const std::string& written, uint32_t told) {
  std::string id = written;
  std::transform(id.begin(), id.end(), id.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (id.size() != 8 || id.find_first_not_of("0123456789abcdef") != std::string::npos) return;
  if (id == hex8(told)) return;
  console.writeLine("Warning - the sheet's REM DISCID " + written +
                    " is not the FreeDB ID of the table of contents it tells (" + hex8(told) +
                    "): it leaves out part of the disc, such as a data track.");
}

// The sheet's audio from `fromLba` to `endLba`, run by run, in chunks;
// each FLAC file decoded to its end and its MD5 sum held once its last run
// is read. False, with the error line written, when a file fails.
class SheetStream {
 public:
  SheetStream(FileSystem& files, TextSink& console, const RipSheet& sheet,
              const std::string& sheetPath)
      : files_(files), console_(console), sheet_(sheet), sheetPath_(sheetPath) {}

  bool pass(int64_t fromLba, int64_t endLba,
            const std::function<void(int64_t lba, std::span<const uint8_t>)>& take) {
    std::vector<uint8_t> chunk;
    for (const RipSheetRun& run : sheet_.runs) {
      const int64_t from = std::max(fromLba, run.startLba);
      const int64_t end = std::min(endLba, run.startLba + run.sectors);
      if (from >= end) continue;
      // Silence between runs of one file (a PREGAP) leaves the file open.
      if (run.file >= 0 && run.file != current_ && !finishCurrent()) return false;
      for (int64_t at = from; at < end;) {
        const int64_t sectors = std::min<int64_t>(end - at, kChunk_bytes / kSectorBytes);
        const uint64_t bytes = static_cast<uint64_t>(sectors) * kSectorBytes;
        chunk.clear();
        if (run.file < 0) {
          chunk.assign(bytes, 0);
        } else if (!read(run, at, bytes, chunk)) {
          return false;
        }
        take(at, chunk);
        at += sectors;
      }
    }
    return finishCurrent();
  }

 private:
  bool read(const RipSheetRun& run, int64_t lba, uint64_t bytes, std::vector<uint8_t>& out) {
    const RipSheetFile& file = sheet_.files[static_cast<std::size_t>(run.file)];
    if (run.file != current_) {
      Result<std::unique_ptr<FileAudio>> opened = FileAudio::open(files_, file);
      if (!opened) return failed(file, opened.reason());
      audio_ = std::move(opened).value();
      current_ = run.file;
    }
    const uint64_t offset = run.offset + static_cast<uint64_t>(lba - run.startLba) * kSectorBytes;
    if (Result<void> got = audio_->readAt(offset, bytes, out); !got) {
      return failed(file, got.reason());
    }
    return true;
  }

  bool finishCurrent() {
    if (!audio_) return true;
    const RipSheetFile& file = sheet_.files[static_cast<std::size_t>(current_)];
    const Result<void> finished = audio_->finish();
    audio_.reset();
    current_ = -1;
    return finished ? true : failed(file, finished.reason());
  }

  bool failed(const RipSheetFile& file, const std::string& reason) {
    console_.writeLine(
        showableText("Error - " + sheetPath_ + ": " + file.label + ": " + reason + "."));
    return false;
  }

  FileSystem& files_;
  TextSink& console_;
  const RipSheet& sheet_;
  const std::string& sheetPath_;
  int current_ = -1;
  std::unique_ptr<FileAudio> audio_;
};

// The recorded stream, from `startLba` on, read again from the files for
// the read-offset search; fewer bytes where a file fails.
RecordedReader sheetReader(FileSystem& files, const RipSheet& sheet, int32_t startLba) {
  return [&files, &sheet, startLba](uint64_t startByte, uint64_t count) {
    std::vector<uint8_t> out;
    const uint64_t discFirst = uint64_t(startLba) * kSectorBytes + startByte;
    for (const RipSheetRun& run : sheet.runs) {
      const uint64_t runFirst = uint64_t(run.startLba) * kSectorBytes;
      const uint64_t runEnd = runFirst + uint64_t(run.sectors) * kSectorBytes;
      const uint64_t at = discFirst + out.size();
      if (out.size() >= count || at >= runEnd || at < runFirst) continue;
      const uint64_t n = std::min(count - out.size(), runEnd - at);
      if (run.file < 0) {
        out.resize(out.size() + n, 0);
        continue;
      }
      const RipSheetFile& file = sheet.files[static_cast<std::size_t>(run.file)];
      Result<std::unique_ptr<FileAudio>> audio = FileAudio::open(files, file);
      const std::size_t before = out.size();
      if (!audio || !(*audio)->readAt(run.offset + (at - runFirst), n, out)) {
        out.resize(before);
        break;
      }
    }
    return out;
  };
}

}  // namespace

std::optional<std::string> sheetToCheck(const RunOptions& options,
                                        const std::vector<std::string>& parameters) {
  if (!options.sheet.empty()) {
    return parameters.empty() ? std::optional(options.sheet) : std::nullopt;
  }
  return parameters.size() == 1 ? std::optional(parameters.front()) : std::nullopt;
}

int checkRipSheet(FileSystem& files, TextSink& console, const Environment& environment,
                  const std::string& sheetPath) {
  Result<RipSheet> read = readRipSheet(sheetPath, flacLength(files));
  if (!read) {
    console.writeLine("Error - " + showableText(read.reason()) + ".");
    return kExitUsage;
  }
  const RipSheet& sheet = *read;
  if (std::optional<std::string> why = unusableDisc(sheet.layout)) {
    console.writeLine("Error - " + showableText(sheetPath) + ": " + *why + ".");
    return kExitUsage;
  }
  DiscFacts facts;
  facts.layout = sheet.layout;
  facts.driveName = sheetPath;
  facts.accurateRip = accurateRipDiscId(facts.layout);
  facts.freedb = freedbDiscId(facts.layout);
  facts.musicBrainz = musicBrainzDiscId(facts.layout);

  warnOtherDisc(console, sheet.discId, facts.freedb);
  const DiscLayout& disc = facts.layout;
  const auto firstAudio = std::find_if(disc.tracks.begin(), disc.tracks.end(),
                                       [](const TrackInfo& t) { return t.isAudio; });
  const int32_t audioEnd = audioEndLba(disc);
  const RipPlan plan =
      planRip(disc, firstAudio->number,
              uint64_t(std::max(0, audioEnd - firstAudio->startLba)) * kSectorBytes, 0);
  RipChecks checks(plan, &disc);
  // From the disc's start when it begins with audio: a file before track 1
  // (its hidden audio) is held to its MD5 sum too.
  const int64_t readFrom = disc.tracks.front().isAudio ? 0 : plan.startLba;
  SheetStream stream(files, console, sheet, sheetPath);
  const bool whole = stream.pass(readFrom, audioEnd, [&](int64_t lba, std::span<const uint8_t> b) {
    const int64_t skip = std::max<int64_t>(0, plan.startLba - lba) * kSectorBytes;
    if (skip < static_cast<int64_t>(b.size()))
      checks.add(b.subspan(static_cast<std::size_t>(skip)));
  });
  if (!whole) return kExitOutputFailed;

  const VerifyReport report = verifyRecording(checks, facts, verifyUrlsOf(environment),
                                              sheetReader(files, sheet, plan.startLba));
  writeVerifyReport(console, report);
  return report.notAccurate() ? kExitNotAccurate : kExitDone;
}

}  // namespace pelkor
