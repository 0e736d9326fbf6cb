// The page image encoded for the PDF while the layout is analysed: a page
// written from that encoding is the page written by encoding at conversion
// time, and a conversion with other options or another image than the
// encoding was made for encodes again.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"
#include "test_pages.h"
#include "worker_pool.h"

namespace qv::kernel {
namespace {

using test::TempDir;
using test::Variant;

// The image XObject and the content stream of a one-page PDF file, as
// stored (encoded bytes and dictionaries).
struct StoredPage {
  std::string imageDict, imageData, contents;
  bool operator==(const StoredPage&) const = default;
};

std::string bytesOf(QPDFObjectHandle stream) {
  auto data = stream.getRawStreamData();
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

StoredPage storedPage(const std::string& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
  EXPECT_EQ(pages.size(), 1u) << path;
  StoredPage out;
  if (pages.empty()) return out;
  QPDFObjectHandle page = pages.front().getObjectHandle();
  QPDFObjectHandle image = page.getKey("/Resources").getKey("/XObject").getKey("/Im0");
  out.imageDict = image.getDict().unparse();
  out.imageData = bytesOf(image);
  out.contents = bytesOf(page.getKey("/Contents"));
  return out;
}

class PdfImageAhead : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(engine_.init("Vellumcore", "Vellumcore"), REC_OK); }
  void TearDown() override {
    endCase();
    engine_.quit();
  }

  // A new collection for the next case of a table.
  void startCase() {
    endCase();
    sid_ = engine_.createCollection(-1);
    ASSERT_GT(sid_, 0);
    ASSERT_EQ(engine_.setOutputFormat(sid_, DTXT_PDFIOT), REC_OK);
  }
  void endCase() {
    if (page_ != nullptr) engine_.freePage(page_);
    if (sid_ > 0) engine_.deleteCollection(sid_);
    page_ = nullptr;
    sid_ = 0;
  }

  void set(const char* name, int value) {
    HSETTING handle = nullptr;
    ASSERT_EQ(engine_.settingHandle(nullptr, name, &handle, nullptr), REC_OK) << name;
    ASSERT_EQ(engine_.setInt(sid_, handle, value), REC_OK) << name;
  }

  // Loads `variant`, prepares it, runs `afterPreparation` (when given) and
  // locates its zones.
  void locate(const Variant& variant, const std::function<void()>& afterPreparation = {}) {
    const std::string image = dir_.file(variant.depth == 1 ? "page.tif" : "page.png");
    test::writeVariant(variant, image);
    ASSERT_EQ(engine_.loadImage(sid_, image.c_str(), &page_, 0), REC_OK);
    ASSERT_EQ(engine_.preprocess(sid_, page_), REC_OK);
    if (afterPreparation) afterPreparation();
    ASSERT_EQ(engine_.locateZones(sid_, page_), REC_OK);
  }

  // Recognises the located page and writes it twice: first into `first`,
  // then, with the encoding made ahead used up, again into `again`. Returns
  // how many of the two conversions used the encoding made ahead.
  int recogniseAndWriteTwice(const std::string& first, const std::string& again) {
    EXPECT_EQ(engine_.recognise(sid_, page_, nullptr), REC_OK);
    const int before = pageImagesEncodedAhead();
    EXPECT_EQ(engine_.convert(sid_, &page_, 1, first.c_str()), REC_OK);
    EXPECT_EQ(engine_.convert(sid_, &page_, 1, again.c_str()), REC_OK);
    return pageImagesEncodedAhead() - before;
  }

  Engine& engine_ = Engine::instance();
  TempDir dir_;
  int sid_ = 0;
  HPAGE page_ = nullptr;
};

TEST_F(PdfImageAhead, PageWrittenFromTheEarlyEncodingIsTheSame) {
  struct Case {
    const char* name;
    Variant variant;
    std::vector<std::pair<const char*, int>> settings;
    bool preserveOriginal;
    bool encodedAhead;  // whether the first conversion uses the early encoding
  };
  const Case cases[] = {
      {"bilevel, G4", {.skewDegrees = 2}, {}, true, true},
      {"bilevel, JBIG2 smallest",
       {},
       {{"Kernel.DTxt.PDF.BWFormat", 3}, {"Kernel.DTxt.PDF.BWQuality", 0}},
       true,
       true},
      // The cleaned page shown is the image recognition reads: encoded at
      // conversion time.
      {"bilevel, cleaned page shown", {.skewDegrees = 2}, {}, false, false},
      {"grey, format left open", {.depth = 8}, {}, true, true},
      {"grey, straightened page shown", {.skewDegrees = 2, .depth = 8}, {}, false, true},
      {"grey, JPEG minimum",
       {.depth = 8},
       {{"Kernel.DTxt.PDF.ColorFormat", 0}, {"Kernel.DTxt.PDF.ColorQuality", 0}},
       true,
       true},
      {"colour, JPEG 2000", {.depth = 32}, {{"Kernel.DTxt.PDF.ColorFormat", 1}}, true, true},
      {"colour, PDF/A-1b lossless",
       {.depth = 32},
       {{"Kernel.DTxt.PDF.ColorQuality", 2}, {"Kernel.Imf.PDF.Compatibility", 8}},
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    for (const auto& [name, value] : c.settings) set(name, value);
    ASSERT_EQ(engine_.setPreserveOriginal(sid_, c.preserveOriginal ? 1 : 0), REC_OK);
    locate(c.variant);
    const std::string first = dir_.file(std::to_string(sid_) + "-first.pdf");
    const std::string again = dir_.file(std::to_string(sid_) + "-again.pdf");
    EXPECT_EQ(recogniseAndWriteTwice(first, again), c.encodedAhead ? 1 : 0);
    const StoredPage a = storedPage(first), b = storedPage(again);
    EXPECT_FALSE(a.imageData.empty());
    EXPECT_EQ(a.imageDict, b.imageDict);
    EXPECT_TRUE(a.imageData == b.imageData) << "image data differs: " << a.imageData.size()
                                            << " against " << b.imageData.size() << " bytes";
    EXPECT_EQ(a.contents, b.contents);
  }
}

TEST_F(PdfImageAhead, ConversionWithOtherChoicesEncodesAgain) {
  struct Case {
    const char* name;
    Variant variant;
    bool preserveOriginal;
    // Changed between zone location and conversion.
    const char* setting;
    int value;
    bool preserveOriginalAfter;
  };
  const Case cases[] = {
      {"colour quality", {.depth = 8}, true, "Kernel.DTxt.PDF.ColorQuality", 0, true},
      {"colour format chosen", {.depth = 8}, true, "Kernel.DTxt.PDF.ColorFormat", 0, true},
      {"bilevel format", {}, true, "Kernel.DTxt.PDF.BWFormat", 3, true},
      {"original instead of the straightened page",
       {.skewDegrees = 2, .depth = 8},
       false,
       nullptr,
       0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    ASSERT_EQ(engine_.setPreserveOriginal(sid_, c.preserveOriginal ? 1 : 0), REC_OK);
    locate(c.variant);
    if (c.setting != nullptr) set(c.setting, c.value);
    ASSERT_EQ(engine_.setPreserveOriginal(sid_, c.preserveOriginalAfter ? 1 : 0), REC_OK);
    const std::string first = dir_.file(std::to_string(sid_) + "-first.pdf");
    const std::string again = dir_.file(std::to_string(sid_) + "-again.pdf");
    EXPECT_EQ(recogniseAndWriteTwice(first, again), 0);
    // Both written with the choices of the conversion.
    EXPECT_EQ(storedPage(first), storedPage(again));
  }
}

// The lossless bands of a noisy grey page's image, begun while the page is
// prepared, give the page the conversion writes by itself; settings changed
// between preparation and zone location leave the bands begun unused. (A
// clean page's bands, quick to compress, are all left to zone location.)
TEST_F(PdfImageAhead, BandsBegunWhilePreparingGiveTheSamePage) {
  struct Case {
    const char* name;
    Variant variant;
    const char* setting;  // changed after preparation (nullptr: none)
    int value;
  };
  const Case cases[] = {
      {"noisy grey", {.noise = 0.2, .depth = 8}, nullptr, 0},
      {"noisy grey, format chosen", {.noise = 0.2, .depth = 8}, "Kernel.DTxt.PDF.ColorFormat", 0},
      {"clean grey", {.depth = 8}, nullptr, 0},
  };
  const int bandsBefore = pageImageBandsEncodedBeside();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    ASSERT_EQ(engine_.setPreserveOriginal(sid_, 1), REC_OK);
    locate(c.variant, [&] {
      if (c.setting != nullptr) set(c.setting, c.value);
    });
    const std::string first = dir_.file(std::to_string(sid_) + "-first.pdf");
    const std::string again = dir_.file(std::to_string(sid_) + "-again.pdf");
    EXPECT_EQ(recogniseAndWriteTwice(first, again), 1);
    EXPECT_EQ(storedPage(first), storedPage(again));
  }
  // A worker encodes bands while the caller prepares the page alone.
  if (WorkerPool::shared().size() > 1) {
    EXPECT_GT(pageImageBandsEncodedBeside(), bandsBefore);
  }
}

// The test page as a single strip of G4 coded min-is-black (its ink coded as
// white runs), as some scanners store pages: data that encoding the decoded
// pixels again does not give. Returns the strip.
std::string writeMinIsBlackScan(const std::string& path) {
  test::writeVariant({.skewDegrees = 2}, path);
  Pix* page = pixRead(path.c_str());
  pixInvert(page, page);
  pixWrite(path.c_str(), page, IFF_TIFF_G4);
  pixDestroy(&page);
  // Leptonica writes min-is-white, little-endian: photometric (262) to 1.
  std::string tiff = test::readFile(path);
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned char>(tiff[at]) | static_cast<unsigned char>(tiff[at + 1]) << 8;
  };
  const std::size_t ifd = u16(4) | static_cast<std::size_t>(u16(6)) << 16;
  for (int i = 0; i < u16(ifd); ++i) {
    const std::size_t entry = ifd + 2 + 12 * static_cast<std::size_t>(i);
    if (u16(entry) == 262) tiff[entry + 8] = 1;
  }
  test::writeFile(path, tiff);
  const auto g4 =
      pdf::g4ImageOfTiff(reinterpret_cast<const std::uint8_t*>(tiff.data()), tiff.size(), 0);
  return g4 ? g4->data : std::string();
}

// A page its file holds as one strip of G4 is shown with the file's data,
// whether encoded while the layout is analysed or at conversion time; the
// cleaned page, when that is shown, is encoded from its pixels.
TEST_F(PdfImageAhead, OneStripG4ScanIsShownWithTheFilesOwnData) {
  const std::string scan = dir_.file("scan.tif");
  const std::string strip = writeMinIsBlackScan(scan);
  ASSERT_FALSE(strip.empty());
  for (const bool preserveOriginal : {true, false}) {
    SCOPED_TRACE(preserveOriginal ? "original shown" : "cleaned page shown");
    startCase();
    ASSERT_EQ(engine_.setPreserveOriginal(sid_, preserveOriginal ? 1 : 0), REC_OK);
    ASSERT_EQ(engine_.loadImage(sid_, scan.c_str(), &page_, 0), REC_OK);
    ASSERT_EQ(engine_.preprocess(sid_, page_), REC_OK);
    ASSERT_EQ(engine_.locateZones(sid_, page_), REC_OK);
    const std::string first = dir_.file(std::to_string(sid_) + "-first.pdf");
    const std::string again = dir_.file(std::to_string(sid_) + "-again.pdf");
    EXPECT_EQ(recogniseAndWriteTwice(first, again), preserveOriginal ? 1 : 0);
    for (const std::string& pdf : {first, again}) {
      const StoredPage stored = storedPage(pdf);
      EXPECT_EQ(stored.imageData == strip, preserveOriginal) << pdf;
      EXPECT_EQ(stored.imageDict.find("/BlackIs1 true") != std::string::npos, preserveOriginal);
    }
    // Recognition reads the page's text (black on white) either way.
    EXPECT_LE(test::characterErrorRate(test::fixtureText(), test::pdfText(first)), 2.0);
  }
}

}  // namespace
}  // namespace qv::kernel
