// Scalar reference, the split of the host's rows into kernel spans, and the
// per-depth dispatch. Counts are summed as unsigned 64-bit numbers and stored
// modulo 2^32 in the host's signed 32-bit counts: exact up to 2147483647, and
// a larger total wraps rather than overflowing a signed counter.
#include "pixel_counts.h"

#include <algorithm>
#include <cstring>

namespace qv::pixelstats {
namespace {

PixelCounts toCounts(std::uint64_t off, std::uint64_t on) {
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(off)),
          static_cast<std::int32_t>(static_cast<std::uint32_t>(on))};
}

}  // namespace

PixelCounts countBilevelReference(const PixelRows& rows) {
  const std::uint8_t masks[8] = {1, 2, 4, 8, 16, 32, 64, 128};
  std::uint64_t off = 0, on = 0;
  if (rows.width <= 0 || rows.pitch <= 0) return {};
  for (std::int32_t r = 0; r < rows.height; ++r) {
    const std::uint8_t* row = rows.row(r);
    std::int32_t pixel = 0;
    for (std::int32_t j = 0; j < rows.pitch && pixel < rows.width; ++j) {
      for (int k = 0; k < 8 && pixel < rows.width; ++k, ++pixel) {
        if (row[j] & masks[k]) {
          ++on;
        } else {
          ++off;
        }
      }
    }
  }
  return toCounts(off, on);
}

PixelCounts countGreyReference(const PixelRows& rows, std::int32_t threshold) {
  std::uint64_t off = 0, on = 0;
  if (rows.pitch <= 0) return {};
  for (std::int32_t r = 0; r < rows.height; ++r) {
    const std::uint8_t* row = rows.row(r);
    for (std::int32_t j = 0; j < rows.pitch; ++j) {
      if (static_cast<std::int32_t>(row[j]) > threshold) {
        ++on;
      } else {
        ++off;
      }
    }
  }
  return toCounts(off, on);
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

PixelCounts countBilevel(const PixelRows& rows, const Kernels& kernels) {
  if (rows.width <= 0 || rows.height <= 0 || rows.pitch <= 0) return {};
  // Each row: its first min(width, 8 * pitch) pixels, i.e. `bytes` whole
  // bytes and the low `bits` bits of the byte after them.
  const std::int64_t pixels = std::min<std::int64_t>(rows.width, 8 * std::int64_t{rows.pitch});
  const auto bytes = static_cast<std::size_t>(pixels / 8);
  const auto bits = static_cast<unsigned>(pixels % 8);
  const auto pitch = static_cast<std::size_t>(rows.pitch);
  const auto height = static_cast<std::size_t>(rows.height);
  std::uint64_t on;
  if (bytes == pitch) {
    on = kernels.countSetBits(rows.data, 0, 1, pitch * height, 0);  // rows are back to back
  } else {
    on = kernels.countSetBits(rows.data, pitch, height, bytes,
                              static_cast<std::uint8_t>((1u << bits) - 1));
  }
  const std::uint64_t total = static_cast<std::uint64_t>(pixels) * height;
  return toCounts(total - on, on);
}

PixelCounts countGrey(const PixelRows& rows, std::int32_t threshold, const Kernels& kernels) {
  if (rows.height <= 0 || rows.pitch <= 0) return {};
  // All pitch bytes of every row count, so the rows form one span.
  const std::uint64_t total =
      static_cast<std::uint64_t>(rows.pitch) * static_cast<std::uint64_t>(rows.height);
  if (threshold < 0) return toCounts(0, total);
  if (threshold >= 255) return toCounts(total, 0);
  const std::uint64_t on = kernels.countAbove(rows.data, static_cast<std::size_t>(total),
                                              static_cast<std::uint8_t>(threshold));
  return toCounts(total - on, on);
}

void invert(std::uint8_t* buffer, std::int32_t length, const Kernels& kernels) {
  if (length > 0) kernels.invert(buffer, static_cast<std::size_t>(length));
}

PixelCounts countPixels(const PixelRows& rows, std::int32_t bitsPerPixel, std::int32_t threshold) {
  if (bitsPerPixel == 1) return countBilevel(rows, fastestKernels());
  if (bitsPerPixel == 8) return countGrey(rows, threshold, fastestKernels());
  return {};
}

void invert(std::uint8_t* buffer, std::int32_t length) { invert(buffer, length, fastestKernels()); }

}  // namespace qv::pixelstats
