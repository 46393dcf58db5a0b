#pragma once
// Window pictures for the tests: an X window dump (xwd's format, 24- or 32-bit
// true colour) written as a PNG file, with no image library.

#include <cstdint>
#include <string>
#include <vector>

namespace dravik {

struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // rows top to bottom, 3 bytes a pixel
};

// The picture in an xwd dump; false when the dump is not one this reads.
bool ReadXwd(const std::string& dump, Picture& picture);

// The picture as PNG bytes (stored, not compressed).
std::string EncodePng(const Picture& picture);

}  // namespace dravik
