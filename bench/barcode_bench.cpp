// Overhead of the barcode bridge per read request with 10 barcodes, beside
// the same engine work done without the bridge. The scripted engine stands in
// for decoding; the difference between the two request cases is the bridge's
// own cost (reader binding, status tests, JSON building, UTF-8 result).
// Times are reported in microseconds.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <unistd.h>
#include <string>

#include "barcode_engine.h"
#include "com_ref.h"
#include "json_text.h"
#include "qvdtkhlpr.h"

namespace {

std::string binDir() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  const std::string exe(path, n > 0 ? static_cast<std::size_t>(n) : 0);
  return exe.substr(0, exe.find_last_of('/') + 1);
}

const std::string& enginePath() {
  static const std::string path = binDir() + "libDTKBarReader-scripted.so";
  return path;
}

// Ten barcodes with texts that need escaping and non-ASCII conversion.
const std::string& tenItems() {
  static const std::string script = [] {
    std::string s;
    for (int i = 0; i < 10; ++i) {
      s += "barcode 4 0 10 20 110 20 110 60 10 60 INV/2026/" + std::to_string(1000 + i) +
           " \\\"Lieferung\\\" \xc3\xa9\\u20ac\n";
    }
    return s;
  }();
  return script;
}

void BM_RequestThroughExport(benchmark::State& state) {
  std::string script = tenItems();
  for (auto _ : state) {
    char* json = DTKQVX_ReadFromBuffer(enginePath().c_str(), script.data(), 1, 2, 3, 4, 7, 8, 9, 10,
                                       11, 12, 0, 0, 100, 100, 17, 18, 19, 20, 21);
    benchmark::DoNotOptimize(json);
    FreePChar(json);
  }
}
BENCHMARK(BM_RequestThroughExport)->Unit(benchmark::kMicrosecond);

// The same engine calls in the same order, without status tests or JSON.
void BM_EngineCallsAlone(benchmark::State& state) {
  void* module = dlopen(enginePath().c_str(), RTLD_NOW | RTLD_LOCAL);
  auto factory =
      reinterpret_cast<CreateBarcodeReaderFunction>(dlsym(module, kCreateBarcodeReaderName));
  std::string script = tenItems();
  for (auto _ : state) {
    qv::barcode::ComRef<IBarcodeReader> reader;
    factory(reader.put());
    reader->SetSetting8(8);
    reader->SetSetting9(9);
    reader->SetSetting10(10);
    reader->SetSetting11(11);
    reader->SetSetting12(12);
    reader->SetSetting7(7);
    reader->SetScanRectangle(0, 0, 100, 100);
    reader->SetSetting17(17);
    reader->SetSetting18(18);
    reader->SetSetting19(19);
    reader->SetSetting20(20);
    reader->SetSetting21(21);
    reader->ReadFromBuffer(script.data(), 1, 2, 3, 4);
    qv::barcode::ComRef<IBarcodeCollection> barcodes;
    reader->get_Barcodes(barcodes.put());
    int32_t count = 0, v = 0;
    barcodes->get_Count(&count);
    for (int32_t i = 0; i < count; ++i) {
      qv::barcode::ComRef<IBarcodeItem> item;
      barcodes->get_Item(i, item.put());
      item->get_Corner1X(&v);
      item->get_Corner1Y(&v);
      item->get_Corner2X(&v);
      item->get_Corner2Y(&v);
      item->get_Corner3X(&v);
      item->get_Corner3Y(&v);
      item->get_Corner4X(&v);
      item->get_Corner4Y(&v);
      qv::barcode::Bstr text;
      item->get_Text(text.put());
      item->get_Type(&v);
      item->get_Orientation(&v);
      benchmark::DoNotOptimize(text.units().data());
    }
  }
}
BENCHMARK(BM_EngineCallsAlone)->Unit(benchmark::kMicrosecond);

// The bridge's text work alone: ten items escaped, formatted and converted.
void BM_JsonOfTenItems(benchmark::State& state) {
  const std::u16string text = u"INV/2026/1000 \"Lieferung\" \u00e9\u20ac";
  for (auto _ : state) {
    std::u16string json(1, u'[');
    for (int i = 0; i < 10; ++i) {
      qv::barcode::appendItem(json, {text, 4, 0, {9, 19, 103, 43}});
      if (i < 9) json += u", ";
    }
    json.push_back(u']');
    benchmark::DoNotOptimize(qv::barcode::toUtf8(json));
  }
}
BENCHMARK(BM_JsonOfTenItems)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
