#pragma once
// Text from outside (a sheet, a file name, a server's answer, the disc's
// CD-Text) is shown on the terminal and written into logs and sheets: made
// showable by this one rule, it carries no terminal command (ESC ] 0 ; sets
// a window title, CSI clears the screen, in C0 or C1 alike) and no line
// break into any of them.

#include <string>
#include <string_view>

namespace pelkor {

// `text` with every control character a space: C0 and DEL, and C1 (U+0080 to
// U+009F in UTF-8, or a lone byte 0x80 to 0x9F as ISO 8859-1 has them).
// Other bytes stay as they are, so valid UTF-8 text keeps every other
// character.
std::string showableText(std::string_view text);

}  // namespace pelkor
