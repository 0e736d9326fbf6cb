// Command-line host of the barcode bridge: reads image files with Leptonica,
// passes each as an 8-bit grey buffer to DTKQVX_ReadFromBuffer and prints the
// JSON array. Usage: qvdtk-read [--types MASK] ENGINE-LIBRARY IMAGE...
#include <leptonica/allheaders.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "qvdtkhlpr.h"

namespace {

struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// Rows of 8-bit grey pixels, top row first, `width` bytes apart.
bool loadGrey(const char* path, std::vector<uint8_t>& pixels, int32_t& width, int32_t& height) {
  PixPtr pix(pixRead(path));
  if (!pix) return false;
  PixPtr grey(pixConvertTo8(pix.get(), 0));
  if (!grey) return false;
  width = static_cast<int32_t>(pixGetWidth(grey.get()));
  height = static_cast<int32_t>(pixGetHeight(grey.get()));
  pixels.resize(static_cast<std::size_t>(width) * height);
  const l_uint32* data = pixGetData(grey.get());
  const int wpl = pixGetWpl(grey.get());
  for (int32_t y = 0; y < height; ++y) {
    const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    for (int32_t x = 0; x < width; ++x) {
      pixels[static_cast<std::size_t>(y) * width + x] =
          static_cast<uint8_t>(GET_DATA_BYTE(line, x));
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  int32_t types = 0;
  if (argc > 2 && std::strcmp(argv[1], "--types") == 0) {
    types = static_cast<int32_t>(std::strtol(argv[2], nullptr, 0));
    first = 3;
  }
  if (argc - first < 2) {
    std::fprintf(stderr, "usage: %s [--types MASK] ENGINE-LIBRARY IMAGE...\n", argv[0]);
    return 2;
  }
  setMsgSeverity(L_SEVERITY_NONE);
  const char* engine = argv[first];
  int status = 0;
  for (int i = first + 1; i < argc; ++i) {
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;
    if (!loadGrey(argv[i], pixels, width, height)) {
      std::fprintf(stderr, "%s: cannot read the image\n", argv[i]);
      status = 1;
      continue;
    }
    char* json = DTKQVX_ReadFromBuffer(engine, pixels.data(), width, height, width, 8, types, -1, 0,
                                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (json == nullptr) {
      int32_t hr = 0;
      const char* message = DTKQVX_LastError(&hr);
      std::fprintf(stderr, "%s: read failed (0x%08x): %s\n", argv[i], static_cast<unsigned>(hr),
                   message);
      status = 1;
      continue;
    }
    std::printf("%s: %s\n", argv[i], json);
    FreePChar(json);
  }
  return status;
}
