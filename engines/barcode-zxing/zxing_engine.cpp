// A Linux barcode engine on ZXing-cpp: reads 8-bit grey or 24/32-bit pixel
// buffers, honours the barcode-type setting (the reader's setting fed from
// parameter 7) and the scan rectangle, and reports type and orientation codes
// of its own (tables in barcode/README.md).
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine_error.h"

using namespace qv::barcode_engine;

namespace {

// Decodes barcodes from a caller's pixel buffer with ZXing and serves the results through reader,
// collection and item objects. A caller makes a reader through the exported factory, sets types
// and scan rectangle, runs a read and then asks for the collection, which builds its items on
// demand. Settings are merely stored until a read uses them, so they must be set before it. Each
// read replaces the reader's result list as a whole, and collections share that list by pointer.
// One table translates both ways, from a type setting to ZXing formats and from a found format to
// its code.
struct TypeCode {
  ZXing::BarcodeFormat format;
  int32_t code;
};

// Type codes are single bits, so a barcode-type setting is their union.
constexpr TypeCode kTypeCodes[] = {
    {ZXing::BarcodeFormat::Code128, 0x1},
    {ZXing::BarcodeFormat::Code39, 0x2},
    {ZXing::BarcodeFormat::Code93, 0x4},
    {ZXing::BarcodeFormat::Codabar, 0x8},
    {ZXing::BarcodeFormat::EAN13, 0x10},
    {ZXing::BarcodeFormat::EAN8, 0x20},
    {ZXing::BarcodeFormat::UPCA, 0x40},
    {ZXing::BarcodeFormat::UPCE, 0x80},
    {ZXing::BarcodeFormat::ITF, 0x100},
    {ZXing::BarcodeFormat::DataBar, 0x200},
    {ZXing::BarcodeFormat::DataBarExpanded, 0x400},
    {ZXing::BarcodeFormat::QRCode, 0x800},
    {ZXing::BarcodeFormat::MicroQRCode, 0x1000},
    {ZXing::BarcodeFormat::DataMatrix, 0x2000},
    {ZXing::BarcodeFormat::PDF417, 0x4000},
    {ZXing::BarcodeFormat::Aztec, 0x8000},
    {ZXing::BarcodeFormat::MaxiCode, 0x10000},
};

// A format without a table row gets 0, a value no row uses.
int32_t typeCode(ZXing::BarcodeFormat format) {
  for (const TypeCode& t : kTypeCodes) {
    if (t.format == format) return t.code;
  }
  return 0;
}

// Setting 0 means no restriction. Otherwise each table bit that is set adds its format: 0x801
// gives Code128 and QRCode. Bits outside the table add nothing, so 0x20000 alone gives an empty
// set, which ReadFromBuffer handles apart.
ZXing::BarcodeFormats formatsOf(int32_t typeMask) {
  if (typeMask == 0) return ZXing::BarcodeFormat::Any;
  ZXing::BarcodeFormats formats;
  for (const TypeCode& t : kTypeCodes) {
    if ((typeMask & t.code) != 0) formats |= t.format;
  }
  return formats;
}

// 0: left to right, 1: top to bottom, 2: right to left, 3: bottom to top.
int32_t orientationCode(int degrees) {
  // Rounds to the nearest quarter turn: 44 degrees gives 0, 46 gives 1. The remainder of a
  // negative number is negative in C++, hence the added 4: -90 becomes -1, then 3.
  const int quarter = static_cast<int>(std::lround(degrees / 90.0));
  return ((quarter % 4) + 4) % 4;
}

std::u16string utf16FromUtf8(const std::string& in) {
  std::u16string out;
  for (std::size_t i = 0; i < in.size();) {
    const auto byte = static_cast<unsigned char>(in[i]);
    // The lead byte tells how many continuation bytes follow; the mask on the next line drops its
    // length bits. For C3 A9, extra is 1 and the mask 0x1F, so 0x03 shifted by 6 and joined with
    // 0x29 gives U+00E9.
    const int extra = byte < 0x80 ? 0 : byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    uint32_t cp = extra == 0 ? byte : byte & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < in.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
    }
    i += 1 + extra;
    // Code points past 16 bits need a surrogate pair: U+1F600 leaves 0xF600 after the subtraction,
    // giving 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// One decoded barcode, already in the caller's terms: corners holds x and y by turns for four
// points, in coordinates of the whole image rather than of the scan rectangle.
struct FoundBarcode {
  std::u16string text;
  int32_t type = 0;
  int32_t orientation = 0;
  int32_t corners[8] = {};
};

// Leaves the description for GetErrorInfo and hands the status back, so a caller can fail in one
// return statement. The plain null checks on output pointers bypass it and set no description.
HRESULT fail(HRESULT status, const char16_t* description) {
  setThreadError(description, u"ZXingEngine");
  return status;
}

HRESULT giveInteger(int32_t value, int32_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

// Holds its own copy of the barcode, so it does not depend on the collection or reader it came
// from.
class ZXingItem final : public EngineObject<IBarcodeItem> {
 public:
  explicit ZXingItem(FoundBarcode barcode) : b_(std::move(barcode)) {}
  HRESULT STDMETHODCALLTYPE get_Text(BSTR* text) override {
    if (text == nullptr) return E_POINTER;
    *text = allocText(b_.text);
    return *text != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_Type(int32_t* v) override { return giveInteger(b_.type, v); }
  HRESULT STDMETHODCALLTYPE get_Orientation(int32_t* v) override {
    return giveInteger(b_.orientation, v);
  }
  HRESULT STDMETHODCALLTYPE get_Corner1X(int32_t* v) override {
    return giveInteger(b_.corners[0], v);
  }
  HRESULT STDMETHODCALLTYPE get_Corner1Y(int32_t* v) override {
    return giveInteger(b_.corners[1], v);
  }
  HRESULT STDMETHODCALLTYPE get_Corner2X(int32_t* v) override {
    return giveInteger(b_.corners[2], v);
  }
  HRESULT STDMETHODCALLTYPE get_Corner2Y(int32_t* v) override {
    return giveInteger(b_.corners[3], v);
  }
  HRESULT STDMETHODCALLTYPE get_Corner3X(int32_t* v) override {
    return giveInteger(b_.corners[4], v);
  }
  HRESULT STDMETHODCALLTYPE get_Corner3Y(int32_t* v) override {
    return giveInteger(b_.corners[5], v);
  }
  HRESULT STDMETHODCALLTYPE get_Corner4X(int32_t* v) override {
    return giveInteger(b_.corners[6], v);
  }
  HRESULT STDMETHODCALLTYPE get_Corner4Y(int32_t* v) override {
    return giveInteger(b_.corners[7], v);
  }

 private:
  const IID& interfaceId() const override { return IID_IBarcodeItem; }
  FoundBarcode b_;
};

using FoundBarcodes = std::shared_ptr<const std::vector<FoundBarcode>>;

// Keeps the list that was current when get_Barcodes ran. A later read gives the reader a new list
// instead of changing this one, so counts and indexes here stay stable.
class ZXingCollection final : public EngineObject<IBarcodeCollection> {
 public:
  explicit ZXingCollection(FoundBarcodes found) : found_(std::move(found)) {}
  HRESULT STDMETHODCALLTYPE get_Count(int32_t* count) override {
    return giveInteger(static_cast<int32_t>(found_->size()), count);
  }
  HRESULT STDMETHODCALLTYPE get_Item(int32_t index, IBarcodeItem** item) override {
    if (item == nullptr) return E_POINTER;
    *item = nullptr;
    // Indexes start at 0; the sign test comes first because a negative index cast to size_t would
    // turn into a huge number.
    if (index < 0 || static_cast<std::size_t>(index) >= found_->size()) {
      return fail(E_INVALIDARG, u"Barcode index out of range");
    }
    *item = new ZXingItem((*found_)[static_cast<std::size_t>(index)]);
    return S_OK;
  }

 private:
  const IID& interfaceId() const override { return IID_IBarcodeCollection; }
  FoundBarcodes found_;
};

class ZXingReader final : public EngineObject<IBarcodeReader> {
 public:
  HRESULT STDMETHODCALLTYPE SetSetting7(int32_t types) override {
    types_ = types;
    return S_OK;
  }
  // This setter and the other empty ones accept their value and ignore it; reading does not depend
  // on them.
  HRESULT STDMETHODCALLTYPE SetSetting10(int32_t) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSetting12(int32_t) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSetting9(int32_t) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSetting8(int32_t) override { return S_OK; }
  // Right and bottom are exclusive: 100, 50, 300, 150 covers 200 by 100 pixels. The values are
  // stored unchecked, clipped to the image at each read, and hold for later reads until replaced.
  HRESULT STDMETHODCALLTYPE SetScanRectangle(int32_t left, int32_t top, int32_t right,
                                             int32_t bottom) override {
    scan_ = {left, top, right, bottom};
    hasScan_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSetting18(int32_t) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSetting19(int32_t) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSetting20(int32_t) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSetting17(int32_t) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSetting11(int32_t) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSetting21(int32_t) override { return S_OK; }

  HRESULT STDMETHODCALLTYPE get_Barcodes(IBarcodeCollection** barcodes) override {
    if (barcodes == nullptr) return E_POINTER;
    *barcodes = new ZXingCollection(found_);
    return S_OK;
  }

  // Arguments: pixels, width, height, stride (bytes from one row to the
  // next, top row first) and bits per pixel (8 grey, 24 BGR, 32 BGRX).
  HRESULT STDMETHODCALLTYPE ReadFromBuffer(void* image, int32_t width, int32_t height,
                                           int32_t stride, int32_t bitsPerPixel) override {
    // Cleared before any check, so a failed read leaves an empty list and not the previous image's
    // barcodes.
    found_ = std::make_shared<std::vector<FoundBarcode>>();
    if (image == nullptr) return fail(E_POINTER, u"No image buffer");
    ZXing::ImageFormat format;
    switch (bitsPerPixel) {
      case 8:
        format = ZXing::ImageFormat::Lum;
        break;
      case 24:
        format = ZXing::ImageFormat::BGR;
        break;
      case 32:
        format = ZXing::ImageFormat::BGRX;
        break;
      default:
        return fail(E_INVALIDARG, u"Unsupported bits per pixel (8, 24 or 32)");
    }
    // Computed in 64 bits because width times bytes per pixel can exceed 32. A 24-bit row of 100
    // pixels needs a stride of at least 300; a negative stride is refused too.
    if (width <= 0 || height <= 0 || int64_t{stride} < int64_t{width} * (bitsPerPixel / 8)) {
      return fail(E_INVALIDARG, u"Invalid image geometry");
    }
    int32_t left = 0, top = 0, right = width, bottom = height;
    if (hasScan_) {
      left = std::max(left, scan_[0]);
      top = std::max(top, scan_[1]);
      right = std::min(right, scan_[2]);
      bottom = std::min(bottom, scan_[3]);
      // A rectangle wholly outside the image is no error: the read succeeds with nothing found.
      if (right <= left || bottom <= top) return S_OK;
    }
    const ZXing::BarcodeFormats formats = formatsOf(types_);
    // ZXing takes an empty format set as all formats, so a setting with no known type must stop
    // here.
    if (formats.empty()) return S_OK;
    try {
      // The view refers to the caller's pixels without copying them; the buffer has to stay valid
      // until this call returns.
      const ZXing::ImageView whole(static_cast<const uint8_t*>(image), width, height, format,
                                   stride);
      const ZXing::ImageView view = whole.cropped(left, top, right - left, bottom - top);
      ZXing::DecodeHints hints;
      hints.setFormats(formats).setTryHarder(true).setTryRotate(true);
      // Filled apart from found_, so that an exception halfway leaves the empty list in place and
      // no partial result.
      auto found = std::make_shared<std::vector<FoundBarcode>>();
      for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid()) continue;
        FoundBarcode b;
        b.text = utf16FromUtf8(result.text());
        b.type = typeCode(result.format());
        b.orientation = orientationCode(result.orientation());
        const ZXing::Position& p = result.position();
        for (int k = 0; k < 4; ++k) {
          // ZXing reports positions within the cropped view; adding its origin turns x 20 in a
          // view starting at 100 into 120.
          b.corners[2 * k] = p[k].x + left;
          b.corners[2 * k + 1] = p[k].y + top;
        }
        found->push_back(std::move(b));
      }
      found_ = std::move(found);
    } catch (const std::bad_alloc&) {
      return fail(E_OUTOFMEMORY, u"Out of memory");
    } catch (const std::exception&) {
      return fail(E_FAIL, u"Decoding failed");
    }
    return S_OK;
  }

 private:
  const IID& interfaceId() const override { return IID_IBarcodeReader; }
  int32_t types_ = 0;
  bool hasScan_ = false;
  std::array<int32_t, 4> scan_ = {};
  // Starts as an empty list, not null, because a collection taken before the first read
  // dereferences it.
  FoundBarcodes found_ = std::make_shared<std::vector<FoundBarcode>>();
};

}  // namespace

// Answers 0 for success and 1 for failure, not an HRESULT.
extern "C" __attribute__((visibility("default"))) int32_t CreateBarcodeReader(
    IBarcodeReader** reader) {
  if (reader == nullptr) return 1;
  *reader = new (std::nothrow) ZXingReader();
  return *reader != nullptr ? 0 : 1;
}

extern "C" __attribute__((visibility("default"))) HRESULT GetErrorInfo(ULONG, IErrorInfo** info) {
  return takeThreadError(info);
}
