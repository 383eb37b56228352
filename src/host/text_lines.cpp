#include "host/text_lines.h"

namespace pelkor {
namespace {

constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCtrlZ = 0x1A;

}  // namespace

TextLineReader::TextLineReader(InputFile& file, std::size_t maxChars)
    : file_(file), maxChars_(maxChars) {}

int TextLineReader::nextByte() {
  if (ended_) return -1;
  if (position_ == bufferBytes_) {
    long n = file_.read(buffer_.data(), buffer_.size());
    if (n <= 0) {  // a read error counts as the end of the file
      ended_ = true;
      return -1;
    }
    bufferBytes_ = static_cast<std::size_t>(n);
    position_ = 0;
  }
  uint8_t byte = buffer_[position_++];
  if (byte == kCtrlZ) {
    ended_ = true;
    return -1;
  }
  return byte;
}

bool TextLineReader::next(std::string& line) {
  line.clear();
  bool anyChars = false;
  for (;;) {
    int byte = nextByte();
    if (byte < 0) return anyChars;
    if (skipLineFeed_) {
      skipLineFeed_ = false;
      if (byte == kLineFeed) continue;
    }
    if (byte == kCarriageReturn) {
      skipLineFeed_ = true;
      return true;
    }
    if (byte == kLineFeed) return true;
    anyChars = true;
    if (line.size() < maxChars_) line.push_back(static_cast<char>(byte));
  }
}

}  // namespace pelkor
