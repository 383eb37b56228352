#include "discs/toc_parser.h"

#include <array>
#include <cctype>
#include <map>

namespace pelkor {
namespace {

constexpr uint64_t kMaxNumber = uint64_t{1} << 40;  // beyond any disc in samples or bytes
constexpr uint64_t kSamplesPerBlock = 588;
constexpr uint32_t kSubchannelBytes = 96;
constexpr int kMaxTracks = 99;
constexpr std::size_t kMaxBinaryBytes = 256 * 12;  // cdrdao's own limit for a CD-Text item

enum class Kind { word, number, string, punct, end };

struct Token {
  Kind kind = Kind::end;
  std::string text;  // a word, a decoded string, a punctuation character
  uint64_t value = 0;
  int line = 0;
};

Failure failAt(int line, const std::string& what) {
  return Failure{"line " + std::to_string(line) + ": " + what};
}

bool isWordChar(char c) {
  return std::isupper(static_cast<unsigned char>(c)) ||
         std::isdigit(static_cast<unsigned char>(c)) || c == '_';
}

// Splits the sheet into words, numbers, strings and { } : , #; comments run
// from // to the end of the line.
Result<std::vector<Token>> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  int line = 1;
  std::size_t at = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
  while (at < text.size()) {
    char c = text[at];
    if (c == '\n') {
      ++line;
      ++at;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++at;
    } else if (c == '/' && at + 1 < text.size() && text[at + 1] == '/') {
      while (at < text.size() && text[at] != '\n') ++at;
    } else if (c == '"') {
      Token token{Kind::string, "", 0, line};
      ++at;
      while (true) {
        if (at >= text.size() || text[at] == '\n') return failAt(line, "a string does not end");
        char s = text[at];
        if (s == '"') break;
        if (s == '\0') return failAt(line, "holds a NUL byte; not a TOC sheet");
        if (s == '\\') {
          if (at + 1 < text.size() && (text[at + 1] == '"' || text[at + 1] == '\\')) {
            token.text += text[at + 1];
            at += 2;
            continue;
          }
          if (at + 3 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '3' &&
              text[at + 2] >= '0' && text[at + 2] <= '7' && text[at + 3] >= '0' &&
              text[at + 3] <= '7') {
            token.text += static_cast<char>((text[at + 1] - '0') * 64 + (text[at + 2] - '0') * 8 +
                                            (text[at + 3] - '0'));
            at += 4;
            continue;
          }
          return failAt(line, "a string holds an unknown escape");
        }
        token.text += s;
        ++at;
      }
      ++at;
      tokens.push_back(std::move(token));
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      Token token{Kind::number, "", 0, line};
      while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        token.value = token.value * 10 + static_cast<uint64_t>(text[at] - '0');
        if (token.value > kMaxNumber) return failAt(line, "a number is too large");
        ++at;
      }
      if (at < text.size() && isWordChar(text[at]))
        return failAt(line, "unknown word '" + std::string(text.substr(at - 1, 8)) + "'");
      tokens.push_back(std::move(token));
    } else if (isWordChar(c)) {
      Token token{Kind::word, "", 0, line};
      while (at < text.size() && isWordChar(text[at])) token.text += text[at++];
      tokens.push_back(std::move(token));
    } else if (c == '{' || c == '}' || c == ':' || c == ',' || c == '#') {
      tokens.push_back({Kind::punct, std::string(1, c), 0, line});
      ++at;
    } else if (c == '\0') {
      return failAt(line, "holds a NUL byte; not a TOC sheet");
    } else {
      std::string shown = std::isprint(static_cast<unsigned char>(c))
                              ? std::string(1, c)
                              : "byte " + std::to_string(static_cast<unsigned char>(c));
      return failAt(line, "unexpected character '" + shown + "'");
    }
  }
  tokens.push_back({Kind::end, "", 0, line});
  return tokens;
}

struct ModeWord {
  std::string_view word;
  TocMode mode;
};
constexpr std::array<ModeWord, 9> kModes = {{{"AUDIO", TocMode::audio},
                                             {"MODE0", TocMode::mode0},
                                             {"MODE1", TocMode::mode1},
                                             {"MODE1_RAW", TocMode::mode1Raw},
                                             {"MODE2", TocMode::mode2},
                                             {"MODE2_RAW", TocMode::mode2Raw},
                                             {"MODE2_FORM1", TocMode::mode2Form1},
                                             {"MODE2_FORM2", TocMode::mode2Form2},
                                             {"MODE2_FORM_MIX", TocMode::mode2FormMix}}};

constexpr std::array<std::string_view, 18> kCdTextItems = {
    "TITLE",     "PERFORMER", "SONGWRITER", "COMPOSER",  "ARRANGER",  "MESSAGE",
    "DISC_ID",   "GENRE",     "TOC_INFO1",  "TOC_INFO2", "RESERVED1", "RESERVED2",
    "RESERVED3", "RESERVED4", "CLOSED",     "UPC_EAN",   "ISRC",      "SIZE_INFO"};

constexpr std::array<std::string_view, 5> kEncodings = {"ENCODING_ISO_8859_1", "ENCODING_ASCII",
                                                        "ENCODING_MS_JIS", "ENCODING_KOREAN",
                                                        "ENCODING_MANDARIN"};

template <std::size_t N>
bool isOneOf(const std::string& word, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words)
    if (w == word) return true;
  return false;
}

bool isIsrc(const std::string& s) {
  if (s.size() != 12) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool ok = i < 5 ? (std::isupper(c) || std::isdigit(c)) : std::isdigit(c) != 0;
    if (!ok) return false;
  }
  return true;
}

// The CD-Text strings the disc keeps, per language block.
struct BlockText {
  std::string title, performer;
};
using CdTextBlocks = std::map<uint64_t, BlockText>;

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  Result<ParsedTocSheet> sheet() {
    ParsedTocSheet sheet;
    while (isWord("CATALOG") || isWord("CD_DA") || isWord("CD_ROM") || isWord("CD_ROM_XA") ||
           isWord("CD_I")) {
      Token keyword = take();
      if (keyword.text != "CATALOG") continue;
      Result<Token> catalog = expect(Kind::string, "CATALOG needs a quoted number");
      if (!catalog) return Failure{catalog.reason()};
      const std::string& digits = catalog->text;
      if (!digits.empty()) {
        if (digits.size() != 13 || digits.find_first_not_of("0123456789") != std::string::npos)
          return failAt(keyword.line, "CATALOG must be 13 digits");
        sheet.catalog = digits;
      }
    }
    if (isWord("FIRST_TRACK_NO")) {
      int line = take().line;
      Result<Token> first = expect(Kind::number, "FIRST_TRACK_NO needs a number");
      if (!first) return Failure{first.reason()};
      if (first->value < 1 || first->value > kMaxTracks)
        return failAt(line, "FIRST_TRACK_NO must be 1 to 99");
      sheet.firstTrack = static_cast<uint8_t>(first->value);
    }
    CdTextBlocks discText;
    if (isWord("CD_TEXT")) {
      Result<void> text = cdText(discText, true);
      if (!text) return Failure{text.reason()};
    }
    std::vector<CdTextBlocks> trackTexts;
    while (isWord("TRACK")) {
      if (static_cast<int>(sheet.firstTrack) + static_cast<int>(sheet.tracks.size()) > kMaxTracks)
        return failAt(peek().line, "more tracks than a disc holds (track numbers end at 99)");
      trackTexts.emplace_back();
      Result<TocTrack> track = this->track(trackTexts.back());
      if (!track) return Failure{track.reason()};
      sheet.tracks.push_back(std::move(*track));
    }
    if (peek().kind != Kind::end) return unexpected(sheet.tracks.empty() ? "a TRACK" : "TRACK");
    if (sheet.tracks.empty()) return Failure{"no TRACK"};
    // The language shown is the first one the map names (block 0 without a map).
    uint64_t block = languages_.empty() ? 0 : languages_.begin()->first;
    sheet.title = discText[block].title;
    sheet.performer = discText[block].performer;
    for (std::size_t i = 0; i < sheet.tracks.size(); ++i) {
      sheet.tracks[i].title = trackTexts[i][block].title;
      sheet.tracks[i].performer = trackTexts[i][block].performer;
    }
    return sheet;
  }

 private:
  const Token& peek(std::size_t ahead = 0) const {
    return tokens_[std::min(at_ + ahead, tokens_.size() - 1)];
  }
  Token take() {
    Token t = peek();
    if (at_ + 1 < tokens_.size()) ++at_;
    return t;
  }
  bool isWord(std::string_view word, std::size_t ahead = 0) const {
    return peek(ahead).kind == Kind::word && peek(ahead).text == word;
  }
  bool isPunct(char c, std::size_t ahead = 0) const {
    return peek(ahead).kind == Kind::punct && peek(ahead).text[0] == c;
  }

  Failure unexpected(const std::string& wanted) const {
    const Token& t = peek();
    std::string found = t.kind == Kind::end      ? "the end of the sheet"
                        : t.kind == Kind::string ? "a string"
                        : t.kind == Kind::number ? std::to_string(t.value)
                                                 : "'" + t.text + "'";
    return failAt(t.line, "expected " + wanted + ", found " + found);
  }

  Result<Token> expect(Kind kind, const std::string& what) {
    if (peek().kind != kind) return failAt(peek().line, what);
    return take();
  }

  Result<void> expectPunct(char c) {
    if (!isPunct(c)) return unexpected(std::string("'") + c + "'");
    take();
    return {};
  }

  bool isMsf() const { return peek().kind == Kind::number && isPunct(':', 1); }

  // mm:ss:ff as a count of blocks.
  Result<uint64_t> msf() {
    int line = peek().line;
    Result<Token> m = expect(Kind::number, "expected a time mm:ss:ff");
    if (!m) return Failure{m.reason()};
    if (Result<void> r = expectPunct(':'); !r) return Failure{r.reason()};
    Result<Token> s = expect(Kind::number, "expected a time mm:ss:ff");
    if (!s) return Failure{s.reason()};
    if (Result<void> r = expectPunct(':'); !r) return Failure{r.reason()};
    Result<Token> f = expect(Kind::number, "expected a time mm:ss:ff");
    if (!f) return Failure{f.reason()};
    if (s->value > 59) return failAt(line, "seconds must be 0 to 59");
    if (f->value > 74) return failAt(line, "frames must be 0 to 74");
    if (m->value > 24 * 60) return failAt(line, "a time beyond any disc");
    return m->value * 4500 + s->value * 75 + f->value;
  }

  // A length or position in samples: mm:ss:ff or a count.
  Result<uint64_t> samples() {
    if (isMsf()) {
      Result<uint64_t> blocks = msf();
      if (!blocks) return blocks;
      return *blocks * kSamplesPerBlock;
    }
    Result<Token> n = expect(Kind::number, "expected a time mm:ss:ff or a sample count");
    if (!n) return Failure{n.reason()};
    return n->value;
  }

  // A length in bytes: mm:ss:ff counts blocks of the mode.
  Result<uint64_t> dataLength(TocMode mode, uint32_t sub) {
    if (isMsf()) {
      Result<uint64_t> blocks = msf();
      if (!blocks) return blocks;
      return *blocks * tocBlockBytes(mode, sub);
    }
    Result<Token> n = expect(Kind::number, "expected a time mm:ss:ff or a byte count");
    if (!n) return Failure{n.reason()};
    return n->value;
  }

  std::optional<TocMode> modeWord() {
    if (peek().kind != Kind::word) return std::nullopt;
    for (const ModeWord& m : kModes) {
      if (peek().text == m.word) {
        take();
        return m.mode;
      }
    }
    return std::nullopt;
  }

  std::optional<uint32_t> subchannelWord() {
    if (isWord("RW") || isWord("RW_RAW")) {
      take();
      return kSubchannelBytes;
    }
    return std::nullopt;
  }

  Result<void> skipBinary() {
    take();  // {
    std::size_t count = 0;
    while (!isPunct('}')) {
      if (count > 0) {
        if (Result<void> r = expectPunct(','); !r) return r;
      }
      Result<Token> byte = expect(Kind::number, "binary CD-Text data holds numbers 0 to 255");
      if (!byte) return Failure{byte.reason()};
      if (byte->value > 255)
        return failAt(byte->line, "binary CD-Text data holds numbers 0 to 255");
      if (++count > kMaxBinaryBytes) return failAt(byte->line, "binary CD-Text data is too long");
    }
    take();
    return {};
  }

  // CD_TEXT { [LANGUAGE_MAP { n : code ... }] LANGUAGE n { item value ... } ... }
  Result<void> cdText(CdTextBlocks& blocks, bool global) {
    take();  // CD_TEXT
    if (Result<void> r = expectPunct('{'); !r) return r;
    if (global && isWord("LANGUAGE_MAP")) {
      take();
      if (Result<void> r = expectPunct('{'); !r) return r;
      do {
        Result<Token> block =
            expect(Kind::number, "LANGUAGE_MAP maps a block number to a language");
        if (!block) return Failure{block.reason()};
        if (Result<void> r = expectPunct(':'); !r) return r;
        uint64_t code = 0;
        if (isWord("EN")) {
          take();
          code = 9;
        } else {
          Result<Token> number = expect(Kind::number, "a language is a number or EN");
          if (!number) return Failure{number.reason()};
          code = number->value;
        }
        if (block->value > 7) return failAt(block->line, "language blocks are numbered 0 to 7");
        if (code > 255) return failAt(block->line, "language codes are 0 to 255");
        languages_[block->value] = code;
      } while (!isPunct('}'));
      take();
    }
    while (isWord("LANGUAGE")) {
      take();
      Result<Token> block = expect(Kind::number, "LANGUAGE needs a block number");
      if (!block) return Failure{block.reason()};
      if (block->value > 7) return failAt(block->line, "language blocks are numbered 0 to 7");
      if (Result<void> r = expectPunct('{'); !r) return r;
      if (peek().kind == Kind::word && isOneOf(peek().text, kEncodings)) take();
      while (peek().kind == Kind::word && isOneOf(peek().text, kCdTextItems)) {
        std::string item = take().text;
        if (isPunct('{')) {
          if (Result<void> r = skipBinary(); !r) return r;
          continue;
        }
        Result<Token> value = expect(Kind::string, item + " needs a string or binary data");
        if (!value) return Failure{value.reason()};
        if (item == "TITLE") blocks[block->value].title = value->text;
        if (item == "PERFORMER") blocks[block->value].performer = value->text;
      }
      if (Result<void> r = expectPunct('}'); !r) return r;
    }
    return expectPunct('}');
  }

  // FILE / AUDIOFILE "name" [SWAP] [#offset] start [length]
  Result<TocPiece> audioFile(const TocTrack& track) {
    TocPiece piece;
    piece.line = take().line;
    if (track.mode != TocMode::audio || track.subchannelBytes != 0)
      return failAt(piece.line, "FILE is for audio tracks without sub-channel data");
    Result<Token> name = expect(Kind::string, "FILE needs a quoted file name");
    if (!name) return Failure{name.reason()};
    piece.fromFile = true;
    piece.inSamples = true;
    piece.name = name->text;
    if (isWord("SWAP")) {
      take();
      piece.swap = true;
    }
    if (isPunct('#')) {
      take();
      Result<Token> offset = expect(Kind::number, "# needs a byte offset");
      if (!offset) return Failure{offset.reason()};
      piece.byteOffset = offset->value;
    }
    Result<uint64_t> start = samples();
    if (!start) return Failure{start.reason()};
    piece.start = *start;
    if (isMsf() || peek().kind == Kind::number) {
      Result<uint64_t> length = samples();
      if (!length) return Failure{length.reason()};
      if (*length > 0) piece.length = *length;  // 0: to the end of the file
    }
    return piece;
  }

  // DATAFILE "name" [#offset] [length]
  Result<TocPiece> dataFile(const TocTrack& track) {
    TocPiece piece;
    piece.line = take().line;
    Result<Token> name = expect(Kind::string, "DATAFILE needs a quoted file name");
    if (!name) return Failure{name.reason()};
    piece.fromFile = true;
    piece.name = name->text;
    if (isPunct('#')) {
      take();
      Result<Token> offset = expect(Kind::number, "# needs a byte offset");
      if (!offset) return Failure{offset.reason()};
      piece.byteOffset = offset->value;
    }
    if (isMsf() || peek().kind == Kind::number) {
      Result<uint64_t> length = dataLength(track.mode, track.subchannelBytes);
      if (!length) return Failure{length.reason()};
      if (*length == 0) return failAt(piece.line, "the length of DATAFILE is 0");
      piece.length = *length;
    }
    return piece;
  }

  // ZERO [mode] [sub-channel] length
  Result<TocPiece> zero(const TocTrack& track) {
    TocPiece piece;
    piece.line = take().line;
    piece.mode = modeWord().value_or(track.mode);
    piece.subchannelBytes = subchannelWord().value_or(track.subchannelBytes);
    Result<uint64_t> length = dataLength(piece.mode, piece.subchannelBytes);
    if (!length) return Failure{length.reason()};
    if (*length == 0) return failAt(piece.line, "the length of ZERO is 0");
    piece.length = *length;
    return piece;
  }

  Result<TocPiece> silence(const TocTrack& track) {
    TocPiece piece;
    piece.line = take().line;
    if (track.mode != TocMode::audio || track.subchannelBytes != 0)
      return failAt(piece.line, "SILENCE is for audio tracks without sub-channel data");
    piece.inSamples = true;
    Result<uint64_t> length = samples();
    if (!length) return Failure{length.reason()};
    if (*length == 0) return failAt(piece.line, "the length of SILENCE is 0");
    piece.length = *length;
    return piece;
  }

  // START, END: at a time, or where the pieces so far end.
  Result<void> mark(TocTrack& track, bool isStart) {
    int line = take().line;
    std::optional<uint64_t>& block = isStart ? track.startBlock : track.endBlock;
    std::optional<std::size_t>& after = isStart ? track.startAfterPieces : track.endAfterPieces;
    if (block || after)
      return failAt(line, isStart ? "the track's START (end of its pregap) is already set"
                                  : "the track's END is already set");
    if (isMsf()) {
      Result<uint64_t> at = msf();
      if (!at) return Failure{at.reason()};
      block = *at;
    } else {
      after = track.pieces.size();
    }
    if (isStart) track.startLine = line;
    return {};
  }

  Result<TocTrack> track(CdTextBlocks& text) {
    TocTrack track;
    track.line = take().line;
    std::optional<TocMode> mode = modeWord();
    if (!mode || *mode == TocMode::mode0)
      return unexpected("a track mode (AUDIO, MODE1, MODE1_RAW, MODE2, ...)");
    track.mode = *mode;
    track.subchannelBytes = subchannelWord().value_or(0);
    while (true) {
      if (isWord("ISRC")) {
        int line = take().line;
        Result<Token> isrc = expect(Kind::string, "ISRC needs a quoted code");
        if (!isrc) return Failure{isrc.reason()};
        if (!isrc->text.empty()) {
          if (!isIsrc(isrc->text))
            return failAt(line, "ISRC must be CCOOOYYSSSSS (12 letters and digits)");
          track.isrc = isrc->text;
        }
      } else if (isWord("COPY") || (isWord("NO") && isWord("COPY", 1))) {
        track.flags.copyPermitted = take().text != "NO";
        if (!track.flags.copyPermitted) take();
      } else if (isWord("PRE_EMPHASIS") || (isWord("NO") && isWord("PRE_EMPHASIS", 1))) {
        track.flags.preEmphasis = take().text != "NO";
        if (!track.flags.preEmphasis) take();
      } else if (isWord("TWO_CHANNEL_AUDIO") || isWord("FOUR_CHANNEL_AUDIO")) {
        track.flags.fourChannel = take().text == "FOUR_CHANNEL_AUDIO";
      } else {
        break;
      }
    }
    if (isWord("CD_TEXT")) {
      if (Result<void> r = cdText(text, false); !r) return Failure{r.reason()};
    }
    if (isWord("PREGAP")) {
      int line = take().line;
      Result<uint64_t> blocks = msf();
      if (!blocks) return Failure{blocks.reason()};
      if (*blocks == 0) return failAt(line, "the length of PREGAP is 0");
      // Silence in an audio track, zero data in a data track, then START.
      TocPiece gap;
      gap.line = line;
      gap.mode = track.mode;
      gap.subchannelBytes = track.subchannelBytes;
      gap.inSamples = track.mode == TocMode::audio && track.subchannelBytes == 0;
      gap.length = *blocks * (gap.inSamples ? kSamplesPerBlock
                                            : tocBlockBytes(track.mode, track.subchannelBytes));
      track.pieces.push_back(gap);
      track.startAfterPieces = 1;
      track.startLine = line;
    }
    while (true) {
      Result<TocPiece> piece = Failure{""};
      if (isWord("FILE") || isWord("AUDIOFILE")) {
        piece = audioFile(track);
      } else if (isWord("DATAFILE")) {
        piece = dataFile(track);
      } else if (isWord("ZERO")) {
        piece = zero(track);
      } else if (isWord("SILENCE")) {
        piece = silence(track);
      } else if (isWord("FIFO")) {
        return failAt(peek().line, "FIFO is not read: an image's data must be in regular files");
      } else if (isWord("START") || isWord("END")) {
        if (Result<void> r = mark(track, isWord("START")); !r) return Failure{r.reason()};
        continue;
      } else {
        break;
      }
      if (!piece) return Failure{piece.reason()};
      if (piece->fromFile && (piece->name.empty() || piece->name == "-"))
        return failAt(piece->line, "a file name is needed (standard input is not read)");
      if (piece->fromFile && !piece->inSamples) {
        piece->mode = track.mode;
        piece->subchannelBytes = track.subchannelBytes;
      }
      if (!track.pieces.empty() && track.pieces.front().inSamples != piece->inSamples)
        return failAt(piece->line,
                      "FILE and SILENCE cannot be mixed with DATAFILE and ZERO in one track "
                      "(PREGAP is SILENCE in an audio track)");
      track.pieces.push_back(std::move(*piece));
    }
    if (track.pieces.empty()) return unexpected("FILE, DATAFILE, SILENCE or ZERO");
    while (isWord("INDEX")) {
      track.indexLine = take().line;
      Result<uint64_t> index = msf();
      if (!index) return Failure{index.reason()};
      if (*index == 0) return failAt(track.indexLine, "an INDEX at the track's start");
      if (track.indexBlocks.size() == 98)
        return failAt(track.indexLine, "more than 98 INDEX marks");
      track.indexBlocks.push_back(*index);
    }
    return track;
  }

  std::vector<Token> tokens_;
  std::size_t at_ = 0;
  std::map<uint64_t, uint64_t> languages_;  // LANGUAGE_MAP: block to language code
};

}  // namespace

uint32_t tocBlockBytes(TocMode mode, uint32_t subchannelBytes) {
  uint32_t bytes = 2352;
  switch (mode) {
    case TocMode::audio:
    case TocMode::mode1Raw:
    case TocMode::mode2Raw: bytes = 2352; break;
    case TocMode::mode0:
    case TocMode::mode2:
    case TocMode::mode2FormMix: bytes = 2336; break;
    case TocMode::mode1:
    case TocMode::mode2Form1: bytes = 2048; break;
    case TocMode::mode2Form2: bytes = 2324; break;
  }
  return bytes + subchannelBytes;
}

bool tocModeIsRaw(TocMode mode) {
  return mode == TocMode::audio || mode == TocMode::mode1Raw || mode == TocMode::mode2Raw;
}

Result<ParsedTocSheet> parseTocSheet(std::string_view text) {
  Result<std::vector<Token>> tokens = tokenize(text);
  if (!tokens) return Failure{tokens.reason()};
  return Parser(std::move(*tokens)).sheet();
}

}  // namespace pelkor
