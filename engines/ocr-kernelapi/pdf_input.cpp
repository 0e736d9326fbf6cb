// PDF input of the engine. qpdf reads the file and the page's content stream;
// a page that paints exactly one image over the whole page (a scan) is
// decoded from the image's stored data: CCITT fax through an in-memory TIFF
// file for Leptonica, JBIG2 with jbig2dec, JPEG and JPEG 2000 with Leptonica,
// Flate and the other general filters through qpdf. Every other page is
// rendered with poppler.
#include "pdf_input.h"

#include <leptonica/allheaders.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

// jbig2.h defines `inline` away when it is not a macro (as in C++): it comes
// last, and the definition goes again.
#include <jbig2.h>
#undef inline

namespace qv::kernel {
namespace {

bool withinLimits(double w, double h) {
  return w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels;
}

// ---------------------------------------------------------------------------
// The content stream: does the page paint exactly one image, and where?

class PaintScan : public QPDFObjectHandle::ParserCallbacks {
 public:
  explicit PaintScan(QPDFObjectHandle xobjects) : xobjects_(std::move(xobjects)) {}

  void handleObject(QPDFObjectHandle object) override {
    if (!object.isOperator()) {
      // Operators take at most six operands; a longer run is kept short.
      if (operands_.size() >= 16) operands_.erase(operands_.begin());
      operands_.push_back(object);
      return;
    }
    apply(object.getOperatorValue());
    operands_.clear();
    // The answer is known once anything else is painted.
    if (otherPaint_ || images_ > 1) terminateParsing();
  }
  void handleEOF() override {}

  bool oneImage() const { return !otherPaint_ && images_ == 1; }
  QPDFObjectHandle image;  // the image painted
  Affine placement;        // its unit square to default user space
  bool fillBlack = true;   // the fill colour was black (for a stencil mask)

 private:
  struct State {
    Affine ctm;
    int textMode = 0;
    bool fillBlack = true;
  };

  bool numbers(double* values, std::size_t count) {
    if (operands_.size() < count) return false;
    const std::size_t first = operands_.size() - count;
    for (std::size_t i = 0; i < count; ++i) {
      if (!operands_[first + i].isNumber()) return false;
      values[i] = operands_[first + i].getNumericValue();
    }
    return true;
  }

  void apply(const std::string& op) {
    if (op == "q") {
      if (stack_.size() >= 256) {
        otherPaint_ = true;
        return;
      }
      stack_.push_back(state_);
    } else if (op == "Q") {
      if (!stack_.empty()) {
        state_ = stack_.back();
        stack_.pop_back();
      }
    } else if (op == "cm") {
      double m[6];
      if (!numbers(m, 6)) {
        otherPaint_ = true;
        return;
      }
      state_.ctm = state_.ctm * Affine{m[0], m[1], m[2], m[3], m[4], m[5]};
    } else if (op == "Tr") {
      double mode = 0;
      if (numbers(&mode, 1)) state_.textMode = static_cast<int>(mode);
    } else if (op == "g" || op == "rg" || op == "k") {
      // Black: grey 0, RGB 0 0 0, CMYK 0 0 0 1.
      double c[4] = {};
      const std::size_t n = op == "g" ? 1 : op == "rg" ? 3 : 4;
      state_.fillBlack =
          numbers(c, n) && (op == "k" ? (c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 1)
                                      : (c[0] == 0 && c[1] == 0 && c[2] == 0));
    } else if (op == "cs" || op == "sc" || op == "scn") {
      state_.fillBlack = false;
    } else if (op == "Do") {
      paintXObject();
    } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
      // Invisible text (modes 3 and 7: a text layer) paints nothing.
      if (state_.textMode != 3 && state_.textMode != 7) otherPaint_ = true;
    } else if (op == "S" || op == "s" || op == "f" || op == "F" || op == "f*" || op == "B" ||
               op == "B*" || op == "b" || op == "b*" || op == "sh" || op == "BI" || op == "ID" ||
               op == "EI") {
      otherPaint_ = true;
    }
  }

  void paintXObject() {
    if (operands_.empty() || !operands_.back().isName() || !xobjects_.isDictionary()) {
      otherPaint_ = true;
      return;
    }
    QPDFObjectHandle object = xobjects_.getKey(operands_.back().getName());
    if (!object.isStream()) {
      otherPaint_ = true;
      return;
    }
    QPDFObjectHandle subtype = object.getDict().getKey("/Subtype");
    if (subtype.isName() && subtype.getName() == "/Image") {
      ++images_;
      image = object;
      placement = state_.ctm;
      fillBlack = state_.fillBlack;
    } else {
      otherPaint_ = true;
    }
  }

  QPDFObjectHandle xobjects_;
  std::vector<QPDFObjectHandle> operands_;
  std::vector<State> stack_;
  State state_;
  int images_ = 0;
  bool otherPaint_ = false;
};

// ---------------------------------------------------------------------------
// Image dictionaries.

int intValue(QPDFObjectHandle object, int fallback) {
  if (!object.isInteger()) return fallback;
  const long long v = object.getIntValue();
  return v < INT_MIN || v > INT_MAX ? fallback : static_cast<int>(v);
}

bool boolValue(QPDFObjectHandle object, bool fallback) {
  return object.isBool() ? object.getBoolValue() : fallback;
}

std::vector<std::uint8_t> bytesOf(const std::shared_ptr<Buffer>& buffer) {
  if (!buffer || buffer->getSize() == 0) return {};
  const std::uint8_t* p = buffer->getBuffer();
  return std::vector<std::uint8_t>(p, p + buffer->getSize());
}

struct ColourSpace {
  int components = 0;  // of each sample: 1 grey, 3 RGB (or 1 for an index)
  bool indexed = false;
  std::vector<std::uint8_t> palette;  // RGB triples of an indexed space
};

int deviceComponents(const std::string& name) {
  if (name == "/DeviceGray" || name == "/CalGray" || name == "/G") return 1;
  if (name == "/DeviceRGB" || name == "/CalRGB" || name == "/RGB") return 3;
  return 0;
}

bool baseColourSpace(QPDFObjectHandle cs, int& components) {
  if (cs.isName()) {
    components = deviceComponents(cs.getName());
  } else if (cs.isArray() && cs.getArrayNItems() >= 1 && cs.getArrayItem(0).isName()) {
    const std::string family = cs.getArrayItem(0).getName();
    components = deviceComponents(family);
    if (family == "/ICCBased" && cs.getArrayNItems() >= 2 && cs.getArrayItem(1).isStream()) {
      components = intValue(cs.getArrayItem(1).getDict().getKey("/N"), 0);
    }
  }
  return components == 1 || components == 3;
}

bool colourSpaceOf(QPDFObjectHandle cs, ColourSpace& out) {
  if (cs.isArray() && cs.getArrayNItems() == 4 && cs.getArrayItem(0).isName() &&
      (cs.getArrayItem(0).getName() == "/Indexed" || cs.getArrayItem(0).getName() == "/I")) {
    int base = 0;
    if (!baseColourSpace(cs.getArrayItem(1), base)) return false;
    const int hival = intValue(cs.getArrayItem(2), -1);
    if (hival < 0 || hival > 255) return false;
    QPDFObjectHandle lookup = cs.getArrayItem(3);
    std::vector<std::uint8_t> table;
    if (lookup.isString()) {
      const std::string s = lookup.getStringValue();
      table.assign(s.begin(), s.end());
    } else if (lookup.isStream()) {
      table = bytesOf(lookup.getStreamData(qpdf_dl_generalized));
    } else {
      return false;
    }
    if (table.size() < static_cast<std::size_t>(hival + 1) * base) return false;
    out.indexed = true;
    out.components = 1;
    for (int i = 0; i <= hival; ++i) {
      for (int c = 0; c < 3; ++c) out.palette.push_back(table[i * base + (base == 3 ? c : 0)]);
    }
    return true;
  }
  return baseColourSpace(cs, out.components);
}

// Whether /Decode is absent or the default; `inverted` for [1 0] on one
// component.
bool decodeArray(QPDFObjectHandle decode, int components, int maxIndex, bool& inverted) {
  inverted = false;
  if (decode.isNull()) return true;
  if (!decode.isArray() || decode.getArrayNItems() != 2 * components) return false;
  std::vector<double> v;
  for (int i = 0; i < 2 * components; ++i) {
    if (!decode.getArrayItem(i).isNumber()) return false;
    v.push_back(decode.getArrayItem(i).getNumericValue());
  }
  bool standard = true;
  for (int i = 0; i < components; ++i) {
    standard = standard && v[2 * i] == 0 && v[2 * i + 1] == maxIndex;
  }
  if (standard) return true;
  if (components == 1 && v[0] == maxIndex && v[1] == 0) {
    inverted = true;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Decoders of stored image data.

// CCITT fax data wrapped into a one-strip TIFF file (little-endian, no
// resolution: the placement gives it).
std::vector<std::uint8_t> faxTiff(const std::vector<std::uint8_t>& data, int width, int height,
                                  int compression, std::uint32_t t4Options) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  constexpr std::uint16_t kShort = 3, kLong = 4;
  std::vector<Entry> entries = {
      {256, kLong, static_cast<std::uint32_t>(width)},
      {257, kLong, static_cast<std::uint32_t>(height)},
      {258, kShort, 1},
      {259, kShort, static_cast<std::uint32_t>(compression)},
      {262, kShort, 0},  // white is zero: black runs decode to 1 bits
      {273, kLong, 0},   // strip offset, filled below
      {277, kShort, 1},
      {278, kLong, static_cast<std::uint32_t>(height)},
      {279, kLong, static_cast<std::uint32_t>(data.size())},
  };
  if (compression == 3) entries.push_back({292, kLong, t4Options});
  const std::uint32_t dataOffset = static_cast<std::uint32_t>(8 + 2 + entries.size() * 12 + 4);
  entries[5].value = dataOffset;

  std::vector<std::uint8_t> tiff;
  tiff.reserve(dataOffset + data.size());
  auto put16 = [&](std::uint32_t v) {
    tiff.push_back(static_cast<std::uint8_t>(v));
    tiff.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto put32 = [&](std::uint32_t v) {
    put16(v & 0xffff);
    put16(v >> 16);
  };
  tiff.insert(tiff.end(), {'I', 'I', 42, 0});
  put32(8);
  put16(static_cast<std::uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(1);
    if (e.type == kShort) {
      put16(e.value);
      put16(0);
    } else {
      put32(e.value);
    }
  }
  put32(0);  // no further directory
  tiff.insert(tiff.end(), data.begin(), data.end());
  return tiff;
}

PixPtr decodeFax(QPDFObjectHandle stream, QPDFObjectHandle parms, int width, int height,
                 bool& invert) {
  int k = 0, columns = 1728;
  bool blackIs1 = false, byteAlign = false, endOfLine = false;
  if (parms.isDictionary()) {
    k = intValue(parms.getKey("/K"), 0);
    columns = intValue(parms.getKey("/Columns"), 1728);
    blackIs1 = boolValue(parms.getKey("/BlackIs1"), false);
    byteAlign = boolValue(parms.getKey("/EncodedByteAlign"), false);
    endOfLine = boolValue(parms.getKey("/EndOfLine"), false);
  }
  // Byte-aligned rows and one-dimensional data without line ends have no
  // TIFF form; such pages are rendered.
  if (columns != width || byteAlign || (k >= 0 && !endOfLine)) return nullptr;
  const std::vector<std::uint8_t> data = bytesOf(stream.getRawStreamData());
  if (data.empty()) return nullptr;
  const std::vector<std::uint8_t> tiff =
      faxTiff(data, width, height, k < 0 ? 4 : 3, k > 0 ? 1u : 0u);
  LoadedImage image;
  const RECERR rc = decodeRasterImage(tiff.data(), tiff.size(), 0, image);
  if ((rc != REC_OK && rc != IMG_DPI_WARN) || pixGetDepth(image.pix.get()) != 1) return nullptr;
  // Fax data codes black and white runs; without /BlackIs1 the filter gives
  // black as 0, which the default /Decode shows black.
  invert = invert != blackIs1;
  return std::move(image.pix);
}

// jbig2dec's memory, counted and capped: a stream cannot make the decoder
// take more than a page within the size limits needs, with room to spare.
struct Jbig2Budget {
  Jbig2Allocator allocator;  // first member: jbig2dec hands this pointer back
  std::size_t used = 0;
  std::size_t limit = 0;
};

constexpr std::size_t kJbig2Header = 16;

void* jbig2Alloc(Jbig2Allocator* a, std::size_t size) {
  auto* budget = reinterpret_cast<Jbig2Budget*>(a);
  if (size > budget->limit - budget->used) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kJbig2Header));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  budget->used += size;
  return block + kJbig2Header;
}

void jbig2Free(Jbig2Allocator* a, void* p) {
  if (p == nullptr) return;
  auto* budget = reinterpret_cast<Jbig2Budget*>(a);
  unsigned char* block = static_cast<unsigned char*>(p) - kJbig2Header;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  budget->used -= size;
  std::free(block);
}

void* jbig2Realloc(Jbig2Allocator* a, void* p, std::size_t size) {
  if (p == nullptr) return jbig2Alloc(a, size);
  auto* budget = reinterpret_cast<Jbig2Budget*>(a);
  unsigned char* block = static_cast<unsigned char*>(p) - kJbig2Header;
  std::size_t old = 0;
  std::memcpy(&old, block, sizeof old);
  if (size > old && size - old > budget->limit - budget->used) return nullptr;
  auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kJbig2Header));
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, &size, sizeof size);
  budget->used = budget->used - old + size;
  return grown + kJbig2Header;
}

void jbig2Quiet(void*, const char*, Jbig2Severity, std::uint32_t) {}

PixPtr decodeJbig2(QPDFObjectHandle stream, QPDFObjectHandle parms, int width, int height) {
  Jbig2Budget budget;
  budget.allocator = {jbig2Alloc, jbig2Free, jbig2Realloc};
  budget.limit = static_cast<std::size_t>(kMaxPixels / 8) * 4 + (64u << 20);

  struct GlobalsFree {
    void operator()(Jbig2GlobalCtx* g) const { jbig2_global_ctx_free(g); }
  };
  struct ContextFree {
    void operator()(Jbig2Ctx* c) const { jbig2_ctx_free(c); }
  };
  std::unique_ptr<Jbig2GlobalCtx, GlobalsFree> globals;
  if (parms.isDictionary() && parms.getKey("/JBIG2Globals").isStream()) {
    const std::vector<std::uint8_t> g =
        bytesOf(parms.getKey("/JBIG2Globals").getStreamData(qpdf_dl_generalized));
    std::unique_ptr<Jbig2Ctx, ContextFree> parse(
        jbig2_ctx_new(&budget.allocator, JBIG2_OPTIONS_EMBEDDED, nullptr, jbig2Quiet, nullptr));
    if (!parse) return nullptr;
    if (!g.empty() && jbig2_data_in(parse.get(), g.data(), g.size()) < 0) return nullptr;
    globals.reset(jbig2_make_global_ctx(parse.release()));
    if (!globals) return nullptr;
  }
  const std::vector<std::uint8_t> data = bytesOf(stream.getRawStreamData());
  std::unique_ptr<Jbig2Ctx, ContextFree> ctx(
      jbig2_ctx_new(&budget.allocator, JBIG2_OPTIONS_EMBEDDED, globals.get(), jbig2Quiet, nullptr));
  if (!ctx || data.empty()) return nullptr;
  if (jbig2_data_in(ctx.get(), data.data(), data.size()) < 0) return nullptr;
  jbig2_complete_page(ctx.get());
  Jbig2Image* page = jbig2_page_out(ctx.get());
  if (page == nullptr) return nullptr;
  struct PageRelease {
    Jbig2Ctx* ctx;
    Jbig2Image* page;
    ~PageRelease() { jbig2_release_page(ctx, page); }
  } release{ctx.get(), page};
  if (page->width != static_cast<std::uint32_t>(width) ||
      page->height != static_cast<std::uint32_t>(height) || page->data == nullptr) {
    return nullptr;
  }
  PixPtr pix = createForWriting(width, height, 1);
  if (!pix) return nullptr;
  const std::size_t rowBytes = std::min<std::size_t>(page->stride, (width + 7) / 8);
  const int wpl = pixGetWpl(pix.get());
  auto* rows = reinterpret_cast<std::uint8_t*>(pixGetData(pix.get()));
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = rows + static_cast<std::size_t>(y) * wpl * 4;
    std::memcpy(row, page->data + static_cast<std::size_t>(y) * page->stride, rowBytes);
    std::memset(row + rowBytes, 0, static_cast<std::size_t>(wpl) * 4 - rowBytes);
  }
  // JBIG2 and Leptonica both mark black as 1, first pixel in the high bit;
  // Leptonica keeps its rows in native 32-bit words.
  pixEndianByteSwap(pix.get());
  pixSetPadBits(pix.get(), 0);
  return pix;
}

// Collects decoded stream data up to the size the image needs.
class SampleSink : public Pipeline {
 public:
  explicit SampleSink(std::size_t wanted) : Pipeline("image samples", nullptr), wanted_(wanted) {
    bytes.reserve(wanted);
  }
  void write(unsigned char const* data, std::size_t len) override {
    const std::size_t take = std::min(len, wanted_ - bytes.size());
    bytes.insert(bytes.end(), data, data + take);
  }
  void finish() override {}
  std::vector<std::uint8_t> bytes;

 private:
  std::size_t wanted_;
};

// Samples decoded by qpdf (no filter, Flate or LZW with predictors,
// run-length, ASCII) into a Pix.
PixPtr decodeSamples(QPDFObjectHandle stream, const ColourSpace& cs, int bpc, int width, int height,
                     bool inverted) {
  const bool supported =
      cs.indexed ? (bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8)
                 : (cs.components == 1 ? (bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 16)
                                       : (bpc == 8 || bpc == 16));
  if (!supported || (inverted && (bpc != 1 || cs.indexed))) return nullptr;
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * cs.components * bpc + 7) / 8;
  SampleSink sink(rowBytes * height);
  bool attempted = false;
  if (!stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_generalized, true, false) ||
      sink.bytes.size() < rowBytes * height) {
    return nullptr;
  }
  const std::uint8_t* samples = sink.bytes.data();
  const int step = bpc == 16 ? 2 : 1;  // 16-bit samples: the high byte
  PixPtr pix;
  if (cs.components == 3) {
    pix = createForWriting(width, height, 32);
    if (!pix) return nullptr;
    const int wpl = pixGetWpl(pix.get());
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* s = samples + y * rowBytes;
      l_uint32* line = pixGetData(pix.get()) + static_cast<std::size_t>(y) * wpl;
      for (int x = 0; x < width; ++x, s += 3 * step) {
        composeRGBPixel(s[0], s[step], s[2 * step], line + x);
      }
    }
    return pix;
  }
  const int depth = bpc == 16 ? 8 : bpc;
  pix = createForWriting(width, height, depth);
  if (!pix) return nullptr;
  const int wpl = pixGetWpl(pix.get());
  auto* rows = reinterpret_cast<std::uint8_t*>(pixGetData(pix.get()));
  const std::size_t pixRowBytes = (static_cast<std::size_t>(width) * depth + 7) / 8;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = rows + static_cast<std::size_t>(y) * wpl * 4;
    const std::uint8_t* s = samples + y * rowBytes;
    if (bpc == 16) {
      for (int x = 0; x < width; ++x) row[x] = s[2 * x];
    } else {
      std::memcpy(row, s, pixRowBytes);
    }
    std::memset(row + pixRowBytes, 0, static_cast<std::size_t>(wpl) * 4 - pixRowBytes);
  }
  pixEndianByteSwap(pix.get());
  if (cs.indexed) {
    PIXCMAP* cmap = pixcmapCreate(depth);
    if (cmap == nullptr) return nullptr;
    // Every possible index gets an entry; those beyond the table are black.
    for (int i = 0; i < (1 << depth); ++i) {
      const std::size_t at = static_cast<std::size_t>(i) * 3;
      if (at + 2 < cs.palette.size()) {
        pixcmapAddColor(cmap, cs.palette[at], cs.palette[at + 1], cs.palette[at + 2]);
      } else {
        pixcmapAddColor(cmap, 0, 0, 0);
      }
    }
    pixSetColormap(pix.get(), cmap);
  } else if (depth == 1) {
    // PDF grey 0 is black; Leptonica's 1 is black.
    if (!inverted) pixInvert(pix.get(), pix.get());
    pixSetPadBits(pix.get(), 0);
  }
  return pix;
}

// JPEG and JPEG 2000 data, decoded as the same data in a file would be.
PixPtr decodeCompressed(QPDFObjectHandle stream, int width, int height) {
  const std::vector<std::uint8_t> data = bytesOf(stream.getRawStreamData());
  LoadedImage image;
  const RECERR rc = decodeRasterImage(data.data(), data.size(), 0, image);
  if (rc != REC_OK && rc != IMG_DPI_WARN) return nullptr;
  if (pixGetWidth(image.pix.get()) != width || pixGetHeight(image.pix.get()) != height) {
    return nullptr;
  }
  return std::move(image.pix);
}

std::vector<QPDFObjectHandle> asList(QPDFObjectHandle object) {
  std::vector<QPDFObjectHandle> list;
  if (object.isArray()) {
    for (int i = 0; i < object.getArrayNItems(); ++i) list.push_back(object.getArrayItem(i));
  } else if (!object.isNull()) {
    list.push_back(object);
  }
  return list;
}

bool isGeneralFilter(const std::string& name) {
  return name == "/FlateDecode" || name == "/Fl" || name == "/LZWDecode" || name == "/LZW" ||
         name == "/RunLengthDecode" || name == "/RL" || name == "/ASCIIHexDecode" ||
         name == "/AHx" || name == "/ASCII85Decode" || name == "/A85";
}

// The image of a page that paints one image over the whole page, decoded
// from its stored data; null for any other page or an image this code does
// not decode itself (the page is then rendered).
PixPtr storedPageImage(QPDFPageObjectHelper& page) {
  QPDFObjectHandle resources = page.getAttribute("/Resources", false);
  PaintScan scan(resources.isDictionary() ? resources.getKey("/XObject")
                                          : QPDFObjectHandle::newNull());
  page.parseContents(&scan);
  if (!scan.oneImage()) return nullptr;

  // Placed upright, unmirrored and over the whole visible page.
  const Affine& m = scan.placement;
  if (m.a <= 0 || m.d <= 0 || std::fabs(m.b) > 1e-6 * m.a || std::fabs(m.c) > 1e-6 * m.d) {
    return nullptr;
  }
  QPDFObjectHandle box = page.getCropBox(false, false);
  if (!box.isRectangle()) return nullptr;
  const QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
  const double x0 = std::min(r.llx, r.urx), x1 = std::max(r.llx, r.urx);
  const double y0 = std::min(r.lly, r.ury), y1 = std::max(r.lly, r.ury);
  const double tolerance = std::max(1.0, 0.005 * std::max(x1 - x0, y1 - y0));
  if (std::fabs(m.e - x0) > tolerance || std::fabs(m.f - y0) > tolerance ||
      std::fabs(m.e + m.a - x1) > tolerance || std::fabs(m.f + m.d - y1) > tolerance) {
    return nullptr;
  }

  QPDFObjectHandle dict = scan.image.getDict();
  const int width = intValue(dict.getKey("/Width"), 0);
  const int height = intValue(dict.getKey("/Height"), 0);
  if (!withinLimits(width, height)) return nullptr;
  // A stencil mask painted black on white paper shows as a bilevel image.
  const bool mask = boolValue(dict.getKey("/ImageMask"), false);
  if ((mask && !scan.fillBlack) || !dict.getKey("/SMask").isNull() ||
      !dict.getKey("/Mask").isNull() || intValue(dict.getKey("/SMaskInData"), 0) != 0) {
    return nullptr;
  }

  std::vector<QPDFObjectHandle> filters = asList(dict.getKey("/Filter"));
  std::vector<QPDFObjectHandle> parms = asList(dict.getKey("/DecodeParms"));
  if (parms.empty()) parms = asList(dict.getKey("/DP"));
  std::string last;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    if (!filters[i].isName()) return nullptr;
    if (!isGeneralFilter(filters[i].getName())) {
      // A special filter only as the one filter of the image.
      if (filters.size() != 1) return nullptr;
      last = filters[i].getName();
    }
  }
  QPDFObjectHandle lastParms = !parms.empty() ? parms.back() : QPDFObjectHandle::newNull();

  ColourSpace cs;
  QPDFObjectHandle csObject = dict.getKey("/ColorSpace");
  bool knownColour = colourSpaceOf(csObject, cs);
  int bpc = intValue(dict.getKey("/BitsPerComponent"), 0);
  if (mask) {
    // Painted where the sample is 0 (with the default /Decode), as black is
    // for a 1-bit grey image.
    if (bpc > 1) return nullptr;
    cs = ColourSpace{};
    cs.components = 1;
    knownColour = true;
    bpc = 1;
    if (last == "/DCTDecode" || last == "/DCT" || last == "/JPXDecode") return nullptr;
  }
  bool inverted = false;
  PixPtr pix;
  if (last == "/CCITTFaxDecode" || last == "/CCF" || last == "/JBIG2Decode") {
    if ((!mask && !csObject.isNull() && !(knownColour && cs.components == 1 && !cs.indexed)) ||
        (bpc != 0 && bpc != 1) || !decodeArray(dict.getKey("/Decode"), 1, 1, inverted)) {
      return nullptr;
    }
    if (last == "/JBIG2Decode") {
      pix = decodeJbig2(scan.image, lastParms, width, height);
      if (pix && inverted) pixInvert(pix.get(), pix.get());
    } else {
      pix = decodeFax(scan.image, lastParms, width, height, inverted);
      if (pix && inverted) pixInvert(pix.get(), pix.get());
    }
  } else if (last == "/DCTDecode" || last == "/DCT" || last == "/JPXDecode") {
    // JPEG 2000 data may carry its colour space itself.
    const bool jpx = last == "/JPXDecode";
    if (!(knownColour && !cs.indexed) && !(jpx && csObject.isNull())) return nullptr;
    if (!dict.getKey("/Decode").isNull()) return nullptr;
    pix = decodeCompressed(scan.image, width, height);
    // The stored data must agree with the colour space the page shows it in.
    if (pix && knownColour && (pixGetDepth(pix.get()) == 32) != (cs.components == 3)) {
      pix.reset();
    }
  } else if (last.empty()) {
    if (!knownColour) return nullptr;
    const int maxValue = cs.indexed ? (1 << std::clamp(bpc, 1, 8)) - 1 : 1;
    if (!decodeArray(dict.getKey("/Decode"), cs.components, maxValue, inverted)) return nullptr;
    pix = decodeSamples(scan.image, cs, bpc, width, height, inverted);
  }
  if (!pix) return nullptr;

  // The resolution the placement gives: pixels per inch of the page.
  const double xres = width * 72.0 / m.a, yres = height * 72.0 / m.d;
  pixSetResolution(pix.get(), static_cast<int>(std::lround(std::min(xres, 1e6))),
                   static_cast<int>(std::lround(std::min(yres, 1e6))));

  // A page rotation shows the image turned by quarter turns clockwise.
  const int rotate = intValue(page.getAttribute("/Rotate", false), 0);
  const int quarters = rotate % 90 == 0 ? ((rotate / 90) % 4 + 4) % 4 : 0;
  if (quarters != 0) {
    PixPtr turned(pixRotateOrth(pix.get(), quarters));
    if (!turned) return nullptr;
    if (quarters % 2 == 1) {
      pixSetResolution(turned.get(), pixGetYRes(pix.get()), pixGetXRes(pix.get()));
    }
    pix = std::move(turned);
  }
  return pix;
}

// ---------------------------------------------------------------------------
// Rendering with poppler.

void popplerQuiet(const std::string&, void*) {}

// poppler keeps process-wide state (its error handler, font caches); one
// page is rendered at a time.
std::mutex& popplerMutex() {
  static std::mutex mutex;
  return mutex;
}

RECERR renderPage(const std::uint8_t* data, std::size_t size, int pageIndex, PdfPageImage& out) {
  if (size > static_cast<std::size_t>(INT_MAX)) return IMG_FORMAT_ERR;
  std::lock_guard lock(popplerMutex());
  poppler::set_debug_error_function(popplerQuiet, nullptr);
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(
      reinterpret_cast<const char*>(data), static_cast<int>(size)));
  if (!doc || doc->is_locked()) return IMG_FORMAT_ERR;
  if (pageIndex >= doc->pages()) return IMG_PAGE_ERR;
  std::unique_ptr<poppler::page> page(doc->create_page(pageIndex));
  if (!page) return IMG_FORMAT_ERR;
  const poppler::rectf rect = page->page_rect();
  const double scale = kPdfRenderResolution / 72.0;
  if (!withinLimits(std::ceil(rect.width() * scale), std::ceil(rect.height() * scale))) {
    return IMG_FORMAT_ERR;
  }
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_image_format(poppler::image::format_argb32);
  renderer.set_paper_color(0xffffffff);
  const poppler::image image =
      renderer.render_page(page.get(), kPdfRenderResolution, kPdfRenderResolution);
  if (!image.is_valid() || image.format() != poppler::image::format_argb32 ||
      !withinLimits(image.width(), image.height())) {
    return IMG_FORMAT_ERR;
  }
  const int w = image.width(), h = image.height();
  PixPtr pix = createForWriting(w, h, 32);
  if (!pix) return MEMORY_ERR;
  const int wpl = pixGetWpl(pix.get());
  bool grey = true;
  for (int y = 0; y < h; ++y) {
    const auto* in = reinterpret_cast<const std::uint32_t*>(
        image.const_data() + static_cast<std::size_t>(y) * image.bytes_per_row());
    l_uint32* line = pixGetData(pix.get()) + static_cast<std::size_t>(y) * wpl;
    for (int x = 0; x < w; ++x) {
      const std::uint32_t argb = in[x];  // on white paper: opaque
      const int r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
      grey = grey && r == g && g == b;
      composeRGBPixel(r, g, b, line + x);
    }
  }
  if (grey) {
    // A page without colour stays a grey page.
    pix.reset(pixGetRGBComponent(pix.get(), COLOR_RED));
    if (!pix) return MEMORY_ERR;
  }
  pixSetResolution(pix.get(), kPdfRenderResolution, kPdfRenderResolution);
  out.pix = std::move(pix);
  out.rendered = true;
  return REC_OK;
}

}  // namespace

bool looksLikePdf(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr) return false;
  const std::size_t span = std::min<std::size_t>(size, 1024);
  static constexpr char kMagic[] = "%PDF-";
  const auto* end = data + span;
  return std::search(data, end, kMagic, kMagic + 5) != end;
}

RECERR decodePdfPage(const std::uint8_t* data, std::size_t size, int pageIndex, PdfPageImage& out) {
  if (pageIndex < 0) return API_PARAM_ERR;
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("page image", reinterpret_cast<const char*>(data), size);
    // Encrypted files are refused, also those that open without a password.
    if (pdf.isEncrypted()) return IMG_FORMAT_ERR;
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    if (pages.empty()) return IMG_FORMAT_ERR;
    if (static_cast<std::size_t>(pageIndex) >= pages.size()) return IMG_PAGE_ERR;
    PixPtr stored;
    try {
      stored = storedPageImage(pages[static_cast<std::size_t>(pageIndex)]);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      stored.reset();  // a damaged page: poppler may still show it
    }
    if (stored) {
      out.pix = std::move(stored);
      out.rendered = false;
      return REC_OK;
    }
  } catch (const std::bad_alloc&) {
    return MEMORY_ERR;
  } catch (const std::exception&) {
    return IMG_FORMAT_ERR;
  }
  return renderPage(data, size, pageIndex, out);
}

}  // namespace qv::kernel
