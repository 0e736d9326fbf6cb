// Tests of the average along strokes: the same answer wherever on the page
// a stroke lies, paper where nothing is to be shown, and hairlines in heavy
// grain standing out more than a blur around each pixel leaves them.
#include "stroke_blur.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "noise_cleanup.h"

using namespace qv::kernel;

namespace {

l_uint32 greyAt(Pix* pix, int x, int y) {
  l_uint32 v = 0;
  pixGetPixel(pix, x, y, &v);
  return v;
}

// Vertical strokes two pixels wide at every offset within a 32-pixel word
// and near every edge, on a page whose rows and words are worked on in
// blocks: each stroke's middle comes out the same, and where nothing is to
// be shown the page is paper.
TEST(StrokeBlur, SameAnswerWhereverTheStrokeLies) {
  const int w = 301, h = 90;
  PixPtr bits(pixCreate(w, h, 1));
  PixPtr where(pixCreate(w, h, 1));
  std::vector<int> columns = {0};
  for (int x = 9; x + 2 < w - 4; x += 7) columns.push_back(x);
  columns.push_back(w - 2);
  for (int x : columns) pixRasterop(bits.get(), x, 0, 2, h, PIX_SET, nullptr, 0, 0);
  pixRasterop(where.get(), 0, 10, w, h - 20, PIX_SET, nullptr, 0, 0);
  const StrokeBlur blurred = blurAlongStrokes(bits.get(), where.get());
  ASSERT_TRUE(blurred.grey);
  ASSERT_EQ(pixGetDepth(blurred.grey.get()), 8);
  // Full length strokes: their middles are ink as dark as a pair of columns
  // blurred 1 2 1 across gives (3 of 4), wherever they lie.
  const l_uint32 expected = greyAt(blurred.grey.get(), columns[4], h / 2);
  EXPECT_LT(expected, 96u);
  for (int x : columns) {
    for (int y = 10; y < h - 10; y += 3) {
      EXPECT_EQ(greyAt(blurred.grey.get(), x, y), expected) << "column " << x << " row " << y;
    }
  }
  for (int x = 0; x < w; x += 5) {
    EXPECT_EQ(greyAt(blurred.grey.get(), x, 5), 255u) << x;
    EXPECT_EQ(greyAt(blurred.grey.get(), x, h - 5), 255u) << x;
  }
}

// Pages smaller than a block of rows, a word of pixels or the reach of the
// lines, with grain everywhere: the page comes out whole, its levels in
// order, and nothing is read outside the page (the sanitiser builds run
// this); so does the smoothed page made from it.
TEST(StrokeBlur, TinyPages) {
  std::mt19937 random(5);
  std::bernoulli_distribution flip(0.3);
  for (const int w : {1, 2, 7, 31, 32, 33, 40}) {
    for (const int h : {1, 3, 15, 16, 17, 40}) {
      PixPtr bits(pixCreate(w, h, 1));
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) pixSetPixel(bits.get(), x, y, flip(random) ? 1 : 0);
      }
      PixPtr where(pixCreate(w, h, 1));
      pixSetAll(where.get());
      const StrokeBlur blurred = blurAlongStrokes(bits.get(), where.get());
      ASSERT_TRUE(blurred.grey) << w << " x " << h;
      EXPECT_EQ(pixGetWidth(blurred.grey.get()), w);
      EXPECT_EQ(pixGetHeight(blurred.grey.get()), h);
      EXPECT_LE(blurred.ink, blurred.paper) << w << " x " << h;
      // The smoothed page made with it, from a clean-up that kept one
      // pixel, so that the rest is judged as pieces along its line.
      PixPtr cleaned(pixCreate(w, h, 1));
      pixSetPixel(cleaned.get(), 0, 0, 1);
      pixSetResolution(bits.get(), 300, 300);
      PixPtr smoothed = smoothedRecognitionPage(bits.get(), cleaned.get(), nullptr, 0.3);
      ASSERT_TRUE(smoothed) << w << " x " << h;
      EXPECT_EQ(pixGetWidth(smoothed.get()), w);
      EXPECT_EQ(pixGetHeight(smoothed.get()), h);
    }
  }
}

// A hairline one pixel wide under a fifth of the pixels flipped: its
// contrast to the paper beside it, in spreads of the paper's grain, is
// higher averaged along it than around each pixel (the blur the smoothed
// page used before).
TEST(StrokeBlur, HairlinesStandOutOfHeavyGrain) {
  const int w = 400, h = 400;
  for (const int angleStep : {0, 1, 2, 3}) {  // 0, 22.5, 45, 67.5 degrees
    PixPtr bits(pixCreate(w, h, 1));
    const double angle = angleStep * 3.14159265358979 / 8;
    // The hairline through the centre, 300 pixels long.
    for (int t = -150; t <= 150; ++t) {
      pixSetPixel(bits.get(), static_cast<int>(std::lround(w / 2 + t * std::cos(angle))),
                  static_cast<int>(std::lround(h / 2 + t * std::sin(angle))), 1);
    }
    std::mt19937 random(7 + angleStep);
    std::bernoulli_distribution flip(0.2);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (!flip(random)) continue;
        l_uint32 v = 0;
        pixGetPixel(bits.get(), x, y, &v);
        pixSetPixel(bits.get(), x, y, v ^ 1);
      }
    }
    PixPtr everywhere(pixCreate(w, h, 1));
    pixSetAll(everywhere.get());
    const StrokeBlur along = blurAlongStrokes(bits.get(), everywhere.get());
    PixPtr around = blurPage(bits.get());
    ASSERT_TRUE(along.grey);
    ASSERT_TRUE(around);
    // Contrast: mean on the line's middle part against the mean and spread
    // 20 pixels off it, in the middle of the page.
    auto contrast = [&](Pix* grey) {
      double line = 0, paper = 0, paper2 = 0;
      int n = 0;
      for (int t = -60; t <= 60; ++t) {
        const double x = w / 2 + t * std::cos(angle), y = h / 2 + t * std::sin(angle);
        line += greyAt(grey, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
        const double off = greyAt(grey, static_cast<int>(std::lround(x - 20 * std::sin(angle))),
                                  static_cast<int>(std::lround(y + 20 * std::cos(angle))));
        paper += off;
        paper2 += off * off;
        ++n;
      }
      line /= n;
      paper /= n;
      const double spread = std::sqrt(std::max(1.0, paper2 / n - paper * paper));
      return (paper - line) / spread;
    };
    const double alongContrast = contrast(along.grey.get());
    const double aroundContrast = contrast(around.get());
    EXPECT_GT(alongContrast, 1.3 * aroundContrast)
        << "angle " << angleStep * 22.5 << ": " << alongContrast << " against " << aroundContrast;
  }
}

}  // namespace
