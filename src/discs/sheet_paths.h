#pragma once
// What the image readers share: the paths of the files a sheet names (beside
// the sheet as named), the one check that a read lies on the disc, and the
// one reason a data sector stored cooked cannot be read raw.

#include <cstdint>
#include <string>

#include "cd/result.h"

namespace pelkor {

// The folder of `path`: "." for a bare name, "/" for a file in the root.
std::string folderOf(const std::string& path);

// `name` in `folder`; an absolute name stands as it is.
std::string joinPath(const std::string& folder, const std::string& name);

// Fails, naming `image`, when sectors [lba, lba + count) do not all lie
// before the lead-out (or start before LBA 0); a read of no sectors passes.
Result<void> sectorsOnDisc(const std::string& image, int32_t lba, uint32_t count,
                           int32_t leadOutLba);

// The failure of a raw read of `lba`, which lies in data track `track`
// stored as `storedBytes`-byte `unit`s ("sectors", "blocks").
Failure noRawSector(const std::string& image, int64_t lba, int track, uint32_t storedBytes,
                    const char* unit);

}  // namespace pelkor
