// libFuzzer target: whole reads of the ZXing-cpp/ZBar engine on arbitrary
// pixels. Input: bits per pixel selector, width (2 bytes), type-mask
// selector, scan-rectangle selector, then the pixel rows; a read must never
// end the process, whatever the pixels.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "barcode_engine.h"

extern "C" int32_t CreateBarcodeReader(IBarcodeReader** reader);

namespace {

struct Released {
  void operator()(IUnknown* object) const {
    if (object != nullptr) object->Release();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const int32_t bitsPerPixel = data[0] % 3 == 0 ? 8 : data[0] % 3 == 1 ? 24 : 32;
  const int32_t width = 1 + ((data[1] | data[2] << 8) % 512);
  const int32_t types = data[3] == 0 ? 0 : 1 << (data[3] % 17);
  const bool scan = (data[4] & 1) != 0;
  std::vector<uint8_t> pixels(data + 5, data + size);
  const int32_t stride = width * (bitsPerPixel / 8);
  const int32_t height = static_cast<int32_t>(pixels.size() / stride);
  if (height == 0) return 0;

  IBarcodeReader* raw = nullptr;
  if (CreateBarcodeReader(&raw) != 0) return 0;
  std::unique_ptr<IBarcodeReader, Released> reader(raw);
  reader->SetSetting7(types);
  if (scan) reader->SetScanRectangle(width / 4, height / 4, width - width / 4, height);
  reader->ReadFromBuffer(pixels.data(), width, height, stride, bitsPerPixel);
  IBarcodeCollection* collection = nullptr;
  if (reader->get_Barcodes(&collection) == 0) {
    std::unique_ptr<IBarcodeCollection, Released> owned(collection);
    int32_t count = 0;
    collection->get_Count(&count);
    for (int32_t i = 0; i < count; ++i) {
      IBarcodeItem* item = nullptr;
      if (collection->get_Item(i, &item) != 0) continue;
      std::unique_ptr<IBarcodeItem, Released> ownedItem(item);
      BSTR text = nullptr;
      if (item->get_Text(&text) == 0) SysFreeString(text);
    }
  }
  return 0;
}
