#pragma once
// Fills the settings store from the settings file and then from the
// command-line switches; both share one syntax: a keyword at the start of the
// text and the number at its end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_services.h"
#include "settings/settings.h"

namespace pelkor {

inline constexpr std::string_view kSettingsFileName = "PELKOR.Cfg";

// Longest settings line, in characters.
inline constexpr std::size_t kSettingTextMaxChars = 255;

// What a load stored that the caller has to act on.
struct SettingsLoad {
  // False only when a file was found but could not be opened (it is not a
  // regular file, or the user may not read it).
  bool opened = true;
  // Every CDSUBUNIT value stored, in the order stored: each one asks for the
  // drive to be selected again, even the same one.
  std::vector<uint8_t> cdSubunits;
};

// Reads the settings file (when one is found) and then every parameter that
// begins with a switch character. A file that cannot be opened gets the line
// "Can't open "PATH": REASON", and the switches still apply.
SettingsLoad loadSettings(HostServices& host, Settings& settings, std::string_view fileName);

// The directories to search, separated by ":": the current directory, PATH,
// then the program's own directory, however long.
std::string buildSearchPath(const HostServices& host);

// The path under which `name` (in any letter case) was found: the current
// directory, each entry of `list`, then $XDG_CONFIG_HOME/pelkor (or
// ~/.config/pelkor) and the system's settings directory (/etc/pelkor for
// the install prefix /usr). Empty when it is nowhere.
std::string searchFile(const HostServices& host, std::string_view name, std::string_view list);

// Processes one settings line (switchRequired false) or one command-line
// parameter (switchRequired true); the keyword that took a number, if any.
std::optional<Keyword> applySettingText(Settings& settings, std::string_view text,
                                        bool switchRequired);

// Strips leading blanks and one switch character and upper-cases the text;
// false when the text cannot hold a setting (empty, comment, missing switch).
bool prepareSettingText(std::string& text, bool switchRequired);

// Takes the last number off the end of `text` (decimal, or hexadecimal with a
// trailing H) and cuts the text before it, so that a further call finds the
// number before it.
bool takeTrailingNumber(std::string& text, int32_t& value);

}  // namespace pelkor
