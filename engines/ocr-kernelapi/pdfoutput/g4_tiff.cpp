// The G4 data of a page of a TIFF file, read from the file's directory.
#include "g4_tiff.h"

#include <cstdint>

namespace qv::kernel::pdf {

std::optional<G4Image> g4ImageOfTiff(const std::uint8_t* tiff, std::size_t size, int page) {
  if (tiff == nullptr || size < 8 || page < 0) return std::nullopt;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return std::nullopt;
  bool inside = true;  // every read so far lay within the file
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    if (at > size || size - at < 2) {
      inside = false;
      return 0;
    }
    return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  if (u16(2) != 42) return std::nullopt;  // not classic TIFF (BigTIFF is 43)
  std::size_t ifd = u32(4);
  for (int i = 0; i < page && inside && ifd != 0; ++i) ifd = u32(ifd + 2 + 12 * u16(ifd));
  if (!inside || ifd == 0) return std::nullopt;
  // The fields that decide, with TIFF's defaults where it has one.
  std::uint32_t width = 0, height = 0, bits = 1, samples = 1, compression = 1;
  std::uint32_t photometric = 2, fillOrder = 1, orientation = 1, t6Options = 0;
  std::uint32_t offset = 0, strips = 0, count = 0, counts = 0;
  const std::uint32_t entries = u16(ifd);
  for (std::uint32_t i = 0; i < entries && inside; ++i) {
    const std::size_t e = ifd + 2 + 12 * static_cast<std::size_t>(i);
    const std::uint32_t tag = u16(e), type = u16(e + 2), n = u32(e + 4);
    // One SHORT or LONG value stands in the entry itself; anything else
    // cannot describe a page shown as it is.
    const std::uint32_t value = n != 1 && tag != 273 && tag != 279 ? ~0u
                                : type == 3                        ? u16(e + 8)
                                : type == 4                        ? u32(e + 8)
                                                                   : ~0u;
    switch (tag) {
      case 256:
        width = value;
        break;
      case 257:
        height = value;
        break;
      case 258:
        bits = value;
        break;
      case 259:
        compression = value;
        break;
      case 262:
        photometric = value;
        break;
      case 266:
        fillOrder = value;
        break;
      case 273:
        offset = value;
        strips = n;
        break;
      case 274:
        orientation = value;
        break;
      case 277:
        samples = value;
        break;
      case 279:
        count = value;
        counts = n;
        break;
      case 293:
        t6Options = value;
        break;
      default:
        break;
    }
  }
  if (!inside || compression != 4 || bits != 1 || samples != 1 || photometric > 1 ||
      fillOrder != 1 || orientation != 1 || t6Options != 0 || strips != 1 || counts != 1 ||
      width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX || count == 0 ||
      offset > size || count > size - offset) {
    return std::nullopt;
  }
  G4Image g4;
  g4.data.assign(reinterpret_cast<const char*>(tiff) + offset, count);
  g4.width = static_cast<int>(width);
  g4.height = static_cast<int>(height);
  g4.blackIsOne = photometric == 1;
  return g4;
}

}  // namespace qv::kernel::pdf
