#pragma once
// Where console text goes. The system writes its lines with CR LF ends and
// expects every write to be on screen at once, so sinks never hold text back.

#include <string>
#include <string_view>

namespace pelkor {

inline constexpr std::string_view kLineEnd = "\r\n";

class TextSink {
 public:
  virtual ~TextSink() = default;
  // Writes the text as it is and flushes.
  virtual void write(std::string_view text) = 0;

  void writeLine(std::string_view text) {
    write(text);
    write(kLineEnd);
  }
};

// Writes straight to a file descriptor (1 for the console, 2 for the teletype).
class FdSink : public TextSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void write(std::string_view text) override;

 private:
  int fd_;
};

}  // namespace pelkor
