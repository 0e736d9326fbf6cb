// Page preparation in bands of rows on the worker pool gives what working
// row by row gives: the bands cover every row once, and the threshold and
// the votes agree with Leptonica's serial threshold and a plain count.
#include "bands.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <array>
#include <mutex>
#include <random>
#include <vector>

#include "noise_cleanup.h"
#include "preprocess.h"
#include "test_pages.h"
#include "worker_pool.h"

namespace qv::kernel {
namespace {

using test::TempDir;
using test::Variant;

TEST(Bands, CoverEveryRowOnceAtTheirAlignment) {
  ASSERT_GE(WorkerPool::shared().size(), 1u);
  for (int rows : {0, 1, 127, 128, 257, 1000, 3508}) {
    for (int align : {1, 2, 64}) {
      std::vector<int> seen(static_cast<std::size_t>(rows), 0);
      std::mutex m;
      forEachBand(
          rows,
          [&](int begin, int end) {
            EXPECT_EQ(begin % align, 0) << rows << " rows, band at " << begin;
            std::lock_guard lock(m);
            for (int y = begin; y < end; ++y) ++seen[static_cast<std::size_t>(y)];
          },
          align);
      for (int y = 0; y < rows; ++y) {
        ASSERT_EQ(seen[static_cast<std::size_t>(y)], 1)
            << rows << " rows, align " << align << ": row " << y;
      }
    }
  }
}

// Leptonica's own serial threshold of the same page with the same rule.
PixPtr serialBilevel(Pix* page) {
  PixPtr grey(pixGetDepth(page) == 32 ? pixConvertRGBToLuminance(page) : pixClone(page));
  NUMA* histogram = pixGetGrayHistogram(grey.get(), 2);
  std::array<double, 256> hist{};
  for (int i = 0; i < 256; ++i) {
    float v = 0;
    numaGetFValue(histogram, i, &v);
    hist[i] = v;
  }
  numaDestroy(&histogram);
  return PixPtr(pixThresholdToBinary(grey.get(), otsuThreshold(hist)));
}

TEST(Bands, ThresholdInBandsIsLeptonicasSerialThreshold) {
  const Variant variants[] = {{.depth = 8}, {.skewDegrees = 3, .depth = 8}, {.depth = 32}};
  for (const Variant& v : variants) {
    TempDir dir;
    test::writeVariant(v, dir.file("page.png"));
    PixPtr page(pixRead(dir.file("page.png").c_str()));
    ASSERT_TRUE(page);
    // An odd width: the last word of each row is partly padding.
    PixPtr cut(pixRemoveBorderGeneral(page.get(), 0, 13, 0, 1));
    for (Pix* pix : {page.get(), cut.get()}) {
      PixPtr banded = toBilevel(pix);
      PixPtr serial = serialBilevel(pix);
      ASSERT_TRUE(banded && serial);
      l_int32 same = 0;
      pixEqual(banded.get(), serial.get(), &same);
      EXPECT_TRUE(same) << "depth " << v.depth << ", skew " << v.skewDegrees << ", width "
                        << pixGetWidth(pix);
    }
  }
}

TEST(Bands, VotesInBandsAgreeWithAPixelByPixelCount) {
  // Tall enough for a band per worker; noise across the band edges.
  const int w = 77, h = 701;
  PixPtr pix(pixCreate(w, h, 1));
  std::mt19937 random(5);
  std::bernoulli_distribution black(0.4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) pixSetPixel(pix.get(), x, y, black(random) ? 1 : 0);
  }
  for (const auto& [k, radius] : {std::pair{5, 1}, {13, 2}}) {
    PixPtr counted = blackCountAtLeast(pix.get(), k, radius);
    ASSERT_TRUE(counted);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int n = 0;
        for (int dy = -radius; dy <= radius; ++dy) {
          for (int dx = -radius; dx <= radius; ++dx) {
            l_uint32 v = 0;
            const int px = x + dx, py = y + dy;
            if (px >= 0 && py >= 0 && px < w && py < h) pixGetPixel(pix.get(), px, py, &v);
            n += static_cast<int>(v);
          }
        }
        l_uint32 got = 0;
        pixGetPixel(counted.get(), x, y, &got);
        ASSERT_EQ(got, n >= k ? 1u : 0u) << "k=" << k << " at " << x << "," << y;
      }
    }
  }
}

TEST(Bands, MedianInBandsIsLeptonicasMedianFilter) {
  std::mt19937 random(3);
  // Sizes around the word and band edges; values from two levels (ties)
  // and from the whole range.
  for (const auto& [w, h] : {std::pair{1, 1}, {2, 3}, {5, 1}, {33, 300}, {130, 517}}) {
    for (int levels : {2, 256}) {
      PixPtr pix(pixCreate(w, h, 8));
      std::uniform_int_distribution<int> value(0, levels - 1);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
          pixSetPixel(pix.get(), x, y, value(random) * (255 / (levels - 1)));
      }
      PixPtr banded = median3x3(pix.get());
      PixPtr serial(pixMedianFilter(pix.get(), 3, 3));
      ASSERT_TRUE(banded && serial);
      l_int32 same = 0;
      pixEqual(banded.get(), serial.get(), &same);
      EXPECT_TRUE(same) << w << "x" << h << ", " << levels << " levels";
    }
  }
}

}  // namespace
}  // namespace qv::kernel
