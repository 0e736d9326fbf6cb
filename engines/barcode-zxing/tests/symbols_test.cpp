// The engine's merge of its decoders' findings, the UPC texts, and both
// decoders honouring the type codes they are given, on symbols drawn with
// ZXing's writer.
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "symbols.h"

using namespace qv::barcode_engine;

namespace {

// Corners go in Symbol's order: top-left, top-right, bottom-right, bottom-left. Equal top and
// bottom give a flat box, like a symbol found on a single scan line.
Symbol at(const char* text, int32_t type, int32_t left, int32_t top, int32_t right,
          int32_t bottom) {
  return {text, type, 0, {Corner{left, top}, {right, top}, {right, bottom}, {left, bottom}}};
}

// An empty list gives an empty string, which is how the decoder test below checks that nothing was
// found.
std::string texts(const Symbols& symbols) {
  std::string out;
  for (const Symbol& s : symbols) out += (out.empty() ? "" : ", ") + s.text;
  return out;
}

TEST(MergeSymbols, KeepsOneItemPerSymbol) {
  // Whether two findings are near depends on the longer side. For the scan lines a little apart,
  // 190 / 4 = 47, so rows 20 to 24 grow to -27 to 71 and row 50 to 3 to 97, which overlap. In the
  // far-apart case the first box ends at 60 + 47 = 107 and the second starts at 400 - 47 = 353.
  struct Case {
    const char* name;
    Symbols first, second;
    std::vector<std::string> texts;  // of the merged list, in order
    std::vector<int32_t> types;
  } cases[] = {
      {"same symbol from both decoders",
       {at("QV-1", kCode128, 10, 10, 200, 60)},
       {at("QV-1", kCode128, 12, 30, 198, 30)},
       {"QV-1"},
       {kCode128}},
      {"same text, far apart: two symbols",
       {at("QV-1", kCode128, 10, 10, 200, 60)},
       {at("QV-1", kCode128, 10, 400, 200, 450)},
       {"QV-1", "QV-1"},
       {kCode128, kCode128}},
      {"other text at the same place: two symbols",
       {at("QV-1", kCode128, 10, 10, 200, 60)},
       {at("QV-2", kCode128, 10, 10, 200, 60)},
       {"QV-1", "QV-2"},
       {kCode128, kCode128}},
      {"other type, same text: two symbols",
       {at("1234", kCode128, 10, 10, 200, 60)},
       {at("1234", kItf, 10, 10, 200, 60)},
       {"1234", "1234"},
       {kCode128, kItf}},
      {"a linear symbol found on scan lines a little apart",
       {at("QV-1", kCode128, 10, 20, 200, 24)},
       {at("QV-1", kCode128, 10, 50, 200, 50)},
       {"QV-1"},
       {kCode128}},
      {"UPC-E seen by one decoder as UPC-A: the first type stays",
       {at("0012345000065", kUpcE, 10, 10, 100, 60)},
       {at("0012345000065", kUpcA, 10, 30, 100, 30)},
       {"0012345000065"},
       {kUpcE}},
      {"an add-on the first finding lacked is added",
       {at("9780735200449", kEan13, 10, 10, 200, 60)},
       {at("978073520044951299", kEan13, 10, 30, 200, 30)},
       {"978073520044951299"},
       {kEan13}},
  };
  for (const Case& c : cases) {
    Symbols merged;
    // The order of the two merges matters: the earlier finding fixes the type that stays and the
    // place in the list.
    mergeSymbols(merged, c.first);
    mergeSymbols(merged, c.second);
    std::vector<std::string> gotTexts;
    std::vector<int32_t> gotTypes;
    for (const Symbol& s : merged) {
      gotTexts.push_back(s.text);
      gotTypes.push_back(s.type);
    }
    EXPECT_EQ(gotTexts, c.texts) << c.name << ": got " << texts(merged);
    EXPECT_EQ(gotTypes, c.types) << c.name;
  }
}

TEST(UpcTexts, AreTheirThirteenDigitEanNumbers) {
  EXPECT_EQ(upcAAsEan13("036000291452"), "0036000291452");
  // UPC-E: the last of the six digits says where the zeros were left out.
  EXPECT_EQ(upcEAsEan13("01234565"), "0012345000065");
  // Here the six digits are 123413: the last is 3, so 123, five zeros and 41 form the middle,
  // between the leading 00 and the check digit 3.
  EXPECT_EQ(upcEAsEan13("01234133"), "0012300000413");
  EXPECT_EQ(upcEAsEan13("01234231"), "0012300000421");
  // The same six digits as in the first UPC-E line with another check digit: it is copied through,
  // not computed.
  EXPECT_EQ(upcEAsEan13("01234568"), "0012345000068");
  // Six digits ending in 0: 49, that 0, four more zeros, then 634.
  EXPECT_EQ(upcEAsEan13("04963406"), "0049000006346");
}

// A white grey image with symbols drawn in black, 3 pixels a module; linear
// symbols are drawn 60 pixels high.
struct Page {
  int32_t width = 900, height = 200;
  // The buffer size repeats width times height, so all three must change together.
  std::vector<uint8_t> pixels = std::vector<uint8_t>(900 * 200, 0xFF);

  // Returns the column just right of the symbol.
  int32_t draw(ZXing::BarcodeFormat format, const std::string& text, int32_t x0, int32_t y0) {
    // With no margin, the first module lands exactly at (x0, y0). The caller must leave room for
    // the whole symbol, as the writes below are not checked against the page.
    const ZXing::BitMatrix m = ZXing::MultiFormatWriter(format).setMargin(0).encode(text, 0, 0);
    const int32_t rows = m.height() == 1 ? 20 : m.height();
    for (int32_t y = 0; y < rows * 3; ++y) {
      for (int32_t x = 0; x < m.width() * 3; ++x) {
        if (m.get(x / 3, m.height() == 1 ? 0 : y / 3)) {
          pixels[static_cast<std::size_t>(y0 + y) * width + x0 + x] = 0;
        }
      }
    }
    return x0 + m.width() * 3;
  }
  // The view borrows the page's pixels, so the page must outlive it.
  GreyImage image() const { return {pixels.data(), width, height}; }
};

TEST(Decoders, ReadOnlyTheTypesAskedFor) {
  Page page;
  const int32_t right = page.draw(ZXing::BarcodeFormat::Code128, "LEFT-128", 40, 40);
  page.draw(ZXing::BarcodeFormat::EAN13, "4006381333931", 500, 40);
  struct Case {
    const char* decoder;
    Symbols (*read)(const GreyImage&, int32_t);
  } decoders[] = {{"ZXing-cpp", readWithZXing}, {"ZBar", readWithZBar}};
  for (const Case& d : decoders) {
    EXPECT_EQ(texts(d.read(page.image(), kCode128)), "LEFT-128") << d.decoder;
    EXPECT_EQ(texts(d.read(page.image(), kEan13)), "4006381333931") << d.decoder;
    EXPECT_EQ(texts(d.read(page.image(), kQrCode | kDataMatrix)), "") << d.decoder;
    // Where the symbol is: ZBar's box around its scan lines, ZXing-cpp's
    // corners, both within the drawn bars.
    const Symbols found = d.read(page.image(), kCode128);
    // Stops the test here on any other count, since found[0] is read next.
    ASSERT_EQ(found.size(), 1u) << d.decoder;
    for (const Corner& c : found[0].corners) {
      // The bars cover columns 40 to right - 1 and rows 40 to 99; the limits allow about two
      // pixels around them.
      EXPECT_GE(c.x, 38) << d.decoder;
      EXPECT_LE(c.x, right + 2) << d.decoder;
      EXPECT_GE(c.y, 38) << d.decoder;
      EXPECT_LE(c.y, 102) << d.decoder;
    }
  }
}

TEST(FindSymbols, ReportsASymbolBothDecodersReadOnce) {
  Page page;
  page.draw(ZXing::BarcodeFormat::Code128, "ONCE", 40, 40);
  // Both decoders must read the symbol on their own first; otherwise a single result from
  // findSymbols would not show that two findings were merged.
  ASSERT_EQ(texts(readWithZXing(page.image(), kAllTypes)), "ONCE");
  ASSERT_EQ(texts(readWithZBar(page.image(), kAllTypes)), "ONCE");
  EXPECT_EQ(texts(findSymbols(page.image(), kAllTypes)), "ONCE");
}

}  // namespace
