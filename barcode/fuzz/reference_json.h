// Reference forms of the bridge's text rules, written independently of the
// library's code for the fuzz targets to compare against: escaping per code
// unit through a lookup, UTF-8 through an explicit code-point list, and the
// item through snprintf.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qv::barcode::reference {

inline std::u16string escape(const std::u16string& text) {
  std::u16string out;
  for (char16_t unit : text) {
    const char* replacement = nullptr;
    switch (unit) {
      case 0x08:
        replacement = "\\b";
        break;
      case 0x09:
        replacement = "\\t";
        break;
      case 0x0A:
        replacement = "\\n";
        break;
      case 0x0C:
        replacement = "\\f";
        break;
      case 0x0D:
        replacement = "\\r";
        break;
      case 0x22:
        replacement = "\\\"";
        break;
      // JSON also allows a bare slash, but the comparison is exact, so the library has to escape
      // it too.
      case 0x2F:
        replacement = "\\/";
        break;
      case 0x5C:
        replacement = "\\\\";
        break;
      default:
        break;
    }
    char hex[8];
    if (replacement == nullptr && unit < 0x20) {
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(unit));
      replacement = hex;
    }
    if (replacement == nullptr) {
      out.push_back(unit);
    } else {
      for (const char* p = replacement; *p != '\0'; ++p) out.push_back(static_cast<char16_t>(*p));
    }
  }
  return out;
}

inline std::string utf8(const std::u16string& text) {
  std::vector<uint32_t> codePoints;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const uint32_t u = text[i];
    const bool high = (u & 0xFC00) == 0xD800, low = (u & 0xFC00) == 0xDC00;
    // The bounds test comes first, so a high surrogate at the end of the text is not paired. D83D
    // DE00 gives (0x3D << 10 | 0x200) + 0x10000 = 0x1F600, and the extra ++i skips the low half.
    if (high && i + 1 < text.size() && (text[i + 1] & 0xFC00) == 0xDC00) {
      codePoints.push_back((((u & 0x3FF) << 10) | (text[i + 1] & 0x3FF)) + 0x10000);
      ++i;
    } else if (!high && !low) {
      // A surrogate without its partner reaches neither branch and is dropped, so 'a', D800, 'b'
      // yields "ab".
      codePoints.push_back(u);
    }
  }
  std::string out;
  for (uint32_t cp : codePoints) {
    if (cp <= 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp <= 0x7FF) {
      // Division and remainder by 64 split off six bits at a time: 0xE9 is 233, giving 0xC0 + 3
      // and 0x80 + 41, the bytes C3 A9.
      out += static_cast<char>(0xC0 + cp / 64);
      out += static_cast<char>(0x80 + cp % 64);
    } else if (cp <= 0xFFFF) {
      out += static_cast<char>(0xE0 + cp / 4096);
      out += static_cast<char>(0x80 + cp / 64 % 64);
      out += static_cast<char>(0x80 + cp % 64);
    } else {
      out += static_cast<char>(0xF0 + cp / 262144);
      out += static_cast<char>(0x80 + cp / 4096 % 64);
      out += static_cast<char>(0x80 + cp / 64 % 64);
      out += static_cast<char>(0x80 + cp % 64);
    }
  }
  return out;
}

struct Barcode {
  std::u16string text;
  int32_t type, orientation;
  int32_t corners[8];  // x1 y1 x2 y2 x3 y3 x4 y4
};

inline std::string item(const Barcode& b) {
  // Reduces a 64-bit result modulo 2^32, so a corner at INT32_MIN less 1 becomes INT32_MAX without
  // signed overflow.
  auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
  // The left and top edges come from corners 1 and 2 only, the right and bottom edges from corners
  // 3 and 4.
  const int64_t minX = b.corners[0] < b.corners[2] ? b.corners[0] : b.corners[2];
  const int64_t minY = b.corners[1] < b.corners[3] ? b.corners[1] : b.corners[3];
  const int64_t maxX = b.corners[4] > b.corners[6] ? b.corners[4] : b.corners[6];
  const int64_t maxY = b.corners[5] > b.corners[7] ? b.corners[5] : b.corners[7];
  // The margin is one unit on each side: with minX 10 and maxX 50, x is 9 and the width is 50 - 9
  // + 2 = 43. The width is taken from the already wrapped x.
  const int32_t x = wrap(minX - 1), y = wrap(minY - 1);
  char numbers[256];
  std::snprintf(numbers, sizeof numbers,
                "\", \"dtktype\": \"%d\", \"dtkorientation\": \"%d\", \"dtkrect\": {\"x\": %d, "
                "\"y\": %d, \"width\": %d, \"height\": %d} }",
                b.type, b.orientation, x, y, wrap(maxX - x + 2), wrap(maxY - y + 2));
  // Escaping comes before the conversion because it works on UTF-16 units; `numbers` begins with
  // the quote that closes the value.
  return "{\"value\": \"" + utf8(escape(b.text)) + numbers;
}

}  // namespace qv::barcode::reference
