#include "recorder/usage.h"

#include <algorithm>
#include <string>

#include "recorder/options.h"

namespace pelkor {

static_assert(kBanner.find(kProgramVersion) != std::string_view::npos);

namespace {

// Before the options.
constexpr std::string_view kUsageHead[] = {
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
};

// After the options.
constexpr std::string_view kUsageStop[] = {
    "",
    "Any key on the terminal, Ctrl-C or SIGTERM ends the recording early; the file",
    "keeps what was recorded, with a header that tells its true length. A second",
    "Ctrl-C or SIGTERM ends the program at once. Standard input is read only when",
    "it is a terminal.",
    "",
};

// After the library's options.
constexpr std::string_view kUsageTail[] = {
    "",
    "Environment:",
    "  PELKOR_DRIVES   drives, separated by \":\", each PATH[,OPTION...]: a disc image",
    "                  (CUE/BIN, TOC, NRG) or a device such as /dev/sr0; options",
    "                  jitter=N cache=N seed=S bad=A-B+C playing=1 paused=1 nodisc=1",
    "                  changed=N noraw=1 offset=N. Unset: the drives found here.",
    "  PELKOR_ACCURATERIP_URL  where --verify looks discs up; empty: no lookup.",
    "  PELKOR_MUSICBRAINZ_URL  the MusicBrainz server of --metadata (default",
    "                  https://musicbrainz.org); empty: no lookup.",
    "  PELKOR_COVERART_URL     the Cover Art Archive of --cover (default",
    "                  https://coverartarchive.org); empty: no cover.",
    "  PELKOR_CTDB_URL where --verify looks discs up in the CTDB; empty: no lookup.",
    "  PELKOR_SMARTDRV an emulated disk cache, e.g. a:rw,c:rw,d:r (\"!\" after a mode",
    "                  makes that drive refuse every switch).",
    "",
    "Exit codes: 0 done, 1 no CD-ROM drive, 2 an output file cannot be created or",
    "            written, 3 not accurate (--verify), 4 the stream cannot",
    "            start (no disc, no raw reads, no audio), 5 recorded with damage",
    "            (unreadable sectors or blocks without an exact match), 64 a usage",
    "            error, 128+N ended by signal N; an internal error ends with its own",
    "            number (\"Internal error NNN ...\").",
    "",
    "  pelkor --help | -h | -? | /?   this text      pelkor --version   the banner",
};

// The options' block: the heading, each option's synopsis in a column of
// its own, and its help lines beside it.
constexpr std::string_view kOptionsHeading = "OPTIONS  ";
constexpr std::string_view kLibraryHeading = "LIBRARY  ";
constexpr std::size_t kSynopsisWidth = 14;

void writeOptionLines(TextSink& console, bool library) {
  std::string heading(library ? kLibraryHeading : kOptionsHeading);
  for (const LongOption& option : longOptions()) {
    if (option.help.empty() || option.library != library) continue;
    std::string lead = heading + optionSynopsis(option);
    heading.assign(kOptionsHeading.size(), ' ');
    // A synopsis too wide for its column pushes the help to the right, never into it.
    const std::size_t column = std::max(kOptionsHeading.size() + kSynopsisWidth, lead.size() + 1);
    const std::string_view help = option.help;
    for (std::size_t start = 0;;) {
      const std::size_t end = help.find('\n', start);
      lead.resize(column, ' ');
      console.writeLine(lead + std::string(help.substr(start, end - start)));
      if (end == std::string_view::npos) break;
      start = end + 1;
      lead.clear();
    }
  }
}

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
  for (std::string_view line : kUsageHead) console.writeLine(line);
  writeOptionLines(console, false);
  for (std::string_view line : kUsageStop) console.writeLine(line);
  writeOptionLines(console, true);
  for (std::string_view line : kUsageTail) console.writeLine(line);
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
