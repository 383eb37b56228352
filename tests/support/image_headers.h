#pragma once
// The smallest whole images whose kind and size can be read: a PNG of its
// signature, IHDR, one IDAT and IEND, each chunk with its CRC; a JPEG with a
// baseline frame header, one scan and its end. For the cover art tests.

#include <cstdint>
#include <string>

namespace pelkor::testing {

// The CRC-32 of PNG chunks (and zlib), bit by bit.
inline uint32_t pngCrc(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

inline std::string be32Bytes(uint32_t v) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(v >> shift);
  return bytes;
}

inline std::string pngChunk(const std::string& type, const std::string& data) {
  return be32Bytes(static_cast<uint32_t>(data.size())) + type + data +
         be32Bytes(pngCrc(type + data));
}

inline std::string pngHeader(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour) {
  std::string ihdr = be32Bytes(width) + be32Bytes(height);
  ihdr += static_cast<char>(depth);
  ihdr += static_cast<char>(colour);
  ihdr += std::string("\0\0\0", 3);  // compression, filter and interlace methods
  return "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", ihdr) +
         pngChunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
         pngChunk("IEND", "");
}

// SOI, an APP0 segment, a baseline frame of 3 components, a scan, EOI.
inline std::string jpegHeader(uint16_t width, uint16_t height) {
  std::string jpeg = "\xFF\xD8\xFF\xE0";
  jpeg += std::string("\x00\x06JFIF", 6);
  jpeg += std::string("\xFF\xC0\x00\x11\x08", 5);
  jpeg += static_cast<char>(height >> 8);
  jpeg += static_cast<char>(height);
  jpeg += static_cast<char>(width >> 8);
  jpeg += static_cast<char>(width);
  jpeg += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  jpeg += std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14);
  jpeg += std::string("\x12\xFF\x00\x34", 4);  // entropy-coded data with a stuffed FF
  return jpeg + "\xFF\xD9";
}

}  // namespace pelkor::testing
