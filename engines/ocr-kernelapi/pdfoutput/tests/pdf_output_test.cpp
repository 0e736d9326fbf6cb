// PDF output checked with the tools people use on such files: qpdf, poppler
// (pdfinfo, pdfimages, pdftoppm), MuPDF (mutool) and jbig2dec.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jbig2_generic.h"
#include "pdf_output.h"
#include "tool_run.h"

namespace fs = std::filesystem;
using qv::kernel::pdf::PdfOptions;
using qv::kernel::pdf::test::PixPtr;
using qv::kernel::pdf::test::run;
using qv::kernel::pdf::test::shellArg;
using qv::kernel::pdf::test::ToolRun;

namespace {

// A bilevel page that looks like printed text: lines of words in several
// sizes of Leptonica's bitmap font on a white page.
PixPtr textPage(int width, int height, int dpi, unsigned seed = 7) {
  // A new PIX is cleared to 0, which is white at one bit per pixel, so only the text has to be
  // drawn.
  PixPtr page(pixCreate(width, height, 1));
  // addPage works out the page size from this resolution, so an image without one can't be placed
  // on a page.
  pixSetResolution(page.get(), dpi, dpi);
  // The standard fixes the output of mt19937 for a given seed, so the same arguments give the same
  // page on each run and on each platform.
  std::mt19937 random(seed);
  const char* words[] = {"invoice", "total", "amount",    "Payment",  "due",
                         "within",  "30",    "days",      "of",       "receipt",
                         "VAT",     "No.",   "1234-5678", "delivery", "address",
                         "Street",  "the",   "and",       "order",    "reference"};
  const int sizes[] = {10, 12, 14};
  // The text starts half an inch down, and the loop below stops half an inch before the bottom. At
  // 150 dpi and 1650 rows, lines start between row 75 and row 1574.
  int y = dpi / 2;
  for (int line = 0; y < height - dpi / 2; ++line) {
    // A null directory makes Leptonica use its built-in fonts, so the test needs no font files.
    // The sizes take turns from line to line, and each font is freed once its line is drawn.
    L_BMF* font = bmfCreate(nullptr, sizes[line % 3]);
    std::string text;
    // The line length is a rough character count taken from the width: 1275 pixels give at least
    // 91 characters. The last word may take the text past that count.
    while (text.size() < static_cast<size_t>(width / 14)) {
      text += words[random() % std::size(words)];
      text += ' ';
    }
    l_int32 overflow = 0;
    // The value 1 draws black. A line may run over the right edge; the overflow flag reports that
    // and is ignored, since a cut word is as good for these tests.
    pixSetTextline(page.get(), font, text.c_str(), 1, dpi / 2, y, nullptr, &overflow);
    // Moving down one and a half line heights keeps lines of different font sizes from touching.
    y += font->lineheight + font->lineheight / 2;
    bmfDestroy(&font);
  }
  return page;
}

// A smooth grey or colour picture with edges, like a scanned photo.
PixPtr picture(int width, int height, int depth, int dpi) {
  PixPtr pix(pixCreate(width, height, depth));
  pixSetResolution(pix.get(), dpi, dpi);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Red rises from left to right and green from top to bottom. Integer division keeps both
      // below 255: at width 300 the last column gives 299 * 255 / 300 = 254.
      const int r = (x * 255) / width;
      const int g = (y * 255) / height;
      // Blue is a chequerboard of 40 pixel squares, which adds hard edges to the smooth ramps.
      const int b = ((x / 40 + y / 40) % 2) ? 200 : 40;
      if (depth == 8) {
        // Grey is the plain mean of the three channels, so it has the same ramps and edges as the
        // colour picture.
        pixSetPixel(pix.get(), x, y, static_cast<l_uint32>((r + g + b) / 3));
      } else {
        l_uint32 value;
        composeRGBPixel(r, g, b, &value);
        pixSetPixel(pix.get(), x, y, value);
      }
    }
  }
  return pix;
}

// One page per image, the image filling the page at its resolution.
void addPage(QPDF& pdf, const PIX* pix, const PdfOptions& options,
             std::shared_ptr<const qv::kernel::pdf::G4Image> scan = nullptr) {
  // The options decide here how the image is encoded; writeDocument gets them again later for the
  // properties of the file. A scan, when given, offers ready G4 data for the same pixels.
  QPDFObjectHandle image = qv::kernel::pdf::addPageImage(pdf, pix, options, scan);
  const double dpi = pixGetXRes(const_cast<PIX*>(pix));
  // PDF units are 1/72 inch, so 1275 pixels at 150 dpi become 612 points. The horizontal
  // resolution serves for the height too, which means the images must have square pixels.
  const double w = pixGetWidth(const_cast<PIX*>(pix)) * 72.0 / dpi;
  const double h = pixGetHeight(const_cast<PIX*>(pix)) * 72.0 / dpi;
  std::ostringstream content;
  // PDF draws an image into the unit square, so the matrix scales that square to the page, for
  // instance "612 0 0 792 0 0 cm". The q and Q pair keeps the change from leaking out.
  content << "q " << w << " 0 0 " << h << " 0 0 cm /Im0 Do Q\n";
  QPDFObjectHandle page =
      QPDFObjectHandle::parse("<< /Type /Page /Resources << /XObject << >> >> >>");
  page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 " + std::to_string(w) + " " +
                                                       std::to_string(h) + "]"));
  page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", image);
  // The content stream is added without a filter. Whether it ends up compressed is settled on
  // writing, which is what lets a test compare it with compressContent.
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content.str()));
  // The false argument appends the page at the end. The tests count on this order when they
  // compare lists of encodings, also for pages added to a file that was read back.
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
}

// The value of one "Name: value" line of pdfinfo's output.
std::string infoField(const std::string& output, const std::string& name) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // This is a prefix test: rfind limited to position 0 matches only at the start of the line.
    // The colon keeps a name from matching a longer one that begins the same way.
    if (line.rfind(name + ":", 0) == 0) {
      const size_t start = line.find_first_not_of(' ', name.size() + 1);
      return start == std::string::npos ? std::string() : line.substr(start);
    }
  }
  // This text can't be mistaken for a real value, so a comparison fails with a message that shows
  // the field was not there.
  return "<missing>";
}

// The "enc" column of `pdfimages -list`, one entry per image.
std::vector<std::string> imageEncodings(const std::string& path) {
  // If the tool fails, its output has no table rows, so the list comes back empty or wrong and the
  // caller's comparison fails.
  ToolRun list = run("pdfimages -list '" + path + "'");
  std::vector<std::string> encodings;
  std::istringstream lines(list.output);
  std::string line;
  std::getline(lines, line);  // header
  std::getline(lines, line);  // rule
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string field; fields >> field;) f.push_back(field);
    // The columns are page, num, type, width, height, color, comp, bpc and enc, so enc has index
    // 8. Rows with fewer fields are passed over.
    if (f.size() > 8) encodings.push_back(f[8]);
  }
  return encodings;
}

// Gives each test a directory of its own, so files with the same name in different tests don't
// meet. Tests write a PDF there, have outside tools read it and compare what those report or
// render with the source images.
class PdfOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string, which afterwards
    // holds the real directory name.
    std::string pattern = (fs::temp_directory_path() / "pdfoutput-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Setting PDFOUTPUT_KEEP to any value leaves the files in place so that a failing PDF can be
    // opened by hand.
    if (!getenv("PDFOUTPUT_KEEP")) fs::remove_all(dir_);
  }

  // Builds a new document with one page per image, in the order given, and uses the same options
  // for encoding the images and for writing the file. A name used again in a loop replaces the
  // earlier file, so results must be read before the next call.
  fs::path write(const std::vector<const PIX*>& pages, const PdfOptions& options,
                 const std::string& name) {
    QPDF pdf;
    pdf.emptyPDF();
    for (const PIX* p : pages) addPage(pdf, p, options);
    const fs::path path = dir_ / name;
    qv::kernel::pdf::writeDocument(pdf, options, path.string());
    return path;
  }

  // Renders page `page` at `dpi` as a bilevel image with poppler or MuPDF.
  PixPtr renderMono(const fs::path& pdf, int page, int dpi, bool mupdf = false) {
    // The name depends only on page number and renderer, so a second rendering of the same page
    // replaces the first. It has no extension because pdftoppm adds .pbm itself, while mutool is
    // given the full name.
    const fs::path out = dir_ / ("render-" + std::to_string(page) + (mupdf ? "-mu" : "-pop"));
    ToolRun r = mupdf ? run("mutool draw -q -c mono -r " + std::to_string(dpi) + " -o " +
                            shellArg(out.string() + ".pbm") + " " + shellArg(pdf) + " " +
                            std::to_string(page))
                      : run("pdftoppm -mono -singlefile -r " + std::to_string(dpi) + " -f " +
                            std::to_string(page) + " -l " + std::to_string(page) + " " +
                            shellArg(pdf) + " " + shellArg(out));
    EXPECT_EQ(r.status, 0) << r.output;
    // If the tool wrote nothing, pixRead gives null, which expectSameBits reports as "nothing
    // rendered".
    return PixPtr(pixRead((out.string() + ".pbm").c_str()));
  }

  // Writes raw bytes to a file in the test's directory.
  fs::path save(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // a tool opens the file.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Set by SetUp and removed with its contents by TearDown.
  fs::path dir_;
};

// The length is passed along with the pointer because stream data may hold zero bytes.
std::string bytesOf(const std::shared_ptr<Buffer>& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// The page images of a file, in page order (each page shows one, /Im0).
std::vector<QPDFObjectHandle> pageImages(QPDF& pdf) {
  // The handles refer to objects of the document, so it must stay alive while they are in use.
  // Only pages laid out as addPage does it, with the image under /Im0, fit here.
  std::vector<QPDFObjectHandle> images;
  for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    images.push_back(page.getObjectHandle().getKey("/Resources").getKey("/XObject").getKey("/Im0"));
  }
  return images;
}

// Reads a binary PBM file (P4) as jbig2dec writes it; 1 = black.
PixPtr readPbm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0;
  in >> magic >> w >> h;
  // Exactly one whitespace byte stands between the header and the pixels. Skipping more would be
  // wrong, as a pixel byte can have the value of a space or a line break.
  in.get();
  if (!in || magic != "P4" || w <= 0 || h <= 0) return nullptr;
  PixPtr pix(pixCreate(w, h, 1));
  // Each row is padded to whole bytes, so 333 pixels take 42 bytes.
  const int stride = (w + 7) / 8;
  std::vector<char> row(stride);
  // A short read ends the loop and leaves the stream in a failed state, which the return below
  // turns into null. A cut file is thus not taken for a page that is white at the bottom.
  for (int y = 0; y < h && in.read(row.data(), stride); ++y) {
    for (int x = 0; x < w; ++x) {
      // The leftmost pixel is the highest bit of its byte: pixel 10 is in byte 1, shifted down by
      // 7 - 2 = 5.
      if ((static_cast<unsigned char>(row[x / 8]) >> (7 - x % 8)) & 1)
        pixSetPixel(pix.get(), x, y, 1);
    }
  }
  return in ? std::move(pix) : nullptr;
}

// Copies pixel by pixel through the bitmap's own accessor, so the expected image comes from the
// encoder's input and not from anything the encoder produced.
PixPtr toPix(const qv::kernel::pdf::BilevelBitmap& b) {
  PixPtr pix(pixCreate(b.width, b.height, 1));
  for (int y = 0; y < b.height; ++y) {
    for (int x = 0; x < b.width; ++x) {
      if (b.pixel(x, y)) pixSetPixel(pix.get(), x, y, 1);
    }
  }
  return pix;
}

// The ASSERT macros need a function that returns void, and they leave only this function; the
// calling test goes on. Size is checked before bits, because a count of differing pixels means
// little for images of unequal size.
void expectSameBits(PIX* expected, PIX* actual, const std::string& what) {
  ASSERT_NE(actual, nullptr) << what << ": nothing rendered";
  ASSERT_EQ(pixGetWidth(actual), pixGetWidth(expected)) << what;
  ASSERT_EQ(pixGetHeight(actual), pixGetHeight(expected)) << what;
  // Starting from 0 means that a comparison which fails to run counts as a difference.
  l_int32 same = 0;
  pixEqual(expected, actual, &same);
  l_int32 differing = 0;
  // The XOR image has a black pixel wherever the two differ. Its count only feeds the message,
  // next to the number of black pixels in the source, to tell a few stray pixels from an inverted
  // or shifted page.
  PixPtr diff(pixXor(nullptr, expected, actual));
  pixCountPixels(diff.get(), &differing, nullptr);
  l_int32 black = 0;
  pixCountPixels(expected, &black, nullptr);
  EXPECT_TRUE(same) << what << ": " << differing << " pixels differ, " << black << " black";
  // The names are fixed, so the last mismatch of a run is the one that stays.
  if (!same && getenv("PDFOUTPUT_KEEP")) {
    pixWrite("/tmp/expected.pbm", expected, IFF_PNM);
    pixWrite("/tmp/actual.pbm", actual, IFF_PNM);
  }
}

// Checks the defaults with one page of each kind, in the order bilevel, grey, colour, which is
// also the order of the expected encodings.
TEST_F(PdfOutputTest, DefaultOptionsWriteG4AndJpegIntoAValidPdf16) {
  PixPtr text = textPage(1275, 1650, 150);
  PixPtr grey = picture(300, 200, 8, 100);
  PixPtr colour = picture(300, 200, 32, 100);
  const PdfOptions options;
  const fs::path path = write({text.get(), grey.get(), colour.get()}, options, "default.pdf");

  // qpdf exits with 0 only when it has neither errors nor warnings, so this also catches files
  // that a reader would have to repair.
  ToolRun check = run("qpdf --check " + shellArg(path));
  EXPECT_EQ(check.status, 0) << check.output;
  ToolRun info = run("pdfinfo " + shellArg(path));
  EXPECT_EQ(infoField(info.output, "PDF version"), "1.6") << info.output;
  EXPECT_EQ(infoField(info.output, "Optimized"), "no") << info.output;
  EXPECT_EQ(imageEncodings(path), (std::vector<std::string>{"ccitt", "jpeg", "jpeg"}));

  // Rendering at the resolution of the image maps one image pixel to one output pixel: 612 points
  // at 150 dpi are 1275 pixels again. Only then can the bits be compared without scaling in
  // between.
  expectSameBits(text.get(), renderMono(path, 1, 150).get(), "G4 page via pdftoppm");
}

// With the colour format left open, a clean grey page is stored losslessly
// with Flate (smaller than its JPEG), a noisy scan stays JPEG, and a format
// the host chose is kept whatever the page. A bilevel scan stored as grey
// goes to Flate without a JPEG trial, however noisy.
TEST_F(PdfOutputTest, UnchosenColourFormatStoresCleanPagesLosslessly) {
  PixPtr text = textPage(2480, 3508, 300);
  // White (0) becomes 255 and ink (1) becomes 0, so the grey page has just the two extreme values.
  PixPtr sharp(pixConvert1To8(nullptr, text.get(), 255, 0));
  // A half width of 1 averages over 3 by 3 pixels, which gives each edge a few grey steps and
  // leaves flat areas as they were.
  PixPtr clean(pixBlockconv(sharp.get(), 1, 1));  // anti-aliased edges, as rendered text has
  pixSetResolution(clean.get(), 300, 300);
  PixPtr noisy(pixCopy(nullptr, clean.get()));
  std::mt19937 random(5);
  for (int y = 0; y < 3508; ++y) {
    for (int x = 0; x < 2480; ++x) {
      l_uint32 v;
      pixGetPixel(noisy.get(), x, y, &v);
      // Adds noise from -8 to 8: random() % 17 is 0 to 16, less 8. The casts to int come before
      // the subtraction, as it would wrap round in unsigned arithmetic. On white paper the clamp
      // turns 255 + 5 back into 255, so the upward half of the noise vanishes there.
      pixSetPixel(noisy.get(), x, y,
                  static_cast<l_uint32>(std::clamp(
                      static_cast<int>(v) + static_cast<int>(random() % 17) - 8, 0, 255)));
    }
  }
  // Pure black and white: a fifth of the pixels of the text page flipped,
  // and half of them at random.
  PixPtr flipped(pixCopy(nullptr, sharp.get()));
  PixPtr coinFlips(pixCopy(nullptr, sharp.get()));
  for (PIX* pix : {flipped.get(), coinFlips.get()}) {
    pixSetResolution(pix, 300, 300);
    // A pixel is flipped when a draw from 0 to 99 falls below this share, so 20 flips a fifth of
    // them and 50 makes each pixel a coin toss.
    const unsigned share = pix == flipped.get() ? 20 : 50;
    for (int y = 0; y < 3508; ++y) {
      for (int x = 0; x < 2480; ++x) {
        if (random() % 100 >= share) continue;
        l_uint32 v;
        pixGetPixel(pix, x, y, &v);
        // Flipping swaps 0 and 255 and makes no other value, so the page is still pure black and
        // white stored as grey.
        pixSetPixel(pix, x, y, 255 - v);
      }
    }
  }
  // Ink of another colour in each channel.
  PixPtr colour(pixColorizeGray(clean.get(), 0x1850a000, 0));
  pixSetResolution(colour.get(), 300, 300);
  PdfOptions open;
  // This leaves the choice between Flate and JPEG to the encoder, page by page.
  open.colorFormatChosen = false;
  const PdfOptions chosenJpeg;  // colour format 0, chosen
  // The rows hold plain pointers and references, so the images and options above must outlive the
  // loop. The order matters too: the last check of this test picks rows 0 and 2 by index.
  const struct {
    const char* name;
    PIX* pix;
    const PdfOptions& options;
    const char* encoding;
  } cases[] = {
      {"clean, open", clean.get(), open, "image"},
      {"noisy, open", noisy.get(), open, "jpeg"},
      {"clean, JPEG chosen", clean.get(), chosenJpeg, "jpeg"},
      {"clean colour, open", colour.get(), open, "image"},
      {"bilevel as grey, flipped, open", flipped.get(), open, "image"},
      {"bilevel as grey, coin flips, open", coinFlips.get(), open, "image"},
  };
  std::vector<size_t> sizes;
  for (const auto& c : cases) {
    // Each round replaces open.pdf; all that is compared later is kept in sizes.
    const fs::path path = write({c.pix}, c.options, "open.pdf");
    ToolRun check = run("qpdf --check " + shellArg(path));
    EXPECT_EQ(check.status, 0) << c.name << ": " << check.output;
    // pdfimages prints "image" for data that is neither JPEG, JPEG 2000, CCITT nor JBIG2, which is
    // how Flate shows up here.
    EXPECT_EQ(imageEncodings(path), std::vector<std::string>{c.encoding}) << c.name;
    QPDF pdf;
    pdf.processFile(path.c_str());
    QPDFObjectHandle image = pageImages(pdf).at(0);
    // The raw data is the stream still encoded, so this is what the image costs in the file.
    sizes.push_back(image.getRawStreamData()->getSize());
    std::cout << c.name << ": " << sizes.back() << " bytes\n";
    // A floor on the size keeps an empty or nearly empty stream from passing as a very good
    // result.
    EXPECT_GT(sizes.back(), 10000u) << c.name;
    if (std::string(c.encoding) == "image") {  // decodes to the very pixels
      const bool grey = pixGetDepth(c.pix) == 8;
      std::string expected;
      for (int y = 0; y < 3508; ++y) {
        // Leptonica rows are made of 32-bit words, so the row start is counted in words per line
        // and not in pixels.
        const l_uint32* line = pixGetData(c.pix) + y * pixGetWpl(c.pix);
        for (int x = 0; x < 2480; ++x) {
          if (grey) {
            // The macro takes care of the byte order inside a word; reading the bytes directly
            // would give them in the wrong order on little-endian machines.
            expected += static_cast<char>(GET_DATA_BYTE(line, x));
          } else {
            // A colour pixel fills one word of which three bytes are used, while the PDF holds
            // tight RGB triples. The fourth byte is therefore left out.
            for (int channel : {COLOR_RED, COLOR_GREEN, COLOR_BLUE}) {
              expected += static_cast<char>(GET_DATA_BYTE(line + x, channel));
            }
          }
        }
      }
      // EXPECT_TRUE on the comparison, where EXPECT_EQ would print both strings on failure: 2480 *
      // 3508 = 8,699,840 bytes for grey and three times that for colour.
      EXPECT_TRUE(bytesOf(image.getStreamData()) == expected) << c.name;
    }
  }
  // Row 0 is the clean page with the format left open and row 2 the same page with JPEG chosen, so
  // the two sizes belong to the same pixels.
  EXPECT_LT(sizes[0], sizes[2]) << "Flate must beat the JPEG it replaces";
}

// The pieces of an encoding run in any order and at the same time give the
// bytes of the encoding made piece after piece; a piece left out fails the
// result instead of leaving an empty image.
TEST_F(PdfOutputTest, PageImageInPiecesIsTheSameHoweverThePiecesRun) {
  using qv::kernel::pdf::PageImageEncoder;
  PixPtr text = textPage(2480, 3508, 300);
  PixPtr grey(pixConvert1To8(nullptr, text.get(), 255, 0));
  pixSetResolution(grey.get(), 300, 300);
  PdfOptions open;
  open.colorFormatChosen = false;
  // This encoding made in one call is the reference for the one made in pieces below.
  const auto serial = qv::kernel::pdf::encodePageImage(grey.get(), open);
  // With JPEG as the outcome, the bands of Flate data would not be part of the result and the
  // comparison below would say nothing about them.
  EXPECT_EQ(serial.filter, "/FlateDecode");

  PageImageEncoder encoder(grey.get(), open);
  ASSERT_GT(encoder.pieces(), 2u);  // the JPEG and bands of Flate data
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 2; ++t) {
    // The thread number is captured by value because the loop variable changes while the threads
    // run; the encoder is shared by reference.
    threads.emplace_back([&, t] {
      // The pieces run from last to first, to show that their order doesn't matter. The test looks
      // at the value before the decrement, so the body sees pieces() - 1 down to 0 and the
      // unsigned counter is never used after it wraps.
      for (std::size_t piece = encoder.pieces(); piece-- > 0;) {
        // Even pieces go to one thread and odd ones to the other, so each piece is encoded exactly
        // once. With five pieces, one thread does 4, 2, 0 and the other 3, 1.
        if (piece % 2 == t) encoder.encodePiece(piece);
      }
    });
  }
  // result() may be called only when all pieces are done; joining also makes the work of both
  // threads visible here.
  for (std::thread& thread : threads) thread.join();
  const auto pieces = encoder.result();
  EXPECT_EQ(pieces.filter, serial.filter);
  EXPECT_TRUE(*pieces.data == *serial.data);

  PageImageEncoder incomplete(grey.get(), open);
  // One piece out of at least three is done, so result() has to refuse with an exception.
  incomplete.encodePiece(0);
  EXPECT_THROW(incomplete.result(), std::logic_error);
}

// Bitmaps chosen to stress the arithmetic coder (carries, 0xFF bytes,
// long runs of one symbol) and the row handling (widths that are not a
// multiple of 8, rows repeated for typical prediction).
TEST_F(PdfOutputTest, Jbig2EncoderOutputDecodesBitExactlyWithJbig2dec) {
  using qv::kernel::pdf::BilevelBitmap;
  // Asks the callback once per pixel, row by row, and stores the answer. That is what makes the
  // random cases usable: the bitmap holds fixed bits that can be encoded first and compared later.
  auto make = [](int w, int h, auto pixel) {
    BilevelBitmap b;
    b.width = w;
    b.height = h;
    // One byte more than a row needs: 1003 pixels take 126 bytes and get a stride of 127. Code
    // that took the stride for the row length would go wrong here.
    b.stride = (w + 7) / 8 + 1;  // padding bytes must not matter
    b.bits.assign(static_cast<size_t>(b.stride) * h, 0);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // The highest bit is the leftmost pixel: pixel 10 sets 0x20 in byte 1.
        if (pixel(x, y)) b.bits[static_cast<size_t>(y) * b.stride + x / 8] |= 0x80 >> (x % 8);
      }
    }
    return b;
  };
  std::mt19937 random(42);
  PixPtr text = textPage(1003, 517, 300);
  struct Case {
    const char* name;
    BilevelBitmap bitmap;
  } cases[] = {
      {"text, odd width", make(1003, 517,
                               [&](int x, int y) {
                                 l_uint32 v = 0;
                                 pixGetPixel(text.get(), x, y, &v);
                                 return v != 0;
                               })},
      {"random noise", make(333, 211, [&](int, int) { return random() % 2 == 0; })},
      {"sparse noise", make(640, 100, [&](int, int) { return random() % 97 == 0; })},
      {"all white", make(64, 64, [](int, int) { return false; })},
      {"all black", make(17, 9, [](int, int) { return true; })},
      {"one pixel", make(1, 1, [](int, int) { return true; })},
      {"vertical stripes", make(1, 40, [](int, int y) { return y % 3 == 0; })},
      {"repeated rows", make(3000, 6, [](int x, int y) { return y < 4 && x % 5 == 0; })},
  };
  for (const auto& c : cases) {
    const fs::path in =
        save("case.jb2", qv::kernel::pdf::encodeJbig2Embedded(c.bitmap, 11811, 11811));
    const fs::path out = dir_ / "case.pbm";
    // The -e option reads an embedded stream, the form used inside a PDF, which has no JBIG2 file
    // header.
    ToolRun decode = run("jbig2dec -q -e -t pbm -o " + shellArg(out) + " " + shellArg(in));
    EXPECT_EQ(decode.status, 0) << c.name << ": " << decode.output;
    PixPtr expected = toPix(c.bitmap);
    // expectSameBits checks the size first, so a wrong width or height in the stream is caught
    // along with wrong bits.
    expectSameBits(expected.get(), readPbm(out).get(), c.name);
  }
}

// A clean 300 dpi letter page of text, stored as G4 and as JBIG2: both render
// back to the source bits in poppler and MuPDF, and JBIG2 is the smaller.
TEST_F(PdfOutputTest, BilevelPagesRenderBitExactlyAndJbig2IsSmallerThanG4) {
  PixPtr text = textPage(2550, 3300, 300);
  // Index 0 is G4 and index 1 JBIG2, following the rows of formats; the final ratio depends on
  // that order.
  size_t sizes[2] = {};
  const struct {
    int bwFormat;
    const char* encoding;
  } formats[] = {{2, "ccitt"}, {3, "jbig2"}};
  for (int i = 0; i < 2; ++i) {
    PdfOptions options;
    options.bwFormat = formats[i].bwFormat;
    const std::string name = std::string(formats[i].encoding) + ".pdf";
    const fs::path path = write({text.get()}, options, name);
    EXPECT_EQ(imageEncodings(path), std::vector<std::string>{formats[i].encoding});
    expectSameBits(text.get(), renderMono(path, 1, 300).get(), name + " via pdftoppm");
    // A second, independent decoder makes it unlikely that a flaw in the stream goes unseen
    // because one reader happens to tolerate it.
    expectSameBits(text.get(), renderMono(path, 1, 300, true).get(), name + " via mutool");

    QPDF pdf;
    pdf.processFile(path.c_str());
    QPDFObjectHandle image = pageImages(pdf).at(0);
    const std::string raw = bytesOf(image.getRawStreamData());
    sizes[i] = raw.size();
    // Decoding the stream alone also shows that it needs no separate global segments from the PDF.
    if (options.bwFormat == 3) {
      // The embedded stream as the PDF carries it, decoded on its own.
      const fs::path out = dir_ / "stream.pbm";
      ToolRun decode = run("jbig2dec -q -e -t pbm -o " + shellArg(out) + " " +
                           shellArg(save("stream.jb2", raw)));
      EXPECT_EQ(decode.status, 0) << decode.output;
      expectSameBits(text.get(), readPbm(out).get(), "jbig2dec on the stream");
    }
  }
  std::cout << "300 dpi text page: G4 " << sizes[0] << " bytes, JBIG2 " << sizes[1] << " bytes ("
            << static_cast<double>(sizes[1]) / static_cast<double>(sizes[0]) << " x G4)\n";
  // The sizes go into the test report as properties, so they can be compared between runs.
  RecordProperty("g4_bytes", static_cast<int>(sizes[0]));
  RecordProperty("jbig2_bytes", static_cast<int>(sizes[1]));
  // JBIG2 has to save at least a fifth: if G4 takes 50,000 bytes, 40,000 still pass and 40,001 do
  // not.
  EXPECT_LE(static_cast<double>(sizes[1]), 0.8 * static_cast<double>(sizes[0]));
}

// A TIFF in memory as Leptonica writes it (one strip, min-is-white).
std::string g4Tiff(PIX* pix) {
  l_uint8* raw = nullptr;
  size_t size = 0;
  // Leptonica returns nonzero on failure. The empty string then stands for "no file", which the
  // caller checks before using it.
  if (pixWriteMemTiff(&raw, &size, pix, IFF_TIFF_G4) != 0) return {};
  std::string tiff(reinterpret_cast<const char*>(raw), size);
  // Leptonica allocated the buffer, so it is released with Leptonica's own function, after the
  // bytes have been copied into the string.
  lept_free(raw);
  return tiff;
}

// `tiff` (little-endian, as Leptonica writes it) with the value of field
// `tag` of its first directory replaced.
std::string withField(std::string tiff, int tag, int value) {
  // Reads two bytes with the low one first. The casts to unsigned char keep bytes from 0x80 up
  // from turning negative and spoiling the sum.
  auto u16 = [&](size_t at) {
    return static_cast<unsigned char>(tiff[at]) | static_cast<unsigned char>(tiff[at + 1]) << 8;
  };
  // Bytes 4 to 7 of the header hold the offset of the first directory. It starts with a two-byte
  // count, followed by entries of 12 bytes each, whose value begins at byte 8.
  const size_t ifd = u16(4) | static_cast<size_t>(u16(6)) << 16;
  for (int i = 0; i < u16(ifd); ++i) {
    const size_t entry = ifd + 2 + 12 * static_cast<size_t>(i);
    // Only the lowest byte of the value is replaced, which is enough for small numbers such as 1
    // or 6 as long as the old value fitted in that byte too. A tag that the directory lacks leaves
    // the data unchanged.
    if (u16(entry) == tag) tiff[entry + 8] = static_cast<char>(value);
  }
  return tiff;
}

// Where the file holds a bilevel page as one strip of G4, the PDF shows that
// data as it is (a scan is not decoded and encoded again); other layouts
// are encoded from the pixels. Either way the page renders as the pixels
// the file decodes to.
TEST_F(PdfOutputTest, OneStripG4ScansAreShownWithTheirOwnData) {
  using qv::kernel::pdf::G4Image;
  using qv::kernel::pdf::g4ImageOfTiff;
  PixPtr text = textPage(1275, 1650, 150);
  const std::string oneStrip = g4Tiff(text.get());
  ASSERT_FALSE(oneStrip.empty());
  const fs::path source = save("source.tif", oneStrip);
  // Another page in front of the text page.
  PixPtr cover = textPage(600, 800, 150, 3);
  const fs::path coverPath = dir_ / "cover.tif";
  ASSERT_EQ(pixWriteTiff(coverPath.c_str(), cover.get(), IFF_TIFF_G4, "w"), 0);
  // Mode "a" appends a directory to the file made just before with "w", so the text page gets
  // index 1.
  ASSERT_EQ(pixWriteTiff(coverPath.c_str(), text.get(), IFF_TIFF_G4, "a"), 0);
  // Has tiffcp store the source in another layout. With -r 2000 all 1650 rows fit in one strip, so
  // those cases differ from the source in bit order or compression alone; -r 64 splits the page
  // into 26 strips.
  auto copied = [&](const std::string& options, const std::string& name) {
    const fs::path out = dir_ / name;
    ToolRun r = run("tiffcp " + options + " " + shellArg(source) + " " + shellArg(out));
    EXPECT_EQ(r.status, 0) << r.output;
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::ifstream coverIn(coverPath, std::ios::binary);
  const std::string twoPages{std::istreambuf_iterator<char>(coverIn), {}};
  const struct {
    const char* name;
    std::string tiff;
    int page;
    // True where the file's own G4 data can be used as it is, false where the page has to be
    // encoded from its pixels.
    bool asScanned;
  } cases[] = {
      {"one strip", oneStrip, 0, true},
      {"second page of two", twoPages, 1, true},
      {"min-is-black", withField(oneStrip, 262, 1), 0, true},
      {"strips of 64 rows", copied("-c g4 -r 64", "strips.tif"), 0, false},
      {"low bit first", copied("-c g4 -f lsb2msb -r 2000", "lsb.tif"), 0, false},
      {"turned (orientation 6)", withField(oneStrip, 274, 6), 0, false},
      {"LZW", copied("-c lzw -r 2000", "lzw.tif"), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.tiff.data());
    const std::optional<G4Image> g4 = g4ImageOfTiff(bytes, c.tiff.size(), c.page);
    EXPECT_EQ(g4.has_value(), c.asScanned);
    const auto scan = g4 ? std::make_shared<const G4Image>(*g4) : nullptr;
    // The reference is what Leptonica decodes from these very bytes, not the text page, because a
    // changed field can make the same data decode to other pixels or to a turned page.
    PixPtr decoded(pixReadMemTiff(bytes, c.tiff.size(), c.page));
    ASSERT_NE(decoded, nullptr);
    PdfOptions options;
    if (g4) {
      // The scan's data itself, not a copy.
      EXPECT_EQ(qv::kernel::pdf::encodePageImage(decoded.get(), options, scan).data.get(),
                &scan->data);
      // JBIG2 is encoded from the pixels.
      options.bwFormat = 3;
      EXPECT_EQ(qv::kernel::pdf::encodePageImage(decoded.get(), options, scan).filter,
                "/JBIG2Decode");
      options.bwFormat = 2;
    }
    QPDF pdf;
    pdf.emptyPDF();
    // For layouts without usable G4 data the scan is null and the image is encoded from the
    // decoded pixels. The page size follows from the resolution that was read from the TIFF.
    addPage(pdf, decoded.get(), options, scan);
    const fs::path path = dir_ / "scan.pdf";
    qv::kernel::pdf::writeDocument(pdf, options, path.string());
    expectSameBits(decoded.get(), renderMono(path, 1, 150).get(), "pdftoppm");
  }
  // Files cut short anywhere and pages past the end give no G4 data.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(oneStrip.data());
  // The step grows with the size: 0 to 8 one by one, then 10, 12, 14, 16, 19 and so on. This tries
  // many cuts near the header and still gets through the whole file in few rounds.
  for (size_t size = 0; size < oneStrip.size(); size += 1 + size / 8) {
    const std::optional<G4Image> g4 = g4ImageOfTiff(bytes, size, 0);
    // A cut file may still hold usable data if the cut falls behind it, but that data can't be
    // longer than the bytes given.
    EXPECT_TRUE(!g4 || g4->data.size() <= size) << size;
  }
  // The file has one page, and pages count from 0, so index 1 is already past the end.
  EXPECT_FALSE(g4ImageOfTiff(bytes, oneStrip.size(), 1));
  EXPECT_FALSE(g4ImageOfTiff(nullptr, 100, 0));
}

// The smallest bilevel quality stores pages above 200 dpi at 200 dpi; pages
// at or below it stay as they are. Lossless keeps every pixel.
TEST_F(PdfOutputTest, SmallestBilevelQualityStoresPagesAt200Dpi) {
  const struct {
    int dpi;
    int width;
    int bwFormat;
    int bwQuality;
    // Above 200 dpi with quality 0 this is width * 200 / dpi: 2550 * 200 / 300 = 1700 and 1200 *
    // 200 / 600 = 400. The rows at 150 dpi and with quality 2 keep their width.
    int storedWidth;
  } cases[] = {{300, 2550, 3, 0, 1700},
               {300, 2550, 2, 0, 1700},
               {600, 1200, 3, 0, 400},
               {150, 1275, 3, 0, 1275},
               {300, 2550, 3, 2, 2550}};
  for (const auto& c : cases) {
    PixPtr text = textPage(c.width, c.width * 11 / 8, c.dpi);
    PdfOptions options;
    options.bwQuality = c.bwQuality;
    options.bwFormat = c.bwFormat;
    const fs::path path = write({text.get()}, options, "small.pdf");
    ToolRun check = run("qpdf --check " + shellArg(path));
    EXPECT_EQ(check.status, 0) << check.output;
    QPDF pdf;
    pdf.processFile(path.c_str());
    QPDFObjectHandle image = pageImages(pdf).at(0);
    // The width is read from the image dictionary in the written file, so it is the stored size
    // and not the size on the page.
    EXPECT_EQ(image.getDict().getKey("/Width").getIntValue(), c.storedWidth)
        << c.dpi << " dpi, quality " << c.bwQuality;
    // The sizes are printed for information; nothing here checks them.
    std::cout << c.width << " px at " << c.dpi << " dpi, " << (c.bwFormat == 3 ? "JBIG2" : "G4")
              << " quality " << c.bwQuality << ": " << image.getRawStreamData()->getSize()
              << " bytes\n";
  }
}

// Image stream sizes of one picture under JPEG and JPEG 2000 at each colour
// quality; sizes grow with the quality, and JPEG 2000 lossless gives back
// every pixel.
TEST_F(PdfOutputTest, ColourQualitiesTradeSizeForFidelity) {
  PixPtr colour = picture(1200, 800, 32, 150);
  std::mt19937 random(3);
  for (int y = 0; y < 800; ++y) {  // a little sensor noise, as in a scan
    // Every third pixel of a row gets noise. The same offset from -3 to 3 goes to all three
    // channels, so brightness changes more than hue.
    for (int x = 0; x < 1200; x += 3) {
      l_int32 r, g, b;
      l_uint32 v;
      pixGetPixel(colour.get(), x, y, &v);
      extractRGBValues(v, &r, &g, &b);
      const int n = static_cast<int>(random() % 7) - 3;
      composeRGBPixel(std::clamp(r + n, 0, 255), std::clamp(g + n, 0, 255),
                      std::clamp(b + n, 0, 255), &v);
      pixSetPixel(colour.get(), x, y, v);
    }
  }
  for (int format = 0; format < 2; ++format) {
    // Both limits start again for each format, since sizes and PSNR are compared only between
    // qualities of the same format.
    size_t previous = 0;
    l_float32 previousPsnr = 0;
    for (int quality = 0; quality < 3; ++quality) {
      PdfOptions options;
      options.colorFormat = format;
      options.colorQuality = quality;
      const fs::path path = write({colour.get()}, options, "colour.pdf");
      EXPECT_EQ(imageEncodings(path), std::vector<std::string>{format == 0 ? "jpeg" : "jpx"});
      QPDF pdf;
      pdf.processFile(path.c_str());
      const std::string raw = bytesOf(pageImages(pdf).at(0).getRawStreamData());
      // The raw stream is a complete JPEG or JPEG 2000 image, so Leptonica can decode it without
      // the PDF around it. A reduction of 1 asks for full size, which the comparison pixel by
      // pixel needs.
      PixPtr decoded(format == 0 ? pixReadMemJpeg(reinterpret_cast<const l_uint8*>(raw.data()),
                                                  raw.size(), 0, 1, nullptr, 0)
                                 : pixReadMemJp2k(reinterpret_cast<const l_uint8*>(raw.data()),
                                                  raw.size(), 1, nullptr, 0, 0));
      ASSERT_NE(decoded, nullptr);
      l_float32 psnr = 0;
      // A sampling factor of 1 takes every pixel into account.
      pixGetPSNR(colour.get(), decoded.get(), 1, &psnr);
      std::cout << (format == 0 ? "JPEG" : "JPEG 2000") << " quality " << quality << ": "
                << raw.size() << " bytes, PSNR " << psnr << " dB\n";
      RecordProperty(std::string(format == 0 ? "jpeg" : "jpx") + "_q" + std::to_string(quality),
                     static_cast<int>(raw.size()));
      EXPECT_GT(raw.size(), previous) << "format " << format << " quality " << quality;
      EXPECT_GT(psnr, previousPsnr) << "format " << format << " quality " << quality;
      previous = raw.size();
      previousPsnr = psnr;
      // Only JPEG 2000 at quality 2 promises exact pixels. JPEG at quality 2 goes to the other
      // branch and has to pass 45 dB.
      if (format == 1 && quality == 2) {
        l_int32 same = 0;
        pixEqual(colour.get(), decoded.get(), &same);
        EXPECT_TRUE(same) << "JPEG 2000 lossless changed pixels";
      } else {
        // The floors are 25 dB for quality 0 and 30 dB for quality 1, for both formats. The last
        // one, 45 dB, applies to JPEG alone.
        EXPECT_GT(psnr, quality == 0   ? 25.0
                        : quality == 1 ? 30.0
                                       : 45.0)
            << "format " << format << " quality " << quality;
      }
    }
  }
}

// What a reader finds about conformance in a written file.
struct Conformance {
  std::string xmp;           // the catalog's XMP packet, empty without one
  int pdfaIntents = 0;       // /GTS_PDFA1 output intents
  bool srgbProfile = false;  // that intent embeds an RGB ICC profile
  bool documentId = false;   // trailer /ID with two strings
  bool encrypted = false;
  bool objectStreams = false;
  // Starts as true and is cleared by the first page without a filter, so it says something only
  // when pages is not 0.
  bool contentsCompressed = true;  // every page content stream has a filter
  int pages = 0;
};

// Parses the finished file from disk, so it reports what was really written and not what the
// writing document held in memory.
Conformance readConformance(const fs::path& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  Conformance c;
  QPDFObjectHandle root = pdf.getRoot();
  // For a missing key qpdf gives a null object, so a file without metadata simply leaves xmp
  // empty.
  if (root.getKey("/Metadata").isStream()) {
    c.xmp = bytesOf(root.getKey("/Metadata").getStreamData(qpdf_dl_generalized));
  }
  QPDFObjectHandle intents = root.getKey("/OutputIntents");
  if (intents.isArray()) {
    for (auto& intent : intents.aitems()) {
      if (!intent.getKey("/S").isNameAndEquals("/GTS_PDFA1")) continue;
      ++c.pdfaIntents;
      QPDFObjectHandle profile = intent.getKey("/DestOutputProfile");
      if (profile.isStream()) {
        const std::string icc = bytesOf(profile.getStreamData(qpdf_dl_generalized));
        // An ICC profile begins with a header of 128 bytes that has the colour space at offset 16
        // and the signature "acsp" at offset 36. The size is tested first, so the comparisons
        // can't start beyond the end of a short string.
        c.srgbProfile = profile.getDict().getKey("/N").getIntValue() == 3 && icc.size() > 128 &&
                        icc.compare(16, 4, "RGB ") == 0 && icc.compare(36, 4, "acsp") == 0;
      }
    }
  }
  QPDFObjectHandle id = pdf.getTrailer().getKey("/ID");
  c.documentId = id.isArray() && id.getArrayNItems() == 2 && id.getArrayItem(0).isString();
  c.encrypted = pdf.isEncrypted();
  for (const auto& [og, entry] : pdf.getXRefTable()) {
    // Type 2 in the cross-reference table marks an object kept inside an object stream; a single
    // one is enough.
    if (entry.getType() == 2) c.objectStreams = true;
  }
  for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    ++c.pages;
    // Relies on each page having one content stream, as addPage makes it.
    if (page.getObjectHandle().getKey("/Contents").getDict().getKey("/Filter").isNull()) {
      c.contentsCompressed = false;
    }
  }
  return c;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A table of option combinations: each file passes qpdf's checks and shows the
// chosen version, PDF/A identification, linearisation, image filters and
// content compression to the tools that read them.
TEST_F(PdfOutputTest, OptionCombinationsGiveValidFilesWithTheChosenProperties) {
  PixPtr text = textPage(1275, 1650, 150);
  PixPtr grey = picture(300, 200, 8, 100);
  PixPtr colour = picture(300, 200, 32, 100);
  const struct Case {
    // The rows fill the options by position, so changing the order of the members in PdfOptions
    // changes what each row means. The first value picks the bilevel format, and the sixth goes
    // with the version: 8 with 1.4, 9 with 1.6 and 11 with 1.7.
    PdfOptions options;
    const char* version;
    int pdfaPart;
    std::vector<std::string> encodings;
  } cases[] = {
      {{2, 2, 0, 1, true, 9, false}, "1.6", 0, {"ccitt", "jpeg", "jpeg"}},
      {{3, 2, 1, 2, false, 9, true}, "1.6", 0, {"jbig2", "jpx", "jpx"}},
      {{2, 0, 0, 0, true, 8, true}, "1.4", 1, {"ccitt", "jpeg", "jpeg"}},
      // PDF/A-1 has no JPEG 2000: colour goes to JPEG.
      {{3, 2, 1, 1, true, 8, false}, "1.4", 1, {"jbig2", "jpeg", "jpeg"}},
      {{3, 2, 1, 0, true, 11, true}, "1.7", 2, {"jbig2", "jpx", "jpx"}},
      {{2, 2, 0, 2, false, 11, false}, "1.7", 2, {"ccitt", "jpeg", "jpeg"}},
  };
  int row = 0;
  for (const Case& c : cases) {
    const PdfOptions& o = c.options;
    // Built before the file name below raises row, so the message and the file carry the same
    // number.
    const std::string what = "row " + std::to_string(row);
    const fs::path path = write({text.get(), grey.get(), colour.get()}, o,
                                "combination" + std::to_string(row++) + ".pdf");

    ToolRun check = run("qpdf --check " + shellArg(path));
    EXPECT_EQ(check.status, 0) << what << ": " << check.output;
    ToolRun info = run("pdfinfo " + shellArg(path));
    EXPECT_EQ(infoField(info.output, "PDF version"), c.version) << what;
    // pdfinfo calls a linearised file "Optimized".
    EXPECT_EQ(infoField(info.output, "Optimized"), o.linearized ? "yes" : "no") << what;
    // The check is of use only for files with linearisation data, so the other rows skip it.
    if (o.linearized) {
      ToolRun linearization = run("qpdf --check-linearization " + shellArg(path));
      EXPECT_EQ(linearization.status, 0) << what << ": " << linearization.output;
    }
    EXPECT_EQ(imageEncodings(path), c.encodings) << what;

    const Conformance conformance = readConformance(path);
    // The count also shows that readConformance has seen the pages; its flag for compressed
    // contents would be true for a file without any.
    EXPECT_EQ(conformance.pages, 3) << what;
    EXPECT_EQ(conformance.contentsCompressed, o.compressContent) << what;
    EXPECT_TRUE(conformance.documentId) << what;
    EXPECT_FALSE(conformance.encrypted) << what;
    // Part 0 in the table stands for a plain PDF, which must carry no trace of PDF/A.
    if (c.pdfaPart != 0) {
      EXPECT_TRUE(contains(conformance.xmp,
                           "<pdfaid:part>" + std::to_string(c.pdfaPart) + "</pdfaid:part>"))
          << what << ": " << conformance.xmp;
      EXPECT_TRUE(contains(conformance.xmp, "<pdfaid:conformance>B</pdfaid:conformance>")) << what;
      EXPECT_TRUE(contains(conformance.xmp, "<xmp:CreateDate>")) << what;
      EXPECT_EQ(conformance.pdfaIntents, 1) << what;
      EXPECT_TRUE(conformance.srgbProfile) << what;
    } else {
      EXPECT_FALSE(contains(conformance.xmp, "pdfaid")) << what;
      EXPECT_EQ(conformance.pdfaIntents, 0) << what;
    }
    // PDF/A-1 builds on PDF 1.4, which has no object streams yet. The other rows may use them or
    // not.
    if (c.pdfaPart == 1) {
      EXPECT_FALSE(conformance.objectStreams) << what;
    }
  }
}

// A file written before is read back, extended by a page and written again:
// the result follows the options of the new write, whole.
TEST_F(PdfOutputTest, RewritingAFileFollowsTheCurrentOptions) {
  PixPtr text = textPage(1275, 1650, 150);
  PixPtr colour = picture(300, 200, 32, 100);
  PdfOptions pdfa2;
  pdfa2.compatibility = 11;
  pdfa2.colorFormat = 1;
  pdfa2.linearized = true;
  // The starting file is PDF/A-2 with one G4 page and one JPEG 2000 page, so the steps below have
  // something to convert.
  fs::path previous = write({text.get(), colour.get()}, pdfa2, "first.pdf");

  const struct {
    int compatibility;
    const char* version;
    int pdfaPart;
    // Each step adds one text page, so each list is one "ccitt" longer than the list before it.
    // The colour page turns into JPEG in step 1 and stays JPEG in step 2, although JPEG 2000 is
    // still the chosen format there.
    std::vector<std::string> encodings;
  } steps[] = {
      {11, "1.7", 2, {"ccitt", "jpx", "ccitt"}},
      {8, "1.4", 1, {"ccitt", "jpeg", "ccitt", "ccitt"}},  // JPEG 2000 re-encoded
      {9, "1.6", 0, {"ccitt", "jpeg", "ccitt", "ccitt", "ccitt"}},
  };
  int step = 0;
  for (const auto& s : steps) {
    QPDF pdf;
    pdf.processFile(previous.c_str());
    // Only the compatibility changes between steps; JPEG 2000 and linearisation stay requested
    // throughout.
    PdfOptions options = pdfa2;
    options.compatibility = s.compatibility;
    addPage(pdf, text.get(), options);
    // qpdf fetches data from the input file while it writes, so the output needs a name different
    // from the file being read.
    const fs::path path = dir_ / ("step" + std::to_string(step) + ".pdf");
    qv::kernel::pdf::writeDocument(pdf, options, path.string());
    const std::string what = "step " + std::to_string(step++);

    ToolRun check = run("qpdf --check " + shellArg(path));
    EXPECT_EQ(check.status, 0) << what << ": " << check.output;
    ToolRun linearization = run("qpdf --check-linearization " + shellArg(path));
    EXPECT_EQ(linearization.status, 0) << what << ": " << linearization.output;
    ToolRun info = run("pdfinfo " + shellArg(path));
    EXPECT_EQ(infoField(info.output, "PDF version"), s.version) << what;
    EXPECT_EQ(imageEncodings(path), s.encodings) << what;
    const Conformance c = readConformance(path);
    // Exactly one intent also means that rewriting PDF/A as PDF/A replaces the old intent and
    // doesn't add a second one.
    EXPECT_EQ(c.pdfaIntents, s.pdfaPart != 0 ? 1 : 0) << what;
    EXPECT_EQ(contains(c.xmp, "<pdfaid:part>" + std::to_string(s.pdfaPart) + "</pdfaid:part>"),
              s.pdfaPart != 0)
        << what << ": " << c.xmp;
    // The check before this one looks for one part number; this one also finds identification left
    // over from the previous step when the new file is plain.
    EXPECT_EQ(contains(c.xmp, "pdfaid"), s.pdfaPart != 0) << what;
    // The next step starts from this result, so the steps depend on each other and on their order.
    previous = path;
  }
}

// The "color" and "enc" columns of `pdfimages -list`, one pair per image.
std::vector<std::string> imageKinds(const std::string& path) {
  ToolRun list = run("pdfimages -list '" + path + "'");
  std::vector<std::string> kinds;
  std::istringstream lines(list.output);
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string field; fields >> field;) f.push_back(field);
    // Joins the columns type, color and enc. A bilevel page drawn as a mask has no colour of its
    // own and reads "stencil - ccitt".
    if (f.size() > 8) kinds.push_back(f[2] + " " + f[5] + " " + f[8]);
  }
  return kinds;
}

// Images of other depths are converted; palette bilevel images stay bilevel
// and keep what is black on screen black, whichever palette index it has.
TEST_F(PdfOutputTest, OtherImageDepthsAreConvertedBeforeEncoding) {
  PixPtr text = textPage(400, 300, 100);
  // Makes two images that look the same on screen. The inverted one has its bits flipped and its
  // palette swapped, so the two changes cancel out; an encoder that looked at the bits alone would
  // show it as a negative.
  auto withPalette = [&](bool inverted) {
    PixPtr pix(inverted ? pixInvert(nullptr, text.get()) : pixCopy(nullptr, text.get()));
    PIXCMAP* cmap = pixcmapCreate(1);
    // The order of the two calls sets the index: the first colour belongs to bit 0, the second to
    // bit 1.
    pixcmapAddColor(cmap, inverted ? 0 : 255, inverted ? 0 : 255, inverted ? 0 : 255);
    pixcmapAddColor(cmap, inverted ? 255 : 0, inverted ? 255 : 0, inverted ? 255 : 0);
    // The image takes over the palette and frees it along with itself, so it isn't destroyed here.
    pixSetColormap(pix.get(), cmap);
    return pix;
  };
  // Takes ownership of a freshly converted image and sets its resolution, which addPage needs for
  // the page size.
  auto converted = [&](PIX* pix) {
    pixSetResolution(pix, 100, 100);
    return PixPtr(pix);
  };
  PixPtr grey = picture(400, 300, 8, 100);
  PixPtr colour = picture(400, 300, 32, 100);
  PixPtr alpha(pixCopy(nullptr, colour.get()));
  // Four samples per pixel mark the fourth byte as alpha. The expected list has a single entry, so
  // the alpha must not come out as a soft mask, which pdfimages would list as a second image.
  pixSetSpp(alpha.get(), 4);
  const struct {
    const char* name;
    PixPtr pix;
    const char* kind;
  } cases[] = {
      {"1 bpp, palette white-black", withPalette(false), "stencil - ccitt"},
      {"1 bpp, palette black-white", withPalette(true), "stencil - ccitt"},
      {"2 bpp grey", converted(pixConvert8To2(grey.get())), "image gray jpeg"},
      {"4 bpp palette", converted(pixOctreeQuantNumColors(colour.get(), 16, 0)), "image rgb jpeg"},
      {"16 bpp grey", converted(pixConvert8To16(grey.get(), 8)), "image gray jpeg"},
      {"32 bpp with alpha", std::move(alpha), "image rgb jpeg"},
  };
  for (const auto& c : cases) {
    // A failed conversion gives null, which is stopped here so that it isn't blamed on the PDF
    // code.
    ASSERT_NE(c.pix, nullptr) << c.name;
    const fs::path path = write({c.pix.get()}, PdfOptions{}, "depth.pdf");
    ToolRun check = run("qpdf --check " + shellArg(path));
    EXPECT_EQ(check.status, 0) << c.name << ": " << check.output;
    EXPECT_EQ(imageKinds(path), std::vector<std::string>{c.kind}) << c.name;
    // Both palette variants are compared with the same text page, which proves that they show the
    // same black. The other depths go through lossy JPEG and can't be compared bit by bit.
    if (pixGetDepth(c.pix.get()) == 1) {
      expectSameBits(text.get(), renderMono(path, 1, 100).get(), c.name);
    }
  }
}

TEST_F(PdfOutputTest, FailuresAreReportedAsExceptions) {
  // The document here is not even set up with emptyPDF, so the missing image has to be noticed
  // before the document is used.
  EXPECT_THROW(qv::kernel::pdf::addPageImage(*std::make_unique<QPDF>(), nullptr, PdfOptions{}),
               std::invalid_argument);
  QPDF pdf;
  pdf.emptyPDF();
  PixPtr text = textPage(200, 200, 100);
  // This page is added without trouble, so the exception expected below can come only from
  // writing.
  addPage(pdf, text.get(), PdfOptions{});
  // The parent directory doesn't exist and writing must not create it, so the failure has to reach
  // the caller as an exception.
  EXPECT_THROW(
      qv::kernel::pdf::writeDocument(pdf, PdfOptions{}, (dir_ / "no/such/dir.pdf").string()),
      std::runtime_error);
}

}  // namespace
