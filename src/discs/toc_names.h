#pragma once
// libcdio looks up the files a cdrdao TOC sheet names from the working
// directory. A library cannot change that directory, so a sheet with relative
// names is handed to libcdio as a copy whose names are absolute.

#include <optional>
#include <string>

namespace pelkor {

// The sheet's text with each relative name of a FILE, AUDIOFILE or DATAFILE
// line made absolute against `folder`; nullopt when no name is relative.
std::optional<std::string> tocWithAbsoluteNames(const std::string& text, const std::string& folder);

}  // namespace pelkor
