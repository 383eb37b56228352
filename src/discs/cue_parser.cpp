#include "discs/cue_parser.h"

#include <dlfcn.h>
#include <libcue.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace pelkor {
namespace {

// The keywords libcue knows, which it accepts in upper case only.
constexpr std::array<std::string_view, 22> kKeywords = {
    "CATALOG",    "CDTEXTFILE", "FILE",     "TRACK",    "FLAGS",   "PREGAP",
    "INDEX",      "POSTGAP",    "ISRC",     "REM",      "TITLE",   "PERFORMER",
    "SONGWRITER", "COMPOSER",   "ARRANGER", "MESSAGE",  "DISC_ID", "GENRE",
    "TOC_INFO1",  "TOC_INFO2",  "UPC_EAN",  "SIZE_INFO"};
constexpr std::array<std::string_view, 11> kCdTextKeywords = {
    "TITLE",   "PERFORMER", "SONGWRITER", "COMPOSER",  "ARRANGER", "MESSAGE",
    "DISC_ID", "GENRE",     "TOC_INFO1",  "TOC_INFO2", "SIZE_INFO"};

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

template <std::size_t N>
bool isOneOf(const std::string& word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

struct Token {
  std::size_t begin = 0, end = 0;  // in the line; a quoted token includes its quotes
  bool quoted = false;
};

// Splits a line at blanks; a double-quoted string is one token.
bool tokenize(const std::string& line, std::vector<Token>& tokens) {
  tokens.clear();
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) return true;
    Token token{at, at, line[at] == '"'};
    if (token.quoted) {
      std::size_t close = line.find('"', at + 1);
      if (close == std::string::npos) return false;
      token.end = close + 1;
    } else {
      token.end = std::min(line.find_first_of(" \t", at), line.size());
    }
    tokens.push_back(token);
    at = token.end;
  }
}

// What the text pass learns of each TRACK.
struct TrackNote {
  int number = 0;
  int line = 0;
  std::string mode;
  std::optional<std::size_t> file;  // FILE in force at the TRACK line
  std::optional<std::size_t> index00File, index01File;
  bool pregapLine = false;
  uint8_t session = 1;
  int32_t sessionGap = 0;               // the first track of a later session
  std::optional<int32_t> unheldPregap;  // the same: REM PREGAP, or the usual 2 s
};

// A REM LEAD-OUT, LEAD-IN or PREGAP line, for the track that opens the next
// session.
struct SessionTime {
  int32_t sectors = 0;
  int line = 0;
};

// REM lines that tell the next track's session, until that track comes.
struct PendingSession {
  std::optional<uint8_t> session;
  std::optional<SessionTime> leadOut, leadIn, pregap;
};

struct TextPass {
  std::string text;  // what libcue is given: one line for each line of the sheet
  std::vector<SheetFile> files;
  std::vector<TrackNote> tracks;
  std::string catalog;
  std::string discId;  // REM DISCID
  PendingSession pending;
};

CueFileType fileTypeOf(const std::string& word) {
  if (word == "BINARY") return CueFileType::binary;
  if (word == "MOTOROLA") return CueFileType::motorola;
  if (word == "WAVE") return CueFileType::wave;
  return CueFileType::unsupported;
}

std::string withoutQuotes(std::string_view text) {
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front())
    return std::string(text.substr(1, text.size() - 2));
  return std::string(text);
}

bool readsAsNumber(std::string_view text, int& value) {
  if (text.empty() || text.size() > 4 ||
      text.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  value = std::stoi(std::string(text));
  return true;
}

// The sectors of mm:ss:ff with seconds below 60 and frames below 75 (minutes
// may pass 99); nullopt for anything else.
std::optional<int32_t> timeSectors(std::string_view text) {
  const std::size_t first = text.find(':');
  const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  int minutes = 0, seconds = 0, frames = 0;
  if (!readsAsNumber(text.substr(0, first), minutes) ||
      !readsAsNumber(text.substr(first + 1, second - first - 1), seconds) ||
      !readsAsNumber(text.substr(second + 1), frames) || second - first - 1 > 2 ||
      text.size() - second - 1 > 2 || seconds >= 60 || frames >= 75)
    return std::nullopt;
  return (minutes * 60 + seconds) * 75 + frames;
}

bool isTime(std::string_view text) { return timeSectors(text).has_value(); }

// Notes a REM SESSION, LEAD-OUT, LEAD-IN or PREGAP line for the track that
// follows, and the disc's REM DISCID; every other REM line is a comment.
Result<void> noteRemLine(TextPass& pass, std::string_view what, std::string_view value,
                         int lineNumber, const std::string& where) {
  PendingSession& pending = pass.pending;
  if (what == "SESSION") {
    int number = 0;
    const int current = pass.tracks.empty() ? 0 : pass.tracks.back().session;
    if (!readsAsNumber(value, number)) return Failure{where + "REM SESSION needs a number"};
    if (pending.session || number != current + 1) {
      return Failure{where + "REM SESSION " + std::string(value) +
                     " out of order: sessions run from 01 up, each with its tracks"};
    }
    pending.session = static_cast<uint8_t>(number);
    return {};
  }
  if (what == "DISCID") {
    pass.discId = withoutQuotes(value);
    return {};
  }
  std::optional<SessionTime>* slot = what == "LEAD-OUT"  ? &pending.leadOut
                                     : what == "LEAD-IN" ? &pending.leadIn
                                     : what == "PREGAP"  ? &pending.pregap
                                                         : nullptr;
  if (slot == nullptr) return {};
  const std::optional<int32_t> sectors = timeSectors(value);
  if (!sectors) {
    return Failure{where + "REM " + std::string(what) +
                   " needs a time of mm:ss:ff (seconds below 60, frames below 75)"};
  }
  *slot = SessionTime{*sectors, lineNumber};
  return {};
}

// The pending REM lines go to a TRACK: the first track of a later session
// gets the gap before it; elsewhere they were comments.
Result<void> takeSession(PendingSession& pending, TrackNote& note, uint8_t current) {
  const PendingSession taken = std::exchange(pending, {});
  note.session = taken.session.value_or(current);
  if (note.session <= 1 || note.session == current) return {};
  const int32_t leadOut = note.session == 2 ? kFirstLeadOut_sectors : kLaterLeadOut_sectors;
  if (taken.leadOut && taken.leadOut->sectors != leadOut) {
    return Failure{"line " + std::to_string(taken.leadOut->line) +
                   ": REM LEAD-OUT before session " + std::to_string(note.session) + " must be " +
                   (note.session == 2 ? "01:30:00" : "00:30:00") +
                   ", the lead-out a disc has there"};
  }
  if (taken.leadIn && taken.leadIn->sectors != kLeadIn_sectors) {
    return Failure{"line " + std::to_string(taken.leadIn->line) +
                   ": REM LEAD-IN must be 01:00:00, the lead-in a disc has"};
  }
  note.sessionGap = leadOut + kLeadIn_sectors;
  note.unheldPregap = taken.pregap ? taken.pregap->sectors : kSessionPregap_sectors;
  return {};
}

// Puts keywords in upper case, quotes unquoted names and CD-Text values that
// hold blanks (libcue would take their first word only), blanks out REM lines,
// and notes FILE, TRACK and INDEX lines.
Result<TextPass> textPass(std::string_view sheet) {
  TextPass pass;
  if (sheet.substr(0, 3) == "\xEF\xBB\xBF") sheet.remove_prefix(3);  // UTF-8 byte order mark
  std::vector<Token> tokens;
  int lineNumber = 0;
  std::size_t from = 0;
  while (from < sheet.size()) {
    std::size_t newline = sheet.find('\n', from);
    std::size_t next = newline == std::string_view::npos ? sheet.size() : newline + 1;
    std::string line(sheet.substr(from, next - from));
    from = next;
    ++lineNumber;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::string where = "line " + std::to_string(lineNumber) + ": ";
    if (line.find('\0') != std::string::npos) {
      return Failure{where + "holds a NUL byte; not a CUE sheet"};
    }
    if (!tokenize(line, tokens)) return Failure{where + "a quoted string does not end"};
    if (tokens.empty()) {
      pass.text += "\n";
      continue;
    }
    auto word = [&](std::size_t i) {
      return std::string_view(line).substr(tokens[i].begin, tokens[i].end - tokens[i].begin);
    };
    std::string keyword = upper(word(0));
    if (tokens[0].quoted || !isOneOf(keyword, kKeywords)) {
      return Failure{where + "unknown keyword '" + std::string(word(0)) + "'"};
    }
    std::string indent = line.substr(0, tokens[0].begin);
    auto rest = [&](std::size_t i) {  // the line from token i on
      return line.substr(tokens[i].begin);
    };
    if (keyword == "REM") {
      if (tokens.size() == 3) {
        Result<void> noted = noteRemLine(pass, upper(word(1)), word(2), lineNumber, where);
        if (!noted) return noted.failure();
      }
      line.clear();  // libcue is given no REM line
    } else if (keyword == "FILE") {
      if (tokens.size() < 3) return Failure{where + "FILE needs a file name and a file type"};
      std::string name = withoutQuotes(std::string_view(line).substr(
          tokens[1].begin, tokens[tokens.size() - 2].end - tokens[1].begin));
      if (name.empty() || name.find('"') != std::string::npos) {
        return Failure{where + "unusable file name"};
      }
      std::string type = upper(word(tokens.size() - 1));
      pass.files.push_back({name, fileTypeOf(type), type, lineNumber});
      line = indent + "FILE \"" + name + "\" " + type;
    } else if (keyword == "TRACK") {
      TrackNote note;
      note.line = lineNumber;
      if (tokens.size() != 3 || !readsAsNumber(word(1), note.number)) {
        return Failure{where + "TRACK needs a number and a mode"};
      }
      note.mode = upper(word(2));
      if (!pass.files.empty()) note.file = pass.files.size() - 1;
      const uint8_t current = pass.tracks.empty() ? 1 : pass.tracks.back().session;
      if (Result<void> taken = takeSession(pass.pending, note, current); !taken) {
        return taken.failure();
      }
      pass.tracks.push_back(note);
      line = indent + "TRACK " + std::string(word(1)) + " " + upper(word(2));
    } else if (keyword == "FLAGS") {
      line = indent + upper(rest(0));
    } else if (keyword == "INDEX") {
      int number = -1;
      if (tokens.size() >= 3 && !isTime(word(2))) {
        return Failure{where +
                       "INDEX needs a time of mm:ss:ff (seconds below 60, frames below 75)"};
      }
      if (tokens.size() >= 2 && readsAsNumber(word(1), number) && !pass.tracks.empty() &&
          !pass.files.empty()) {
        TrackNote& track = pass.tracks.back();
        if (number == 1 && track.index01File) {
          return Failure{where + "a second INDEX 01 in track " + std::to_string(track.number)};
        }
        if (number == 0) track.index00File = pass.files.size() - 1;
        if (number == 1) track.index01File = pass.files.size() - 1;
      }
      line = indent + "INDEX" + (tokens.size() > 1 ? " " + rest(1) : "");
    } else if (keyword == "CATALOG") {
      if (tokens.size() >= 2) pass.catalog = withoutQuotes(word(1));
      if (pass.catalog.size() != 13 ||
          pass.catalog.find_first_not_of("0123456789") != std::string::npos) {
        return Failure{where + "CATALOG must be 13 digits"};
      }
      line = indent + keyword + (tokens.size() > 1 ? " " + rest(1) : "");
    } else if (keyword == "PREGAP" || keyword == "POSTGAP") {
      if (keyword == "PREGAP" && !pass.tracks.empty()) pass.tracks.back().pregapLine = true;
      line = indent + keyword + (tokens.size() > 1 ? " " + rest(1) : "");
    } else if (isOneOf(keyword, kCdTextKeywords) && tokens.size() > 1 &&
               !(tokens.size() == 2 && tokens[1].quoted) &&
               rest(1).find('"') == std::string::npos) {
      line = indent + keyword + " \"" + rest(1) + "\"";
    } else {
      line = indent + keyword + (tokens.size() > 1 ? " " + rest(1) : "");
    }
    pass.text += line + "\n";
  }
  if (pass.pending.session) {
    return Failure{"REM SESSION " + std::to_string(*pass.pending.session) + " has no track"};
  }
  return pass;
}

struct CdDeleter {
  void operator()(Cd* cd) const { cd_delete(cd); }
};
using CdHandle = std::unique_ptr<Cd, CdDeleter>;

// libcue keeps its parser state in globals and writes its complaints to
// standard error; one parse at a time, with standard error caught in a file.
std::mutex libcueMutex;

CdHandle parseCapturingErrors(const std::string& text, std::string& errors) {
  std::FILE* capture = std::tmpfile();
  int saved = capture != nullptr ? ::dup(2) : -1;
  std::fflush(stderr);
  bool redirected = saved >= 0 && ::dup2(::fileno(capture), 2) >= 0;
  CdHandle cd(cue_parse_string(text.c_str()));
  std::fflush(stderr);
  if (redirected) ::dup2(saved, 2);
  if (saved >= 0) ::close(saved);
  if (capture != nullptr) {
    std::rewind(capture);
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0 && errors.size() < 4096)
      errors.append(buffer, n);
    std::fclose(capture);
  }
  return cd;
}

// How libcue's message numbers map to lines of the sheet about to be parsed.
// libcue counts most lines twice, and its count runs on from one parse to the
// next; two parses of a sheet whose error is on its second line tell the
// count per line and where the next parse starts. The probe parses in the end
// (libcue leaks what a failed parse built).
struct LineCount {
  int perLine = 0;  // 0: the numbers cannot be mapped
  int start = 1;
};

int firstNumber(const std::string& errors) {
  int number = 0;
  return std::sscanf(errors.c_str(), "%d:", &number) == 1 ? number : -1;
}

LineCount measureLineCount() {
  const char* probe = "\nINDEX\nFILE \"a\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
  constexpr int kProbeLines = 5;
  std::string first, second;
  parseCapturingErrors(probe, first);
  parseCapturingErrors(probe, second);
  int r1 = firstNumber(first), r2 = firstNumber(second);
  LineCount count;
  if (r1 < 1 || r2 < 1) return count;
  if (r2 > r1) {
    count.perLine = (r2 - r1) / kProbeLines;
    count.start = r2 + (kProbeLines - 1) * count.perLine;
  } else {
    count.perLine = r1 - 1;
    count.start = 1;
  }
  return count;
}

// The first complaint of libcue's, with the line of the sheet it names.
std::string firstComplaint(const std::string& errors, const LineCount& count) {
  std::string first = errors.substr(0, errors.find('\n'));
  int reported = 0;
  int consumed = 0;
  if (std::sscanf(first.c_str(), "%d: %n", &reported, &consumed) == 1 && consumed > 0) {
    std::string message = first.substr(static_cast<std::size_t>(consumed));
    if (count.perLine < 1 || reported < count.start) return message;
    int line = (reported - count.start) / count.perLine + 1;
    return "line " + std::to_string(line) + ": " + message;
  }
  return first;
}

std::string textOf(const char* value) { return value != nullptr ? value : ""; }

// libcdio exports a cdtext_get of its own with another signature, and a
// program linked with both libraries would call libcdio's; libcue's is taken
// from libcue itself.
using CdtextGet = const char* (*)(Pti, const Cdtext*);

CdtextGet libcueCdtextGet() {
  static CdtextGet get = []() -> CdtextGet {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&cue_parse_string), &info) == 0 ||
        info.dli_fname == nullptr)
      return nullptr;
    void* library = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return nullptr;
    void* symbol = ::dlsym(library, "cdtext_get");
    ::dlclose(library);  // only drops the reference taken here: libcue stays loaded
    return reinterpret_cast<CdtextGet>(symbol);
  }();
  return get;
}

std::string cdText(Pti field, const Cdtext* text) {
  CdtextGet get = libcueCdtextGet();
  return get != nullptr && text != nullptr ? textOf(get(field, text)) : "";
}

std::optional<uint32_t> sectorBytesOf(TrackMode mode) {
  switch (mode) {
    case MODE_AUDIO:
    case MODE_MODE1_RAW:
    case MODE_MODE2_RAW: return 2352;
    case MODE_MODE1:
    case MODE_MODE2_FORM1: return 2048;
    case MODE_MODE2: return 2336;
    case MODE_MODE2_FORM2: return 2324;
    case MODE_MODE2_FORM_MIX: return 2332;
  }
  return std::nullopt;
}

constexpr long kMaxSectors = 100L * 60 * 75 * 10;  // far beyond any disc

// One track as the sheet's text and libcue's reading of it tell it; `where`
// names it in a reason.
Result<SheetTrack> sheetTrackOf(const TrackNote& note, Track* track, const std::string& where) {
  SheetTrack out;
  out.number = static_cast<uint8_t>(note.number);
  out.line = note.line;
  TrackMode mode = track_get_mode(track);
  std::optional<uint32_t> sectorBytes = sectorBytesOf(mode);
  if (!sectorBytes) return Failure{where + "has a mode libcue does not name"};
  out.sectorBytes = *sectorBytes;
  out.isAudio = mode == MODE_AUDIO;
  out.modeWord = note.mode;
  long index01 = track_get_index(track, 1);
  if (index01 < 0 || !note.index01File) return Failure{where + "has no INDEX 01"};
  if (index01 > kMaxSectors) return Failure{where + "starts too late to be on a disc"};
  out.indexFile = *note.index01File;
  out.index01 = static_cast<int32_t>(index01);
  long index00 = track_get_index(track, 0);
  if (index00 >= 0 && note.index00File) {
    if (index00 > kMaxSectors) {
      return Failure{where + "has its INDEX 00 too late to be on a disc"};
    }
    out.index00 = static_cast<int32_t>(index00);
    out.pregapFile = *note.index00File;
  }
  if (note.pregapLine) {
    // libcue stores INDEX 01 - INDEX 00 where it stores PREGAP.
    if (out.index00) {
      return Failure{where + "has both PREGAP and INDEX 00, which this reader does not combine"};
    }
    long silence = track_get_zero_pre(track);
    if (silence < 0 || silence > kMaxSectors) return Failure{where + "has an unusable PREGAP"};
    out.pregapSilence = static_cast<int32_t>(silence);
  }
  out.session = note.session;
  out.sessionGap = note.sessionGap;
  // A later session's first track has a pregap its file holds only with an INDEX 00.
  if (note.unheldPregap && !out.index00 && !note.pregapLine) {
    out.pregapSilence = *note.unheldPregap;
  }
  long post = track_get_zero_post(track);
  if (post > kMaxSectors) return Failure{where + "has an unusable POSTGAP"};
  if (post > 0) out.postgapSilence = static_cast<int32_t>(post);
  out.flags.preEmphasis = track_is_set_flag(track, FLAG_PRE_EMPHASIS) != 0;
  out.flags.copyPermitted = track_is_set_flag(track, FLAG_COPY_PERMITTED) != 0;
  out.flags.fourChannel = track_is_set_flag(track, FLAG_FOUR_CHANNEL) != 0;
  const Cdtext* text = track_get_cdtext(track);
  out.isrc = textOf(track_get_isrc(track));
  if (out.isrc.empty()) out.isrc = cdText(PTI_UPC_ISRC, text);
  out.title = cdText(PTI_TITLE, text);
  out.performer = cdText(PTI_PERFORMER, text);
  return out;
}

}  // namespace

Result<ParsedCueSheet> parseCueSheet(const std::string& text) {
  Result<TextPass> read = textPass(text);
  if (!read) return read.failure();
  const TextPass& pass = *read;
  if (pass.tracks.empty()) return Failure{"no TRACK lines"};
  if (pass.files.empty()) return Failure{"no FILE lines"};
  for (const TrackNote& note : pass.tracks) {
    if (!note.index01File) {
      return Failure{"line " + std::to_string(note.line) + ": track " +
                     std::to_string(note.number) + " has no INDEX 01 under a FILE"};
    }
  }

  std::lock_guard<std::mutex> lock(libcueMutex);
  LineCount count = measureLineCount();
  std::string errors;
  CdHandle cd = parseCapturingErrors(pass.text, errors);
  if (!errors.empty()) return Failure{"libcue: " + firstComplaint(errors, count)};
  if (!cd) return Failure{"libcue cannot parse it"};
  if (cd_get_ntrack(cd.get()) != static_cast<int>(pass.tracks.size())) {
    return Failure{"libcue reads " + std::to_string(cd_get_ntrack(cd.get())) +
                   " tracks, the sheet has " + std::to_string(pass.tracks.size()) + " TRACK lines"};
  }

  ParsedCueSheet parsed;
  parsed.files = pass.files;
  for (std::size_t i = 0; i < pass.tracks.size(); ++i) {
    const TrackNote& note = pass.tracks[i];
    Track* track = cd_get_track(cd.get(), static_cast<int>(i + 1));
    std::string where =
        "line " + std::to_string(note.line) + ": track " + std::to_string(note.number) + " ";
    int expected = i == 0 ? note.number : pass.tracks[i - 1].number + 1;
    if (note.number < 1 || note.number > 99 || note.number != expected) {
      return Failure{"line " + std::to_string(note.line) +
                     ": track numbers must run from 1 to 99 without a gap"};
    }
    if (track == nullptr) return Failure{where + "is missing in libcue's reading"};
    Result<SheetTrack> out = sheetTrackOf(note, track, where);
    if (!out) return out.failure();
    parsed.tracks.push_back(std::move(out).value());
  }
  const Cdtext* discText = cd_get_cdtext(cd.get());
  parsed.catalog = pass.catalog;
  parsed.discId = pass.discId;
  if (parsed.catalog.empty()) parsed.catalog = cdText(PTI_UPC_ISRC, discText);
  parsed.title = cdText(PTI_TITLE, discText);
  parsed.performer = cdText(PTI_PERFORMER, discText);
  return parsed;
}

}  // namespace pelkor
