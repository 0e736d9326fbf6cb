// Plain JPEG pages (8-bit grey or colour) decoded straight into the page
// image: the same image as Leptonica's reader gives, in about half its time
// (that reader decodes every row into a buffer of its own and puts each
// pixel together from it; here libjpeg writes Leptonica's pixel layout
// itself, into memory mapped in one call).
#pragma once

#include <cstddef>
#include <cstdint>

#include "page_image.h"

namespace qv::kernel {

// The page of a JPEG file held in memory, when the file has one grey or
// three colour components of 8 bits: 8 bpp, or 32 bpp with three samples
// per pixel, and the file's resolution as Leptonica reads it. Null for any
// other JPEG and for a file whose data is damaged or ends early; the caller
// then takes Leptonica's reader, which decides as it always has.
PixPtr readPlainJpeg(const std::uint8_t* data, std::size_t size);

}  // namespace qv::kernel
