// The bash completion and the man page list the long options and the
// keywords that steer Pelkor by hand; these tests hold them to the tables.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/options.h"
#include "settings/settings.h"

namespace pelkor {
namespace {

using Words = std::set<std::string>;

std::string readFile(const char* path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Words splitWords(std::string_view text) {
  Words words;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words.insert(word);
  return words;
}

// The words of `local NAME="..."` in the completion script.
Words completionList(const std::string& script, const std::string& name) {
  const std::string opening = "local " + name + "=\"";
  const std::size_t start = script.find(opening);
  if (start == std::string::npos) return {};
  const std::size_t first = start + opening.size();
  return splitWords(std::string_view(script).substr(first, script.find('"', first) - first));
}

// What a man page line shows: the font macro dropped, the arguments of an
// alternating one (.BI, .BR, ...) run together, the escapes resolved.
std::string shownText(std::string_view line) {
  std::string macro;
  if (line.starts_with('.')) {
    const std::size_t blank = line.find(' ');
    macro = std::string(line.substr(0, blank));
    line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
  }
  const bool alternating = macro.size() == 3;
  std::vector<std::string> arguments(1);
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      if (!arguments.back().empty()) arguments.emplace_back();
    } else {
      arguments.back().push_back(c);
    }
  }
  std::string joined;
  for (const std::string& argument : arguments) {
    if (!joined.empty() && !alternating) joined.push_back(' ');
    joined += argument;
  }
  std::string shown;
  for (std::size_t i = 0; i < joined.size(); ++i) {
    if (joined[i] != '\\' || i + 1 == joined.size()) {
      shown.push_back(joined[i]);
    } else if (joined[i + 1] == 'f') {
      i += 2;  // a font change shows nothing
    } else {
      shown.push_back(joined[i + 1] == 'e' ? '\\' : joined[i + 1]);
      ++i;
    }
  }
  return shown;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// The lines of the man page section NAME, up to the next section.
std::vector<std::string> manSection(const std::string& page, const std::string& name) {
  std::vector<std::string> section;
  bool inside = false;
  for (const std::string& line : lines(page)) {
    if (line.starts_with(".SH ")) {
      inside = line == ".SH " + name;
    } else if (inside) {
      section.push_back(line);
    }
  }
  return section;
}

// The tags of a section's .TP paragraphs, as shown.
std::vector<std::string> manTags(const std::vector<std::string>& section) {
  std::vector<std::string> tags;
  for (std::size_t i = 0; i + 1 < section.size(); ++i) {
    if (section[i].starts_with(".TP")) tags.push_back(shownText(section[i + 1]));
  }
  return tags;
}

Words steeringKeywords() {
  Words names;
  for (const KeywordRow& row : kKeywords) {
    if (row.effect == Effect::steers) names.insert(std::string(row.name));
  }
  return names;
}

class WordLists : public ::testing::Test {
 protected:
  std::string completion = readFile(PELKOR_COMPLETION);
  std::string manPage = readFile(PELKOR_MAN_PAGE);
};

TEST_F(WordLists, CompletionOffersEveryLongOptionAndNoOther) {
  Words want;
  for (const LongOption& option : longOptions()) {
    const std::string name = "--" + std::string(option.name);
    if (option.value != OptionValue::required) want.insert(name);
    if (option.value != OptionValue::none) want.insert(name + "=");
  }
  EXPECT_EQ(completionList(completion, "options"), want);
}

TEST_F(WordLists, CompletionOffersTheKeywordsThatSteerAndNoOther) {
  EXPECT_EQ(completionList(completion, "keywords"), steeringKeywords());
}

// An option with help lines has a paragraph under OPTIONS; --help and
// --version stand in the synopsis.
TEST_F(WordLists, ManPageDescribesEveryLongOption) {
  Words described;
  for (const std::string& tag : manTags(manSection(manPage, "OPTIONS"))) described.insert(tag);
  std::string synopsis;
  for (const std::string& line : manSection(manPage, "SYNOPSIS")) synopsis += shownText(line) + " ";
  const Words synopsisWords = splitWords(synopsis);

  Words want;
  for (const LongOption& option : longOptions()) {
    if (option.help.empty()) {
      EXPECT_TRUE(synopsisWords.contains("--" + std::string(option.name)))
          << option.name << " is not in the synopsis: " << synopsis;
    } else {
      want.insert(optionSynopsis(option));
    }
  }
  EXPECT_EQ(described, want);
}

TEST_F(WordLists, ManPageDescribesTheKeywordsThatSteerAndNoOther) {
  Words described;
  for (const std::string& tag : manTags(manSection(manPage, "SETTINGS"))) {
    described.insert(tag.substr(0, tag.find('=')));
  }
  EXPECT_EQ(described, steeringKeywords());
}

}  // namespace
}  // namespace pelkor
