// The resolution rule of image loading: a file without a resolution loads
// at 300 dpi; one whose resolution is a program's default (under 100 dpi,
// making the page larger than any office sheet) is taken for an A4 sheet;
// both answer IMG_DPI_WARN, so that the host's resolution applies. Low
// resolutions of pages of office sizes stand.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <string>

#include "page_image.h"
#include "test_pages.h"

using namespace qv::kernel;
using namespace qv::kernel::test;

namespace {

TEST(PageImage, ProgramDefaultResolutionsAreTakenForAnA4Sheet) {
  TempDir dir;
  struct Case {
    int width, height, tag;  // the tag 0: none in the file
    RECERR expected;
    int resolution;  // as loaded
  };
  const Case cases[] = {
      {2480, 3508, 0, IMG_DPI_WARN, 300},   // no resolution at all
      {2480, 3508, 72, IMG_DPI_WARN, 300},  // A4 at 300 dpi, tagged 72
      {1240, 1754, 72, IMG_DPI_WARN, 150},  // A4 at 150 dpi, tagged 72
      {3508, 2480, 96, IMG_DPI_WARN, 300},  // landscape A4 at 300 dpi, tagged 96
      {620, 877, 75, REC_OK, 75},           // A4 at 75 dpi
      {2480, 3508, 150, REC_OK, 150},       // the size of A2 at 150 dpi
  };
  for (const Case& c : cases) {
    PixPtr pix(pixCreate(c.width, c.height, 1));
    ASSERT_TRUE(pix);
    pixSetResolution(pix.get(), c.tag, c.tag);
    // PNG: Leptonica writes no resolution into it where the page has none.
    const std::string path = dir.file("page.png");
    ASSERT_EQ(pixWrite(path.c_str(), pix.get(), IFF_PNG), 0);
    LoadedImage loaded;
    EXPECT_EQ(loadImageFile(path.c_str(), 0, loaded), c.expected)
        << c.width << " x " << c.height << " tagged " << c.tag;
    ASSERT_TRUE(loaded.pix);
    EXPECT_EQ(pixGetXRes(loaded.pix.get()), c.resolution) << c.width << " tagged " << c.tag;
    EXPECT_EQ(pixGetYRes(loaded.pix.get()), c.resolution) << c.width << " tagged " << c.tag;
  }
}

}  // namespace
