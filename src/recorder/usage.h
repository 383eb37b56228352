#pragma once
// The banner, the version and the usage text.

#include <string>
#include <string_view>
#include <vector>

#include "configured/version.h"
#include "host/text_sink.h"

namespace pelkor {

inline constexpr std::string_view kProgramVersion = configured::kVersion;
inline constexpr std::string_view kBanner = configured::kBanner;

enum class InfoRequest { none, help, version };

// "--help", "-h", "-?" or "/?" alone asks for help, "--version" alone for the
// version; anything else is a recording.
InfoRequest infoRequestOf(const std::vector<std::string>& parameters);

// Writes the usage text, one CR LF line at a time.
void writeUsage(TextSink& console);

// Answers a help or version request on `console`; false when the parameters
// ask for a recording.
bool answerInfoRequest(const std::vector<std::string>& parameters, TextSink& console);

}  // namespace pelkor
