// Turning pages upright, from each of the four ways a page can lie:
// - a page of small print (8 pt Times, which the count at half resolution
//   does not settle). Turned a quarter, its text still counts clearly
//   upright at full resolution (confidence about 19), far less so than
//   turned (about 84): taking the upright count alone would leave it lying
//   on its side.
// - a table of small print (8 pt): its columns of figures count almost as
//   much turned as upright, and Tesseract's orientation detection is unsure
//   of it on its side, which used to leave it there.
// - two lines of 8 pt print in a face the ascender count finds nothing in
//   (C059): only the orientation detection on the page itself settles it.
// - lines of 8 pt print each in a box (a form's fields): the rules just
//   over and under the lines counted as ascenders and descenders, and the
//   page upright came out clearly upside down.
// - a table of 8 pt print in a full grid: its figures, without the rules,
//   count more turned than upright, where the orientation detection at
//   full resolution is sure of the right answer.
// - tables of figures alone (10 pt, no words): on their side, the
//   orientation detection at half resolution was sure of the wrong side
//   (confidence 3.9 and 5.0; at full resolution 12 and 25 for the right
//   one), or the digits counted clearly upright, turned nearly as much.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <ostream>
#include <string>

#include "preprocess.h"
#include "test_pages.h"

namespace qv::kernel {
namespace {

using test::fixturePath;

// An A4 page at 300 dpi with `columns` x `rows` copies of a fixture, the
// first at (x, y).
PixPtr pageOf(const std::string& fixture, int columns, int rows, int x = 200, int y = 200) {
  PixPtr block(pixRead(fixturePath(fixture).c_str()));
  PixPtr page(pixCreate(2480, 3508, 1));
  if (!block || !page) return nullptr;
  const int w = pixGetWidth(block.get()), h = pixGetHeight(block.get());
  for (int column = 0; column < columns; ++column) {
    for (int row = 0; row < rows; ++row) {
      pixRasterop(page.get(), x + column * 1040, y + row * h, w, h, PIX_SRC, block.get(), 0, 0);
    }
  }
  pixSetResolution(page.get(), 300, 300);
  return page;
}

struct UprightCase {
  const char* name;
  const char* fixture;
  int columns, rows;
  int x = 200, y = 200;  // where the first copy lies
};

void PrintTo(const UprightCase& c, std::ostream* os) { *os << c.name; }

class Upright : public testing::TestWithParam<UprightCase> {};

TEST_P(Upright, PageComesUprightFromEachWayItLies) {
  const UprightCase& c = GetParam();
  PixPtr upright = pageOf(c.fixture, c.columns, c.rows, c.x, c.y);
  ASSERT_TRUE(upright);
  for (int turned = 0; turned < 4; ++turned) {
    PixPtr page(turned == 0 ? pixClone(upright.get()) : pixRotateOrth(upright.get(), turned));
    ASSERT_TRUE(page);
    PreparedImage prepared;
    ASSERT_EQ(preparePage(page.get(), {}, prepared), REC_OK);
    EXPECT_EQ(prepared.quarterTurns, (4 - turned) % 4) << "turned " << turned << " clockwise";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Orientation, Upright,
    testing::Values(UprightCase{"SmallPrint", "thin_print.tif", 2, 8},
                    UprightCase{"TableOfSmallPrint", "small_table.tif", 1, 1},
                    UprightCase{"FewLinesOfSmallPrint", "few_lines.tif", 1, 1},
                    UprightCase{"BoxedLinesOfSmallPrint", "boxed_lines.tif", 1, 1},
                    UprightCase{"RuledTableOfSmallPrint", "ruled_small_table.tif", 1, 1},
                    UprightCase{"TableOfFigures", "figures_table.tif", 1, 1, 225, 311},
                    UprightCase{"DatedFigures", "dated_figures.tif", 1, 1, 283, 349}),
    [](const auto& info) { return std::string(info.param.name); });

// Pages at 200 dpi, where the page's own ascender counts are the only
// ones: 8 pt Times on its side or upside down counts clearly one way and
// nothing at all the other, which Leptonica takes as no answer; monospaced
// lines upside down count surely so, but the orientation detection at half
// resolution, sure of them upright, overruled the count. Both stayed as
// they lay.
TEST(Orientation, PagesAt200DpiComeUpright) {
  for (const char* fixture : {"thin_print.tif", "mono_lines.tif"}) {
    PixPtr block(pixRead(fixturePath(fixture).c_str()));
    ASSERT_TRUE(block) << fixture;
    PixPtr grey(pixScaleToGray(block.get(), 200 / 300.0f));
    ASSERT_TRUE(grey) << fixture;
    PixPtr upright(pixThresholdToBinary(grey.get(), 128));
    ASSERT_TRUE(upright) << fixture;
    for (int turned = 0; turned < 4; ++turned) {
      PixPtr page(turned == 0 ? pixClone(upright.get()) : pixRotateOrth(upright.get(), turned));
      ASSERT_TRUE(page);
      pixSetResolution(page.get(), 200, 200);
      PreparedImage prepared;
      ASSERT_EQ(preparePage(page.get(), {}, prepared), REC_OK);
      EXPECT_EQ(prepared.quarterTurns, (4 - turned) % 4)
          << fixture << " turned " << turned << " clockwise";
    }
  }
}

// Pages with a quarter and nearly a third of their pixels flipped, in a
// monospaced face (a page of 10 pt, lines of it) and in small print of a
// thin one, lying each of the four ways: their orientation is counted on
// the smoothed page the noise is read from. On the cleaned bilevel page the
// noise's notches on the letters counted the wrong way, or not clearly
// enough to turn a page lying on its side (the page of 10 pt: seven of its
// eight ways wrong).
TEST(Orientation, HeavilyNoisyPagesComeUpright) {
  struct Case {
    const char* fixture;
    int columns, rows;
    double flipped;
  };
  for (const Case& c : {Case{"mono_page.tif", 1, 1, 0.25}, Case{"mono_page.tif", 1, 1, 0.3},
                        Case{"mono_lines.tif", 1, 3, 0.3}, Case{"thin_print.tif", 2, 8, 0.3}}) {
    PixPtr upright;
    if (c.columns == 1) {
      PixPtr block(pixRead(fixturePath(c.fixture).c_str()));
      ASSERT_TRUE(block) << c.fixture;
      upright.reset(pixCreate(2480, 3508, 1));
      for (int row = 0; row < c.rows; ++row) {
        pixRasterop(upright.get(), 0, 300 + row * pixGetHeight(block.get()),
                    pixGetWidth(block.get()), pixGetHeight(block.get()), PIX_SRC, block.get(), 0,
                    0);
      }
      pixSetResolution(upright.get(), 300, 300);
    } else {
      upright = pageOf(c.fixture, c.columns, c.rows);
    }
    ASSERT_TRUE(upright);
    test::flipPixels(upright.get(), c.flipped, 5);
    for (int turned = 0; turned < 4; ++turned) {
      PixPtr page(turned == 0 ? pixClone(upright.get()) : pixRotateOrth(upright.get(), turned));
      ASSERT_TRUE(page);
      PreparedImage prepared;
      ASSERT_EQ(preparePage(page.get(), {}, prepared), REC_OK);
      EXPECT_EQ(prepared.quarterTurns, (4 - turned) % 4)
          << c.fixture << " " << c.flipped * 100 << " % flipped, turned " << turned << " clockwise";
    }
  }
}

// A fax in standard mode (every other row of the page, 300 x 150 dpi here),
// lying each of the four ways: prepared with square pixels at the finer
// resolution, upright, and read from the grey it was scaled through.
TEST(Orientation, FaxPagesArePreparedUprightWithSquarePixels) {
  PixPtr page = pageOf("thin_print.tif", 2, 8);
  ASSERT_TRUE(page);
  PixPtr fax(pixScale(page.get(), 1.0f, 0.5f));
  ASSERT_TRUE(fax);
  const int w = pixGetWidth(fax.get()), h = pixGetHeight(fax.get());
  for (int turned = 0; turned < 4; ++turned) {
    PixPtr lying(turned == 0 ? pixClone(fax.get()) : pixRotateOrth(fax.get(), turned));
    ASSERT_TRUE(lying);
    pixSetResolution(lying.get(), turned % 2 ? 150 : 300, turned % 2 ? 300 : 150);
    PreparedImage prepared;
    ASSERT_EQ(preparePage(lying.get(), {}, prepared), REC_OK);
    EXPECT_EQ(prepared.quarterTurns, (4 - turned) % 4) << "turned " << turned << " clockwise";
    EXPECT_EQ(prepared.scaledResolution, 300) << "turned " << turned;
    ASSERT_TRUE(prepared.binary && prepared.grey) << "turned " << turned;
    EXPECT_EQ(pixGetWidth(prepared.binary.get()), w) << "turned " << turned;
    EXPECT_NEAR(pixGetHeight(prepared.binary.get()), 2 * h, 1) << "turned " << turned;
    EXPECT_EQ(pixGetDepth(prepared.grey.get()), 8);
  }
}

// A negative of small print, upside down, comes upright as its positive; a
// page of small print below a black area over three quarters of it, as
// much ink as a negative but with its paper around the print, is none.
TEST(Orientation, NegativesArePreparedAsTheirPositive) {
  PixPtr print = pageOf("thin_print.tif", 2, 2);
  ASSERT_TRUE(print);
  PixPtr negative(pixRotateOrth(print.get(), 2));
  ASSERT_TRUE(negative);
  pixInvert(negative.get(), negative.get());
  PixPtr darkArea(pixCopy(nullptr, print.get()));
  ASSERT_TRUE(darkArea);
  pixRasterop(darkArea.get(), 0, 900, 2480, 3508 - 900, PIX_SET, nullptr, 0, 0);
  PreparedImage prepared;
  ASSERT_EQ(preparePage(negative.get(), {}, prepared), REC_OK);
  EXPECT_TRUE(prepared.negative);
  EXPECT_EQ(prepared.quarterTurns, 2);
  ASSERT_EQ(preparePage(darkArea.get(), {}, prepared), REC_OK);
  EXPECT_FALSE(prepared.negative);
}

}  // namespace
}  // namespace qv::kernel
