// A Linux barcode engine on ZXing-cpp and ZBar: the reader, collection and
// item objects. Reads 8-bit grey or 24/32-bit pixel buffers, honours the
// barcode-type setting (the reader's setting fed from parameter 7) and the
// scan rectangle, and reports type and orientation codes of its own (tables
// in barcode/README.md).
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine_error.h"
#include "symbols.h"

using namespace qv::barcode_engine;

namespace {

// For C3 A9, extra is 1 and the mask 0x1F leaves 3; adding the low six bits 0x29 gives 0xE9. Code
// points from 0x10000 up become a surrogate pair.
std::u16string utf16FromUtf8(const std::string& in) {
  std::u16string out;
  for (std::size_t i = 0; i < in.size();) {
    const auto byte = static_cast<unsigned char>(in[i]);
    const int extra = byte < 0x80 ? 0 : byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    uint32_t cp = extra == 0 ? byte : byte & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < in.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
    }
    i += 1 + extra;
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

struct FoundBarcode {
  std::u16string text;
  int32_t type = 0;
  int32_t orientation = 0;
  int32_t corners[8] = {};
};

// The grey pixels of columns left to right - 1 and rows top to bottom - 1,
// with ZXing-cpp's weights for colour pixels.
std::vector<uint8_t> greyPixels(const uint8_t* image, int32_t stride, int32_t bitsPerPixel,
                                int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // Callers must pass a non-empty rectangle inside the image and a depth of 8, 24 or 32;
  // ReadFromBuffer checks this first. The result is packed without row padding.
  const int32_t width = right - left, bytes = bitsPerPixel / 8;
  std::vector<uint8_t> grey(static_cast<std::size_t>(width) * (bottom - top));
  uint8_t* out = grey.data();
  for (int32_t y = top; y < bottom; ++y) {
    // Widened before multiplying, since row 40000 at a stride of 60000 lies 2400000000 bytes in,
    // beyond int32_t.
    const uint8_t* p =
        image + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(left) * bytes;
    if (bytes == 1) {
      out = std::copy(p, p + width, out);
      continue;
    }
    // Bytes come in the order blue, green, red, and a fourth one is stepped over. The weights add
    // up to 1024 and 0x200 rounds, so white stays 255 and pure red becomes 76.
    for (int32_t x = 0; x < width; ++x, p += bytes) {
      *out++ = static_cast<uint8_t>((306 * p[2] + 601 * p[1] + 117 * p[0] + 0x200) >> 10);
    }
  }
  return grey;
}

// Records the description for the calling thread and hands the status back, so that callers can
// fail in one return statement.
HRESULT fail(HRESULT status, const char16_t* description) {
  setThreadError(description, u"ZXingEngine");
  return status;
}

HRESULT giveInteger(int32_t value, int32_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

class ZXingItem final : public EngineObject<IBarcodeItem> {
 public:
  explicit ZXingItem(FoundBarcode barcode) : b_(std::move(barcode)) {}
  HRESULT STDMETHODCALLTYPE get_Text(BSTR* text) override {
    if (text == nullptr) return E_POINTER;
    *text = allocText(b_.text);
    // A null from allocText is reported as lack of memory, so success implies a string was stored.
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

// A snapshot: ReadFromBuffer puts a new list in place of the old one and never alters a published
// list, so this collection keeps its barcodes after further reads or the reader's release.
class ZXingCollection final : public EngineObject<IBarcodeCollection> {
 public:
  explicit ZXingCollection(FoundBarcodes found) : found_(std::move(found)) {}
  HRESULT STDMETHODCALLTYPE get_Count(int32_t* count) override {
    return giveInteger(static_cast<int32_t>(found_->size()), count);
  }
  HRESULT STDMETHODCALLTYPE get_Item(int32_t index, IBarcodeItem** item) override {
    if (item == nullptr) return E_POINTER;
    *item = nullptr;
    // With three barcodes, indexes 0 to 2 are valid. The caller's pointer is already null by now,
    // so a failure leaves no stale item.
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

// Settings persist across reads, but only the types and the scan rectangle influence the result.
// The other setters accept any value and report success, so a caller that sends them all can carry
// on.
class ZXingReader final : public EngineObject<IBarcodeReader> {
 public:
  HRESULT STDMETHODCALLTYPE SetSetting7(int32_t types) override {
    types_ = types;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSetting10(int32_t) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSetting12(int32_t) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSetting9(int32_t) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSetting8(int32_t) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetScanRectangle(int32_t left, int32_t top, int32_t right,
                                             int32_t bottom) override {
    // Stored unchecked, because the image size it must be clipped to is known only at the read.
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

  // Before the first read this gives an empty collection, because found_ starts as an empty list
  // and is never null.
  HRESULT STDMETHODCALLTYPE get_Barcodes(IBarcodeCollection** barcodes) override {
    if (barcodes == nullptr) return E_POINTER;
    *barcodes = new ZXingCollection(found_);
    return S_OK;
  }

  // Arguments: pixels, width, height, stride (bytes from one row to the
  // next, top row first) and bits per pixel (8 grey, 24 BGR, 32 BGRX).
  HRESULT STDMETHODCALLTYPE ReadFromBuffer(void* image, int32_t width, int32_t height,
                                           int32_t stride, int32_t bitsPerPixel) override {
    // Cleared before any check, so a failed read cannot leave the previous image's barcodes
    // behind.
    found_ = std::make_shared<std::vector<FoundBarcode>>();
    if (image == nullptr) return fail(E_POINTER, u"No image buffer");
    if (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) {
      return fail(E_INVALIDARG, u"Unsupported bits per pixel (8, 24 or 32)");
    }
    // Computed in 64 bits because width times bytes per pixel can exceed int32_t. Ten pixels at 24
    // bits need a stride of at least 30; 32 is fine as padding, and a negative stride is refused.
    if (width <= 0 || height <= 0 || int64_t{stride} < int64_t{width} * (bitsPerPixel / 8)) {
      return fail(E_INVALIDARG, u"Invalid image geometry");
    }
    int32_t left = 0, top = 0, right = width, bottom = height;
    // Right and bottom are exclusive. In a 100 by 80 image, the rectangle -5, 10, 50, 200 is
    // clipped to 0, 10, 50, 80. One that leaves no pixels is a success without barcodes; the flag
    // keeps an all-zero rectangle distinct from none set.
    if (hasScan_) {
      left = std::max(left, scan_[0]);
      top = std::max(top, scan_[1]);
      right = std::min(right, scan_[2]);
      bottom = std::min(bottom, scan_[3]);
      if (right <= left || bottom <= top) return S_OK;
    }
    // Zero asks for all types and must be tested before masking: a setting made up only of unknown
    // bits also masks to 0, but finds nothing.
    const int32_t types = types_ == 0 ? kAllTypes : types_ & kAllTypes;
    if (types == 0) return S_OK;
    // Turns exceptions from decoding into statuses, so they do not cross the interface to the
    // caller. bad_alloc is caught first because it derives from std::exception.
    try {
      const std::vector<uint8_t> grey = greyPixels(static_cast<const uint8_t*>(image), stride,
                                                   bitsPerPixel, left, top, right, bottom);
      // The picture is passed as a bare pointer into grey, which must therefore outlive this call.
      Symbols symbols = findSymbols({grey.data(), right - left, bottom - top}, types);
      // The search saw only the cut-out, whose pixel 0, 0 is image pixel left, top, so the offset
      // is applied before the corners are copied.
      shiftSymbols(symbols, left, top);
      // Filled locally and published only when complete; an exception halfway leaves found_ empty
      // instead of partly filled.
      auto found = std::make_shared<std::vector<FoundBarcode>>();
      for (const Symbol& s : symbols) {
        FoundBarcode b;
        b.text = utf16FromUtf8(s.text);
        b.type = s.type;
        b.orientation = s.orientation;
        for (int k = 0; k < 4; ++k) {
          // Symbol corner k = 2, for instance, fills indexes 4 and 5, which the item returns as
          // Corner3X and Corner3Y.
          b.corners[2 * k] = s.corners[k].x;
          b.corners[2 * k + 1] = s.corners[k].y;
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
  FoundBarcodes found_ = std::make_shared<std::vector<FoundBarcode>>();
};

}  // namespace

// The result is a plain 0 or 1, not an HRESULT. With a null argument it returns 1 and creates
// nothing.
extern "C" __attribute__((visibility("default"))) int32_t CreateBarcodeReader(
    IBarcodeReader** reader) {
  if (reader == nullptr) return 1;
  *reader = new (std::nothrow) ZXingReader();
  return *reader != nullptr ? 0 : 1;
}

// Lets a caller fetch the description that fail recorded, on the thread where the operation
// failed.
extern "C" __attribute__((visibility("default"))) HRESULT GetErrorInfo(ULONG, IErrorInfo** info) {
  return takeThreadError(info);
}
