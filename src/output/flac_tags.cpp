#include "output/flac_tags.h"

#include <FLAC/metadata.h>
#include <strings.h>

namespace pelkor {

std::optional<std::vector<std::string>> readFlacTags(const std::string& path) {
  FLAC__StreamMetadata* block = nullptr;
  if (!FLAC__metadata_get_tags(path.c_str(), &block) || block == nullptr) return std::nullopt;
  std::vector<std::string> tags;
  const FLAC__StreamMetadata_VorbisComment& comments = block->data.vorbis_comment;
  for (uint32_t i = 0; i < comments.num_comments; ++i) {
    const FLAC__StreamMetadata_VorbisComment_Entry& entry = comments.comments[i];
    tags.emplace_back(reinterpret_cast<const char*>(entry.entry), entry.length);
  }
  FLAC__metadata_object_delete(block);
  return tags;
}

std::string tagValue(const std::vector<std::string>& tags, const std::string& name) {
  for (const std::string& tag : tags) {
    if (tag.size() > name.size() && tag[name.size()] == '=' &&
        strncasecmp(tag.c_str(), name.c_str(), name.size()) == 0) {
      return tag.substr(name.size() + 1);
    }
  }
  return "";
}

}  // namespace pelkor
