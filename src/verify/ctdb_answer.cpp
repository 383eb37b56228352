// The CTDB's XML answer, read with tinyxml2, and the TOC string it is asked by.

#include <tinyxml2.h>

#include <charconv>
#include <cstdio>
#include <string_view>

#include "verify/ctdb.h"

namespace pelkor {
namespace {

constexpr std::size_t kMaxTocTracks = 99;

bool hexNumber(std::string_view text, uint32_t& value) {
  if (text.empty() || text.size() > 8) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return error == std::errc{} && end == text.data() + text.size();
}

bool decimalNumber(std::string_view text, uint32_t& value) {
  if (text.empty() || text.size() > 10) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

std::vector<std::string_view> words(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t at = text.find(separator);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

// The audio tracks a TOC string names; 0 when it is none.
std::size_t audioTracksOf(std::string_view toc) {
  const std::vector<std::string_view> parts = words(toc, ':');
  if (parts.size() < 2 || parts.size() > kMaxTocTracks + 1) return 0;
  std::size_t audio = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    const bool data = part.starts_with('-');
    if (data) part.remove_prefix(1);
    uint32_t lba = 0;
    if (!decimalNumber(part, lba) || (data && i + 1 == parts.size())) return 0;
    if (!data && i + 1 < parts.size()) ++audio;
  }
  return audio;
}

// The numbers of a trackcrcs list; empty when it is not one per audio track.
std::vector<uint32_t> trackCrcsOf(const char* text, std::size_t audioTracks) {
  std::vector<uint32_t> crcs;
  if (text == nullptr || audioTracks == 0) return crcs;
  for (std::string_view word : words(text, ' ')) {
    uint32_t crc = 0;
    if (crcs.size() == audioTracks || !hexNumber(word, crc)) return {};
    crcs.push_back(crc);
  }
  if (crcs.size() != audioTracks) crcs.clear();
  return crcs;
}

// One <entry>: false when a number in it is no number.
bool readEntry(const tinyxml2::XMLElement& element, std::vector<CtdbEntry>& entries) {
  const char* crc = element.Attribute("crc32");
  const char* confidence = element.Attribute("confidence");
  const char* id = element.Attribute("id");
  const char* toc = element.Attribute("toc");
  CtdbEntry entry;
  if (crc == nullptr || !hexNumber(crc, entry.crc32)) return false;
  if (confidence == nullptr || !decimalNumber(confidence, entry.confidence)) return false;
  if (id != nullptr && !decimalNumber(id, entry.id)) return false;
  const std::size_t audio = toc != nullptr ? audioTracksOf(toc) : 0;
  if (audio == 0) return true;  // an entry for no disc we can name
  entry.toc = toc;
  entry.trackCrcs = trackCrcsOf(element.Attribute("trackcrcs"), audio);
  entries.push_back(std::move(entry));
  return true;
}

}  // namespace

std::string ctdbTocString(const DiscLayout& disc) {
  std::string toc;
  for (const TrackInfo& track : disc.tracks) {
    if (!track.isAudio) toc += '-';
    toc += std::to_string(track.startLba) + ":";
  }
  return toc + std::to_string(disc.leadOutLba);
}

std::optional<std::vector<CtdbEntry>> parseCtdbAnswer(std::span<const uint8_t> answer) {
  tinyxml2::XMLDocument document;
  if (document.Parse(reinterpret_cast<const char*>(answer.data()), answer.size()) !=
      tinyxml2::XML_SUCCESS) {
    return std::nullopt;
  }
  const tinyxml2::XMLElement* root = document.RootElement();
  if (root == nullptr || std::string_view(root->Name()) != "ctdb") return std::nullopt;
  std::vector<CtdbEntry> entries;
  std::size_t seen = 0;
  for (const tinyxml2::XMLElement* e = root->FirstChildElement("entry"); e != nullptr;
       e = e->NextSiblingElement("entry")) {
    if (++seen > kMaxCtdbEntries || !readEntry(*e, entries)) return std::nullopt;
  }
  return entries;
}

std::string ctdbAnswerXml(const std::vector<CtdbEntry>& entries) {
  tinyxml2::XMLDocument document;
  document.InsertEndChild(document.NewDeclaration());
  tinyxml2::XMLElement* root = document.NewElement("ctdb");
  root->SetAttribute("xmlns", "http://db.cuetools.net/ns/mmd-1.0#");
  document.InsertEndChild(root);
  for (const CtdbEntry& entry : entries) {
    tinyxml2::XMLElement* e = document.NewElement("entry");
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", entry.crc32);
    e->SetAttribute("id", entry.id);
    e->SetAttribute("crc32", hex);
    e->SetAttribute("confidence", entry.confidence);
    e->SetAttribute("npar", 8);
    e->SetAttribute("stride", 5880);
    std::string crcs;
    for (uint32_t crc : entry.trackCrcs) {
      std::snprintf(hex, sizeof hex, "%08x", crc);
      if (!crcs.empty()) crcs += ' ';
      crcs += hex;
    }
    if (!crcs.empty()) e->SetAttribute("trackcrcs", crcs.c_str());
    e->SetAttribute("toc", entry.toc.c_str());
    root->InsertEndChild(e);
  }
  tinyxml2::XMLPrinter printer;
  document.Print(&printer);
  return printer.CStr();
}

}  // namespace pelkor
