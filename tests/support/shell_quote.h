#pragma once
// Words for `sh -c` command lines in tests: temporary and build directories
// may hold blanks or quotes, so every path goes into a command quoted.

#include <string>
#include <string_view>

namespace pelkor::testing {

// `word` in single quotes, each single quote inside it written as '\''; the
// shell takes the result as one word with exactly these bytes.
inline std::string shellQuoted(std::string_view word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace pelkor::testing
