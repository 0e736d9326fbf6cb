// JSON building in UTF-16, exact on every platform.
#include "json_text.h"

#include <algorithm>

namespace qv::barcode {

namespace {

// Keeps the low 32 bits of a result computed in 64 bits, so the sum itself cannot overflow:
// INT32_MIN - 1 comes out as INT32_MAX.
int32_t wrap(int64_t value) { return static_cast<int32_t>(value); }

void appendAscii(std::u16string& out, std::string_view ascii) {
  // Widened in place: an iterator-range append would build a temporary string.
  const std::size_t at = out.size();
  out.resize(at + ascii.size());
  std::copy(ascii.begin(), ascii.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

// Collects the digits lowest first and writes them back in reverse after the sign: -90 fills the
// buffer with '0' and '9' and appends "-90".
void appendDecimal(std::u16string& out, int32_t value) {
  // Ten digits are the most that occur, for 2147483648; the sign goes straight to the output and
  // takes no room here.
  char digits[12];
  int n = 0;
  // Work on the magnitude as 64 bits so that INT32_MIN needs no special case.
  int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
  // The test comes last so that zero still yields one digit.
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) out.push_back(u'-');
  while (n > 0) out.push_back(static_cast<char16_t>(digits[--n]));
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Calls emit(codePoint) for every code point; unpaired surrogates are skipped.
template <class Emit>
void forEachCodePoint(std::u16string_view text, Emit emit) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (isHighSurrogate(unit)) {
      // Only the high half is dropped when no low half follows, and the next unit gets its own
      // turn: D800 D83D DE00 still yields U+1F600.
      if (i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
        // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        emit(0x10000u + ((static_cast<uint32_t>(unit) - 0xD800u) << 10) +
             (static_cast<uint32_t>(text[i + 1]) - 0xDC00u));
        ++i;
      }
    } else if (!isLowSurrogate(unit)) {
      emit(static_cast<uint32_t>(unit));
    }
  }
}

}  // namespace

Rectangle boundingRectangle(const Corners& c) {
  Rectangle r;
  r.x = wrap(int64_t{std::min(c.c1.x, c.c2.x)} - 1);
  r.y = wrap(int64_t{std::min(c.c1.y, c.c2.y)} - 1);
  // r.x already lies one pixel before the minimum, so adding 2 reaches one pixel past the maximum:
  // x from 10 to 110 gives 110 - 9 + 2 = 103. Nothing forces a positive size; a minimum of 150 and
  // a maximum of 100 give 100 - 149 + 2 = -47.
  r.width = wrap(int64_t{std::max(c.c3.x, c.c4.x)} - r.x + 2);
  r.height = wrap(int64_t{std::max(c.c3.y, c.c4.y)} - r.y + 2);
  return r;
}

void appendEscaped(std::u16string& out, std::u16string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Working unit by unit cannot split a surrogate pair, because the escaped characters all lie
  // below U+0080. Unpaired halves are copied too and disappear only in the UTF-8 conversion.
  for (const char16_t unit : text) {
    switch (unit) {
      case u'\b':
        appendAscii(out, "\\b");
        break;
      case u'\t':
        appendAscii(out, "\\t");
        break;
      case u'\n':
        appendAscii(out, "\\n");
        break;
      case u'\f':
        appendAscii(out, "\\f");
        break;
      case u'\r':
        appendAscii(out, "\\r");
        break;
      case u'"':
        appendAscii(out, "\\\"");
        break;
      case u'/':
        appendAscii(out, "\\/");
        break;
      case u'\\':
        appendAscii(out, "\\\\");
        break;
      default:
        if (unit < 0x20) {
          // Raw control characters would make the array invalid JSON.
          appendAscii(out, "\\u00");
          out.push_back(static_cast<char16_t>(kHex[unit >> 4]));
          out.push_back(static_cast<char16_t>(kHex[unit & 0xF]));
        } else {
          out.push_back(unit);
        }
    }
  }
}

// Type and orientation are numbers inside quotes, while the rectangle's numbers stand bare. Only
// the text needs escaping, as the other values are plain decimals.
void appendItem(std::u16string& out, const BarcodeValues& v) {
  appendAscii(out, "{\"value\": \"");
  appendEscaped(out, v.text);
  appendAscii(out, "\", \"dtktype\": \"");
  appendDecimal(out, v.type);
  appendAscii(out, "\", \"dtkorientation\": \"");
  appendDecimal(out, v.orientation);
  appendAscii(out, "\", \"dtkrect\": {\"x\": ");
  appendDecimal(out, v.rect.x);
  appendAscii(out, ", \"y\": ");
  appendDecimal(out, v.rect.y);
  appendAscii(out, ", \"width\": ");
  appendDecimal(out, v.rect.width);
  appendAscii(out, ", \"height\": ");
  appendDecimal(out, v.rect.height);
  appendAscii(out, "} }");
}

std::size_t utf8Length(std::u16string_view text) {
  std::size_t length = 0;
  forEachCodePoint(text, [&](uint32_t cp) {
    length += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  });
  return length;
}

// Checks no bounds and adds no terminating zero. It walks the text through forEachCodePoint just
// as utf8Length does, so both skip the same surrogates and the measured size fits; a change to the
// byte ranges has to be made in both.
void writeUtf8(std::u16string_view text, char* out) {
  auto put = [&](uint32_t byte) { *out++ = static_cast<char>(static_cast<uint8_t>(byte)); };
  forEachCodePoint(text, [&](uint32_t cp) {
    if (cp < 0x80) {
      put(cp);
    } else if (cp < 0x800) {
      // U+00E9 becomes 0xC0 | 0x03 and 0x80 | 0x29, the bytes C3 A9.
      put(0xC0 | (cp >> 6));
      put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      put(0xE0 | (cp >> 12));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
    } else {
      put(0xF0 | (cp >> 18));
      put(0x80 | ((cp >> 12) & 0x3F));
      put(0x80 | ((cp >> 6) & 0x3F));
      put(0x80 | (cp & 0x3F));
    }
  });
}

std::string toUtf8(std::u16string_view text) {
  std::string bytes(utf8Length(text), '\0');
  writeUtf8(text, bytes.data());
  return bytes;
}

}  // namespace qv::barcode
