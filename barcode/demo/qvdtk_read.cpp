// Command-line host of the barcode bridge: reads image files with Leptonica,
// passes each as an 8-bit grey buffer to DTKQVX_ReadFromBuffer and prints the
// JSON array. Usage: qvdtk-read [--types MASK] ENGINE-LIBRARY IMAGE...
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "grey_image.h"
#include "qvdtkhlpr.h"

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
    qv::barcode::demo::GreyFile image;
    if (!qv::barcode::demo::loadGrey(argv[i], image)) {
      std::fprintf(stderr, "%s: cannot read the image\n", argv[i]);
      status = 1;
      continue;
    }
    char* json =
        DTKQVX_ReadFromBuffer(engine, image.pixels.data(), image.width, image.height, image.width,
                              8, types, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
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
