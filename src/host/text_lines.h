#pragma once
// Reading a text file line by line with the DOS text conventions, widened for
// files written on Unix or old Macs: CR LF, LF alone and CR alone each end a
// line, and a Ctrl-Z ends the file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/file_system.h"

namespace pelkor {

class TextLineReader {
 public:
  // Lines longer than `maxChars` keep their first `maxChars` characters.
  TextLineReader(InputFile& file, std::size_t maxChars);

  // The next line without its line end; false once the file has ended. The
  // text before a Ctrl-Z or the file's end is a line of its own when the line
  // has any characters; a read error ends the file.
  bool next(std::string& line);

 private:
  // The next byte, or -1 at the end (end of file, Ctrl-Z or read error).
  int nextByte();

  InputFile& file_;
  std::size_t maxChars_;
  std::array<uint8_t, 4096> buffer_{};
  std::size_t bufferBytes_ = 0;
  std::size_t position_ = 0;
  bool ended_ = false;
  bool skipLineFeed_ = false;  // the previous line ended in CR
};

}  // namespace pelkor
