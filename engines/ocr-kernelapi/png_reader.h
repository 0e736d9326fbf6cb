// Plain PNG pages (8-bit grey or RGB) read row by row straight into the
// page image: the same image as Leptonica's reader gives, in about half its
// time (that reader holds the whole image a second time in libpng's rows and
// fills the image with zeros before copying them in).
#pragma once

#include <cstddef>
#include <cstdint>

#include "page_image.h"

namespace qv::kernel {

// The page of a PNG file held in memory, when the file is 8-bit grey or RGB,
// not interlaced and without a transparent colour: 8 bpp, or 32 bpp with
// three samples per pixel, and the file's resolution as Leptonica reads it.
// Null for any other PNG and for a file libpng refuses; the caller then
// takes Leptonica's reader, which decides as it always has.
PixPtr readPlainPng(const std::uint8_t* data, std::size_t size);

// How many grey pages this process has read by inflating them whole.
int greyPngsInflatedWhole();

}  // namespace qv::kernel
