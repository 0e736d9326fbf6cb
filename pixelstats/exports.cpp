// Export boundary of the pixel statistics helper.
#include "qvfihelper.h"

#include "pixel_counts.h"

using namespace qv::pixelstats;

// Exposes pixel counting and byte inversion with C linkage, handing the arguments on to the C++
// core.
extern "C" QVFI_EXPORT void XORBuf(uint8_t* buffer, int32_t length) { invert(buffer, length); }

extern "C" QVFI_EXPORT void FreeImage_countBlackAndWhitePixels(const uint8_t* pixels, int32_t width,
                                                               int32_t height, int32_t pitch,
                                                               int32_t bitsPerPixel,
                                                               int32_t threshold, int32_t* offCount,
                                                               int32_t* onCount) {
  // Both counts are complete before either output is written, so the pixels are read in full
  // first.
  const PixelCounts counts =
      countPixels(PixelRows{pixels, width, height, pitch}, bitsPerPixel, threshold);
  *offCount = counts.off;
  *onCount = counts.on;
}
