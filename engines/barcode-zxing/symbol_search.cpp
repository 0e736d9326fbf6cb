// What the engine tries on one image: both decoders on the image as given,
// and, only where they find nothing, cheap variants of it.
#include "symbols.h"

namespace qv::barcode_engine {

Symbols findSymbols(const GreyImage& image, int32_t types) {
  Symbols found;
  mergeSymbols(found, readWithZXing(image, types));
  mergeSymbols(found, readWithZBar(image, types));
  return found;
}

}  // namespace qv::barcode_engine
