#include "recorder/options.h"

#include <array>
#include <cctype>
#include <charconv>

#include "metadata/release_choice.h"
#include "output/name_template.h"

namespace pelkor {
namespace {

bool isLongOption(std::string_view p) {
  return p.size() > 2 && p.starts_with("--") && std::islower(static_cast<unsigned char>(p[2]));
}

// A whole decimal number with an optional sign; false on anything else.
bool wholeNumber(std::string_view text, long& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

template <bool RunOptions::*Flag>
bool setFlag(std::optional<std::string_view>, RunOptions& options, std::string&) {
  options.*Flag = true;
  return true;
}

bool applyFlac(std::optional<std::string_view> value, RunOptions& options, std::string& error) {
  long level = kDefaultFlacLevel;
  if (value && (!wholeNumber(*value, level) || level < 0 || level > 8)) {
    error = "Error - --flac takes a level from 0 to 8.";
    return false;
  }
  options.flacLevel = static_cast<unsigned>(level);
  return true;
}

bool applyOffset(std::optional<std::string_view> value, RunOptions& options, std::string& error) {
  long samples = 0;
  if (value == "auto") {
    options.offsetAuto = true;
    options.offsetSamples = 0;
    return true;
  }
  if (!value || !wholeNumber(*value, samples) || samples < -kMaxOffsetSamples ||
      samples > kMaxOffsetSamples) {
    error = "Error - --offset needs a number of samples from -5000 to 5000.";
    return false;
  }
  options.offsetSamples = static_cast<int32_t>(samples);
  options.offsetAuto = false;
  return true;
}

bool applySpeed(std::optional<std::string_view> value, RunOptions& options, std::string& error) {
  long times = 0;
  if (!value || !wholeNumber(*value, times) || times < 1 || times > long{kMaxSpeed}) {
    error = "Error - --speed needs a speed from 1 to 99.";
    return false;
  }
  options.speed = static_cast<unsigned>(times);
  return true;
}

bool applyRelease(std::optional<std::string_view> value, RunOptions& options, std::string& error) {
  // It goes into a comparison only, but is held to its shapes all the same.
  if (!value || !isReleaseChoice(*value)) {
    error = "Error - --release takes a number from the list or a MusicBrainz release ID.";
    return false;
  }
  options.release = std::string(*value);
  options.metadata = true;
  return true;
}

bool applyName(std::optional<std::string_view> value, RunOptions& options, std::string& error) {
  const std::string text(value.value_or(kDefaultNameTemplate));
  if (Result<NameTemplate> parsed = NameTemplate::parse(text); !parsed) {
    error = "Error - --name: " + parsed.reason() + ".";
    return false;
  }
  // An explicit template is kept as given; the default one follows the disc (Disc N/).
  options.nameTemplate = value ? text : "";
  options.metadata = true;
  return true;
}

bool applyCover(std::optional<std::string_view>, RunOptions& options, std::string&) {
  options.cover = true;
  options.metadata = true;  // the cover is the chosen release's
  return true;
}

bool applyDir(std::optional<std::string_view> value, RunOptions& options, std::string& error) {
  if (!value || value->empty()) {
    error = "Error - --dir needs a folder.";
    return false;
  }
  options.directory = std::string(*value);
  return true;
}

bool applyCheckLog(std::optional<std::string_view> value, RunOptions& options, std::string& error) {
  if (!value || value->empty()) {
    error = "Error - --check-log needs the name of a log.";
    return false;
  }
  options.checkLog = std::string(*value);
  return true;
}

bool applyCheck(std::optional<std::string_view> value, RunOptions& options, std::string& error) {
  if (value && value->empty()) {
    error = "Error - --check needs the name of a CUE sheet.";
    return false;
  }
  options.checkSheet = true;
  options.sheet = std::string(value.value_or(""));
  return true;
}

bool applyRetries(std::optional<std::string_view> value, RunOptions& options, std::string& error) {
  long retries = 0;
  if (!value || !wholeNumber(*value, retries) || retries < 0 || retries > kMaxRetries) {
    error = "Error - --retries needs a number from 0 to 99.";
    return false;
  }
  options.retries = static_cast<uint16_t>(retries);
  return true;
}

constexpr std::array kLongOptions = {
    LongOption{"help", OptionValue::none, "", setFlag<&RunOptions::help>, ""},
    LongOption{"version", OptionValue::none, "", setFlag<&RunOptions::version>, ""},
    LongOption{"info", OptionValue::none, "", setFlag<&RunOptions::info>,
               "list the disc and its AccurateRip, FreeDB and MusicBrainz\n"
               "IDs; record nothing"},
    LongOption{"verify", OptionValue::none, "", setFlag<&RunOptions::verify>,
               "CRC32 and AccurateRip checksums per track, checked against\n"
               "the AccurateRip database and the CTDB; the drive's read\n"
               "offset when a track matches only shifted"},
    LongOption{"offset", OptionValue::required, "N", applyOffset,
               "correct a read offset of N samples (-5000 to 5000); auto:\n"
               "the drive's, from AccurateRip's list of drives"},
    LongOption{"retries", OptionValue::required, "N", applyRetries,
               "read a failed request, or a block without an exact match,\n"
               "again up to N times (0 to 99, default 5)"},
    LongOption{"split", OptionValue::none, "", setFlag<&RunOptions::split>,
               "one file per track (track00 for audio before track 1)"},
    LongOption{"flac", OptionValue::optional, "L", applyFlac,
               "FLAC files with tags, level 0 to 8 (default 5)"},
    LongOption{"cue", OptionValue::none, "", setFlag<&RunOptions::cue>,
               "a CUE sheet of what was recorded"},
    LongOption{"log", OptionValue::none, "", setFlag<&RunOptions::log>,
               "trackNN.log: the run in YAML"},
    LongOption{"metadata", OptionValue::none, "", setFlag<&RunOptions::metadata>,
               "titles and tags from MusicBrainz by the disc's ID\n"
               "(CD-Text when it does not know the disc)",
               true},
    LongOption{"release", OptionValue::required, "N", applyRelease,
               "which release to take when several hold the disc:\n"
               "its number in --info's list, or its MusicBrainz ID",
               true},
    LongOption{"name", OptionValue::optional, "TEMPLATE", applyName,
               "name the files from the metadata: %A album artist, %d album,\n"
               "%y year, %D disc, %T discs, %n track, %t title, %a artist;\n"
               "\"/\" makes folders (default \"%A - %d/%n - %t\")",
               true},
    LongOption{"dir", OptionValue::required, "DIR", applyDir,
               "put the files (and the template's folders) in DIR", true},
    LongOption{"force", OptionValue::none, "", setFlag<&RunOptions::force>,
               "with --name or --dir, replace files of another rip", true},
    LongOption{"resume", OptionValue::none, "", setFlag<&RunOptions::resume>,
               "with --split and --name or --dir: keep the tracks the log\n"
               "there shows verified, record the rest",
               true},
    LongOption{"cover", OptionValue::none, "", applyCover,
               "the release's front cover from the Cover Art Archive:\n"
               "cover.jpg or .png beside the files, and in FLAC files",
               true},
    LongOption{"progress", OptionValue::none, "", setFlag<&RunOptions::progress>,
               "once a second on standard error: track, percent, speed, ETA", true},
    LongOption{"speed", OptionValue::required, "N", applySpeed,
               "read a real drive at N times the audio speed (default: its\n"
               "maximum)"},
    LongOption{"eject", OptionValue::none, "", setFlag<&RunOptions::eject>,
               "open a real drive's tray at the end"},
    LongOption{"test", OptionValue::none, "", setFlag<&RunOptions::test>,
               "test and copy: each track read before the copy too, their\n"
               "CRC32s compared; read again until a read meets the copy"},
    LongOption{"check-log", OptionValue::required, "FILE", applyCheckLog,
               "check a log's seal: exit 0 when it holds, 1 when not;\n"
               "record nothing"},
    LongOption{"check", OptionValue::optional, "SHEET", applyCheck,
               "check the rip a CUE sheet names (WAV or FLAC files) as\n"
               "--verify does, without a drive; record nothing"},
};

const LongOption* findOption(std::string_view name) {
  for (const LongOption& option : kLongOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

}  // namespace

std::span<const LongOption> longOptions() { return kLongOptions; }

std::string optionSynopsis(const LongOption& option) {
  std::string text = "--";
  text.append(option.name);
  switch (option.value) {
    case OptionValue::none: break;
    case OptionValue::optional: text.append("[=").append(option.valueName).append("]"); break;
    case OptionValue::required: text.append("=").append(option.valueName); break;
  }
  return text;
}

bool takeLongOptions(std::vector<std::string>& parameters, RunOptions& options,
                     std::string& error) {
  std::vector<std::string> rest;
  for (const std::string& parameter : parameters) {
    if (!isLongOption(parameter)) {
      rest.push_back(parameter);
      continue;
    }
    std::string_view text(parameter);
    text.remove_prefix(2);
    std::optional<std::string_view> value;
    if (std::size_t equals = text.find('='); equals != std::string_view::npos) {
      value = text.substr(equals + 1);
      text = text.substr(0, equals);
    }
    const LongOption* option = findOption(text);
    if (option == nullptr) {
      error = "Error - unknown option --" + std::string(text) + ".";
      return false;
    }
    if (value && option->value == OptionValue::none) {
      error = "Error - --" + std::string(text) + " takes no value.";
      return false;
    }
    if (!option->apply(value, options, error)) return false;
    options.given.push_back(parameter);
  }
  parameters = std::move(rest);
  return true;
}

std::string optionsConflict(const RunOptions& options) {
  // Kept tracks are found by the log of a named folder, one file a track.
  if (options.resume && !options.nameTemplate && options.directory.empty()) {
    return "Error - --resume needs --name or --dir.";
  }
  if (options.resume && !options.split) return "Error - --resume needs --split.";
  return "";
}

}  // namespace pelkor
