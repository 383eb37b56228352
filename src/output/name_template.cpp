#include "output/name_template.h"

#include "output/path_component.h"

namespace pelkor {
namespace {

constexpr std::string_view kFields = "AdyDTnta%";

std::string twoDigits(unsigned number) {
  std::string digits = std::to_string(number);
  return digits.size() < 2 ? "0" + digits : digits;
}

std::string orElse(const std::string& value, const std::string& otherwise) {
  return value.empty() ? otherwise : value;
}

std::string fieldValue(char field, const NameFields& f) {
  const std::string albumArtist = orElse(f.albumArtist, "Unknown Artist");
  switch (field) {
    case 'A': return albumArtist;
    case 'd': return orElse(f.album, "Unknown Album");
    case 'y': return f.year;
    case 'D': return std::to_string(f.discNumber);
    case 'T': return std::to_string(f.discTotal);
    case 'n': return twoDigits(f.trackNumber);
    case 't': return orElse(f.title, "Track " + twoDigits(f.trackNumber));
    case 'a': return orElse(f.artist, albumArtist);
    default: return "%";
  }
}

}  // namespace

Result<NameTemplate> NameTemplate::parse(std::string_view text) {
  if (text.empty()) return Failure{"the template is empty"};
  if (text.front() == '/') return Failure{"the template must not begin with \"/\""};
  std::vector<std::string> components(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '/') {
      components.emplace_back();
      continue;
    }
    if (text[i] == '%' &&
        (i + 1 == text.size() || kFields.find(text[i + 1]) == std::string_view::npos)) {
      return Failure{"unknown field %" + std::string(text.substr(i + 1, 1))};
    }
    components.back().push_back(text[i]);
    if (text[i] == '%') components.back().push_back(text[++i]);
  }
  for (const std::string& component : components) {
    if (component.empty()) return Failure{"the template has an empty folder"};
    if (component == "." || component == "..")
      return Failure{"the template must not name \".\" or \"..\""};
  }
  return NameTemplate(std::string(text), std::move(components));
}

std::vector<std::string> NameTemplate::expanded(const NameFields& fields) const {
  std::vector<std::string> parts;
  for (const std::string& component : components_) {
    std::string text;
    for (std::size_t i = 0; i < component.size(); ++i) {
      if (component[i] == '%') {
        // A field's "/" must not split the component: it is made safe here too.
        std::string value = fieldValue(component[++i], fields);
        for (char& c : value) {
          if (c == '/') c = '-';
        }
        text += value;
      } else {
        text.push_back(component[i]);
      }
    }
    parts.push_back(pathComponent(text));
  }
  return parts;
}

std::string NameTemplate::expand(const NameFields& fields) const {
  std::string path;
  for (const std::string& part : expanded(fields)) path += (path.empty() ? "" : "/") + part;
  return path;
}

std::string NameTemplate::folder(const NameFields& fields) const {
  std::vector<std::string> parts = expanded(fields);
  parts.pop_back();
  std::string path;
  for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

}  // namespace pelkor
