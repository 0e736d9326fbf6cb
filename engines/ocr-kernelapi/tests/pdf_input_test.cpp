// Tests of PDF files as page images: scanned pages come out as the stored
// image (pixel for pixel, at the resolution of their placement), other pages
// are rendered at 300 dpi, and broken, encrypted or empty files fail with a
// load error.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <string>

#include "page_image.h"
#include "pdf_input.h"
#include "pdf_output.h"
#include "test_pages.h"

using namespace qv::kernel;
using namespace qv::kernel::test;

// fontconfig, which poppler asks for a substitute of a font that is not
// embedded, keeps one allocation of its own for the life of the process;
// the leak checker of the sanitizer tree is told so.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace {

PixPtr readPix(const std::string& path) { return PixPtr(pixRead(path.c_str())); }

// A one-page PDF file whose page shows `pix` over the whole page, written
// with the engine's own image encoder (bilevel pages as stencil masks).
void writeScannedPdf(Pix* pix, int bwFormat, const std::string& path, int rotate = 0) {
  QPDF pdf;
  pdf.emptyPDF();
  pdf::PdfOptions options;
  options.bwFormat = bwFormat;
  options.colorQuality = 2;
  QPDFObjectHandle image = pdf::addPageImage(pdf, pix, options);
  const double w = pixGetWidth(pix) * 72.0 / pixGetXRes(pix);
  const double h = pixGetHeight(pix) * 72.0 / pixGetYRes(pix);
  const std::string content = "q " + std::to_string(w) + " 0 0 " + std::to_string(h) +
                              " 0 0 cm /Im0 Do Q\n"
                              "BT 3 Tr /F1 12 Tf 10 10 Td (invisible words) Tj ET\n";
  QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Page /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
      "] /Rotate " + std::to_string(rotate) +
      " /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"
      " >>"));
  page.getKey("/Resources").replaceKey("/XObject", QPDFObjectHandle::newDictionary());
  page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", image);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
  QPDFPageDocumentHelper(pdf).addPage(page, false);
  pdf::writeDocument(pdf, options, path);
}

// A page of text and a line, no image.
void writeTextPdf(const std::string& path) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << /F1 << /Type /Font"
      " /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>"));
  page.replaceKey(
      "/Contents",
      QPDFObjectHandle::newStream(
          &pdf, "BT /F1 36 Tf 72 650 Td (Born digital page) Tj ET 72 600 m 500 600 l S"));
  QPDFPageDocumentHelper(pdf).addPage(page, false);
  pdf::writeDocument(pdf, pdf::PdfOptions{}, path);
}

struct Decoded {
  RECERR rc = API_ERROR_ERR;
  PixPtr pix;
  bool rendered = false;
};

Decoded decodePdf(const std::string& path, int pageIndex = 0) {
  const std::string bytes = readFile(path);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  Decoded d;
  PdfPageImage page;
  d.rc = decodePdfPage(data, bytes.size(), pageIndex, page);
  d.rendered = page.rendered;
  // The engine's own path (normalised) must agree.
  LoadedImage loaded;
  const RECERR rc = decodeImage(data, bytes.size(), pageIndex, loaded);
  EXPECT_EQ(rc, d.rc) << path;
  d.pix = std::move(loaded.pix);
  return d;
}

// Scanned PDF files from the usual producers and from the engine's own
// writer: the page image is the stored image, pixel for pixel.
TEST(PdfInput, ScannedPagesGiveTheirStoredImage) {
  TempDir dir;
  const std::string g4 = fixturePath("text_page.tif");
  PixPtr bilevel = readPix(g4);
  ASSERT_TRUE(bilevel);
  PixPtr grey(pixConvertTo8(bilevel.get(), 0));
  PixPtr blurred(pixBlockconv(grey.get(), 1, 1));  // real grey levels
  pixSetResolution(blurred.get(), 300, 300);
  pixWrite(dir.file("grey.png").c_str(), blurred.get(), IFF_PNG);
  PixPtr colour(pixConvertTo32(blurred.get()));
  pixSetResolution(colour.get(), 200, 200);
  pixWrite(dir.file("colour.png").c_str(), colour.get(), IFF_PNG);
  pixSetResolution(colour.get(), 300, 300);
  pixWriteJpeg(dir.file("colour.jpg").c_str(), colour.get(), 80, 0);
  PixPtr jpeg = readPix(dir.file("colour.jpg"));
  pixWriteJp2k(dir.file("grey.jp2").c_str(), blurred.get(), 100, 5, 0, 0);
  PixPtr jp2k = readPix(dir.file("grey.jp2"));

  int status = 0;
  run("img2pdf -o '" + dir.file("img2pdf-g4.pdf") + "' '" + g4 + "' && tiff2pdf -o '" +
          dir.file("tiff2pdf-g4.pdf") + "' '" + g4 + "' && img2pdf -o '" +
          dir.file("img2pdf-grey.pdf") + "' '" + dir.file("grey.png") + "' && img2pdf -o '" +
          dir.file("img2pdf-colour.pdf") + "' '" + dir.file("colour.png") + "' && img2pdf -o '" +
          dir.file("img2pdf-jpeg.pdf") + "' '" + dir.file("colour.jpg") + "' && img2pdf -o '" +
          dir.file("img2pdf-jp2k.pdf") + "' '" + dir.file("grey.jp2") + "'",
      &status);
  ASSERT_EQ(status, 0) << "img2pdf and tiff2pdf (packages img2pdf, libtiff-tools) are needed";
  writeScannedPdf(bilevel.get(), 2, dir.file("engine-g4.pdf"));
  writeScannedPdf(bilevel.get(), 3, dir.file("engine-jbig2.pdf"));

  struct Case {
    const char* file;
    Pix* expected;
    int resolution;
  };
  const Case cases[] = {
      {"img2pdf-g4.pdf", bilevel.get(), 300},
      {"tiff2pdf-g4.pdf", bilevel.get(), 300},
      {"engine-g4.pdf", bilevel.get(), 300},
      {"engine-jbig2.pdf", bilevel.get(), 300},
      {"img2pdf-grey.pdf", blurred.get(), 300},
      {"img2pdf-jp2k.pdf", jp2k.get(), 96},  // the file had no resolution: img2pdf's default
      {"img2pdf-colour.pdf", colour.get(), 200},
      {"img2pdf-jpeg.pdf", jpeg.get(), 300},
  };
  for (const Case& c : cases) {
    const Decoded d = decodePdf(dir.file(c.file));
    ASSERT_EQ(d.rc, REC_OK) << c.file;
    EXPECT_FALSE(d.rendered) << c.file << ": the stored image was not taken";
    int same = 0;
    pixEqual(d.pix.get(), c.expected, &same);
    EXPECT_TRUE(same) << c.file << ": " << pixGetWidth(d.pix.get()) << "x"
                      << pixGetHeight(d.pix.get()) << "x" << pixGetDepth(d.pix.get())
                      << ", expected " << pixGetWidth(c.expected) << "x" << pixGetHeight(c.expected)
                      << "x" << pixGetDepth(c.expected);
    EXPECT_EQ(pixGetXRes(d.pix.get()), c.resolution) << c.file;
    EXPECT_EQ(pixGetYRes(d.pix.get()), c.resolution) << c.file;
  }

  // A page turned by /Rotate gives its image turned the same way.
  writeScannedPdf(bilevel.get(), 2, dir.file("rotated.pdf"), 90);
  const Decoded turned = decodePdf(dir.file("rotated.pdf"));
  ASSERT_EQ(turned.rc, REC_OK);
  PixPtr expected(pixRotateOrth(bilevel.get(), 1));
  int same = 0;
  pixEqual(turned.pix.get(), expected.get(), &same);
  EXPECT_TRUE(same) << "page with /Rotate 90";
}

TEST(PdfInput, OtherPagesAreRenderedAt300Dpi) {
  TempDir dir;
  writeTextPdf(dir.file("text.pdf"));
  const Decoded d = decodePdf(dir.file("text.pdf"));
  ASSERT_EQ(d.rc, REC_OK);
  EXPECT_TRUE(d.rendered);
  EXPECT_EQ(pixGetWidth(d.pix.get()), 2550);  // 8.5 x 11 inches
  EXPECT_EQ(pixGetHeight(d.pix.get()), 3300);
  EXPECT_EQ(pixGetXRes(d.pix.get()), 300);
  EXPECT_EQ(pixGetDepth(d.pix.get()), 8) << "a page without colour stays grey";
  l_int32 black = 0;
  PixPtr bilevel(pixThresholdToBinary(d.pix.get(), 128));
  pixCountPixels(bilevel.get(), &black, nullptr);
  EXPECT_GT(black, 5000) << "the text was not drawn";
}

// Broken, encrypted and empty files give a load error, never a crash.
TEST(PdfInput, BadFilesGiveALoadError) {
  TempDir dir;
  writeTextPdf(dir.file("good.pdf"));
  const std::string good = readFile(dir.file("good.pdf"));
  int status = 0;
  run("qpdf --encrypt user owner 256 -- '" + dir.file("good.pdf") + "' '" +
          dir.file("encrypted.pdf") + "' && qpdf --encrypt '' owner 256 -- '" +
          dir.file("good.pdf") + "' '" + dir.file("owner-only.pdf") + "'",
      &status);
  ASSERT_EQ(status, 0);
  writeFile(dir.file("truncated.pdf"), good.substr(0, good.size() / 3));
  writeFile(dir.file("header-only.pdf"), "%PDF-1.7\n");
  writeFile(dir.file("no-pages.pdf"),
            "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
            "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
            "trailer << /Root 1 0 R >>\n%%EOF\n");
  std::string garbled = good;
  for (std::size_t i = 200; i < garbled.size(); i += 7) garbled[i] = static_cast<char>(i * 31);
  writeFile(dir.file("garbled.pdf"), garbled);

  struct Case {
    const char* file;
    int pageIndex;
    RECERR expected;
  };
  const Case cases[] = {
      {"encrypted.pdf", 0, IMG_FORMAT_ERR}, {"owner-only.pdf", 0, IMG_FORMAT_ERR},
      {"truncated.pdf", 0, IMG_FORMAT_ERR}, {"header-only.pdf", 0, IMG_FORMAT_ERR},
      {"no-pages.pdf", 0, IMG_FORMAT_ERR},  {"garbled.pdf", 0, IMG_FORMAT_ERR},
      {"good.pdf", 1, IMG_PAGE_ERR},
  };
  for (const Case& c : cases) {
    LoadedImage image;
    EXPECT_EQ(loadImageFile(dir.file(c.file).c_str(), c.pageIndex, image), c.expected) << c.file;
    EXPECT_EQ(image.pix, nullptr) << c.file;
  }
}

}  // namespace
