// The public header gives C and C++ the same records: sizes, field offsets,
// 4-byte enumerations with unsigned underlying types.
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "qv-nuance.h"

// Checks that C and C++ callers see the same binary records. This function is compiled as C and
// reports sizes and offsets by position, and the first test compares them with what the C++
// compiler computes; the second pins the numeric codes. C linkage lets the C++ test link to it,
// but the linker does not compare signatures, so this declaration must be kept in step with
// layout_c.c by hand.
extern "C" int qv_nuance_c_layout(size_t* out, int capacity);

namespace {

TEST(LayoutTest, CAndCppAgreeOnTheRecords) {
  // Entries are matched by index alone, so this list must keep the order of the array in
  // layout_c.c. The language constants are negative and are shifted by 20000 to fit size_t: -15000
  // becomes 5000.
  const size_t expected[] = {
      4,
      4,
      4,
      4,
      4,
      4,
      4,
      4,
      4,  // enumerations
      sizeof(NuancePdfConfig),
      offsetof(NuancePdfConfig, ocrEngine),
      offsetof(NuancePdfConfig, bwCompression),
      offsetof(NuancePdfConfig, colorCompression),
      offsetof(NuancePdfConfig, bwQuality),
      offsetof(NuancePdfConfig, colorQuality),
      offsetof(NuancePdfConfig, compression),
      offsetof(NuancePdfConfig, pdfA),
      offsetof(NuancePdfConfig, ocrMode),
      offsetof(NuancePdfConfig, ocrLangsCount),
      offsetof(NuancePdfConfig, ocrLangs),
      sizeof(ReturnStatus),
      offsetof(ReturnStatus, returnCode),
      offsetof(ReturnStatus, recApiErrCode),
      1,  // unsigned
      20000 - 15000,
      20000 - 16000,
  };
  size_t c[32] = {};
  const int count = qv_nuance_c_layout(c, 32);
  // The C side returns its full entry count even when the capacity is smaller, so this check must
  // stop the test before the loop indexes either array.
  ASSERT_EQ(count, static_cast<int>(std::size(expected)));
  for (int i = 0; i < count; ++i) EXPECT_EQ(c[i], expected[i]) << "entry " << i;

  // The fixed layout on x86-64: nine 4-byte fields, then the languages.
  EXPECT_EQ(sizeof(NuancePdfConfig), 36u);
  EXPECT_EQ(offsetof(NuancePdfConfig, colorCompression), 8u);
  // The offset equals the record size because the language list adds nothing to sizeof; a caller
  // must allocate extra room behind the record.
  EXPECT_EQ(offsetof(NuancePdfConfig, ocrLangs), 36u);
  // A 4-byte code, 4 bytes of padding and an 8-byte pointer make 16.
  EXPECT_EQ(sizeof(ReturnStatus), 16u);
  EXPECT_EQ(offsetof(ReturnStatus, recApiErrCode), 8u);
  static_assert(std::is_same_v<std::underlying_type_t<ReturnCode>, uint32_t>);
  static_assert(std::is_same_v<std::underlying_type_t<PdfA>, uint32_t>);
  static_assert(std::is_same_v<decltype(LANG_DEFAULT), const int32_t>);
}

// Pins the numbers themselves, since callers compiled earlier keep the old values; the table has
// no entry for 1 or 11.
TEST(LayoutTest, ReturnCodeNumbers) {
  const std::pair<ReturnCode, unsigned> codes[] = {
      {RC_OK, 0},
      {RC_INIT_ERROR, 2},
      {RC_LOAD_IMAGE_ERROR, 3},
      {RC_CONFIGURE_ERROR, 4},
      {RC_IMG_PREPROCESS_ERROR, 5},
      {RC_IMG_LOCATEZONES_ERROR, 6},
      {RC_IMG_RECOGNIZE_ERROR, 7},
      {RC_PDF_GENERATION_ERROR, 8},
      {RC_OUTPUT_FILE_ERROR, 9},
      {RC_PDF_SET_FORMAT_ERROR, 10},
      {RC_INVALID_MPID_ERROR, 12},
      {RC_NULL_CONFIG_ERROR, 13},
      {RC_OTHER_ERROR, 14},
  };
  for (const auto& [code, number] : codes) EXPECT_EQ(static_cast<unsigned>(code), number);
  EXPECT_EQ(LANG_DEFAULT, -15000);
  EXPECT_EQ(LANG_NONE, -16000);
  EXPECT_EQ(PDFA_DISABLED, 1u);
  EXPECT_EQ(PDFA_ENABLED, 2u);
  EXPECT_EQ(COL_QUAL_LOSSLESS, 3u);
}

}  // namespace
