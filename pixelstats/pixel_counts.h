// Core of the pixel statistics helper: a non-owning view of the host's rows
// and the counting and inversion operations. The scalar reference functions
// follow the documented algorithm step by step; the others split the rows
// into spans for a kernel set (kernels.h), by default the fastest this CPU has.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels.h"

namespace qv::pixelstats {

// Rows of a bitmap held by the host: row r starts at data + r * pitch.
struct PixelRows {
  const std::uint8_t* data;
  std::int32_t width;
  std::int32_t height;
  std::int32_t pitch;

  const std::uint8_t* row(std::int32_t r) const {
    return data + static_cast<std::ptrdiff_t>(r) * static_cast<std::ptrdiff_t>(pitch);
  }
};

struct PixelCounts {
  std::int32_t off = 0;
  std::int32_t on = 0;
};

// Scalar reference kernels.
PixelCounts countBilevelReference(const PixelRows& rows);
PixelCounts countGreyReference(const PixelRows& rows, std::int32_t threshold);
void invertReference(std::uint8_t* buffer, std::int32_t length);

// The same results through a kernel set.
PixelCounts countBilevel(const PixelRows& rows, const Kernels& kernels);
PixelCounts countGrey(const PixelRows& rows, std::int32_t threshold, const Kernels& kernels);
void invert(std::uint8_t* buffer, std::int32_t length, const Kernels& kernels);

// Dispatch by bit depth through the fastest kernels: 1 and 8 count, any other
// depth yields 0 and 0.
PixelCounts countPixels(const PixelRows& rows, std::int32_t bitsPerPixel, std::int32_t threshold);
void invert(std::uint8_t* buffer, std::int32_t length);

}  // namespace qv::pixelstats
