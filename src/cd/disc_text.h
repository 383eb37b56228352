#pragma once
// Text that comes from a disc (CD-Text, ISRCs, the catalogue number) is shown
// on the terminal and written into tags, sheets and logs: made showable here
// once, it can carry no terminal command (a title holding ESC ] 0 ; would set
// the window title) and no line break into any of them.

#include <string>
#include <string_view>

#include "cd/disc.h"
#include "cd/showable_text.h"

namespace pelkor {

// Twelve ASCII capitals and digits, as an ISRC is written (CCXXXYYNNNNN).
bool isIsrc(std::string_view text);

// The disc's and every track's CD-Text and catalogue number made showable;
// an ISRC that is no ISRC is dropped.
void makeTextShowable(DiscLayout& disc);

}  // namespace pelkor
