// Finding and reading the settings file, then the command-line switches.

#include <memory>
#include <optional>
#include <vector>

#include "configured/install_dirs.h"
#include "host/text_lines.h"
#include "settings/settings_parser.h"

namespace pelkor {
namespace {

constexpr char kListSeparator = ':';

char lowerCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerCase(a[i]) != lowerCase(b[i])) return false;
  }
  return true;
}

std::string joinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// The spelling of `name` under which `directory` holds it as a regular file:
// the exact spelling first, then the first other letter case in sorted order.
std::optional<std::string> findInDirectory(const FileSystem& files, std::string_view directory,
                                           std::string_view name) {
  if (files.isRegularFile(joinPath(directory, name))) return std::string(name);
  for (const std::string& entry : files.listDirectory(std::string(directory))) {
    if (entry != name && sameIgnoringCase(entry, name) &&
        files.isRegularFile(joinPath(directory, entry))) {
      return entry;
    }
  }
  return std::nullopt;
}

// Where Unix users keep settings, tried only when no directory of the list
// held the file.
std::vector<std::string> userAndSystemDirectories(const Environment& environment) {
  std::vector<std::string> directories;
  // A relative XDG_CONFIG_HOME is invalid and ignored, like an empty one.
  std::optional<std::string> configHome = environment.get("XDG_CONFIG_HOME");
  if (configHome && configHome->starts_with('/')) {
    directories.push_back(joinPath(*configHome, "pelkor"));
  } else if (std::optional<std::string> home = environment.get("HOME"); home && !home->empty()) {
    directories.push_back(joinPath(joinPath(*home, ".config"), "pelkor"));
  }
  directories.emplace_back(configured::kSystemSettingsDirectory);
  return directories;
}

}  // namespace

std::string buildSearchPath(const HostServices& host) {
  std::string list = ".";
  list.push_back(kListSeparator);
  list.append(host.environment.get("PATH").value_or(""));
  list.push_back(kListSeparator);
  const std::string& program = host.programPath;
  std::size_t slash = program.rfind('/');
  if (slash != std::string::npos) list.append(program, 0, slash + 1);
  // Not cut: a PATH of this system is often longer than a settings line, and
  // a directory at its end must still be searched.
  return list;
}

std::string searchFile(const HostServices& host, std::string_view name, std::string_view list) {
  const FileSystem& files = host.files;
  if (name.empty()) return {};
  // A name with a directory in it is looked up as it stands.
  if (name.find('/') != std::string_view::npos) {
    return files.isRegularFile(std::string(name)) ? std::string(name) : std::string();
  }
  if (std::optional<std::string> here = findInDirectory(files, ".", name)) return *here;

  while (!list.empty()) {
    std::size_t end = list.find(kListSeparator);
    std::string_view entry = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (entry.empty()) continue;  // an empty PATH entry names no directory here
    if (std::optional<std::string> found = findInDirectory(files, entry, name)) {
      return joinPath(entry, *found);
    }
  }

  for (const std::string& directory : userAndSystemDirectories(host.environment)) {
    if (std::optional<std::string> found = findInDirectory(files, directory, name)) {
      return joinPath(directory, *found);
    }
  }
  return {};
}

SettingsLoad loadSettings(HostServices& host, Settings& settings, std::string_view fileName) {
  SettingsLoad load;
  auto apply = [&](std::string_view text, bool switchRequired) {
    if (applySettingText(settings, text, switchRequired) == Keyword::CDSUBUNIT) {
      load.cdSubunits.push_back(settings.CDSUBUNIT);
    }
  };
  std::string found = searchFile(host, fileName, buildSearchPath(host));
  if (!found.empty()) {
    std::string reason;
    std::unique_ptr<InputFile> file = host.files.openRead(found, reason);
    if (file) {
      TextLineReader lines(*file, kSettingTextMaxChars);
      std::string line;
      while (lines.next(line)) apply(line, false);
    } else {
      host.console.write("Can't open \"" + found + "\": " + reason + std::string(kLineEnd));
      load.opened = false;
    }
  }  // the file closes here, before the switches run
  // The switches hold even without the file: a /CDSUBUNIT given on the
  // command line must not fall back to another drive.
  for (const std::string& parameter : host.parameters) apply(parameter, true);
  return load;
}

}  // namespace pelkor
