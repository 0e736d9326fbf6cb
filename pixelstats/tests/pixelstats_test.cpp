// Behaviour of the exported pixel functions, through the built library.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qvfihelper.h"

namespace {

// One call of the exported counter: the arguments it gets, then the counts it must store. The
// table fills the fields by position, so a new field or another order means changing every row.
struct CountCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  int32_t width, height, pitch, bpp, threshold;
  int32_t off, on;
};

class CountTable : public testing::TestWithParam<CountCase> {};

TEST_P(CountTable, GivesDocumentedCounts) {
  const CountCase& c = GetParam();
  // No case expects -7, so a call that leaves an output unwritten fails even where the expected
  // counts are 0 and 0.
  int32_t off = -7, on = -7;
  FreeImage_countBlackAndWhitePixels(c.bytes.data(), c.width, c.height, c.pitch, c.bpp, c.threshold,
                                     &off, &on);
  EXPECT_EQ(off, c.off) << c.name;
  EXPECT_EQ(on, c.on) << c.name;
}

// In lsb_first, 0xE0 has only bits 5 to 7 set and a width of 3 reads bits 0 to 2, hence 3 off. In
// width_beyond_pitch, two bytes hold only 16 of the 20 pixels, hence 8 and 8. In
// strict_compare_ignores_width, 0x80 equals the threshold 128 and counts as off, and all four
// bytes of the pitch count although the width is 2. The last argument turns each case name into a
// test name, so names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Pixelstats, CountTable,
    testing::Values(
        CountCase{"lsb_first", {0xE0}, 3, 1, 1, 1, 0, 3, 0},
        CountCase{"row_spans_two_bytes", {0x01, 0x02}, 10, 1, 2, 1, 0, 8, 2},
        CountCase{"width_beyond_pitch", {0xFF, 0x00}, 20, 1, 2, 1, 0, 8, 8},
        CountCase{"counter_restarts_per_row", {0x0F, 0xF0}, 4, 2, 1, 1, 0, 4, 4},
        CountCase{"strict_compare_ignores_width", {0x00, 0x80, 0x81, 0xFF}, 2, 1, 4, 8, 128, 2, 2},
        CountCase{"threshold_minus_one_all_on", {0, 1, 254, 255}, 4, 1, 4, 8, -1, 0, 4},
        CountCase{"threshold_255_all_off", {0, 1, 254, 255}, 4, 1, 4, 8, 255, 4, 0},
        CountCase{"threshold_above_255_all_off", {0, 255}, 2, 1, 2, 8, 1000, 2, 0},
        CountCase{"depth_4_counts_nothing", {0xFF}, 8, 1, 1, 4, 0, 0, 0},
        CountCase{"depth_24_counts_nothing", {0xFF}, 8, 1, 1, 24, 0, 0, 0},
        CountCase{"height_zero", {0xFF}, 8, 0, 1, 1, 0, 0, 0},
        CountCase{"pitch_zero_bilevel", {0xFF}, 8, 1, 0, 1, 0, 0, 0},
        CountCase{"pitch_zero_grey", {0xFF}, 8, 1, 0, 8, 0, 0, 0},
        CountCase{"negative_height", {0xFF}, 8, -3, 1, 8, 0, 0, 0},
        CountCase{"bilevel_width_zero_counts_nothing", {0xFF}, 0, 1, 1, 1, 0, 0, 0},
        CountCase{"bilevel_negative_width_counts_nothing", {0xFF}, -5, 1, 1, 1, 0, 0, 0}),
    [](const testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST(Pixelstats, UnsupportedDepthReadsNoPixels) {
  int32_t off = -1, on = -1;
  // The null pointer would crash on a read, so the depth has to be rejected before the pixels are
  // touched.
  FreeImage_countBlackAndWhitePixels(nullptr, 100, 100, 100, 32, 0, &off, &on);
  EXPECT_EQ(off, 0);
  EXPECT_EQ(on, 0);
}

TEST(Pixelstats, CountsDoNotAccumulateAcrossCalls) {
  const std::uint8_t bytes[] = {0x0F};
  int32_t off = 0, on = 0;
  FreeImage_countBlackAndWhitePixels(bytes, 8, 1, 1, 1, 0, &off, &on);
  // 0x0F gives 4 and 4; adding to the outputs of the first call would give 8 and 8.
  FreeImage_countBlackAndWhitePixels(bytes, 8, 1, 1, 1, 0, &off, &on);
  EXPECT_EQ(off, 4);
  EXPECT_EQ(on, 4);
}

TEST(Pixelstats, XorBufInvertsExactlyLengthBytes) {
  std::vector<std::uint8_t> bytes = {0, 1, 2, 3, 4, 5, 6, 7};
  // Seven bytes are one 32-bit word and a tail of three; the eighth byte must keep its 0x07.
  XORBuf(bytes.data(), 7);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0x07}));
  for (int32_t length : {0, -1, -100}) {
    std::vector<std::uint8_t> same = {1, 2, 3, 4};
    XORBuf(same.data(), length);
    EXPECT_EQ(same, (std::vector<std::uint8_t>{1, 2, 3, 4})) << "length " << length;
  }
  // Three bytes are less than one 32-bit word, so this length is all tail.
  std::vector<std::uint8_t> three = {0, 0, 0, 0x55};
  XORBuf(three.data(), 3);
  EXPECT_EQ(three, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0x55}));
}

}  // namespace
