// The ZBar decoder: a scanner of its own per read (ZBar's scanners keep state,
// so none is shared between threads), only the symbologies asked for, and
// EAN-2/EAN-5 add-ons joined to the EAN/UPC symbol they follow.
#include <zbar.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

#include "symbols.h"

namespace qv::barcode_engine {

using namespace zbar;

namespace {

struct ScannerDeleter {
  void operator()(zbar_image_scanner_t* s) const { zbar_image_scanner_destroy(s); }
};
struct ImageDeleter {
  void operator()(zbar_image_t* i) const { zbar_image_destroy(i); }
};

struct SymbologyCode {
  zbar_symbol_type_t symbology;
  int32_t types;  // the type codes that need it
};

constexpr SymbologyCode kSymbologies[] = {
    {ZBAR_EAN13, kEan13 | kUpcA},
    {ZBAR_EAN8, kEan8},
    {ZBAR_UPCE, kUpcE},
    {ZBAR_EAN2, kEan13 | kUpcA | kUpcE | kEan8},
    {ZBAR_EAN5, kEan13 | kUpcA | kUpcE | kEan8},
    {ZBAR_I25, kItf},
    {ZBAR_DATABAR, kDataBar},
    {ZBAR_DATABAR_EXP, kDataBarExpanded},
    {ZBAR_CODABAR, kCodabar},
    {ZBAR_CODE39, kCode39},
    {ZBAR_CODE93, kCode93},
    {ZBAR_CODE128, kCode128},
    {ZBAR_QRCODE, kQrCode},
};

// The type code of a symbol, 0 for add-ons and symbologies without one.
// ZBar reads UPC-A as an EAN-13 with a leading zero.
int32_t typeCode(zbar_symbol_type_t symbology, const std::string& text, int32_t types) {
  switch (symbology) {
    case ZBAR_EAN13:
      return text.starts_with('0') && (types & kUpcA) != 0 ? kUpcA : kEan13;
    case ZBAR_EAN8:
      return kEan8;
    case ZBAR_UPCE:
      return kUpcE;
    case ZBAR_I25:
      return kItf;
    case ZBAR_DATABAR:
      return kDataBar;
    case ZBAR_DATABAR_EXP:
      return kDataBarExpanded;
    case ZBAR_CODABAR:
      return kCodabar;
    case ZBAR_CODE39:
      return kCode39;
    case ZBAR_CODE93:
      return kCode93;
    case ZBAR_CODE128:
      return kCode128;
    case ZBAR_QRCODE:
      return kQrCode;
    default:
      return 0;
  }
}

// ZBar's orientation names the side the symbol's top faces, turning clockwise
// from upright: the engine's orientation codes in the same order.
int32_t orientationCode(zbar_orientation_t orientation) {
  return orientation == ZBAR_ORIENT_UNKNOWN ? 0 : static_cast<int32_t>(orientation);
}

// Corners of the box around ZBar's location points, in the reading frame of
// the symbol's orientation.
std::array<Corner, 4> cornersOf(const zbar_symbol_t* symbol, int32_t orientation) {
  int32_t left = std::numeric_limits<int32_t>::max(), top = left;
  int32_t right = std::numeric_limits<int32_t>::min(), bottom = right;
  const unsigned n = zbar_symbol_get_loc_size(symbol);
  for (unsigned i = 0; i < n; ++i) {
    left = std::min(left, zbar_symbol_get_loc_x(symbol, i));
    right = std::max(right, zbar_symbol_get_loc_x(symbol, i));
    top = std::min(top, zbar_symbol_get_loc_y(symbol, i));
    bottom = std::max(bottom, zbar_symbol_get_loc_y(symbol, i));
  }
  if (n == 0) left = top = right = bottom = 0;
  const std::array<Corner, 4> upright = {Corner{left, top}, Corner{right, top},
                                         Corner{right, bottom}, Corner{left, bottom}};
  std::array<Corner, 4> corners;
  for (int k = 0; k < 4; ++k) corners[k] = upright[(k + orientation) % 4];
  return corners;
}

int32_t centreX(const Symbol& s) { return (s.corners[0].x + s.corners[2].x) / 2; }
int32_t centreY(const Symbol& s) { return (s.corners[0].y + s.corners[2].y) / 2; }

// Appends each add-on to the nearest EAN/UPC symbol; an add-on without one
// is dropped.
void joinAddOns(Symbols& symbols, const Symbols& addOns) {
  constexpr int32_t kEanUpc = kEan13 | kEan8 | kUpcA | kUpcE;
  for (const Symbol& addOn : addOns) {
    Symbol* nearest = nullptr;
    int64_t best = std::numeric_limits<int64_t>::max();
    for (Symbol& s : symbols) {
      if ((s.type & kEanUpc) == 0) continue;
      const int64_t dx = centreX(s) - centreX(addOn), dy = centreY(s) - centreY(addOn);
      if (dx * dx + dy * dy < best) {
        best = dx * dx + dy * dy;
        nearest = &s;
      }
    }
    if (nearest != nullptr) nearest->text += addOn.text;
  }
}

}  // namespace

Symbols readWithZBar(const GreyImage& image, int32_t types) {
  std::unique_ptr<zbar_image_scanner_t, ScannerDeleter> scanner(zbar_image_scanner_create());
  std::unique_ptr<zbar_image_t, ImageDeleter> zimage(zbar_image_create());
  if (!scanner || !zimage) throw std::bad_alloc();
  zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  for (const SymbologyCode& s : kSymbologies) {
    if ((types & s.types) != 0) {
      zbar_image_scanner_set_config(scanner.get(), s.symbology, ZBAR_CFG_ENABLE, 1);
    }
  }
  // Every second row and column: half the time of every one, and on the
  // samples no symbol fewer.
  zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_X_DENSITY, 2);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_Y_DENSITY, 2);
  zbar_image_set_format(zimage.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(zimage.get(), static_cast<unsigned>(image.width),
                      static_cast<unsigned>(image.height));
  zbar_image_set_data(zimage.get(), image.pixels,
                      static_cast<unsigned long>(image.width) * image.height, nullptr);
  if (zbar_scan_image(scanner.get(), zimage.get()) < 0) return {};

  Symbols found, addOns;
  for (const zbar_symbol_t* z = zbar_image_first_symbol(zimage.get()); z != nullptr;
       z = zbar_symbol_next(z)) {
    const zbar_symbol_type_t symbology = zbar_symbol_get_type(z);
    Symbol s;
    s.text.assign(zbar_symbol_get_data(z), zbar_symbol_get_data_length(z));
    s.orientation = orientationCode(zbar_symbol_get_orientation(z));
    s.corners = cornersOf(z, s.orientation);
    if (symbology == ZBAR_EAN2 || symbology == ZBAR_EAN5) {
      addOns.push_back(std::move(s));
      continue;
    }
    s.type = typeCode(symbology, s.text, types);
    if ((s.type & types) == 0) continue;
    if (s.type == kUpcE) s.text = upcEAsEan13(s.text);
    found.push_back(std::move(s));
  }
  joinAddOns(found, addOns);
  return found;
}

}  // namespace qv::barcode_engine
