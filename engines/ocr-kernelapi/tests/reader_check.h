// What the tests of the page readers share: a sample page, and an image read
// by one of the engine's readers checked against the image Leptonica's
// reader makes of the same file.
#pragma once

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "page_image.h"

namespace qv::kernel {

// A page whose samples differ from pixel to pixel and channel to channel.
inline PixPtr samplePage(int width, int height, int depth, int resolution) {
  PixPtr pix(pixCreate(width, height, depth));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const l_uint32 v = static_cast<l_uint32>(x * 7 + y * 13 + (x * y) % 31);
      l_uint32 rgb = 0;
      composeRGBPixel(static_cast<l_int32>(v & 0xFF), static_cast<l_int32>((v >> 2) & 0xFF),
                      static_cast<l_int32>((x ^ y) & 0xFF), &rgb);
      pixSetPixel(pix.get(), x, y, depth == 32 ? rgb : v & ((1u << depth) - 1));
    }
  }
  if (depth == 32) pixSetSpp(pix.get(), 3);
  pixSetResolution(pix.get(), resolution, resolution);
  return pix;
}

using PageReader = PixPtr (*)(const std::uint8_t*, std::size_t);

inline void expectAsLeptonicaReadsIt(PageReader reader, const std::string& file) {
  PixPtr ours = reader(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  PixPtr leptonicas(pixReadMem(reinterpret_cast<const l_uint8*>(file.data()), file.size()));
  ASSERT_TRUE(ours);
  ASSERT_TRUE(leptonicas);
  EXPECT_EQ(pixGetWidth(ours.get()), pixGetWidth(leptonicas.get()));
  ASSERT_EQ(pixGetHeight(ours.get()), pixGetHeight(leptonicas.get()));
  ASSERT_EQ(pixGetDepth(ours.get()), pixGetDepth(leptonicas.get()));
  EXPECT_EQ(pixGetSpp(ours.get()), pixGetSpp(leptonicas.get()));
  EXPECT_EQ(pixGetXRes(ours.get()), pixGetXRes(leptonicas.get()));
  EXPECT_EQ(pixGetYRes(ours.get()), pixGetYRes(leptonicas.get()));
  // Every word: the padding at the ends of the rows and the spare byte of
  // colour pixels with them.
  const std::size_t bytes =
      static_cast<std::size_t>(pixGetWpl(ours.get())) * 4 * pixGetHeight(ours.get());
  EXPECT_EQ(std::memcmp(pixGetData(ours.get()), pixGetData(leptonicas.get()), bytes), 0);
}

}  // namespace qv::kernel
