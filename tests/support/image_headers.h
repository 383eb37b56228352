#pragma once
// The smallest images whose kind and size can be read: a PNG signature and
// IHDR, a JPEG with a baseline frame header. For the cover art tests.

#include <cstdint>
#include <string>

namespace pelkor::testing {

inline std::string pngHeader(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour) {
  std::string png = "\x89PNG\r\n\x1a\n";
  png += std::string("\0\0\0\x0dIHDR", 8);
  for (uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>(v >> shift);
  }
  png += static_cast<char>(depth);
  png += static_cast<char>(colour);
  png += std::string("\0\0\0\0\0\0\0", 7);  // methods and the CRC
  return png;
}

// SOI, an APP0 segment, then a baseline frame of 3 components.
inline std::string jpegHeader(uint16_t width, uint16_t height) {
  std::string jpeg = "\xFF\xD8\xFF\xE0";
  jpeg += std::string("\x00\x06JFIF", 6);
  jpeg += std::string("\xFF\xC0\x00\x11\x08", 5);
  jpeg += static_cast<char>(height >> 8);
  jpeg += static_cast<char>(height);
  jpeg += static_cast<char>(width >> 8);
  jpeg += static_cast<char>(width);
  jpeg += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  return jpeg + "\xFF\xD9";
}

}  // namespace pelkor::testing
