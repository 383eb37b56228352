#include "discs/toc_names.h"

#include <cstddef>

namespace pelkor {

std::optional<std::string> tocWithAbsoluteNames(const std::string& text, const std::string& folder) {
  std::string out;
  bool changed = false;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(from, end - from);
    from = end;
    std::size_t word = line.find_first_not_of(" \t");
    std::size_t wordEnd = word == std::string::npos ? word : line.find_first_of(" \t\"", word);
    std::string keyword =
        word == std::string::npos ? "" : line.substr(word, wordEnd == std::string::npos ? std::string::npos : wordEnd - word);
    if (keyword == "FILE" || keyword == "AUDIOFILE" || keyword == "DATAFILE") {
      std::size_t open = line.find('"', wordEnd);
      std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
      bool onlyBlanksBefore = open != std::string::npos &&
                              line.find_first_not_of(" \t", wordEnd) == open;
      if (close != std::string::npos && onlyBlanksBefore && close > open + 1 &&
          line[open + 1] != '/') {
        line.insert(open + 1, folder + (folder.empty() || folder.back() != '/' ? "/" : ""));
        changed = true;
      }
    }
    out += line;
  }
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace pelkor
