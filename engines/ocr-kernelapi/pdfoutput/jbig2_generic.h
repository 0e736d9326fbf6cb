// Lossless JBIG2 encoding of a bilevel page as one immediate generic region
// (arithmetic coding, template 0, typical prediction), in the embedded
// organisation that a PDF JBIG2Decode stream carries: a page information
// segment and the region segment, without file header or end-of-page segment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::kernel::pdf {

// A bilevel image, rows packed most significant bit first, 1 = black.
struct BilevelBitmap {
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes per row, at least (width + 7) / 8
  std::vector<std::uint8_t> bits;

  bool pixel(int x, int y) const {
    return (bits[static_cast<std::size_t>(y) * stride + (x >> 3)] >> (7 - (x & 7))) & 1;
  }
};

// Encodes `bitmap` (width and height above 0); `xres`/`yres` are pixels per
// metre as the page information segment records them (0 when unknown).
std::string encodeJbig2Embedded(const BilevelBitmap& bitmap, std::uint32_t xres = 0,
                                std::uint32_t yres = 0);

}  // namespace qv::kernel::pdf
