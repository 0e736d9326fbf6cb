// The ZXing-cpp decoder. ZXing-cpp 1.4 asserts (and so ends the process)
// when its row-by-row scan of a linear symbol finds a GS1 DataBar or DataBar
// Expanded symbol again on a later row: its result comparison expects a
// single-row result there. So DataBar and DataBar Expanded are read in a pass
// of their own that scans a few rows only and stops at the first symbol, and
// every other type in one pass with the library's thorough defaults (more
// rows, rotated and downscaled images).
#include <ZXing/ReadBarcode.h>

#include <cmath>

#include "symbols.h"

namespace qv::barcode_engine {

namespace {

struct FormatCode {
  ZXing::BarcodeFormat format;
  int32_t code;
};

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
    {ZXing::BarcodeFormat::DataBar, kDataBar},
    {ZXing::BarcodeFormat::DataBarExpanded, kDataBarExpanded},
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

// ZXing writes UPC-A with 12 digits, UPC-E with 8, an EAN add-on after a
// blank, and GS1 DataBar element strings with their application identifiers
// in parentheses.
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
  if ((type & (kDataBar | kDataBarExpanded)) != 0) {
    std::erase_if(text, [](char c) { return c == '(' || c == ')'; });
  }
  return text;
}

void readPass(const ZXing::ImageView& view, const ZXing::DecodeHints& hints, Symbols& out) {
  for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints)) {
    if (!r.isValid()) continue;
    Symbol s;
    s.text = engineText(r);
    s.type = typeCode(r.format());
    s.orientation = orientationCode(r.orientation());
    const ZXing::Position& p = r.position();
    for (int k = 0; k < 4; ++k) s.corners[k] = {p[k].x, p[k].y};
    out.push_back(std::move(s));
  }
}

}  // namespace

Symbols readWithZXing(const GreyImage& image, int32_t types) {
  const ZXing::ImageView view(image.pixels, image.width, image.height, ZXing::ImageFormat::Lum);
  Symbols found;
  constexpr int32_t kDataBars = kDataBar | kDataBarExpanded;
  if ((types & ~kDataBars) != 0) {
    ZXing::DecodeHints hints;
    hints.setFormats(formatsOf(types & ~kDataBars))
        .setReturnCodabarStartEnd(true)
        .setEanAddOnSymbol(ZXing::EanAddOnSymbol::Read);
    readPass(view, hints, found);
  }
  if ((types & kDataBars) != 0) {
    ZXing::DecodeHints hints;
    hints.setFormats(formatsOf(types & kDataBars)).setTryHarder(false).setMaxNumberOfSymbols(1);
    readPass(view, hints, found);
  }
  return found;
}

}  // namespace qv::barcode_engine
