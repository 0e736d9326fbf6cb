// One timed read of one image file for bench/barcode_samples.py, in a process
// of its own so that a read that ends the process is counted, not fatal:
//   barcode_sample_read bridge ENGINE-LIBRARY IMAGE  through libqvdtkhlpr.so
//   barcode_sample_read zxing IMAGE                  ZXing-cpp, default hints
// Both read the same 8-bit grey pixels and print one JSON object:
// {"us": MICROSECONDS, "items": [...]}, the bridge's items as it returns them,
// ZXing-cpp's as {"format": NAME, "text": TEXT}.
#include <ZXing/ReadBarcode.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "grey_image.h"
#include "qvdtkhlpr.h"

namespace {

using Clock = std::chrono::steady_clock;

long long microsecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A blank image read first, outside the timing, so that the engine library
// is loaded and both readers start warm.
uint8_t blank[64 * 64] = {};

int readThroughBridge(const char* engine, const qv::barcode::demo::GreyFile& image) {
  FreePChar(DTKQVX_ReadFromBuffer(engine, blank, 64, 64, 64, 8, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0, 0, 0));
  const Clock::time_point start = Clock::now();
  char* json = DTKQVX_ReadFromBuffer(engine, const_cast<uint8_t*>(image.pixels.data()), image.width,
                                     image.height, image.width, 8, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0, 0);
  const long long us = microsecondsSince(start);
  if (json == nullptr) {
    std::fprintf(stderr, "read failed: %s\n", DTKQVX_LastError(nullptr));
    return 1;
  }
  std::printf("{\"us\": %lld, \"items\": %s}\n", us, json);
  FreePChar(json);
  return 0;
}

int readWithZXing(const qv::barcode::demo::GreyFile& image) {
  const ZXing::ImageView view(image.pixels.data(), image.width, image.height,
                              ZXing::ImageFormat::Lum);
  ZXing::ReadBarcodes(ZXing::ImageView(blank, 64, 64, ZXing::ImageFormat::Lum),
                      ZXing::DecodeHints());
  const Clock::time_point start = Clock::now();
  const ZXing::Results results = ZXing::ReadBarcodes(view, ZXing::DecodeHints());
  const long long us = microsecondsSince(start);
  std::string items;
  for (const ZXing::Result& r : results) {
    if (!items.empty()) items += ", ";
    items += "{\"format\": " + jsonString(ZXing::ToString(r.format())) +
             ", \"text\": " + jsonString(r.text()) + "}";
  }
  std::printf("{\"us\": %lld, \"items\": [%s]}\n", us, items.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool bridge = argc == 4 && std::strcmp(argv[1], "bridge") == 0;
  const bool zxing = argc == 3 && std::strcmp(argv[1], "zxing") == 0;
  if (!bridge && !zxing) {
    std::fprintf(stderr, "usage: %s bridge ENGINE-LIBRARY IMAGE | zxing IMAGE\n", argv[0]);
    return 2;
  }
  setMsgSeverity(L_SEVERITY_NONE);
  qv::barcode::demo::GreyFile image;
  if (!qv::barcode::demo::loadGrey(argv[argc - 1], image)) {
    std::fprintf(stderr, "%s: cannot read the image\n", argv[argc - 1]);
    return 1;
  }
  return bridge ? readThroughBridge(argv[2], image) : readWithZXing(image);
}
