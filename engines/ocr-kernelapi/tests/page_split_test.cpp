// Where a page is cut in two for layout analysis: in a blank band between
// lines, where the cost of the two parts is nearly even, and nowhere on
// pages with columns or with no band between rows of ink.
#include "page_split.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <memory>
#include <string>

namespace qv::kernel {
namespace {

struct PixFree {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using Page = std::unique_ptr<Pix, PixFree>;

constexpr int kWidth = 2480, kHeight = 3508, kResolution = 300;
constexpr int kTop = 300, kLineHeight = 40, kLineGap = 14;

// An A4 page at 300 dpi of `lines` lines of "words" (black boxes 120 pixels
// wide, 24 apart), the words of the right half moved `middleGap` further
// right; 1 bpp, or 8 bpp black on white. From row `specksFrom` on, every
// row of the page has a black pixel or two (from 0: the rows between lines
// among them).
Page linesPage(int lines, int middleGap, int depth, int specksFrom) {
  Page page(pixCreate(kWidth, kHeight, depth));
  if (depth == 8) pixSetAll(page.get());
  for (int y = specksFrom; y < kHeight; ++y) {
    pixSetPixel(page.get(), 200 + (y * 37) % 2000, y, depth == 1 ? 1 : 0);
    if (y % 3 == 0) pixSetPixel(page.get(), 200 + (y * 53) % 2000, y, depth == 1 ? 1 : 0);
  }
  for (int l = 0; l < lines; ++l) {
    const int y = kTop + l * (kLineHeight + kLineGap);
    for (int x = 200; x + 120 < kWidth - 400; x += 144) {
      const int left = x < kWidth / 2 ? x : x + middleGap;
      pixRasterop(page.get(), left, y, 120, kLineHeight, depth == 1 ? PIX_SET : PIX_CLR, nullptr, 0,
                  0);
    }
  }
  return page;
}

// Whether row `y` of `page` holds a speck or two at most.
bool blankRow(Pix* page, int y) {
  int ink = 0;
  for (int x = 0; x < kWidth; ++x) {
    l_uint32 v = 0;
    pixGetPixel(page, x, y, &v);
    ink += pixGetDepth(page) == 1 ? v != 0 : v < 128;
  }
  return ink <= 2;
}

TEST(PageSplit, CutsBetweenLinesWhereTheCostIsEvenAndNotAcrossColumns) {
  struct Case {
    const char* name;
    int lines, middleGap, depth, specksFrom;
    bool cut;
  };
  const Case cases[] = {
      {"text lines", 40, 0, 1, kHeight, true},
      {"grey text lines", 40, 0, 8, kHeight, true},
      {"wide word spaces", 40, 50, 1, kHeight, true},
      {"specks between the lines", 40, 0, 1, 0, true},
      {"grey specks between the lines", 40, 0, 8, 0, true},
      // Specks cost the analysis no more than paper: the bottom of the
      // page weighs as much with them as without.
      {"specks below the text", 40, 0, 1, 2600, true},
      {"two columns", 40, 150, 1, kHeight, false},
      {"one line", 1, 0, 1, kHeight, false},
      {"blank page", 0, 0, 1, kHeight, false},
  };
  for (const Case& c : cases) {
    Page page = linesPage(c.lines, c.middleGap, c.depth, c.specksFrom);
    const int row = analysisCutRow(page.get(), kResolution);
    if (!c.cut) {
      EXPECT_EQ(row, 0) << c.name;
      continue;
    }
    ASSERT_GT(row, kTop) << c.name;
    EXPECT_TRUE(blankRow(page.get(), row)) << c.name << ": cut at " << row;
    // Rows with ink count three times, those with specks once: the two
    // parts cost nearly the same (a line and the gap under it are 2 % of
    // the cost of these pages).
    int inkAbove = 0, inkBelow = 0;
    for (int l = 0; l < c.lines; ++l) {
      (kTop + l * (kLineHeight + kLineGap) < row ? inkAbove : inkBelow) += kLineHeight;
    }
    const double above = row + 2.0 * inkAbove, below = kHeight - row + 2.0 * inkBelow;
    EXPECT_NEAR(above / (above + below), 0.5, 0.03) << c.name << ": cut at " << row;
  }
  Page colour(pixCreate(kWidth, kHeight, 32));
  EXPECT_EQ(analysisCutRow(colour.get(), kResolution), 0);
  EXPECT_EQ(analysisCutRow(nullptr, kResolution), 0);
}

}  // namespace
}  // namespace qv::kernel
