// Turning pages upright: a page of small print (8 pt Times, which the count
// at half resolution does not settle) comes upright from each of the four
// ways it can lie. Turned a quarter, its text still counts clearly upright
// at full resolution (confidence about 19), far less so than turned (about
// 84): taking the upright count alone would leave it lying on its side.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include "preprocess.h"
#include "test_pages.h"

namespace qv::kernel {
namespace {

using test::fixturePath;

// An A4 page at 300 dpi filled with the thin-print fixture: two columns of
// eight copies.
PixPtr smallPrintPage() {
  PixPtr block(pixRead(fixturePath("thin_print.tif").c_str()));
  PixPtr page(pixCreate(2480, 3508, 1));
  if (!block || !page) return nullptr;
  const int w = pixGetWidth(block.get()), h = pixGetHeight(block.get());
  for (int column = 0; column < 2; ++column) {
    for (int row = 0; row < 8; ++row) {
      pixRasterop(page.get(), 200 + column * 1040, 200 + row * h, w, h, PIX_SRC, block.get(), 0, 0);
    }
  }
  pixSetResolution(page.get(), 300, 300);
  return page;
}

TEST(Orientation, SmallPrintComesUprightFromEachWayItLies) {
  PixPtr upright = smallPrintPage();
  ASSERT_TRUE(upright);
  for (int turned = 0; turned < 4; ++turned) {
    PixPtr page(turned == 0 ? pixClone(upright.get()) : pixRotateOrth(upright.get(), turned));
    ASSERT_TRUE(page);
    PreparedImage prepared;
    ASSERT_EQ(preparePage(page.get(), {}, prepared), REC_OK);
    EXPECT_EQ(prepared.quarterTurns, (4 - turned) % 4) << "turned " << turned << " clockwise";
  }
}

}  // namespace
}  // namespace qv::kernel
