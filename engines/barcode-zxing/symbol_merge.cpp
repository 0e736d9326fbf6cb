// One list from the findings of several decoders and passes: a symbol found
// twice (the same type and text where an earlier finding lies) is kept once,
// as first found. Also the UPC texts in their 13-digit EAN form.
#include <algorithm>
#include <string_view>

#include "symbols.h"

namespace qv::barcode_engine {

namespace {

struct Box {
  int32_t left, top, right, bottom;
};

Box boxOf(const Symbol& s) {
  Box b{s.corners[0].x, s.corners[0].y, s.corners[0].x, s.corners[0].y};
  for (const Corner& c : s.corners) {
    b.left = std::min(b.left, c.x);
    b.top = std::min(b.top, c.y);
    b.right = std::max(b.right, c.x);
    b.bottom = std::max(b.bottom, c.y);
  }
  return b;
}

// Boxes that overlap once each is grown by a quarter of its longer side: a
// linear symbol is often found on a few scan lines only, and two findings of
// it on different lines have boxes apart.
bool near(const Box& a, const Box& b) {
  const auto grow = [](const Box& x) {
    const int32_t m = std::max(x.right - x.left, x.bottom - x.top) / 4;
    return Box{x.left - m, x.top - m, x.right + m, x.bottom + m};
  };
  const Box ga = grow(a), gb = grow(b);
  return ga.left <= gb.right && gb.left <= ga.right && ga.top <= gb.bottom && gb.top <= ga.bottom;
}

constexpr int32_t kEanUpc = kEan13 | kEan8 | kUpcA | kUpcE;

// The number of an EAN/UPC symbol without its add-on.
std::string_view mainNumber(const Symbol& s) {
  return std::string_view(s.text).substr(0, s.type == kEan8 ? 8 : 13);
}

// UPC-E and UPC-A come as 13-digit EAN numbers, so an EAN/UPC symbol is the
// same whichever of these types a decoder saw, and an add-on that one
// decoder missed does not make it another symbol.
bool sameSymbol(const Symbol& a, const Symbol& b) {
  if (!near(boxOf(a), boxOf(b))) return false;
  if ((a.type & kEanUpc) != 0 && (b.type & kEanUpc) != 0) {
    return mainNumber(a) == mainNumber(b);
  }
  return a.type == b.type && a.text == b.text;
}

}  // namespace

std::string upcAAsEan13(const std::string& digits12) { return "0" + digits12; }

// UPC-E's six digits stand for a UPC-A number with zeros left out; the last
// of the six says where.
std::string upcEAsEan13(const std::string& digits8) {
  if (digits8.size() != 8) return digits8;
  const std::string d = digits8.substr(1, 6);
  std::string middle;
  switch (d[5]) {
    case '0':
    case '1':
    case '2':
      middle = d.substr(0, 2) + d[5] + "0000" + d.substr(2, 3);
      break;
    case '3':
      middle = d.substr(0, 3) + "00000" + d.substr(3, 2);
      break;
    case '4':
      middle = d.substr(0, 4) + "00000" + d[4];
      break;
    default:
      middle = d.substr(0, 5) + "0000" + d[5];
      break;
  }
  return "0" + digits8.substr(0, 1) + middle + digits8.substr(7, 1);
}

void mergeSymbols(Symbols& into, const Symbols& found) {
  for (const Symbol& s : found) {
    const auto known =
        std::find_if(into.begin(), into.end(), [&](const Symbol& k) { return sameSymbol(k, s); });
    if (known == into.end()) {
      into.push_back(s);
    } else if (known->text.size() < s.text.size() && (s.type & kEanUpc) != 0) {
      known->text = s.text;  // the add-on that the first finding lacked
    }
  }
}

void shiftSymbols(Symbols& symbols, int32_t dx, int32_t dy) {
  for (Symbol& s : symbols) {
    for (Corner& c : s.corners) {
      c.x += dx;
      c.y += dy;
    }
  }
}

}  // namespace qv::barcode_engine
