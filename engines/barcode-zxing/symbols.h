// The engine's own view of a read: a grey image, the symbols found in it, the
// two decoders that find them (ZXing-cpp and ZBar, one file each) and the
// merge that turns their findings into one list with one item per symbol.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::barcode_engine {

// Type codes (dtktype): single bits, so a barcode-type setting is their union.
enum TypeCode : int32_t {
  kCode128 = 0x1,
  kCode39 = 0x2,
  kCode93 = 0x4,
  kCodabar = 0x8,
  kEan13 = 0x10,
  kEan8 = 0x20,
  kUpcA = 0x40,
  kUpcE = 0x80,
  kItf = 0x100,
  kDataBar = 0x200,
  kDataBarExpanded = 0x400,
  kQrCode = 0x800,
  kMicroQrCode = 0x1000,
  kDataMatrix = 0x2000,
  kPdf417 = 0x4000,
  kAztec = 0x8000,
  kMaxiCode = 0x10000,
  kAllTypes = 0x1FFFF,
};

// 8-bit grey pixels, rows `width` bytes apart, top row first.
struct GreyImage {
  const uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};

struct Corner {
  int32_t x = 0;
  int32_t y = 0;
};

// One symbol: its text in UTF-8 as the engine reports it, type and
// orientation codes, and the corners top-left, top-right, bottom-right,
// bottom-left in the symbol's own reading frame.
struct Symbol {
  std::string text;
  int32_t type = 0;
  int32_t orientation = 0;
  std::array<Corner, 4> corners{};
};

using Symbols = std::vector<Symbol>;

// The decoders: each finds the symbols of the types in `types` (a union of
// type codes, never 0) and reports texts in the engine's form (below).
Symbols readWithZXing(const GreyImage& image, int32_t types);
Symbols readWithZBar(const GreyImage& image, int32_t types);

// Every symbol of the types in `types` that the engine finds in `image`
// (symbol_search.cpp).
Symbols findSymbols(const GreyImage& image, int32_t types);

// Texts in the engine's form. UPC/EAN: the full digits, UPC-A and UPC-E as
// their 13-digit EAN form, an add-on appended without a blank.
std::string upcAAsEan13(const std::string& digits12);
std::string upcEAsEan13(const std::string& digits8);

// Adds to `into` every symbol of `found` that it does not hold yet: the same
// type and text at about the same place (boxes that overlap once grown by a
// quarter of their longer side) is the same symbol, and the one found first
// stays (EAN/UPC: the same number, whichever of the four types, and an
// add-on found later is added to the text).
void mergeSymbols(Symbols& into, const Symbols& found);

// Moves every corner by (dx, dy), from a part of an image to the whole.
void shiftSymbols(Symbols& symbols, int32_t dx, int32_t dy);

}  // namespace qv::barcode_engine
