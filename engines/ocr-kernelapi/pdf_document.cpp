// Searchable PDF pages with qpdf, added to files by the appender of the
// settings collection that writes them. The text layer uses one Type 0 font
// per file and session: a glyph-less TrueType program (every character code shows
// the same empty glyph), Identity-H encoding with UTF-16 code units as
// character codes, and a ToUnicode map that gives each code back as itself.
// The first word of a page is placed with a text matrix that maps it onto
// the word in the page image, each later one by a move from the word before
// (Td); each is stretched horizontally (Tz) to the word's width.
#include "pdf_document.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>

#include <leptonica/allheaders.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <new>

extern const unsigned char kGlyphlessFont[];
extern const std::size_t kGlyphlessFontSize;

namespace qv::kernel {
namespace {

// Advance of every glyph of the glyph-less font, in thousandths of an em.
constexpr int kGlyphAdvance = 500;
constexpr const char* kFontResource = "/F0";

// UTF-8 to UTF-16 code units; characters outside the Basic Multilingual
// Plane and malformed bytes become U+FFFD (the ToUnicode map is one to one).
std::u16string toUtf16(const std::string& text) {
  std::u16string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    unsigned c = s[i];
    unsigned cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < n) {
      cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < n) {
      cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      len = 3;
    } else if ((c & 0xF8) == 0xF0 && i + 3 < n) {
      cp = 0xFFFD;
      len = 4;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    out.push_back(static_cast<char16_t>(cp));
    i += len;
  }
  return out;
}

std::string number(double v, int decimals = 4) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  // Trim trailing zeros to keep content streams small.
  std::string s(buf);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0" || s.empty()) s = "0";
  return s;
}

std::string flate(const std::string& data) {
  Pl_Buffer buffer("buffer");
  Pl_Flate deflate("deflate", &buffer, Pl_Flate::a_deflate);
  deflate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  deflate.finish();
  auto result = buffer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(result->getBuffer()), result->getSize());
}

QPDFObjectHandle makeFont(QPDF& pdf) {
  std::string fontProgram(reinterpret_cast<const char*>(kGlyphlessFont), kGlyphlessFontSize);
  QPDFObjectHandle fontFile = QPDFObjectHandle::newStream(&pdf);
  fontFile.replaceStreamData(flate(fontProgram), QPDFObjectHandle::newName("/FlateDecode"),
                             QPDFObjectHandle::newNull());
  fontFile.getDict().replaceKey(
      "/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(kGlyphlessFontSize)));

  // Every character code shows glyph 1, the empty glyph (glyph 0, .notdef,
  // must never be used).
  std::string gidMap(65536 * 2, '\0');
  for (std::size_t i = 1; i < gidMap.size(); i += 2) gidMap[i] = '\1';
  QPDFObjectHandle cidToGid = QPDFObjectHandle::newStream(&pdf);
  cidToGid.replaceStreamData(flate(gidMap), QPDFObjectHandle::newName("/FlateDecode"),
                             QPDFObjectHandle::newNull());

  QPDFObjectHandle toUnicode = QPDFObjectHandle::newStream(
      &pdf,
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
      "1 beginbfrange\n<0000> <FFFF> <0000>\nendbfrange\n"
      "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n");

  QPDFObjectHandle descriptor = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /FontDescriptor /FontName /GlyphLessFont /Flags 5"
                              " /FontBBox [0 0 500 1000] /ItalicAngle 0 /Ascent 1000 /Descent 0"
                              " /CapHeight 1000 /StemV 80 >>"));
  descriptor.replaceKey("/FontFile2", fontFile);

  QPDFObjectHandle cidFont = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /GlyphLessFont"
      " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
      " /DW " +
      std::to_string(kGlyphAdvance) + " >>"));
  cidFont.replaceKey("/FontDescriptor", descriptor);
  cidFont.replaceKey("/CIDToGIDMap", cidToGid);

  QPDFObjectHandle font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /Type0 /BaseFont /GlyphLessFont /Encoding /Identity-H >>"));
  font.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({cidFont}));
  font.replaceKey("/ToUnicode", toUnicode);
  return font;
}

}  // namespace

std::string textLayerContent(const PdfPageSource& page, double pageHeightPt,
                             const std::string& fontName) {
  if (page.words == nullptr || page.words->empty()) return {};
  const Affine imageToPdf{72.0 / page.xres, 0, 0, -72.0 / page.yres, 0, pageHeightPt};
  const Affine toPdf = imageToPdf * page.wordsToImage;
  const auto& words = *page.words;
  std::string out = "BT\n3 Tr\n";
  double currentSize = -1;
  // Where the last word was placed, in whole pixels of the recognised image
  // (text space: x along the baseline, y up, before the font size): the
  // moves add up to each word's own place exactly, and the words of a line
  // mostly move along it alone, which compresses well.
  bool placed = false;
  long long atX = 0, atY = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const Word& w = words[i];
    std::u16string text = toUtf16(w.text);
    double width = w.x1 - w.x0;
    if (!w.lineEnd) {
      // The trailing space stretches to the next word, so that text
      // extraction sees a gap between words.
      text.push_back(u' ');
      if (i + 1 < words.size() && words[i + 1].x0 > w.x1) width = words[i + 1].x0 - w.x0;
    }
    if (text.empty() || width <= 0) continue;
    const double size = std::max(1.0, w.lineHeight);
    const double stretch = 100.0 * width / (text.size() * size * kGlyphAdvance / 1000.0);
    const long long x = w.x0, y = std::llround(w.baseline);
    if (!placed) {
      // Text space: x along the baseline, y up; one unit is one pixel of
      // the recognised image.
      const Affine local{1, 0, 0, -1, static_cast<double>(x), static_cast<double>(y)};
      const Affine m = toPdf * local;
      out += number(m.a) + ' ' + number(m.b) + ' ' + number(m.c) + ' ' + number(m.d) + ' ' +
             number(m.e, 2) + ' ' + number(m.f, 2) + " Tm\n";
      placed = true;
    } else {
      // Image rows go down, text space up.
      out += std::to_string(x - atX) + ' ' + std::to_string(atY - y) + " Td\n";
    }
    atX = x;
    atY = y;
    if (size != currentSize) {  // words of one line share their size
      out += fontName + ' ' + number(size, 1) + " Tf\n";
      currentSize = size;
    }
    out += number(stretch, 1) + " Tz\n<";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char16_t u : text) {
      out += kHex[(u >> 12) & 15];
      out += kHex[(u >> 8) & 15];
      out += kHex[(u >> 4) & 15];
      out += kHex[u & 15];
    }
    out += "> Tj\n";
  }
  out += "ET\n";
  return out;
}

namespace {

// The page of one source, with its image, content stream and text layer in
// the font `font`: an indirect /Page dictionary without /Parent.
QPDFObjectHandle makePage(QPDF& pdf, const PdfPageSource& source, const pdf::PdfOptions& options,
                          QPDFObjectHandle font) {
  Pix* image = const_cast<Pix*>(source.image);
  const int w = pixGetWidth(image), h = pixGetHeight(image);
  const double widthPt = w * 72.0 / source.xres, heightPt = h * 72.0 / source.yres;
  QPDFObjectHandle xobject = source.encoded != nullptr
                                 ? pdf::addEncodedImage(pdf, *source.encoded)
                                 : pdf::addPageImage(pdf, source.image, options, source.g4);
  // Unit square of the image -> its pixels -> inches -> straightened -> points.
  // Turned in inches, so that pixels that are not square (a fax) turn true.
  const Affine unitToPixels{static_cast<double>(w),  0, 0,
                            -static_cast<double>(h), 0, static_cast<double>(h)};
  const Affine pixelsToInches = Affine::scale(1.0 / source.xres, 1.0 / source.yres);
  const Affine inchesToPdf{72.0, 0, 0, -72.0, 0, heightPt};
  const Affine place =
      inchesToPdf *
      rotatedToOriginal(source.straightenRadians, widthPt / 72.0, heightPt / 72.0).inverse() *
      pixelsToInches * unitToPixels;
  std::string content = "q " + number(place.a) + ' ' + number(place.b) + ' ' + number(place.c) +
                        ' ' + number(place.d) + ' ' + number(place.e) + ' ' + number(place.f) +
                        " cm /Im0 Do Q\n" + textLayerContent(source, heightPt, kFontResource);
  QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
  page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  page.replaceKey(
      "/MediaBox",
      QPDFObjectHandle::newArray({QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                  QPDFObjectHandle::newReal(widthPt, 4),
                                  QPDFObjectHandle::newReal(heightPt, 4)}));
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  xobjects.replaceKey("/Im0", xobject);
  resources.replaceKey("/XObject", xobjects);
  QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
  fonts.replaceKey(kFontResource, font);
  resources.replaceKey("/Font", fonts);
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
  if (const int rotate = ((source.rotate % 360) + 360) % 360; rotate != 0) {
    page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotate));
  }
  return page;
}

// The files each settings collection writes, until the collection is deleted.
class CollectionFiles {
 public:
  std::shared_ptr<pdf::PdfAppender> of(int sid) {
    std::lock_guard lock(mutex_);
    auto& appender = appenders_[sid];
    if (!appender) appender = std::make_shared<pdf::PdfAppender>();
    return appender;
  }
  std::shared_ptr<pdf::PdfAppender> take(int sid) {
    std::lock_guard lock(mutex_);
    const auto found = appenders_.find(sid);
    if (found == appenders_.end()) return nullptr;
    std::shared_ptr<pdf::PdfAppender> appender = std::move(found->second);
    appenders_.erase(found);
    return appender;
  }

 private:
  std::mutex mutex_;
  std::map<int, std::shared_ptr<pdf::PdfAppender>> appenders_;
};

CollectionFiles& collectionFiles() {
  static CollectionFiles* const files = new CollectionFiles;  // used until exit
  return *files;
}

}  // namespace

RECERR writeSearchablePdf(const std::vector<PdfPageSource>& pages, const pdf::PdfOptions& options,
                          const std::string& path, int sid) {
  if (pages.empty() || path.empty()) return API_PARAM_ERR;
  try {
    auto make = [&](QPDF& pdf, pdf::SharedObjects& shared) {
      QPDFObjectHandle font = shared.get("text layer font", makeFont);
      std::vector<QPDFObjectHandle> made;
      for (const PdfPageSource& source : pages)
        made.push_back(makePage(pdf, source, options, font));
      return made;
    };
    switch (collectionFiles().of(sid)->addPages(path, options, make)) {
      case pdf::AddStatus::kOk:
        return REC_OK;
      case pdf::AddStatus::kNotAppendable:
        return DTXT_APPEND_ERR;
      case pdf::AddStatus::kNoAccess:
        return FILE_ACCESS_ERR;
      case pdf::AddStatus::kWriteFailed:
        break;
    }
    return FILE_WRITE_ERR;
  } catch (const std::bad_alloc&) {
    return MEMORY_ERR;
  } catch (const std::exception&) {
    return FILE_WRITE_ERR;
  }
}

void finishPdfFiles(int sid) {
  try {
    if (auto appender = collectionFiles().take(sid)) appender->finish();
  } catch (const std::exception&) {
    // The files stay valid as they are.
  }
}

}  // namespace qv::kernel
