#include "discs/nrg_check.h"

#include <cstdint>
#include <cstring>

#include "discs/image_file.h"

namespace pelkor {
namespace {

uint64_t getBe(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

struct Footer {
  uint64_t chunksAt = 0;
  uint64_t footerAt = 0;  // the chunks end before it
};

// NER5 (64-bit offset) in the last 12 bytes, or NERO (32-bit) in the last 8.
bool readFooter(const ImageFile& file, Footer& footer) {
  uint8_t tail[12];
  if (file.sizeBytes() < sizeof tail ||
      !file.readAt(file.sizeBytes() - sizeof tail, tail, sizeof tail).ok())
    return false;
  if (std::memcmp(tail, "NER5", 4) == 0) {
    footer.chunksAt = getBe(tail + 4, 8);
    footer.footerAt = file.sizeBytes() - 12;
    return true;
  }
  if (std::memcmp(tail + 4, "NERO", 4) == 0) {
    footer.chunksAt = getBe(tail + 8, 4);
    footer.footerAt = file.sizeBytes() - 8;
    return true;
  }
  return false;
}

}  // namespace

bool hasNrgFooter(const std::string& path) {
  ImageFile file;
  Footer footer;
  return file.open(path).ok() && readFooter(file, footer);
}

Result<void> checkNrgChunks(const std::string& path) {
  ImageFile file;
  if (Result<void> opened = file.open(path); !opened) return opened;
  Footer footer;
  if (!readFooter(file, footer)) {
    return Failure{"no Nero image: it ends in neither a NERO nor a NER5 footer"};
  }
  if (footer.chunksAt >= footer.footerAt) {
    return Failure{"its footer points to byte " + std::to_string(footer.chunksAt) +
                   ", outside the file's chunks"};
  }
  uint64_t at = footer.chunksAt;
  // Each chunk takes at least its 8-byte header, so the walk ends.
  while (true) {
    uint8_t header[8];
    if (at + sizeof header > footer.footerAt || !file.readAt(at, header, sizeof header).ok()) {
      return Failure{"its chunk list runs past the end of the file without an END! chunk"};
    }
    std::string id(reinterpret_cast<const char*>(header), 4);
    uint64_t length = getBe(header + 4, 4);
    if (id == "END!") return {};
    if (length > footer.footerAt - at - sizeof header) {
      std::string shown;
      for (char c : id) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
      return Failure{"chunk '" + shown + "' at byte " + std::to_string(at) + " claims " +
                     std::to_string(length) + " bytes, past the end of the file"};
    }
    at += sizeof header + length;
  }
}

}  // namespace pelkor
