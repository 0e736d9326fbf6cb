// The whole path on Linux with the ZXing-cpp engine: symbols drawn with
// ZXing's writer into grey, BGR and BGRX buffers, read back through the
// bridge's request.
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "read_request.h"
#include "test_support.h"

using namespace qv::barcode;

namespace {

// A white canvas in one of the engine's pixel layouts, rows padded by 7 bytes.
struct Canvas {
  // The order of declaration matters: members are initialised in this order, and pixels is sized
  // from stride. A canvas 10 pixels wide at 24 bits has a stride of 10 * 3 + 7 = 37, so code that
  // took rows to be tightly packed would read skewed lines.
  int32_t width, height, bitsPerPixel, stride;
  std::vector<uint8_t> pixels;

  Canvas(int32_t w, int32_t h, int32_t bpp)
      : width(w),
        height(h),
        bitsPerPixel(bpp),
        stride(w * (bpp / 8) + 7),
        pixels(static_cast<std::size_t>(stride) * h, 0xFF) {}

  // Writes one pixel without a bounds check, so callers must keep x and y inside the canvas. The
  // same grey goes into each colour byte, while the fourth byte at 32 bits is set to 0 whatever
  // the grey.
  void set(int32_t x, int32_t y, uint8_t grey) {
    uint8_t* p = &pixels[static_cast<std::size_t>(y) * stride + x * (bitsPerPixel / 8)];
    for (int k = 0; k < bitsPerPixel / 8; ++k) p[k] = (k == 3) ? 0 : grey;
  }

  // Draws the symbol with its top-left module at (x, y), `scale` pixels a module.
  // quarterTurns turns it clockwise within its bounding box.
  void draw(const ZXing::BitMatrix& m, int32_t x, int32_t y, int32_t scale, int quarterTurns = 0) {
    // Size of the symbol before turning. After one or three quarter turns it covers h by w pixels
    // instead, and the canvas must have room for that.
    const int32_t w = m.width() * scale, h = m.height() * scale;
    for (int32_t sy = 0; sy < h; ++sy) {
      for (int32_t sx = 0; sx < w; ++sx) {
        // Light modules are skipped rather than painted, so the symbol relies on the white
        // background. The integer division maps scale neighbouring pixels to one module: at scale
        // 3, sx 0 to 2 all read module 0.
        if (!m.get(sx / scale, sy / scale)) continue;
        int32_t dx = sx, dy = sy;
        // The comma joins both assignments under the one if. One turn sends the top-left pixel (0,
        // 0) to (h - 1, 0), the top right corner, which is clockwise.
        if (quarterTurns == 1) dx = h - 1 - sy, dy = sx;
        if (quarterTurns == 2) dx = w - 1 - sx, dy = h - 1 - sy;
        if (quarterTurns == 3) dx = sy, dy = w - 1 - sx;
        set(x + dx, y + dy, 0);
      }
    }
  }
};

ZXing::BitMatrix symbol(ZXing::BarcodeFormat format, const std::string& text) {
  // With no margin and a requested size of 0 by 0, the matrix has one cell per module, so callers
  // can scale it exactly. The white quiet zone has to come from the canvas around the symbol.
  return ZXing::MultiFormatWriter(format).setMargin(0).encode(text, 0, 0);
}

struct Item {
  std::string value;
  int type, orientation, x, y, width, height;
};

// The items of a result array, in order.
std::vector<Item> parse(const std::string& json) {
  static const std::string kStart = R"({"value": ")";
  std::vector<Item> items;
  for (std::size_t at = json.find(kStart); at != std::string::npos; at = json.find(kStart, at)) {
    Item item{};
    // Moves to the closing quote, stepping over a backslash together with the character after it,
    // so an escaped quote does not end the value. The value is kept in its escaped form, which is
    // why the expected values are written with escapes.
    std::size_t end = at + kStart.size();
    while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
    item.value = json.substr(at + kStart.size(), end - at - kStart.size());
    const int fields =
        std::sscanf(json.c_str() + end,
                    R"(", "dtktype": "%d", "dtkorientation": "%d", )"
                    R"("dtkrect": {"x": %d, "y": %d, "width": %d, "height": %d} })",
                    &item.type, &item.orientation, &item.x, &item.y, &item.width, &item.height);
    // sscanf returns 6 only if the text matched as far as the height. On a mismatch parsing stops
    // and the remaining items are dropped, which the tests notice as a wrong item count.
    if (fields != 6) break;
    items.push_back(item);
    at = end;
  }
  return items;
}

// Reads a canvas through the bridge and returns the raw JSON. GoogleTest builds a new fixture for
// each test, so the engine module is shared by the reads within one test but not between tests.
class ZXingEngineTest : public testing::Test {
 protected:
  // The defaults, a type setting of 0 and an empty scan rectangle, leave the read unrestricted:
  // the tests below find symbols of different types anywhere on the canvas with them.
  std::string read(Canvas& canvas, int32_t types = 0, ScanRectangle scan = {}) {
    ReadRequest r;
    r.enginePath = path_.c_str();
    r.image = {canvas.pixels.data(), canvas.width, canvas.height, canvas.stride,
               canvas.bitsPerPixel};
    r.settings.setting7 = types;
    r.scan = scan;
    return readFromBuffer(engine_, r).get();
  }

 private:
  EngineModule engine_;
  std::string path_ = qv::barcode::test::binDir() + "libDTKBarReader.so";
};

struct SymbolCase {
  const char* name;
  ZXing::BarcodeFormat format;
  std::string text;
  std::string value;  // as escaped in the JSON
  int type;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of a dump of its bytes.
void PrintTo(const SymbolCase& c, std::ostream* os) { *os << c.name; }

class ZXingSymbols : public ZXingEngineTest,
                     public testing::WithParamInterface<std::tuple<SymbolCase, int>> {};

TEST_P(ZXingSymbols, AreReadWithTypeOrientationAndRectangle) {
  const auto& [c, bpp] = GetParam();
  const ZXing::BitMatrix m = symbol(c.format, c.text);
  const int32_t scale = 3, ox = 40, oy = 30;
  // Linear symbols come as one row of modules, stacked here to 60 pixels.
  const bool linear = m.height() == 1;
  // A linear matrix is 1 module high, so at scale 3 the loop below draws it 20 times, 3 pixels
  // apart, to fill 60. For a two-dimensional symbol the step equals h and the loop runs once.
  const int32_t w = m.width() * scale, h = linear ? 60 : m.height() * scale;
  // The extra 80 and 60 pixels leave a white border of 40 at each side and 30 above and below,
  // given the offsets ox and oy.
  Canvas canvas(w + 80, h + 60, bpp);
  for (int32_t y = 0; y < h; y += m.height() * scale) canvas.draw(m, ox, oy + y, scale);
  const std::vector<Item> items = parse(read(canvas));
  ASSERT_EQ(items.size(), 1u) << c.name << " at " << bpp << " bits";
  const Item& it = items[0];
  EXPECT_EQ(it.value, c.value) << c.name;
  EXPECT_EQ(it.type, c.type) << c.name;
  EXPECT_EQ(it.orientation, 0) << c.name;
  // The rectangle lies on the symbol, one pixel beyond its corners at most.
  EXPECT_GE(it.x, ox - 4) << c.name;
  EXPECT_GE(it.y, oy - 4) << c.name;
  EXPECT_LE(it.x + it.width, ox + w + 4) << c.name;
  EXPECT_LE(it.y + it.height, oy + h + 4) << c.name;
  // The limits above would also accept an empty rectangle inside the symbol; this one requires it
  // to span at least half the width.
  EXPECT_GE(it.width, w / 2) << c.name;
}

// Five symbols at three pixel depths give 15 tests. The texts also exercise the JSON output: a
// slash and a quote come back escaped, while the two UTF-8 bytes of the accented letter come back
// as they are.
INSTANTIATE_TEST_SUITE_P(
    Engine, ZXingSymbols,
    testing::Combine(testing::Values(SymbolCase{"code128", ZXing::BarcodeFormat::Code128,
                                                "QV-12345", "QV-12345", 0x1},
                                     SymbolCase{"ean13", ZXing::BarcodeFormat::EAN13,
                                                "4006381333931", "4006381333931", 0x10},
                                     SymbolCase{"qr", ZXing::BarcodeFormat::QRCode,
                                                "https://example.com/\xc3\xa4",
                                                "https:\\/\\/example.com\\/\xc3\xa4", 0x800},
                                     SymbolCase{"datamatrix", ZXing::BarcodeFormat::DataMatrix,
                                                "Data Matrix 42", "Data Matrix 42", 0x2000},
                                     SymbolCase{"pdf417", ZXing::BarcodeFormat::PDF417,
                                                "PDF417 \"sample\"", "PDF417 \\\"sample\\\"",
                                                0x4000}),
                     testing::Values(8, 24, 32)),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in test names, so the parts are
      // joined as in "qr_24".
      return std::string(std::get<0>(info.param).name) + "_" +
             std::to_string(std::get<1>(info.param));
    });

TEST_F(ZXingEngineTest, OrientationCodesFollowTheReadingDirection) {
  const ZXing::BitMatrix m = symbol(ZXing::BarcodeFormat::QRCode, "turned");
  for (int turns : {0, 1, 2, 3}) {
    // A QR code is square, so its bounding box keeps its size when turned and one canvas size with
    // a border of 30 pixels fits all four cases.
    Canvas canvas(m.width() * 4 + 60, m.height() * 4 + 60, 8);
    canvas.draw(m, 30, 30, 4, turns);
    const std::vector<Item> items = parse(read(canvas));
    ASSERT_EQ(items.size(), 1u) << turns;
    // The expected code is the number of clockwise quarter turns, 0 to 3.
    EXPECT_EQ(items[0].orientation, turns) << turns;
  }
}

TEST_F(ZXingEngineTest, HonoursTheTypeSettingAndTheScanRectangle) {
  const ZXing::BitMatrix code128 = symbol(ZXing::BarcodeFormat::Code128, "LEFT");
  const ZXing::BitMatrix qr = symbol(ZXing::BarcodeFormat::QRCode, "RIGHT");
  Canvas canvas(600, 200, 8);
  // The one-module row is drawn 2 pixels high every 3 pixels, so every third row stays white and
  // the others carry the complete bar pattern.
  for (int32_t y = 20; y < 170; y += 3) canvas.draw(code128, 20, y, 2);
  canvas.draw(qr, 400, 40, 4);

  EXPECT_EQ(parse(read(canvas)).size(), 2u);
  // The setting is a mask of the type codes that the results report: 0x800 selects QR, and 0x1 |
  // 0x10 below selects Code 128 together with EAN-13. 0x2000 is Data Matrix, which is not on the
  // canvas, so that read must give an empty array.
  EXPECT_EQ(parse(read(canvas, 0x800)).size(), 1u);
  EXPECT_EQ(parse(read(canvas, 0x800))[0].value, "RIGHT");
  EXPECT_EQ(parse(read(canvas, 0x1 | 0x10))[0].value, "LEFT");
  EXPECT_EQ(read(canvas, 0x2000), "[]");

  // Only the right half is scanned; positions stay in image coordinates.
  const std::vector<Item> right = parse(read(canvas, 0, {350, 0, 600, 200}));
  ASSERT_EQ(right.size(), 1u);
  EXPECT_EQ(right[0].value, "RIGHT");
  // The symbol was drawn at x = 400. A position relative to the scan rectangle, which starts at
  // 350, would come out near 50 and fail here.
  EXPECT_GE(right[0].x, 396);
  EXPECT_LE(right[0].x, 402);
}

// Both decoders at once on several threads: each read has its own ZBar
// scanner and its own ZXing-cpp state.
TEST_F(ZXingEngineTest, ReadsOnSeveralThreadsAtOnce) {
  const ZXing::BitMatrix code128 = symbol(ZXing::BarcodeFormat::Code128, "THREADS");
  const ZXing::BitMatrix qr = symbol(ZXing::BarcodeFormat::QRCode, "AT ONCE");
  Canvas canvas(600, 200, 8);
  for (int32_t y = 20; y < 170; y += 3) canvas.draw(code128, 20, y, 2);
  canvas.draw(qr, 400, 40, 4);
  // One slot per read, sized before the threads start. Thread t writes slots t * 5 to t * 5 + 4
  // (thread 2, read 3 is slot 13), so no two threads share an element and no lock is needed.
  std::vector<std::size_t> counts(4 * 5);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads start. The canvas and
    // counts are captured by reference, so the threads must be joined before those locals go away.
    threads.emplace_back([&, t] {
      EngineModule engine;
      const std::string path = qv::barcode::test::binDir() + "libDTKBarReader.so";
      for (int k = 0; k < 5; ++k) {
        ReadRequest r;
        r.enginePath = path.c_str();
        r.image = {canvas.pixels.data(), canvas.width, canvas.height, canvas.stride,
                   canvas.bitsPerPixel};
        counts[t * 5 + k] = parse(readFromBuffer(engine, r).get()).size();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i], 2u) << "read " << i;
}

TEST_F(ZXingEngineTest, RejectsBuffersItCannotRead) {
  Canvas canvas(10, 10, 8);
  // Each row breaks one rule. The 16-bit case has a sufficient stride of 20, so only its depth is
  // wrong; the short stride is 9 where 10 pixels of 8 bits need 10. The statuses are the HRESULTs
  // E_POINTER for the missing buffer and E_INVALIDARG for the rest, cast because they exceed the
  // positive range of int32_t.
  struct BadCase {
    const char* name;
    void* pixels;
    int32_t width, height, stride, bpp;
    int32_t status;
  } cases[] = {
      {"no_buffer", nullptr, 10, 10, 10, 8, static_cast<int32_t>(0x80004003u)},
      {"16_bits", canvas.pixels.data(), 10, 10, 20, 16, static_cast<int32_t>(0x80070057u)},
      {"short_stride", canvas.pixels.data(), 10, 10, 9, 8, static_cast<int32_t>(0x80070057u)},
      {"zero_width", canvas.pixels.data(), 0, 10, 10, 8, static_cast<int32_t>(0x80070057u)},
  };
  for (const BadCase& c : cases) {
    // A new module for each case keeps one refused read from influencing the next.
    EngineModule engine;
    ReadRequest r;
    const std::string path = qv::barcode::test::binDir() + "libDTKBarReader.so";
    r.enginePath = path.c_str();
    r.image = {c.pixels, c.width, c.height, c.stride, c.bpp};
    try {
      readFromBuffer(engine, r);
      // Reached only if the read did not throw. An exception of another type is not caught here
      // and makes GoogleTest fail the test.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.status(), c.status) << c.name;
      EXPECT_FALSE(e.info().description.empty()) << c.name;
      EXPECT_EQ(e.info().source, u"ZXingEngine") << c.name;
    }
  }
}

}  // namespace
