#pragma once
// The command line's numbers: the one conversion rule every number follows,
// the track parameter (a track or a range of tracks) and the output name.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelkor {

// Leading blanks, an optional sign, then decimal digits that fit a signed
// 32-bit value or "$" and hexadecimal digits that fit 32 bits (two's
// complement). The whole text must be used up. On failure `value` is 0.
bool convertNumber(std::string_view text, int32_t& value);

// Whether `text` is a positive number by the rule above that does not fit:
// decimal beyond 2^31 - 1, or more than eight hexadecimal digits.
bool isPositiveNumberBeyondRange(std::string_view text);

struct TrackRange {
  int32_t fromTrack = 1;
  int32_t toTrack = 1;
};

// Parameter 1: "n", "a-b", "a-", "-b"; anything else comes to 0 on a side.
TrackRange parseTrackParameter(std::string_view parameter);

// Whether a parameter is a settings switch and never TRACKS or BYTES: its
// first character after blanks and tabs is "/" or "\", or it is "-" and the
// parameter is no number by the one rule ("-CCM0" is a switch; "-5", the
// first audio track to track 5, and "-1" are numbers).
bool isSwitchParameter(std::string_view parameter);

// The parameters that are not switches, in their order: the first is the
// track parameter, the second the byte count.
std::vector<std::string> positionalParameters(const std::vector<std::string>& parameters);

// The range from the first positional parameter: track 1 when there is none.
TrackRange trackRangeOf(const std::vector<std::string>& parameters);

}  // namespace pelkor
