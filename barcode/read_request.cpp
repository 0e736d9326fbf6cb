// The read request: settings in their fixed order, the read, and one JSON
// item per barcode, each engine status tested as it comes.
#include "read_request.h"

#include <new>
#include <string>

#include "json_text.h"

namespace qv::barcode {

namespace {

// Setting 7 goes in after 8 to 12, then the scan rectangle, then 17 to 21; the settings tests
// compare this order. A failing status makes check throw, so the later setters are not called and
// the read does not start.
void applySettings(const EngineModule& engine, IBarcodeReader* reader, const ReadRequest& request) {
  const ReaderSettings& s = request.settings;
  // Zero is a real value for this setting, so only a negative one skips the call; for settings 9
  // to 12 zero skips it as well.
  if (s.setting8 >= 0) engine.check(reader->SetSetting8(s.setting8));
  if (s.setting9 > 0) engine.check(reader->SetSetting9(s.setting9));
  if (s.setting10 > 0) engine.check(reader->SetSetting10(s.setting10));
  if (s.setting11 > 0) engine.check(reader->SetSetting11(s.setting11));
  if (s.setting12 > 0) engine.check(reader->SetSetting12(s.setting12));
  // Applied without a condition, so zero and negative values reach the engine too.
  engine.check(reader->SetSetting7(s.setting7));
  const ScanRectangle& scan = request.scan;
  if (scan.applies()) {
    engine.check(reader->SetScanRectangle(scan.left, scan.top, scan.right, scan.bottom));
  }
  engine.check(reader->SetSetting17(s.setting17));
  engine.check(reader->SetSetting18(s.setting18));
  engine.check(reader->SetSetting19(s.setting19));
  engine.check(reader->SetSetting20(s.setting20));
  engine.check(reader->SetSetting21(s.setting21));
}

// Takes the getter as a member pointer so that the item's integer properties share one status
// check; a failing getter throws before the value is used.
int32_t readInteger(const EngineModule& engine, IBarcodeItem* item,
                    HRESULT (STDMETHODCALLTYPE IBarcodeItem::*get)(int32_t*)) {
  int32_t value = 0;
  engine.check((item->*get)(&value));
  return value;
}

Corners readCorners(const EngineModule& engine, IBarcodeItem* item) {
  Corners c;
  c.c1.x = readInteger(engine, item, &IBarcodeItem::get_Corner1X);
  c.c1.y = readInteger(engine, item, &IBarcodeItem::get_Corner1Y);
  c.c2.x = readInteger(engine, item, &IBarcodeItem::get_Corner2X);
  c.c2.y = readInteger(engine, item, &IBarcodeItem::get_Corner2Y);
  c.c3.x = readInteger(engine, item, &IBarcodeItem::get_Corner3X);
  c.c3.y = readInteger(engine, item, &IBarcodeItem::get_Corner3Y);
  c.c4.x = readInteger(engine, item, &IBarcodeItem::get_Corner4X);
  c.c4.y = readInteger(engine, item, &IBarcodeItem::get_Corner4Y);
  return c;
}

// An engine that reports success must also have stored the object.
template <class T>
void requireObject(const ComRef<T>& object) {
  // Carries empty error information, since the engine itself reported no failure. Throwing here
  // keeps the caller from calling through a null object.
  if (!object) throw EngineError(E_POINTER, {});
}

}  // namespace

ResultText readFromBuffer(EngineModule& engine, const ReadRequest& request) {
  std::u16string json;
  {
    // Declared first in the block and therefore destroyed last, after the item and the collection
    // obtained through it. A new reader for each request also keeps one request's settings out of
    // the next.
    ComRef<IBarcodeReader> reader = engine.createReader(request.enginePath);
    applySettings(engine, reader.get(), request);
    const ImageArguments& image = request.image;
    engine.check(
        reader->ReadFromBuffer(image.buffer, image.arg1, image.arg2, image.arg3, image.arg4));

    json.push_back(u'[');
    ComRef<IBarcodeCollection> barcodes;
    engine.check(reader->get_Barcodes(barcodes.put()));
    requireObject(barcodes);
    int32_t count = 0;
    engine.check(barcodes->get_Count(&count));

    ComRef<IBarcodeItem> item;
    // A count of zero or less skips the loop and leaves "[]".
    for (int32_t i = 0; i < count; ++i) {
      engine.check(barcodes->get_Item(i, item.put()));
      requireObject(item);
      const Corners corners = readCorners(engine, item.get());
      // values.text is only a view of this text, so appendItem has to copy it into the JSON before
      // the iteration ends.
      Bstr text;
      engine.check(item->get_Text(text.put()));
      BarcodeValues values;
      values.text = text.units();
      values.type = readInteger(engine, item.get(), &IBarcodeItem::get_Type);
      values.orientation = readInteger(engine, item.get(), &IBarcodeItem::get_Orientation);
      values.rect = boundingRectangle(corners);
      appendItem(json, values);
      // The separator stands between items only: with a count of 2 it follows item 0 but not item
      // 1.
      if (i + 1 < count) {
        json.push_back(u',');
        json.push_back(u' ');
      }
    }
    // The last item, the collection and the reader are released here.
  }
  json.push_back(u']');

  const std::size_t length = utf8Length(json);
  // One byte more than the measured length for the terminator, so "[]" takes 3 bytes. The memory
  // must come from malloc because ResultText gives it back with free.
  ResultText result(static_cast<char*>(std::malloc(length + 1)));
  if (!result) throw std::bad_alloc();
  writeUtf8(json, result.get());
  result.get()[length] = '\0';
  return result;
}

}  // namespace qv::barcode
