#pragma once
// What the process knows of itself: its own path and its parameters.

#include <string>
#include <vector>

namespace pelkor {

// The executable's path from /proc/self/exe; argv[0] when that cannot be read
// (empty when argv[0] is missing too).
std::string programPath(const char* argv0);

// argv[1..argc-1]; the program's own name is not a parameter.
std::vector<std::string> parameters(int argc, const char* const* argv);

}  // namespace pelkor
