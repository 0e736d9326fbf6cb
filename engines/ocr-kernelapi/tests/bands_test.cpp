// Page preparation in bands of rows on the worker pool gives what working
// row by row gives: the bands cover every row once, the threshold agrees
// with Leptonica's serial threshold, specks found by windows are the traced
// components, and a grey page turned in bands is Leptonica's rotation.
// (The votes in bands are checked with the noise clean-up.)
#include "bands.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <array>
#include <mutex>
#include <random>
#include <vector>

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

// Specks and pinholes as tracing the components finds them: every
// 8-connected component whose box fits in `maxSpeck` squared, black ones
// first, then the white ones of the result.
void removeTracedSpeckles(Pix* pix, int maxSpeck) {
  auto clearSmall = [maxSpeck](Pix* p) {
    BOXA* boxes = pixConnCompBB(p, 8);
    for (int i = 0; i < boxaGetCount(boxes); ++i) {
      int x = 0, y = 0, w = 0, h = 0;
      boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h);
      if (w <= maxSpeck && h <= maxSpeck) pixRasterop(p, x, y, w, h, PIX_CLR, nullptr, 0, 0);
    }
    boxaDestroy(&boxes);
  };
  clearSmall(pix);
  pixInvert(pix, pix);
  clearSmall(pix);
  pixInvert(pix, pix);
}

TEST(Bands, SpecksByWindowsAreTheTracedComponents) {
  std::mt19937 random(9);
  for (const auto& [w, h] : {std::pair{1, 5}, {2, 2}, {31, 40}, {64, 300}, {97, 613}}) {
    for (double density : {0.03, 0.15, 0.5, 0.85}) {
      for (int maxSpeck : {1, 2}) {
        PixPtr pix(pixCreate(w, h, 1));
        std::bernoulli_distribution set(density);
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) pixSetPixel(pix.get(), x, y, set(random) ? 1 : 0);
        }
        PixPtr traced(pixCopy(nullptr, pix.get()));
        removeTracedSpeckles(traced.get(), maxSpeck);
        PixPtr windows(pixCopy(nullptr, pix.get()));
        const int changed = removeSpeckles(windows, maxSpeck);
        l_int32 same = 0;
        pixEqual(windows.get(), traced.get(), &same);
        EXPECT_TRUE(same) << w << "x" << h << ", density " << density << ", specks up to "
                          << maxSpeck;
        PixPtr diff(pixXor(nullptr, windows.get(), pix.get()));
        l_int32 n = 0;
        pixCountPixels(diff.get(), &n, nullptr);
        // A speck cleared and then filled again as part of a pinhole counts
        // twice.
        EXPECT_GE(changed, n);
      }
    }
  }
}

TEST(Bands, GreyRotationInBandsIsLeptonicasRotation) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{640, 480}, {333, 1201}, {97, 61}, {3, 2}, {1, 1}};
  const double degrees[] = {-5, -0.7, 0.04, 0.3, 3, 5, 11};
  std::mt19937 random(3);
  for (const Size& size : sizes) {
    PixPtr grey(pixCreate(size.w, size.h, 8));
    for (int y = 0; y < size.h; ++y) {
      for (int x = 0; x < size.w; ++x) {
        // Strokes across and down on noisy paper.
        const bool ink = (x / 5) % 7 == 0 || (y / 9) % 11 == 0;
        pixSetPixel(grey.get(), x, y, (ink ? 30 : 220) + random() % 36);
      }
    }
    for (double d : degrees) {
      const double radians = d * 3.14159265358979 / 180;
      PixPtr theirs(pixRotate(grey.get(), static_cast<float>(radians), L_ROTATE_AREA_MAP,
                              L_BRING_IN_WHITE, 0, 0));
      PixPtr ours = rotateAboutCentre(grey.get(), radians);
      ASSERT_TRUE(theirs && ours);
      l_int32 same = 0;
      ASSERT_EQ(pixEqual(ours.get(), theirs.get(), &same), 0);
      EXPECT_EQ(same, 1) << size.w << " x " << size.h << ", " << d << " degrees";
    }
  }
  EXPECT_EQ(rotateAboutCentre(nullptr, 0.1), nullptr);
}

}  // namespace
}  // namespace qv::kernel
