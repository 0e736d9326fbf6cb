// libFuzzer target over the engine's image decoding, PDF files included: any
// bytes must decode or fail with a result code, within the size limits,
// without a crash, a leak or a read out of bounds. Built by tools/fuzz-ocr.sh.
#include <leptonica/allheaders.h>

#include <cstddef>
#include <cstdint>

#include "page_image.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setMsgSeverity(L_SEVERITY_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the page of a multi-page file; PDF files, which
  // start with '%', are read at their first page.
  const int pageIndex = size > 0 && data[0] != '%' ? data[0] % 3 : 0;
  qv::kernel::LoadedImage image;
  const RECERR rc = qv::kernel::decodeImage(data, size, pageIndex, image);
  if ((rc == REC_OK || rc == IMG_DPI_WARN) && image.pix == nullptr) __builtin_trap();
  return 0;
}
