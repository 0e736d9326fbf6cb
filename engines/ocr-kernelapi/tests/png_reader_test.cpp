// PNG pages read row by row: the very image Leptonica's reader gives for
// plain 8-bit grey and RGB files, nothing for any other PNG, and nothing
// but a refusal for a damaged file.
#include "png_reader.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cstring>
#include <string>

namespace qv::kernel {
namespace {

// A page whose samples differ from pixel to pixel and channel to channel.
PixPtr samplePage(int width, int height, int depth, int resolution) {
  PixPtr pix(pixCreate(width, height, depth));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const l_uint32 v = static_cast<l_uint32>(x * 7 + y * 13 + (x * y) % 31);
      l_uint32 rgb = 0;
      composeRGBPixel(static_cast<l_int32>(v & 0xFF), static_cast<l_int32>((v >> 2) & 0xFF),
                      static_cast<l_int32>((x ^ y) & 0xFF), &rgb);
      pixSetPixel(pix.get(), x, y, depth == 32 ? rgb : v & ((1u << depth) - 1));
    }
  }
  if (depth == 32) pixSetSpp(pix.get(), 3);
  pixSetResolution(pix.get(), resolution, resolution);
  return pix;
}

std::string pngOf(Pix* pix) {
  l_uint8* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(pixWriteMemPng(&data, &size, pix, 0.0f), 0);
  std::string bytes(reinterpret_cast<const char*>(data), size);
  lept_free(data);
  return bytes;
}

PixPtr read(const std::string& png) {
  return readPlainPng(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
}

TEST(PngReader, PlainGreyAndRgbPagesComeOutAsLeptonicaReadsThem) {
  const struct {
    const char* name;
    int width, height, depth, resolution;
  } cases[] = {
      {"grey, rows not a multiple of four bytes", 2481, 300, 8, 300},
      {"grey, no resolution", 640, 200, 8, 0},
      {"grey, 72 dpi", 333, 100, 8, 72},
      {"RGB", 1001, 250, 32, 150},
      {"RGB, 600 dpi", 64, 64, 32, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PixPtr page = samplePage(c.width, c.height, c.depth, c.resolution);
    const std::string png = pngOf(page.get());
    PixPtr ours = read(png);
    PixPtr leptonicas(pixReadMem(reinterpret_cast<const l_uint8*>(png.data()), png.size()));
    ASSERT_TRUE(ours);
    ASSERT_TRUE(leptonicas);
    EXPECT_EQ(pixGetWidth(ours.get()), pixGetWidth(leptonicas.get()));
    EXPECT_EQ(pixGetHeight(ours.get()), pixGetHeight(leptonicas.get()));
    ASSERT_EQ(pixGetDepth(ours.get()), pixGetDepth(leptonicas.get()));
    EXPECT_EQ(pixGetSpp(ours.get()), pixGetSpp(leptonicas.get()));
    EXPECT_EQ(pixGetXRes(ours.get()), pixGetXRes(leptonicas.get()));
    EXPECT_EQ(pixGetYRes(ours.get()), pixGetYRes(leptonicas.get()));
    // Every word, the padding at the ends of the rows and the unused
    // fourth byte of RGB pixels with them.
    const std::size_t bytes = static_cast<std::size_t>(pixGetWpl(ours.get())) * 4 * c.height;
    EXPECT_EQ(std::memcmp(pixGetData(ours.get()), pixGetData(leptonicas.get()), bytes), 0);
  }
}

TEST(PngReader, OtherPngFilesAndDamagedOnesAreLeftToLeptonica) {
  PixPtr bilevel = samplePage(100, 50, 1, 300);
  PixPtr deep = samplePage(100, 50, 16, 300);
  PixPtr rgba = samplePage(100, 50, 32, 300);
  pixSetSpp(rgba.get(), 4);
  PixPtr palette(pixConvertRGBToColormap(samplePage(100, 50, 32, 300).get(), 1));
  const std::string grey = pngOf(samplePage(400, 300, 8, 300).get());
  std::string badCrc = grey;
  badCrc[grey.size() / 2] ^= 0x55;  // inside the image data
  const struct {
    const char* name;
    std::string png;
  } cases[] = {
      {"1 bit", pngOf(bilevel.get())},
      {"16 bits", pngOf(deep.get())},
      {"RGBA", pngOf(rgba.get())},
      {"palette", pngOf(palette.get())},
      {"cut short in the image data", grey.substr(0, grey.size() / 2)},
      {"cut short in the header", grey.substr(0, 20)},
      {"image data damaged", badCrc},
      {"not a PNG", "GIF89a and more bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read(c.png));
  }
}

}  // namespace
}  // namespace qv::kernel
