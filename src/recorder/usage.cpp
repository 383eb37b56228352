#include "recorder/usage.h"

namespace pelkor {

static_assert(kBanner.find(kProgramVersion) != std::string_view::npos);

namespace {

constexpr std::string_view kUsageLines[] = {
    "Usage: pelkor [TRACKS [BYTES]] [SWITCHES] [OPTIONS]",
    "",
    "Records audio CD tracks bit-exactly into track<NN>.wav in the current directory.",
    "",
    "TRACKS   n     track n                  a-b   tracks a to b",
    "         a-    track a to the end       -b    the first audio track to track b",
    "         0     every audio track        none  track 1",
    "         Numbers are decimal, or hexadecimal after \"$\".",
    "BYTES    the number of audio bytes to record instead of the whole range.",
    "SWITCHES -KEYWORD=n, /KEYWORD=n or \\KEYWORD=n set a setting, as a line of",
    "         PELKOR.Cfg does (searched in the current directory, along PATH and in",
    "         the program's directory), e.g. /CDSUBUNIT=1 /CCM=0 /DISABLESMARTDRV=0.",
    "         A switch is never TRACKS or BYTES: those are the first and second",
    "         parameters that are no switch (-5 and -1 are numbers, not switches).",
    "OPTIONS  --info        list the disc and its AccurateRip, FreeDB and MusicBrainz",
    "                       IDs; record nothing",
    "         --verify      CRC32 and AccurateRip checksums per track, checked against",
    "                       the AccurateRip database; the drive's read offset when a",
    "                       track matches only shifted",
    "         --offset=N    correct a read offset of N samples (-5000 to 5000)",
    "         --split       one file per track (track00 for audio before track 1)",
    "         --flac[=L]    FLAC files with tags, level 0 to 8 (default 5)",
    "         --cue         a CUE sheet of what was recorded",
    "         --log         trackNN.log: the run in YAML",
    "",
    "Any key on the terminal, Ctrl-C or SIGTERM ends the recording early; the file",
    "keeps what was recorded, with a header that tells its true length. A second",
    "Ctrl-C or SIGTERM ends the program at once. Standard input is read only when",
    "it is a terminal.",
    "",
    "Environment:",
    "  PELKOR_DRIVES   drives, separated by \":\", each PATH[,OPTION...]: a disc image",
    "                  (CUE/BIN, TOC, NRG) or a device such as /dev/sr0; options",
    "                  jitter=N cache=N seed=S bad=A-B+C playing=1 paused=1 nodisc=1",
    "                  changed=N noraw=1 offset=N. Unset: the drives found here.",
    "  PELKOR_ACCURATERIP_URL  where --verify looks discs up; empty: no lookup.",
    "  PELKOR_SMARTDRV an emulated disk cache, e.g. a:rw,c:rw,d:r (\"!\" after a mode",
    "                  makes that drive refuse every switch).",
    "",
    "Exit codes: 0 done, 1 no CD-ROM drive, 2 an output file cannot be created or",
    "            written, 3 a track is not accurate (--verify), 4 the stream cannot",
    "            start (no disc, no raw reads, no audio), 5 recorded with damage",
    "            (unreadable sectors or blocks without an exact match), 64 a usage",
    "            error, 128+N ended by signal N; an internal error ends with its own",
    "            number (\"Internal error NNN ...\").",
    "",
    "  pelkor --help | -h | -? | /?   this text      pelkor --version   the banner",
};

}  // namespace

InfoRequest infoRequestOf(const std::vector<std::string>& parameters) {
  if (parameters.size() != 1) return InfoRequest::none;
  const std::string& p = parameters[0];
  if (p == "--help" || p == "-h" || p == "-?" || p == "/?") return InfoRequest::help;
  if (p == "--version") return InfoRequest::version;
  return InfoRequest::none;
}

void writeUsage(TextSink& console) {
  console.writeLine(kBanner);
  console.writeLine("");
  for (std::string_view line : kUsageLines) console.writeLine(line);
}

bool answerInfoRequest(const std::vector<std::string>& parameters, TextSink& console) {
  switch (infoRequestOf(parameters)) {
    case InfoRequest::help: writeUsage(console); return true;
    case InfoRequest::version: console.writeLine(kBanner); return true;
    case InfoRequest::none: break;
  }
  return false;
}

}  // namespace pelkor
