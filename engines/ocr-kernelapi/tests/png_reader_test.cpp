// PNG pages read straight into the page image: the very image Leptonica's
// reader gives for plain 8-bit grey and RGB files, nothing for any other
// PNG, and nothing but a refusal for a damaged file.
#include "png_reader.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "reader_check.h"

namespace qv::kernel {
namespace {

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

void appendChunk(std::string& png, const char* type, const std::string& body) {
  const auto put32 = [&png](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>(v >> shift));
  };
  put32(static_cast<std::uint32_t>(body.size()));
  const std::string typed = type + body;
  png += typed;
  put32(static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// An 8-bit grey PNG file made by hand: `rows` are the filtered rows, each
// with its filter byte first, compressed into one stream that `parts` IDAT
// chunks share; a pHYs chunk in metres when `perMetre` is not zero.
std::string greyPng(std::uint32_t width, std::uint32_t height, const std::string& rows, int parts,
                    std::uint32_t perMetre) {
  const auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  std::string png = "\x89PNG\r\n\x1a\n";
  appendChunk(png, "IHDR", be32(width) + be32(height) + std::string{8, 0, 0, 0, 0});
  if (perMetre != 0) appendChunk(png, "pHYs", be32(perMetre) + be32(perMetre) + std::string(1, 1));
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::string stream(size, '\0');
  EXPECT_EQ(
      compress2(reinterpret_cast<Bytef*>(stream.data()), &size,
                reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()), 6),
      Z_OK);
  stream.resize(size);
  const std::size_t part = stream.size() / static_cast<std::size_t>(parts) + 1;
  for (std::size_t at = 0; at < stream.size(); at += part) {
    appendChunk(png, "IDAT", stream.substr(at, part));
  }
  appendChunk(png, "IEND", "");
  return png;
}

// Filtered rows of random samples, the five filters in turn from row to row.
std::string randomRows(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string rows;
  for (std::uint32_t y = 0; y < height; ++y) {
    rows.push_back(static_cast<char>(y % 5));
    for (std::uint32_t x = 0; x < width; ++x) rows.push_back(static_cast<char>(random()));
  }
  return rows;
}

TEST(PngReader, GreyPagesInflatedWholeComeOutAsLeptonicaReadsThem) {
  // Row widths of every remainder in 32-bit words (the filtered rows, one
  // byte longer, are unfiltered into place), tall narrow pages whose
  // filtered rows need the most room beyond the image's, every filter on
  // every row position, the image data in one chunk or several.
  const struct {
    std::uint32_t width, height;
    int parts;
    std::uint32_t perMetre;
  } cases[] = {
      {1, 700, 1, 0},   {2, 700, 2, 11811}, {3, 700, 1, 2835},    {4, 700, 3, 0},
      {5, 300, 1, 0},   {7, 300, 2, 11811}, {8, 300, 1, 0},       {2480, 40, 4, 11811},
      {2481, 40, 1, 0}, {2482, 40, 2, 0},   {2483, 40, 1, 11811},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                 std::to_string(c.parts) + " parts");
    const int before = greyPngsInflatedWhole();
    expectAsLeptonicaReadsIt(
        readPlainPng,
        greyPng(c.width, c.height, randomRows(c.width, c.height, c.width), c.parts, c.perMetre));
    EXPECT_EQ(greyPngsInflatedWhole(), before + 1);
  }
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
    expectAsLeptonicaReadsIt(readPlainPng, pngOf(page.get()));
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
  std::string badFilter = randomRows(50, 20, 1);
  badFilter[51 * 7] = 5;  // no such filter
  const std::string rows = randomRows(50, 20, 2);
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
      {"a row with an unknown filter", greyPng(50, 20, badFilter, 1, 0)},
      {"image data a row short", greyPng(50, 20, rows.substr(0, 51 * 19), 2, 0)},
      {"not a PNG", "GIF89a and more bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read(c.png));
  }
}

}  // namespace
}  // namespace qv::kernel
