// Scalar reference kernels and the per-depth dispatch.
#include "pixel_counts.h"

#include <cstring>

namespace qv::pixelstats {

PixelCounts countBilevelReference(const PixelRows& rows) {
  static constexpr std::uint8_t masks[8] = {1, 2, 4, 8, 16, 32, 64, 128};
  PixelCounts counts;
  if (rows.width <= 0 || rows.pitch <= 0) return counts;
  for (std::int32_t r = 0; r < rows.height; ++r) {
    const std::uint8_t* row = rows.row(r);
    std::int32_t pixel = 0;
    for (std::int32_t j = 0; j < rows.pitch && pixel < rows.width; ++j) {
      for (int k = 0; k < 8 && pixel < rows.width; ++k, ++pixel) {
        if (row[j] & masks[k]) {
          ++counts.on;
        } else {
          ++counts.off;
        }
      }
    }
  }
  return counts;
}

PixelCounts countGreyReference(const PixelRows& rows, std::int32_t threshold) {
  PixelCounts counts;
  if (rows.pitch <= 0) return counts;
  for (std::int32_t r = 0; r < rows.height; ++r) {
    const std::uint8_t* row = rows.row(r);
    for (std::int32_t j = 0; j < rows.pitch; ++j) {
      if (static_cast<std::int32_t>(row[j]) > threshold) {
        ++counts.on;
      } else {
        ++counts.off;
      }
    }
  }
  return counts;
}

void invertReference(std::uint8_t* buffer, std::int32_t length) {
  if (length <= 0) return;
  const std::int32_t words = length / 4;
  for (std::int32_t i = 0; i < words; ++i) {
    std::uint32_t word;  // unaligned-safe 32-bit access
    std::memcpy(&word, buffer + 4 * i, 4);
    word ^= 0xFFFFFFFFu;
    std::memcpy(buffer + 4 * i, &word, 4);
  }
  for (std::int32_t i = length - length % 4; i < length; ++i) buffer[i] ^= 0xFF;
}

PixelCounts countPixels(const PixelRows& rows, std::int32_t bitsPerPixel, std::int32_t threshold) {
  if (bitsPerPixel == 1) return countBilevel(rows);
  if (bitsPerPixel == 8) return countGrey(rows, threshold);
  return {};
}

// Until vectorised kernels are chosen, the reference serves.
PixelCounts countBilevel(const PixelRows& rows) { return countBilevelReference(rows); }
PixelCounts countGrey(const PixelRows& rows, std::int32_t threshold) {
  return countGreyReference(rows, threshold);
}
void invert(std::uint8_t* buffer, std::int32_t length) { invertReference(buffer, length); }

}  // namespace qv::pixelstats
