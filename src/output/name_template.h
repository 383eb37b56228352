#pragma once
// A naming template (--name): the path of each file below the output folder,
// made of literal text and fields, folders separated by "/":
//   %A album artist   %d album    %y year    %D disc number   %T disc total
//   %n track number (two digits)  %t title   %a track artist  %% a "%"
// Each component is made one path component of its own after the fields are
// put in (path_component.h), so a title can neither add a folder nor leave
// the output folder.

#include <string>
#include <string_view>
#include <vector>

#include "cd/result.h"

namespace pelkor {

inline constexpr std::string_view kDefaultNameTemplate = "%A - %d/%n - %t";
// For a disc of a set of several.
inline constexpr std::string_view kDefaultSetNameTemplate = "%A - %d/Disc %D/%n - %t";

// The values of the fields for one file; unknown ones empty.
struct NameFields {
  std::string albumArtist = "";
  std::string album = "";
  std::string year = "";
  unsigned discNumber = 1;
  unsigned discTotal = 1;
  unsigned trackNumber = 0;
  std::string title = "";
  std::string artist = "";
};

class NameTemplate {
 public:
  // A failure naming what is wrong: an empty template or component, one
  // that begins with "/", a literal "." or "..", an unknown field.
  static Result<NameTemplate> parse(std::string_view text);

  // The relative path, components joined by "/", without an extension.
  // Unknown values read "Unknown Artist", "Unknown Album", "Track NN"; a
  // track artist unknown is the album artist.
  std::string expand(const NameFields& fields) const;
  // The folder part of expand(): every component but the last ("" for none).
  std::string folder(const NameFields& fields) const;

  const std::string& text() const { return text_; }

 private:
  explicit NameTemplate(std::string text, std::vector<std::string> components)
      : text_(std::move(text)), components_(std::move(components)) {}
  std::vector<std::string> expanded(const NameFields& fields) const;

  std::string text_;
  std::vector<std::string> components_;
};

}  // namespace pelkor
