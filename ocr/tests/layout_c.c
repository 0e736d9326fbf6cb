/* The public records as a C compiler lays them out, for comparison with the
 * C++ view in layout_test.cpp. */
#include <stddef.h>

#include "qv-nuance.h"

/* Sizes and offsets in a fixed order: enum sizes, NuancePdfConfig fields,
 * ReturnStatus fields. */
int qv_nuance_c_layout(size_t* out, int capacity) {
  const size_t values[] = {
      sizeof(OcrEngine),
      sizeof(BwCompression),
      sizeof(ColorCompression),
      sizeof(BwQuality),
      sizeof(ColorQuality),
      sizeof(Compression),
      sizeof(PdfA),
      sizeof(OcrMode),
      sizeof(ReturnCode),
      sizeof(NuancePdfConfig),
      offsetof(NuancePdfConfig, ocrEngine),
      offsetof(NuancePdfConfig, bwCompression),
      offsetof(NuancePdfConfig, colorCompression),
      offsetof(NuancePdfConfig, bwQuality),
      offsetof(NuancePdfConfig, colorQuality),
      offsetof(NuancePdfConfig, compression),
      offsetof(NuancePdfConfig, pdfA),
      offsetof(NuancePdfConfig, ocrMode),
      offsetof(NuancePdfConfig, ocrLangsCount),
      offsetof(NuancePdfConfig, ocrLangs),
      sizeof(ReturnStatus),
      offsetof(ReturnStatus, returnCode),
      offsetof(ReturnStatus, recApiErrCode),
      (size_t)((OcrEngine)-1 > 0), /* unsigned underlying type */
      (size_t)(LANG_DEFAULT + 20000),
      (size_t)(LANG_NONE + 20000),
  };
  const int count = (int)(sizeof values / sizeof values[0]);
  for (int i = 0; i < count && i < capacity; ++i) out[i] = values[i];
  return count;
}
