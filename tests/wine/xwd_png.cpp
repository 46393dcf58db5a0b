/*
 * Converts an X window dump into PNG bytes without an image library. ReadXwd checks the dump's
 * header and finds the pixel data after the header and its colour map. It then unpacks each 24- or
 * 32-bit pixel through the header's channel masks into three bytes of a Picture. EncodePng writes
 * that Picture as the PNG signature followed by IHDR, IDAT and IEND chunks, each framed by Chunk
 * with a big-endian length and a CRC-32. The rows go into a zlib stream made only of stored
 * deflate blocks, so the output is slightly larger than the raw rows.
 */
#include "tests/wine/xwd_png.h"

#include <array>

namespace dravik {

namespace {

// Reads four bytes at `at` as one number, most significant byte first or last. It does no bounds
// check, so ReadXwd reads header fields only after it has seen at least 100 bytes. For example,
// bytes 00 00 00 07 give 7 big-endian and 0x07000000 otherwise.
uint32_t Card32(const std::string& data, size_t at, bool bigEndian) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    const auto byte = static_cast<uint8_t>(data[at + (bigEndian ? i : 3 - i)]);
    value = (value << 8) | byte;
  }
  return value;
}

// Counts the mask's trailing zero bits, the shift that brings a channel down to bit 0. For
// example, 0x00FF0000 gives 16 and 0x000000FF gives 0. A zero mask also gives 0 instead of looping
// forever.
int Shift(uint32_t mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1u) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

uint32_t Crc32(const std::string& data) {
  // Built once, on the first call, for the reflected CRC-32 that PNG chunks carry.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // Starts from all ones and inverts at the end, as the PNG CRC requires.
  uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : data) crc = table[(crc ^ static_cast<uint8_t>(ch)) & 0xFFu] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Appends big-endian, the order PNG uses for lengths, dimensions and the Adler sum.
void Put32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFFu);
}

// The length counts only the body, but the CRC covers the four type letters plus the body, so the
// type is joined to the body before both are appended.
void Chunk(std::string& out, const char* type, const std::string& body) {
  Put32(out, static_cast<uint32_t>(body.size()));
  const std::string typed = std::string(type) + body;
  out += typed;
  Put32(out, Crc32(typed));
}

}  // namespace

bool ReadXwd(const std::string& dump, Picture& picture) {
  // 100 bytes cover every header field read below; the last one sits at offsets 76..79.
  if (dump.size() < 100) return false;
  // The header is written in the dumping machine's order; its version is 7.
  const bool bigEndian = Card32(dump, 4, true) == 7;
  const uint32_t headerSize = Card32(dump, 0, bigEndian);
  const uint32_t format = Card32(dump, 8, bigEndian);
  const uint32_t width = Card32(dump, 16, bigEndian);
  const uint32_t height = Card32(dump, 20, bigEndian);
  const uint32_t byteOrder = Card32(dump, 28, bigEndian);  // 0: least significant first
  const uint32_t bitsPerPixel = Card32(dump, 44, bigEndian);
  const uint32_t bytesPerLine = Card32(dump, 48, bigEndian);
  const uint32_t redMask = Card32(dump, 56, bigEndian);
  const uint32_t greenMask = Card32(dump, 60, bigEndian);
  const uint32_t blueMask = Card32(dump, 64, bigEndian);
  const uint32_t colours = Card32(dump, 76, bigEndian);
  // Only format 2 with 3- or 4-byte pixels is unpacked. Any other layout, or a zero width or
  // height, fails before the Picture is touched.
  if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0) {
    return false;
  }
  // Pixels start after the header and a colour map of 12 bytes per entry; for example, a 104-byte
  // header with 3 colours puts them at 140.
  const size_t pixels = size_t{headerSize} + size_t{colours} * 12;
  // bytesPerLine is the row stride, so bytes past width * bytes at a row's end are skipped. A dump
  // too short for all rows fails before the Picture is changed.
  if (dump.size() < pixels + size_t{bytesPerLine} * height) return false;
  picture.width = width;
  picture.height = height;
  picture.rgb.clear();
  picture.rgb.reserve(size_t{width} * height * 3);
  const size_t bytes = bitsPerPixel / 8;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const size_t at = pixels + size_t{y} * bytesPerLine + x * bytes;
      uint32_t value = 0;
      for (size_t i = 0; i < bytes; ++i) {
        // With byteOrder 0 the pixel's last byte is the most significant, so bytes are taken from
        // the end. A 4-byte pixel stored as 11 22 33 44 then gives 0x44332211.
        const auto byte = static_cast<uint8_t>(dump[at + (byteOrder == 0 ? bytes - 1 - i : i)]);
        value = (value << 8) | byte;
      }
      // Each channel is masked, shifted down and cut to its low 8 bits. For example, value
      // 0x00AB1234 with red mask 0x00FF0000 gives 0xAB.
      picture.rgb.push_back(static_cast<uint8_t>((value & redMask) >> Shift(redMask)));
      picture.rgb.push_back(static_cast<uint8_t>((value & greenMask) >> Shift(greenMask)));
      picture.rgb.push_back(static_cast<uint8_t>((value & blueMask) >> Shift(blueMask)));
    }
  }
  return true;
}

std::string EncodePng(const Picture& picture) {
  // The fixed 8-byte PNG signature.
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  Put32(header, picture.width);
  Put32(header, picture.height);
  // Bit depth 8 and colour type 2, then zero compression, filter and interlace methods.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  Chunk(out, "IHDR", header);

  // The rows, each after its filter byte 0, in stored deflate blocks.
  std::string raw;
  // Precondition: rgb holds at least width * height * 3 bytes, as ReadXwd leaves it.
  const size_t row = size_t{picture.width} * 3;
  for (uint32_t y = 0; y < picture.height; ++y) {
    // Filter type 0 means the row's bytes follow unchanged.
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(picture.rgb.data()) + y * row, row);
  }
  // zlib stream header for deflate with no preset dictionary.
  std::string zlib = "\x78\x01";
  // Adler-32 of the uncompressed rows, which zlib appends after the deflate data.
  uint32_t a = 1;
  uint32_t b = 0;
  for (const char ch : raw) {
    a = (a + static_cast<uint8_t>(ch)) % 65521u;
    b = (b + a) % 65521u;
  }
  // A stored block holds at most 65535 bytes. The at == 0 term still emits one final empty block
  // when raw is empty. For example, 70000 bytes become blocks of 65535 and 4465, and only the
  // second is marked last.
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const size_t length = raw.size() - at < 65535 ? raw.size() - at : 65535;
    const bool last = at + length >= raw.size();
    // In the block header byte, bit 0 is the final flag and the zero type bits select a stored
    // block.
    zlib += static_cast<char>(last ? 1 : 0);
    // LEN little-endian, followed by NLEN, its ones' complement, as stored blocks require.
    zlib += static_cast<char>(length & 0xFFu);
    zlib += static_cast<char>(length >> 8);
    zlib += static_cast<char>(~length & 0xFFu);
    zlib += static_cast<char>((~length >> 8) & 0xFFu);
    zlib.append(raw, at, length);
    if (last) break;
  }
  // The Adler sum goes out big-endian, with b in the high half.
  Put32(zlib, (b << 16) | a);
  Chunk(out, "IDAT", zlib);
  Chunk(out, "IEND", "");
  return out;
}

}  // namespace dravik
