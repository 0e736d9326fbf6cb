// Bilevel page images as CCITT group 4 data, the form scanners and fax
// software store pages in, found in TIFF files: a PDF shows such data as it
// is, with no decoding and encoding again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qv::kernel::pdf {

// A bilevel image as CCITT group 4 data (T.6, one strip from the first row
// to the last).
struct G4Image {
  std::string data;
  int width = 0, height = 0;
  bool blackIsOne = false;  // the runs coded white are the black pixels (TIFF min-is-black)
};

// The G4 data of page `page` (from 0) of a TIFF file held in memory, when
// that page is a single strip of CCITT group 4 with one bit per pixel,
// min-is-white or min-is-black, the first pixel in a byte's high bit, upright,
// without uncompressed mode; nullopt for any other page and for a file whose
// directory does not hold together.
std::optional<G4Image> g4ImageOfTiff(const std::uint8_t* tiff, std::size_t size, int page);

}  // namespace qv::kernel::pdf
