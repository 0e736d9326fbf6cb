// Image files as 8-bit grey pixel rows for the command-line hosts: any
// format Leptonica reads, rows `width` bytes apart, top row first.
#pragma once

#include <leptonica/allheaders.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::barcode::demo {

struct GreyFile {
  std::vector<uint8_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
};

inline bool loadGrey(const char* path, GreyFile& out) {
  struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
  };
  using PixPtr = std::unique_ptr<PIX, PixDeleter>;
  PixPtr pix(pixRead(path));
  if (!pix) return false;
  PixPtr grey(pixConvertTo8(pix.get(), 0));
  if (!grey) return false;
  out.width = static_cast<int32_t>(pixGetWidth(grey.get()));
  out.height = static_cast<int32_t>(pixGetHeight(grey.get()));
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  const l_uint32* data = pixGetData(grey.get());
  const int wpl = pixGetWpl(grey.get());
  for (int32_t y = 0; y < out.height; ++y) {
    const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    for (int32_t x = 0; x < out.width; ++x) {
      out.pixels[static_cast<std::size_t>(y) * out.width + x] =
          static_cast<uint8_t>(GET_DATA_BYTE(line, x));
    }
  }
  return true;
}

}  // namespace qv::barcode::demo
