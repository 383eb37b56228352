#include "recorder/recorder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "cd/red_book.h"
#include "drive/read_offset_lookup.h"
#include "recorder/album_lookup.h"
#include "recorder/chunk_batch.h"
#include "recorder/progress_meter.h"
#include "recorder/recorded_reader.h"
#include "recorder/recording_output.h"
#include "recorder/resume.h"
#include "recorder/rip_checks.h"
#include "recorder/rip_guard.h"
#include "recorder/rip_plan.h"
#include "recorder/run_record.h"
#include "recorder/run_report.h"
#include "recorder/stream_start.h"
#include "recorder/surrounding_audio.h"
#include "recorder/test_pass.h"
#include "recorder/track_parameter.h"
#include "recorder/usage.h"
#include "settings/settings_parser.h"
#include "stream/dos_block_pool.h"
#include "stream/read_long_reader.h"

namespace pelkor {

namespace {

static_assert(kTransferBytes <= 0xFFFF, "a chunk must fit a 16-bit count");

constexpr const char* kEncodersVariable = "PELKOR_ENCODERS";
constexpr unsigned kMaxEncoders = 256;

// PELKOR_ENCODERS=N: at most N FLAC encoders at once; anything else, or
// nothing, one a processor.
unsigned encodersOf(const Environment& environment) {
  const std::optional<std::string> text = environment.get(kEncodersVariable);
  if (!text || text->empty() || text->size() > 3 ||
      !std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isdigit(c); })) {
    return 0;
  }
  return std::min<unsigned>(static_cast<unsigned>(std::stoul(*text)), kMaxEncoders);
}

// However a run ends once the disk cache is suspended: the stream is
// released (when it started) and the cache restored, in that order.
class RunGuard {
 public:
  RunGuard(DiskCacheControl& diskCache, bool restoreCache)
      : diskCache_(diskCache), restoreCache_(restoreCache) {}
  ~RunGuard() {
    releaseStream();
    if (restoreCache_) diskCache_.restoreDiskCache();
  }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

  RunStream& streamStarted(std::unique_ptr<RunStream> stream) {
    stream_ = std::move(stream);
    return *stream_;
  }
  RunStream& stream() { return *stream_; }
  void releaseStream() { stream_.reset(); }

 private:
  std::unique_ptr<RunStream> stream_;
  DiskCacheControl& diskCache_;
  bool restoreCache_;
};

// The copy loop: chunks from the stream into the files until the count is
// done, the stream is exhausted, a write fails, or a key or signal stops it.
// The chunks' spans are written in batches straight from the stream's
// buffers; a batch goes out before a read could reuse a buffer it holds.
LoopEnd copyLoop(RecorderParts& parts, CdStream& stream, RunRecord& run, int32_t bytesLeft) {
  RecordingOutput& output = run.output;
  // The checksums cost as much as the copy: they run only for what uses them.
  const RunOptions& o = parts.options;
  RipChecks* checks = o.verify || o.log || o.test ? &run.checks : nullptr;
  std::optional<ProgressMeter> meter;
  if (o.progress)
    meter.emplace(parts.host.teletype, run.plan, static_cast<uint64_t>(std::max(0, bytesLeft)));
  ChunkBatch batch(output, checks, parts.host.console);
  LoopEnd end;
  while (bytesLeft > 0 && !output.failed()) {
    stream.readAhead();
    const int32_t chunk = std::min(bytesLeft, kTransferBytes);
    const int32_t delivered = std::max<int32_t>(
        0, stream.takeSpans(chunk, [&](std::span<const uint8_t> audio) { batch.add(audio); }));
    bytesLeft -= delivered;
    batch.endChunk(delivered, progressLine(stream.statusText(), bytesLeft), stream.damageMark());
    const BlockQueue& queue = stream.queue();
    if (batch.due() || !queue.spansOutliveReads() || queue.sparesLeft() == 0) {
      if (!batch.flush(end)) return end;
      stream.releaseSpans();
    }
    if (meter) meter->update(end.recordedBytes);
    if (parts.host.keyboard.keyWaiting()) {
      parts.host.keyboard.readKey();
      end.keyPressed = true;
      break;
    }
    if (parts.stopRequested != nullptr) {
      end.signal = parts.stopRequested();
      if (end.signal != 0) break;
    }
    // A count beyond the range's end would otherwise spin on empty takes.
    if (stream.exhausted()) break;
  }
  batch.finish(end);
  stream.releaseSpans();
  if (meter) meter->finish(end.recordedBytes);
  return end;
}

// Asked by a lookup while it waits: true once a stop signal came, whose
// number `signal` then keeps.
std::function<bool()> stopCheckOf(const RecorderParts& parts, int& signal) {
  const StopCheck stop = parts.stopRequested;
  return [stop, &signal] {
    if (signal == 0 && stop != nullptr) signal = stop();
    return signal != 0;
  };
}

// The banner, the drive check and the settings; an exit code when the run
// ends there.
std::optional<int> startUp(RecorderParts& parts) {
  TextSink& console = parts.host.console;
  CdDevice& device = parts.device;
  device.initCdDevice();
  console.writeLine("");
  console.writeLine(kBanner);
  if (!device.checkMscdex(true)) {
    console.writeLine(parts.driveListUnusable ? "Error - PELKOR_DRIVES holds no usable drive."
                                              : "Error - MSCDEX is not found - install it.");
    return kExitNoDrive;
  }
  // Every CDSUBUNIT stored selects again, in the order stored; a refused one
  // puts back the drive selected before, which the next one starts from.
  for (uint8_t subunit : loadSettings(parts.host, parts.settings, kSettingsFileName).cdSubunits) {
    parts.settings.CDSUBUNIT = subunit;
    device.selectDrive();
  }
  return std::nullopt;
}

// A disc longer than a CD's addresses reach (an image can be) has no true
// table of contents, and its counts would wrap: it is refused with one line.
bool refuseTooLong(RecorderParts& parts, const DiscFacts& facts) {
  DiscSource* source = parts.discs ? parts.discs(parts.settings.CDSUBUNIT) : nullptr;
  std::optional<DiscLayout> own = source != nullptr ? source->layout() : std::nullopt;
  const int32_t leadOut = std::max(facts.layout.leadOutLba, own ? own->leadOutLba : 0);
  if (leadOut <= kLastLeadOutLba) return false;
  parts.host.console.writeLine("Error - the disc runs to " + redBookText(leadOut) +
                               ", beyond the 99:59:74 a CD can address.");
  return true;
}

// The real drive's own commands behind the selected subunit; null for an
// image or an emulated drive.
DriveCommands* driveOf(const RecorderParts& parts) {
  DiscSource* source = parts.discs ? parts.discs(parts.settings.CDSUBUNIT) : nullptr;
  return source != nullptr ? source->drive() : nullptr;
}

// --eject once the run is over, whatever its outcome.
int ejectAfter(const RecorderParts& parts, int exitCode) {
  DriveCommands* drive = driveOf(parts);
  if (parts.options.eject && drive != nullptr && !drive->eject()) {
    parts.host.console.writeLine("Warning - the drive did not open its tray.");
  }
  return exitCode;
}

// --offset=auto: the drive's offset from AccurateRip's list, said on the
// console; 0 when the list does not hold the drive.
void resolveAutoOffset(RecorderParts& parts) {
  if (!parts.options.offsetAuto) return;
  const OffsetLookup lookup =
      lookUpReadOffset(driveOf(parts), offsetListPlace(parts.host.environment), httpGetBytes);
  parts.host.console.writeLine(lookup.line);
  parts.options.offsetSamples = lookup.samples;
}

int showDiscInfo(RecorderParts& parts) {
  parts.device.readToc();
  std::optional<DiscFacts> facts =
      discFactsOf(parts.device, parts.discs, parts.settings.CDSUBUNIT, true);
  if (!facts) {
    parts.host.console.writeLine("Error - the disc's table of contents cannot be read.");
    return kExitStreamFailed;
  }
  if (refuseTooLong(parts, *facts)) return kExitStreamFailed;
  writeDiscInfo(parts.host.console, *facts);
  if (parts.options.metadata) {
    int signal = 0;
    writeAlbumInfo(parts.host, *facts, stopCheckOf(parts, signal));
    if (signal != 0) return kExitSignalBase + signal;
  }
  return kExitDone;
}

// What the source tells beyond the table of contents shapes the range: a
// --split rip that holds track 1 also records audio hidden before it (read
// through the drive), and an Enhanced CD's audio ends before its data
// session.
StreamRequest streamRequestOf(RecorderParts& parts, const TrackRange& range,
                              const DiscFacts& facts) {
  int32_t leadSectors = 0;
  if (parts.options.split && range.fromTrack <= 1) {
    const std::unique_ptr<SectorReader> reader =
        sectorReaderOf(parts.dos, parts.device, parts.settings.CDSUBUNIT, driveOf(parts));
    DosBlockPool block(parts.dos.memory, parts.dos.heap, static_cast<int64_t>(kBlockBytes));
    if (block.size() == 1)
      leadSectors = hiddenAudioSectors(facts.layout, *reader, block.blocks()[0]);
  }
  return {static_cast<uint8_t>(range.fromTrack),
          static_cast<uint8_t>(range.toTrack),
          parts.options.offsetSamples,
          leadSectors,
          audioEndLba(facts.layout),
          parts.options.retries,
          driveOf(parts)};
}

// --test: the test read over the stream started, then a stream of its own
// for the copy. False, with the exit code, when a key or a signal ended it,
// or the copy's stream cannot start.
bool testFirst(RecorderParts& parts, const StreamRequest& request, const DiscLayout& disc,
               RunGuard& guard, std::optional<TestReads>& test, int& exitCode) {
  test = testRead(parts, guard.stream(), disc);
  guard.releaseStream();
  if (test->stopped) {
    parts.host.console.write(kLineEnd);
    exitCode = test->signal != 0 ? kExitSignalBase + test->signal : kExitDone;
    return false;
  }
  std::unique_ptr<RunStream> copy =
      startStream(parts.host, parts.dos, parts.settings, parts.device, request);
  if (!copy) {
    parts.host.console.writeLine("Error - CD stream initialization failed.");
    return false;
  }
  guard.streamStarted(std::move(copy));
  return true;
}

// The disc read and described once, the stream started over it, the
// recording planned and its files created. Null with the exit code set when
// the run ends here, after saying why.
std::unique_ptr<RunRecord> prepareRun(RecorderParts& parts, const TrackRange& range,
                                      RunGuard& guard, int& exitCode) {
  TextSink& console = parts.host.console;
  exitCode = kExitStreamFailed;
  std::unique_ptr<RunStream> started;
  std::optional<DiscFacts> facts;
  StreamRequest request;
  std::optional<Resumption> resumption;
  if (readDisc(parts.device, console)) {
    const RunOptions& o = parts.options;
    facts = discFactsOf(parts.device, parts.discs, parts.settings.CDSUBUNIT,
                        o.cue || o.log || o.flacLevel);
    if (facts && refuseTooLong(parts, *facts)) return nullptr;
    // The release is chosen before anything is read: a choice to make ends
    // the run here, and so does a stop signal during the lookups (or after
    // them): nothing is recorded, no file made.
    if (facts && o.metadata) {
      int signal = 0;
      const std::function<bool()> stopped = stopCheckOf(parts, signal);
      std::optional<int> ended = lookUpAlbumForRip(parts.host, o, *facts, stopped);
      if (!ended && stopped()) ended = kExitSignalBase + signal;
      if (ended) {
        exitCode = *ended;
        return nullptr;
      }
    }
    // Without a table of contents the range's checks say what is wrong.
    request = facts ? streamRequestOf(parts, range, *facts)
                    : StreamRequest{static_cast<uint8_t>(range.fromTrack),
                                    static_cast<uint8_t>(range.toTrack),
                                    o.offsetSamples,
                                    0,
                                    0,
                                    o.retries};
    // --resume: the tracks an earlier run left verified are not read again.
    if (facts && o.resume) {
      bool nothingLeft = false;
      resumption = planResume(parts.host.files, console, o, *facts, parts.device.disc(), request,
                              nothingLeft);
      if (nothingLeft) {
        exitCode = kExitDone;
        return nullptr;
      }
    }
    // A real drive reads at the speed asked for, or at its fastest; slower
    // than one encoder encodes, so its tracks need no scratch files.
    if (request.drive != nullptr) (void)request.drive->setSpeed(o.speed);
    if (request.drive != nullptr) parts.options.scratchFiles = false;
    started = startStream(parts.host, parts.dos, parts.settings, parts.device, request);
  }
  if (!started || !facts) {
    console.writeLine("Error - CD stream initialization failed.");
    return nullptr;
  }
  guard.streamStarted(std::move(started));
  console.writeLine("");
  console.writeLine("CD stream initialized.");
  std::optional<TestReads> test;
  if (parts.options.test && !testFirst(parts, request, facts->layout, guard, test, exitCode)) {
    return nullptr;
  }
  RunStream& stream = guard.stream();

  // Named after the track the stream really starts with: the stream sees only
  // the low 8 bits of the parameter, so clamping the full value here could
  // name another track than the one recorded.
  const auto streamBytes = static_cast<uint64_t>(std::max(0, stream.stream.totalBytes()));
  const TrackInfo* first = trackOf(facts->layout, stream.firstTrack);
  const int32_t leadSectors = first != nullptr ? first->startLba - stream.plan.firstSector : 0;
  const std::vector<std::string> positional = positionalParameters(parts.host.parameters);
  auto run = std::make_unique<RunRecord>(
      parts.host.files, parts.options, std::move(*facts), stream.firstTrack, streamBytes,
      leadSectors, positional.size() >= 2 ? &positional[1] : nullptr, std::move(resumption));
  run->setup = stream.setup;
  if (std::optional<std::string> foreign =
          fileOfAnotherRip(parts.host.files, parts.options, *run)) {
    console.writeLine("Error - " + *foreign + " belongs to another rip; --force replaces it.");
    exitCode = kExitOutputFailed;
    return nullptr;
  }
  if (std::optional<std::string> link = linkInTree(parts.host.files, parts.options, *run)) {
    const std::string& dir = parts.options.directory;
    console.writeLine("Error - " + *link +
                      " is a symbolic link; nothing is written through a link " +
                      (dir.empty() ? "below the current folder" : "inside " + dir) + ".");
    exitCode = kExitOutputFailed;
    return nullptr;
  }
  run->request = request;
  run->test = std::move(test);
  if (parts.addressSpaceLeft != nullptr) parts.options.addressSpaceLeft = parts.addressSpaceLeft();
  if (!run->output.create()) {
    console.writeLine("Error - cannot create " + run->output.failedName() + ": " +
                      run->output.reason() + ".");
    exitCode = kExitOutputFailed;
    return nullptr;
  }
  if (const std::optional<EncoderCut> cut = run->output.encodersCut()) {
    console.writeLine("Note - the memory limit leaves room for " + std::to_string(cut->started) +
                      " of " + std::to_string(cut->wanted) + " FLAC encoders.");
  }
  exitCode = kExitDone;
  return run;
}

// Spare buffers for batches of about 1 MiB, taken only where they leave the
// heap a margin for everything else.
constexpr std::size_t kSpareBlocks = 24;
constexpr std::size_t kHeapMarginBytes = 1 << 20;

std::unique_ptr<DosBlockPool> sparesFor(DosServices& dos, const RecordingOutput& output) {
  const std::size_t wanted = kSpareBlocks * kBlockBytes;
  const std::size_t free = dos.heap.capacityBytes() - dos.heap.usedBytes();
  if (!output.gathers() || free < wanted + kHeapMarginBytes) return nullptr;
  return std::make_unique<DosBlockPool>(dos.memory, dos.heap, static_cast<int64_t>(wanted));
}

// The recording: the copy loop, the files finished, the stream released.
void passRun(RecorderParts& parts, RunGuard& guard, RunRecord& run) {
  CdStream& stream = guard.stream().stream;
  // Released after the stream, which reads into them.
  const std::unique_ptr<DosBlockPool> spares = sparesFor(parts.dos, run.output);
  if (spares) stream.keepSpansWith(spares->blocks());
  parts.host.console.writeLine("");
  parts.host.console.writeLine("PosErr Errors       Bytes");
  const RunOptions& o = parts.options;
  const bool checked = run.resume && (o.verify || o.log || o.test);
  const bool flac = o.flacLevel.has_value();
  if (checked) addKeptAudio(parts.host.files, run.resume->before, flac, run.checks);
  run.loop = copyLoop(parts, stream, run, run.plannedBytes);
  run.output.finish();
  if (checked && run.recordingWhole()) {
    addKeptAudio(parts.host.files, run.resume->after, flac, run.checks);
  }
  run.damage = run.loop.damageAt ? stream.damageAt(*run.loop.damageAt) : stream.damage();
  guard.releaseStream();
}

// The line that ends the recording: " done", or what failed; the exit code so far.
int reportRecording(TextSink& console, const RecordingOutput& output, const LoopEnd& end) {
  if (!output.failed()) {
    console.writeLine(" done");
    return kExitDone;
  }
  if (end.midLine) console.write(kLineEnd);
  if (output.failedOnCreate()) {
    console.writeLine("Error - cannot create " + output.failedName() + ": " + output.reason() +
                      ".");
  } else if (output.keptAs().empty()) {
    console.writeLine("Error - writing " + output.failedName() + " failed: " + output.reason() +
                      ".");
  } else {
    // The file already there is whole; the partial recording is not.
    console.writeLine("Error - writing " + output.failedName() + " failed: " + output.reason() +
                      "; " + output.failedName() + " is left as it was, the partial recording is " +
                      output.keptAs() + ".");
  }
  return kExitOutputFailed;
}

// The disc's audio beside the recording, for the read-offset search: read
// through a reader of the rip's kind, made when first needed, into a block
// of its own.
DiscAudioReader surroundingAudioOf(RecorderParts& parts, const RunRecord& run) {
  struct Reading {
    std::unique_ptr<SectorReader> reader;
    std::unique_ptr<DosBlockPool> block;
  };
  const DiscLayout& disc = run.facts.layout;
  const auto firstAudio = std::find_if(disc.tracks.begin(), disc.tracks.end(),
                                       [](const TrackInfo& t) { return t.isAudio; });
  if (firstAudio == disc.tracks.end()) return nullptr;
  StreamOnDisc place;
  place.startByte = int64_t{run.rangePlan().startLba} * static_cast<int64_t>(kSectorBytes) +
                    int64_t{run.request.sampleOffset} * kSampleBytes;
  // Audio hidden before track 1 is the disc's audio too.
  place.audioStart = firstAudio == disc.tracks.begin() ? 0 : firstAudio->startLba;
  place.audioEnd = audioEndLba(disc);
  auto reading = std::make_shared<Reading>();
  return [&parts, reading, place, drive = run.request.drive](
             int64_t startByte, uint64_t count, int64_t knownByte,
             std::span<const uint8_t> known) -> std::vector<uint8_t> {
    if (!reading->reader) {
      reading->reader = sectorReaderOf(parts.dos, parts.device, parts.settings.CDSUBUNIT, drive);
      reading->block = std::make_unique<DosBlockPool>(parts.dos.memory, parts.dos.heap,
                                                      static_cast<int64_t>(kBlockBytes));
    }
    if (reading->block->size() != 1) return {};
    return readSurrounding(*reading->reader, reading->block->blocks()[0], place, startByte, count,
                           knownByte, known);
  };
}

// Once the recording is safe: the line that ends it, the damage, the
// checks, the CUE sheet and the log; the exit code.
int reportRun(RecorderParts& parts, RunRecord& run) {
  HostServices& host = parts.host;
  TextSink& console = host.console;
  const RunOptions& options = parts.options;
  int exitCode = reportRecording(console, run.output, run.loop);
  if (run.test) {
    const bool ended = exitCode != kExitDone || run.loop.signal != 0 || run.loop.keyPressed;
    confirmCopies(parts, run, *run.test, !ended);
  }
  const DiscLayout& disc = run.facts.layout;
  if (reportDamage(console, run.damage, audioEndLba(disc) >= disc.leadOutLba) &&
      exitCode == kExitDone) {
    exitCode = kExitDamaged;
  }
  if (run.test && reportUnconfirmed(console, *run.test) && exitCode == kExitDone) {
    exitCode = kExitDamaged;
  }

  // A signal during the copy, or during the test's later reads.
  int signal = run.loop.signal != 0 ? run.loop.signal : run.test ? run.test->signal : 0;
  if (options.verify && exitCode != kExitOutputFailed) {
    // A stop signal, also one that came after the last chunk, forbids the
    // lookup or ends it at once, and then ends the run.
    run.verify = verifyRecording(
        run.checks, run.facts, verifyUrlsOf(host.environment),
        recordedReaderOf(host.files, run.output.names().extension(), run.rangeFiles()),
        stopCheckOf(parts, signal), surroundingAudioOf(parts, run));
    // The shift found is the recording's, which this run's --offset moved
    // already: the drive's offset counts both.
    if (run.verify->readOffset) *run.verify->readOffset += run.request.sampleOffset;
    if (run.test) {
      for (const RecordedTrack& track : run.verify->tracks) {
        run.verify->testCrcs.push_back(run.test->testCrcOf(track.number));
      }
    }
    writeVerifyReport(console, *run.verify);
    // Damage explains a mismatch, and says more: it wins.
    if (run.verify->notAccurate() && exitCode == kExitDone) exitCode = kExitNotAccurate;
  }
  // A signal during the last lookup, or after the recording without one,
  // still ends the run with its number.
  if (signal == 0 && parts.stopRequested != nullptr) signal = parts.stopRequested();
  if (signal != 0) exitCode = kExitSignalBase + signal;

  // The sheet and the log describe the files as they now are. They, and the
  // cover, take the place of an earlier rip's only once this run completed.
  CompanionFiles companions(host.files);
  if (!run.output.writtenFiles().empty()) writeCoverFile(companions, console, run);
  bool companionsWhole = true;
  if (options.cue && !run.output.writtenFiles().empty() &&
      !writeCueSheetFile(companions, console, run)) {
    companionsWhole = false;
    if (exitCode == kExitDone) exitCode = kExitOutputFailed;
  }
  if (options.log) {
    RipLog log = ripLogOf(host.files, host.parameters, options, parts.settings, run);
    log.exitCode = exitCode;
    if (!writeRipLogFile(companions, console, run.output, log)) {
      companionsWhole = false;
      if (exitCode == kExitDone) exitCode = kExitOutputFailed;
    }
  }
  const bool completed = !run.output.failed() && companionsWhole;
  if (!placeCompanionFiles(companions, console, run.output.names(), completed) &&
      exitCode == kExitDone) {
    exitCode = kExitOutputFailed;
  }
  return exitCode;
}

}  // namespace

std::string progressLine(const std::string& statusText, int32_t bytesLeft) {
  char count[16];
  const auto [end, error] = std::to_chars(count, count + sizeof count, bytesLeft);
  const auto digits = static_cast<std::size_t>(end - count);
  std::string line;
  line.reserve(2 + statusText.size() + std::max<std::size_t>(digits, kProgressCountWidth));
  line += '\r';
  line += statusText;
  line += ' ';
  if (digits < kProgressCountWidth) line.append(kProgressCountWidth - digits, ' ');
  line.append(count, digits);
  return line;
}

int runRecorder(RecorderParts& parts) {
  if (std::optional<int> ended = startUp(parts)) return *ended;
  const TrackRange range = trackRangeOf(parts.host.parameters);
  parts.options.encoders = encodersOf(parts.host.environment);
  resolveAutoOffset(parts);
  if (parts.options.info) return ejectAfter(parts, showDiscInfo(parts));

  const bool cacheSuspended = parts.settings.DISABLESMARTDRV != 0;
  if (cacheSuspended) parts.diskCache.suspendDiskCache();
  RunGuard guard(parts.diskCache, cacheSuspended);
  int exitCode = kExitDone;
  const std::unique_ptr<RunRecord> run = prepareRun(parts, range, guard, exitCode);
  if (!run) return ejectAfter(parts, exitCode);
  passRun(parts, guard, *run);
  return ejectAfter(parts, reportRun(parts, *run));
}

}  // namespace pelkor
