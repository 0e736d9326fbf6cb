// A check the tests of the page readers share: an image read by one of the
// engine's readers against the image Leptonica's reader makes of the same
// file.
#pragma once

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "page_image.h"

namespace qv::kernel {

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
