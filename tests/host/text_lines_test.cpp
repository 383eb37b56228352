#include "host/text_lines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace pelkor {
namespace {

// Hands out one scripted chunk per read, then 0 (end) or -1 (read error).
class ScriptedFile : public InputFile {
 public:
  ScriptedFile(std::vector<std::string> chunks, bool failAtEnd)
      : chunks_(std::move(chunks)), failAtEnd_(failAtEnd) {}

  long read(uint8_t* buffer, std::size_t bytes) override {
    ++reads;
    if (next_ == chunks_.size()) return failAtEnd_ ? -1 : 0;
    const std::string& chunk = chunks_[next_++];
    EXPECT_LE(chunk.size(), bytes);
    std::memcpy(buffer, chunk.data(), chunk.size());
    return static_cast<long>(chunk.size());
  }

  int reads = 0;

 private:
  std::vector<std::string> chunks_;
  bool failAtEnd_;
  std::size_t next_ = 0;
};

std::vector<std::string> readAll(InputFile& file, std::size_t maxChars) {
  TextLineReader reader(file, maxChars);
  std::vector<std::string> lines;
  std::string line;
  while (reader.next(line)) lines.push_back(line);
  return lines;
}

struct LinesCase {
  const char* what;
  std::vector<std::string> chunks;
  std::size_t maxChars;
  std::vector<std::string> expected;
};

std::ostream& operator<<(std::ostream& os, const LinesCase& c) { return os << c.what; }

class TextLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(TextLines, SplitsAsExpected) {
  const LinesCase& c = GetParam();
  ScriptedFile file(c.chunks, false);
  EXPECT_EQ(readAll(file, c.maxChars), c.expected);
}

const std::string kLong(300, 'x');

INSTANTIATE_TEST_SUITE_P(
    Rules, TextLines,
    ::testing::Values(
        LinesCase{"empty file", {}, 255, {}}, LinesCase{"CR LF", {"A\r\nB\r\n"}, 255, {"A", "B"}},
        LinesCase{"LF alone", {"A\nB\n"}, 255, {"A", "B"}},
        LinesCase{"CR alone", {"A\rB\r"}, 255, {"A", "B"}},
        LinesCase{"empty lines keep their place", {"A\r\n\r\n\nB"}, 255, {"A", "", "", "B"}},
        LinesCase{"LF then CR is two line ends", {"A\n\rB"}, 255, {"A", "", "B"}},
        LinesCase{"CR CR LF is two line ends", {"A\r\r\nB"}, 255, {"A", "", "B"}},
        LinesCase{"CR LF split between reads", {"A\r", "\nB\r", "\n"}, 255, {"A", "B"}},
        LinesCase{"last line without a line end", {"A\r\nlast"}, 255, {"A", "last"}},
        LinesCase{"Ctrl-Z inside a line",
                  {"A\r\nB\x1A"
                   "C\r\nD\r\n"},
                  255,
                  {"A", "B"}},
        LinesCase{"Ctrl-Z at a line start",
                  {"A\r\n\x1A"
                   "B\r\n"},
                  255,
                  {"A"}},
        LinesCase{"Ctrl-Z alone", {"\x1A"}, 255, {}},
        LinesCase{"Ctrl-Z in a later read",
                  {"A\r\nB",
                   "C\x1A"
                   "D"},
                  255,
                  {"A", "BC"}},
        LinesCase{"line cut, rest skipped to the line end", {"abcdef\r\nxy"}, 3, {"abc", "xy"}},
        LinesCase{"line exactly at the limit", {"abc\r\n"}, 3, {"abc"}},
        LinesCase{"cut across reads",
                  {kLong.substr(0, 200), kLong.substr(200) + "\nB"},
                  255,
                  {kLong.substr(0, 255), "B"}},
        LinesCase{"other bytes pass through",
                  {std::string("a\0\tb\xff", 5)},
                  255,
                  {std::string("a\0\tb\xff", 5)}}));

TEST(TextLinesErrors, ReadErrorEndsTheFileAfterTheLinesReadSoFar) {
  ScriptedFile file({"A\r\nB"}, true);
  TextLineReader reader(file, 255);
  std::string line;
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line, "A");
  ASSERT_TRUE(reader.next(line));  // the text before the error is the last line
  EXPECT_EQ(line, "B");
  EXPECT_FALSE(reader.next(line));
  EXPECT_FALSE(reader.next(line));
  EXPECT_EQ(file.reads, 2) << "no reads after the file ended";
}

TEST(TextLinesErrors, NothingIsReadPastACtrlZ) {
  ScriptedFile file({"A\x1A", "B\r\n"}, false);
  EXPECT_EQ(readAll(file, 255), std::vector<std::string>{"A"});
  EXPECT_EQ(file.reads, 1);
}

}  // namespace
}  // namespace pelkor
