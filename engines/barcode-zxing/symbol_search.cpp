// What the engine tries on one image: both decoders on the image as given,
// and only where they find nothing, ZXing-cpp once more on the image scaled
// by two: up for small images (modules of a pixel or two), down for large
// ones (blur and noise averaged away).
#include <algorithm>
#include <vector>

#include "symbols.h"

namespace qv::barcode_engine {

namespace {

// Images whose shorter side is below this are scaled up, others down.
constexpr int32_t kSmallImage = 300;

struct ScaledImage {
  std::vector<uint8_t> pixels;
  GreyImage view;
};

ScaledImage doubled(const GreyImage& in) {
  ScaledImage out;
  const int32_t w = in.width * 2, h = in.height * 2;
  out.pixels.resize(static_cast<std::size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = in.pixels + static_cast<std::ptrdiff_t>(y / 2) * in.width;
    uint8_t* dst = &out.pixels[static_cast<std::size_t>(y) * w];
    for (int32_t x = 0; x < w; ++x) dst[x] = src[x / 2];
  }
  out.view = {out.pixels.data(), w, h};
  return out;
}

// Each pixel the mean of a 2 × 2 block.
ScaledImage halved(const GreyImage& in) {
  ScaledImage out;
  const int32_t w = in.width / 2, h = in.height / 2;
  out.pixels.resize(static_cast<std::size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* a = in.pixels + static_cast<std::ptrdiff_t>(2 * y) * in.width;
    const uint8_t* b = a + in.width;
    uint8_t* dst = &out.pixels[static_cast<std::size_t>(y) * w];
    for (int32_t x = 0; x < w; ++x) {
      dst[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) / 4);
    }
  }
  out.view = {out.pixels.data(), w, h};
  return out;
}

// Corners found in a scaled image, in the image's own pixels.
Symbols rescaled(Symbols symbols, int32_t numerator, int32_t denominator) {
  for (Symbol& s : symbols) {
    for (Corner& c : s.corners) {
      c.x = c.x * numerator / denominator;
      c.y = c.y * numerator / denominator;
    }
  }
  return symbols;
}

}  // namespace

Symbols findSymbols(const GreyImage& image, int32_t types) {
  Symbols found;
  mergeSymbols(found, readWithZXing(image, types));
  mergeSymbols(found, readWithZBar(image, types));
  if (!found.empty()) return found;
  if (std::min(image.width, image.height) < kSmallImage) {
    mergeSymbols(found, rescaled(readWithZXing(doubled(image).view, types), 1, 2));
  } else {
    mergeSymbols(found, rescaled(readWithZXing(halved(image).view, types), 2, 1));
  }
  return found;
}

}  // namespace qv::barcode_engine
