// Feeds arbitrary text to the CUE reader as a sheet beside the files it may
// name, and checks what an opened image promises.

#include <cstddef>
#include <cstdint>

#include "discs/cue_image.h"
#include "sheet_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return pelkor::fuzzing::fuzzSheet(data, size, "disc.cue", pelkor::openCueImage);
}
