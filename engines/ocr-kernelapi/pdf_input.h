// PDF files as page images: a page that is one image covering the page (a
// scan) gives that image as it is stored, at the resolution its placement
// gives; any other page is rendered at 300 dpi.
#pragma once

#include <cstddef>
#include <cstdint>

#include "page_image.h"

namespace qv::kernel {

// Resolution at which pages that are not one scanned image are rendered.
inline constexpr int kPdfRenderResolution = 300;

// True when the bytes are a PDF file: "%PDF-" within the first kilobyte.
bool looksLikePdf(const std::uint8_t* data, std::size_t size);

struct PdfPageImage {
  PixPtr pix;             // resolution set; normalised by the caller
  bool rendered = false;  // false: the page's stored image, decoded as it is
};

// Decodes page `pageIndex` (from 0) of the PDF file held in memory.
// IMG_FORMAT_ERR for a file that cannot be read, an encrypted file, one
// without pages or a page beyond the size limits; IMG_PAGE_ERR when there is
// no such page; MEMORY_ERR.
RECERR decodePdfPage(const std::uint8_t* data, std::size_t size, int pageIndex, PdfPageImage& out);

}  // namespace qv::kernel
