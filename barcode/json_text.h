// The JSON text of a read: escaping of a barcode's UTF-16 text, the
// bounding rectangle of its corners, the item format, and the conversion of
// the UTF-16 JSON to UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::barcode {

struct Point {
  int32_t x = 0;
  int32_t y = 0;
};

// Corner points in the engine's order.
struct Corners {
  Point c1, c2, c3, c4;
};

struct Rectangle {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// One pixel beyond the corners on every side: the minimum over corners 1
// and 2, the maximum over corners 3 and 4, in wrapping 32-bit arithmetic.
Rectangle boundingRectangle(const Corners& corners);

// Escapes \b \t \n \f \r " / and \ with a backslash, writes the other
// control units below U+0020 as \u00xx, copies every other unit.
void appendEscaped(std::u16string& out, std::u16string_view text);

struct BarcodeValues {
  std::u16string_view text;  // unescaped
  int32_t type = 0;
  int32_t orientation = 0;
  Rectangle rect;
};

// Appends one item of the result array.
void appendItem(std::u16string& out, const BarcodeValues& values);

// UTF-8 length of `text`; unpaired surrogates produce no bytes.
std::size_t utf8Length(std::u16string_view text);

// Writes the UTF-8 bytes of `text` (exactly utf8Length bytes) to `out`.
void writeUtf8(std::u16string_view text, char* out);

std::string toUtf8(std::u16string_view text);

}  // namespace qv::barcode
