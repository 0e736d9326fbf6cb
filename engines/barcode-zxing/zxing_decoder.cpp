// The ZXing-cpp decoder. ZXing-cpp 1.4 asserts (and so ends the process) in
// its result comparison (Result::operator==, "lineCount() == 1") when it
// merges findings of a linear symbol: within its row-by-row scan when a GS1
// DataBar or DataBar Expanded reader reports a symbol again (in every scan
// mode), and in ReadBarcodes when two findings of the same linear symbol meet
// (from one scan, or from the image and its downscaled copy). So the two
// DataBars are left to ZBar, the matrix symbologies are read with the
// library's thorough defaults, and the other linear ones one symbol per call
// at the image's own scale: the engine whites out each symbol found and asks
// again, and merges the findings itself.
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "symbols.h"

namespace qv::barcode_engine {

namespace {

struct FormatCode {
  ZXing::BarcodeFormat format;
  int32_t code;
};

// Without the two GS1 DataBars, which only ZBar reads (see above).
constexpr FormatCode kFormatCodes[] = {
    {ZXing::BarcodeFormat::Code128, kCode128},
    {ZXing::BarcodeFormat::Code39, kCode39},
    {ZXing::BarcodeFormat::Code93, kCode93},
    {ZXing::BarcodeFormat::Codabar, kCodabar},
    {ZXing::BarcodeFormat::EAN13, kEan13},
    {ZXing::BarcodeFormat::EAN8, kEan8},
    {ZXing::BarcodeFormat::UPCA, kUpcA},
    {ZXing::BarcodeFormat::UPCE, kUpcE},
    {ZXing::BarcodeFormat::ITF, kItf},
    {ZXing::BarcodeFormat::QRCode, kQrCode},
    {ZXing::BarcodeFormat::MicroQRCode, kMicroQrCode},
    {ZXing::BarcodeFormat::DataMatrix, kDataMatrix},
    {ZXing::BarcodeFormat::PDF417, kPdf417},
    {ZXing::BarcodeFormat::Aztec, kAztec},
    {ZXing::BarcodeFormat::MaxiCode, kMaxiCode},
};

int32_t typeCode(ZXing::BarcodeFormat format) {
  for (const FormatCode& f : kFormatCodes) {
    if (f.format == format) return f.code;
  }
  return 0;
}

ZXing::BarcodeFormats formatsOf(int32_t types) {
  ZXing::BarcodeFormats formats;
  for (const FormatCode& f : kFormatCodes) {
    if ((types & f.code) != 0) formats |= f.format;
  }
  return formats;
}

// 0: left to right, 1: top to bottom, 2: right to left, 3: bottom to top.
int32_t orientationCode(int degrees) {
  const int quarter = static_cast<int>(std::lround(degrees / 90.0));
  return ((quarter % 4) + 4) % 4;
}

// ZXing writes UPC-A with 12 digits, UPC-E with 8 and an EAN add-on after a
// blank.
std::string engineText(const ZXing::Result& r) {
  std::string text = r.text();
  std::string addOn;
  const int32_t type = typeCode(r.format());
  if ((type & (kEan13 | kEan8 | kUpcA | kUpcE)) != 0) {
    const std::size_t blank = text.find(' ');
    if (blank != std::string::npos) {
      addOn = text.substr(blank + 1);
      text.resize(blank);
    }
    if (type == kUpcA) text = upcAAsEan13(text);
    if (type == kUpcE) text = upcEAsEan13(text);
    return text + addOn;
  }
  return text;
}

Symbol symbolOf(const ZXing::Result& r) {
  Symbol s;
  s.text = engineText(r);
  s.type = typeCode(r.format());
  s.orientation = orientationCode(r.orientation());
  const ZXing::Position& p = r.position();
  for (int k = 0; k < 4; ++k) s.corners[k] = {p[k].x, p[k].y};
  return s;
}

void readPass(const ZXing::ImageView& view, const ZXing::DecodeHints& hints, Symbols& out) {
  for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints)) {
    if (r.isValid()) out.push_back(symbolOf(r));
  }
}

// Paints a found linear symbol white: its box, grown across the bars by a
// third of its length (a symbol is often found on a few rows only).
void whiteOut(std::vector<uint8_t>& pixels, int32_t width, int32_t height, const Symbol& s) {
  int32_t left = s.corners[0].x, right = left, top = s.corners[0].y, bottom = top;
  for (const Corner& c : s.corners) {
    left = std::min(left, c.x);
    right = std::max(right, c.x);
    top = std::min(top, c.y);
    bottom = std::max(bottom, c.y);
  }
  const bool across = right - left >= bottom - top;  // bars run top to bottom
  const int32_t grow = std::max(right - left, bottom - top) / 3;
  left = std::max(0, left - (across ? 4 : grow));
  right = std::min(width - 1, right + (across ? 4 : grow));
  top = std::max(0, top - (across ? grow : 4));
  bottom = std::min(height - 1, bottom + (across ? grow : 4));
  for (int32_t y = top; y <= bottom; ++y) {
    std::fill_n(&pixels[static_cast<std::size_t>(y) * width + left], right - left + 1, 0xFF);
  }
}

// Linear symbols one per call (see above), at most this many per image.
constexpr int kMaxLinearSymbols = 8;

void readLinearOneByOne(const GreyImage& image, ZXing::DecodeHints hints, Symbols& out) {
  hints.setMaxNumberOfSymbols(1).setTryDownscale(false);
  std::vector<uint8_t> pixels(image.pixels,
                              image.pixels + static_cast<std::size_t>(image.width) * image.height);
  const ZXing::ImageView view(pixels.data(), image.width, image.height, ZXing::ImageFormat::Lum);
  for (int k = 0; k < kMaxLinearSymbols; ++k) {
    Symbols found;
    readPass(view, hints, found);
    if (found.empty()) return;
    for (const Symbol& s : found) whiteOut(pixels, image.width, image.height, s);
    out.insert(out.end(), found.begin(), found.end());
  }
}

}  // namespace

Symbols readWithZXing(const GreyImage& image, int32_t types) {
  Symbols found;
  constexpr int32_t kMatrix = kQrCode | kMicroQrCode | kDataMatrix | kPdf417 | kAztec | kMaxiCode;
  if ((types & kMatrix) != 0) {
    ZXing::DecodeHints hints;
    hints.setFormats(formatsOf(types & kMatrix));
    readPass(ZXing::ImageView(image.pixels, image.width, image.height, ZXing::ImageFormat::Lum),
             hints, found);
  }
  const ZXing::BarcodeFormats linear = formatsOf(types & ~kMatrix);
  if (!linear.empty()) {
    ZXing::DecodeHints hints;
    hints.setFormats(linear).setReturnCodabarStartEnd(true).setEanAddOnSymbol(
        ZXing::EanAddOnSymbol::Read);
    readLinearOneByOne(image, hints, found);
  }
  return found;
}

}  // namespace qv::barcode_engine
