// JPEG pages decoded straight into the page image: the very image
// Leptonica's reader gives for grey and colour files, and nothing for
// damaged files and other data, which are left to Leptonica.
#include "jpeg_reader.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cstring>
#include <string>

#include "reader_check.h"

namespace qv::kernel {
namespace {

std::string jpegOf(Pix* pix, int quality, bool progressive) {
  l_uint8* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(pixWriteMemJpeg(&data, &size, pix, quality, progressive ? 1 : 0), 0);
  std::string bytes(reinterpret_cast<const char*>(data), size);
  lept_free(data);
  return bytes;
}

PixPtr read(const std::string& jpeg) {
  return readPlainJpeg(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size());
}

// The JFIF header's density: its unit (0 none, 1 per inch, 2 per cm) and
// both densities.
std::string withDensity(std::string jpeg, char unit, int density) {
  const std::size_t at = jpeg.find("JFIF");
  EXPECT_NE(at, std::string::npos);
  jpeg[at + 7] = unit;
  for (std::size_t i : {at + 8, at + 10}) {
    jpeg[i] = static_cast<char>(density >> 8);
    jpeg[i + 1] = static_cast<char>(density & 0xFF);
  }
  return jpeg;
}

TEST(JpegReader, GreyAndColourPagesComeOutAsLeptonicaReadsThem) {
  PixPtr grey = samplePage(1001, 203, 8, 300);  // rows not a multiple of four bytes
  PixPtr colour = samplePage(640, 331, 32, 150);
  const std::string colourFile = jpegOf(colour.get(), 75, false);
  const struct {
    const char* name;
    std::string jpeg;
  } cases[] = {
      {"grey", jpegOf(grey.get(), 75, false)},
      {"grey, progressive", jpegOf(grey.get(), 90, true)},
      {"colour", colourFile},
      {"colour, progressive", jpegOf(colour.get(), 50, true)},
      {"colour, dots per centimetre", withDensity(colourFile, 2, 118)},
      {"colour, no resolution", withDensity(colourFile, 0, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectAsLeptonicaReadsIt(readPlainJpeg, c.jpeg);
  }
}

TEST(JpegReader, DamagedFilesAndOtherDataAreLeftToLeptonica) {
  PixPtr colour = samplePage(64, 48, 32, 300);
  const std::string jpeg = jpegOf(colour.get(), 75, false);
  std::string damaged = jpeg;
  damaged[jpeg.size() * 3 / 4] = '\xFF';  // a marker inside the image data
  const struct {
    const char* name;
    std::string data;
  } cases[] = {
      {"cut short in the header", jpeg.substr(0, 40)},
      {"cut short in the image data", jpeg.substr(0, jpeg.size() / 2)},
      {"image data damaged", damaged},
      {"no JPEG", "GIF89a and more bytes"},
      {"a start marker and nothing else", std::string("\xFF\xD8\xFF\xD9", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read(c.data));
  }
}

}  // namespace
}  // namespace qv::kernel
