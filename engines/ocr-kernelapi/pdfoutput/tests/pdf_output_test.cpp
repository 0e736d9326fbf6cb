// PDF output checked with the tools people use on such files: qpdf, poppler
// (pdfinfo, pdfimages, pdftoppm), MuPDF (mutool) and jbig2dec.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "jbig2_generic.h"
#include "pdf_output.h"

namespace fs = std::filesystem;
using qv::kernel::pdf::PdfOptions;

namespace {

struct PixDeleter {
  void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

struct ToolRun {
  int status;
  std::string output;
};

// Runs a shell command and returns its exit status and combined output.
ToolRun run(const std::string& command) {
  ToolRun result{-1, {}};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string shellArg(const fs::path& p) { return "'" + p.string() + "'"; }

// A bilevel page that looks like printed text: lines of words in several
// sizes of Leptonica's bitmap font on a white page.
PixPtr textPage(int width, int height, int dpi, unsigned seed = 7) {
  PixPtr page(pixCreate(width, height, 1));
  pixSetResolution(page.get(), dpi, dpi);
  std::mt19937 random(seed);
  const char* words[] = {"invoice", "total", "amount",    "Payment",  "due",
                         "within",  "30",    "days",      "of",       "receipt",
                         "VAT",     "No.",   "1234-5678", "delivery", "address",
                         "Street",  "the",   "and",       "order",    "reference"};
  const int sizes[] = {10, 12, 14};
  int y = dpi / 2;
  for (int line = 0; y < height - dpi / 2; ++line) {
    L_BMF* font = bmfCreate(nullptr, sizes[line % 3]);
    std::string text;
    while (text.size() < static_cast<size_t>(width / 14)) {
      text += words[random() % std::size(words)];
      text += ' ';
    }
    l_int32 overflow = 0;
    pixSetTextline(page.get(), font, text.c_str(), 1, dpi / 2, y, nullptr, &overflow);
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
      const int r = (x * 255) / width;
      const int g = (y * 255) / height;
      const int b = ((x / 40 + y / 40) % 2) ? 200 : 40;
      if (depth == 8) {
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
void addPage(QPDF& pdf, const PIX* pix, const PdfOptions& options) {
  QPDFObjectHandle image = qv::kernel::pdf::addPageImage(pdf, pix, options);
  const double dpi = pixGetXRes(const_cast<PIX*>(pix));
  const double w = pixGetWidth(const_cast<PIX*>(pix)) * 72.0 / dpi;
  const double h = pixGetHeight(const_cast<PIX*>(pix)) * 72.0 / dpi;
  std::ostringstream content;
  content << "q " << w << " 0 0 " << h << " 0 0 cm /Im0 Do Q\n";
  QPDFObjectHandle page =
      QPDFObjectHandle::parse("<< /Type /Page /Resources << /XObject << >> >> >>");
  page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 " + std::to_string(w) + " " +
                                                       std::to_string(h) + "]"));
  page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", image);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content.str()));
  QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
}

// The value of one "Name: value" line of pdfinfo's output.
std::string infoField(const std::string& output, const std::string& name) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name + ":", 0) == 0) {
      const size_t start = line.find_first_not_of(' ', name.size() + 1);
      return start == std::string::npos ? std::string() : line.substr(start);
    }
  }
  return "<missing>";
}

// The "enc" column of `pdfimages -list`, one entry per image.
std::vector<std::string> imageEncodings(const std::string& path) {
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
    if (f.size() > 8) encodings.push_back(f[8]);
  }
  return encodings;
}

class PdfOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pdfoutput-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!getenv("PDFOUTPUT_KEEP")) fs::remove_all(dir_);
  }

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
    const fs::path out = dir_ / ("render-" + std::to_string(page) + (mupdf ? "-mu" : "-pop"));
    ToolRun r = mupdf ? run("mutool draw -q -c mono -r " + std::to_string(dpi) + " -o " +
                            shellArg(out.string() + ".pbm") + " " + shellArg(pdf) + " " +
                            std::to_string(page))
                      : run("pdftoppm -mono -singlefile -r " + std::to_string(dpi) + " -f " +
                            std::to_string(page) + " -l " + std::to_string(page) + " " +
                            shellArg(pdf) + " " + shellArg(out));
    EXPECT_EQ(r.status, 0) << r.output;
    return PixPtr(pixRead((out.string() + ".pbm").c_str()));
  }

  fs::path dir_;
};

void expectSameBits(PIX* expected, PIX* actual, const std::string& what) {
  ASSERT_NE(actual, nullptr) << what << ": nothing rendered";
  ASSERT_EQ(pixGetWidth(actual), pixGetWidth(expected)) << what;
  ASSERT_EQ(pixGetHeight(actual), pixGetHeight(expected)) << what;
  l_int32 same = 0;
  pixEqual(expected, actual, &same);
  l_int32 differing = 0;
  PixPtr diff(pixXor(nullptr, expected, actual));
  pixCountPixels(diff.get(), &differing, nullptr);
  l_int32 black = 0;
  pixCountPixels(expected, &black, nullptr);
  EXPECT_TRUE(same) << what << ": " << differing << " pixels differ, " << black << " black";
  if (!same && getenv("PDFOUTPUT_KEEP")) {
    pixWrite("/tmp/expected.pbm", expected, IFF_PNM);
    pixWrite("/tmp/actual.pbm", actual, IFF_PNM);
  }
}

TEST_F(PdfOutputTest, DefaultOptionsWriteG4AndJpegIntoAValidPdf16) {
  PixPtr text = textPage(1275, 1650, 150);
  PixPtr grey = picture(300, 200, 8, 100);
  PixPtr colour = picture(300, 200, 32, 100);
  const PdfOptions options;
  const fs::path path = write({text.get(), grey.get(), colour.get()}, options, "default.pdf");

  ToolRun check = run("qpdf --check " + shellArg(path));
  EXPECT_EQ(check.status, 0) << check.output;
  ToolRun info = run("pdfinfo " + shellArg(path));
  EXPECT_EQ(infoField(info.output, "PDF version"), "1.6") << info.output;
  EXPECT_EQ(infoField(info.output, "Optimized"), "no") << info.output;
  EXPECT_EQ(imageEncodings(path), (std::vector<std::string>{"ccitt", "jpeg", "jpeg"}));

  expectSameBits(text.get(), renderMono(path, 1, 150).get(), "G4 page via pdftoppm");
}

}  // namespace
