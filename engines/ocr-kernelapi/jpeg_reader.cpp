// Plain JPEG pages decoded with libjpeg straight into the page image.
#include "jpeg_reader.h"

#include <leptonica/allheaders.h>

#include <bit>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

namespace qv::kernel {
namespace {

// libjpeg's errors leave through the jump back into decode; its warnings
// (data that ends early, a damaged segment) are counted; nothing is written
// to standard error.
struct Failure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void fail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1);
}
void quiet(j_common_ptr) {}

// Everything that must survive a jump back to the setjmp, which decode
// does not change between the setjmp and a jump.
struct Reading {
  jpeg_decompress_struct info{};
  Failure failure{};
  Pix* pix = nullptr;  // the image being filled; freed on failure
};

// Leptonica's resolution of a JFIF density: dots per inch, or per
// centimetre rounded to dots per inch; none for an aspect ratio alone.
l_int32 perInch(int unit, unsigned density) {
  if (unit == 1) return static_cast<l_int32>(density);
  if (unit == 2) return static_cast<l_int32>(density * 2.54 + 0.5);
  return 0;
}

bool decode(Reading* r, const std::uint8_t* data, std::size_t size) {
  if (setjmp(r->failure.jump)) return false;
  jpeg_create_decompress(&r->info);
  jpeg_mem_src(&r->info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&r->info, TRUE);
  const bool grey = r->info.num_components == 1 && r->info.jpeg_color_space == JCS_GRAYSCALE;
  const bool colour = r->info.num_components == 3 && (r->info.jpeg_color_space == JCS_YCbCr ||
                                                      r->info.jpeg_color_space == JCS_RGB);
  if ((!grey && !colour) || r->info.data_precision != 8) return false;
  // Colour straight into Leptonica's pixels: on a little-endian machine a
  // 32-bit word holds red in its highest byte and the spare byte lowest,
  // which is libjpeg's x, blue, green, red in memory.
  static_assert(std::endian::native == std::endian::little);
  r->info.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_XBGR;
  jpeg_start_decompress(&r->info);
  const JDIMENSION width = r->info.output_width, height = r->info.output_height;
  r->pix =
      createForWriting(static_cast<int>(width), static_cast<int>(height), grey ? 8 : 32).release();
  if (r->pix == nullptr) return false;
  l_uint32* data32 = pixGetData(r->pix);
  const std::size_t wpl = static_cast<std::size_t>(pixGetWpl(r->pix));
  while (r->info.output_scanline < height) {
    l_uint32* line = data32 + r->info.output_scanline * wpl;
    // The padding at the end of a grey row stays zero.
    if (grey) line[wpl - 1] = 0;
    JSAMPROW row = reinterpret_cast<JSAMPROW>(line);
    // Damaged or missing data (libjpeg warns and goes on) is left to
    // Leptonica's reader, which decides about such files as it always has.
    if (jpeg_read_scanlines(&r->info, &row, 1) != 1 || r->failure.manager.num_warnings != 0) {
      return false;
    }
    // libjpeg fills the spare byte; Leptonica's colour pixels leave it zero.
    if (!grey) {
      for (JDIMENSION x = 0; x < width; ++x) line[x] &= 0xFFFFFF00u;
    }
  }
  jpeg_finish_decompress(&r->info);
  if (r->failure.manager.num_warnings != 0) return false;
  if (grey) {
    // File order to Leptonica's order of bytes within its words.
    pixEndianByteSwap(r->pix);
  } else {
    pixSetSpp(r->pix, 3);
  }
  pixSetResolution(r->pix, perInch(r->info.density_unit, r->info.X_density),
                   perInch(r->info.density_unit, r->info.Y_density));
  pixSetInputFormat(r->pix, IFF_JFIF_JPEG);
  return true;
}

}  // namespace

PixPtr readPlainJpeg(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return nullptr;
  Reading reading;
  reading.info.err = jpeg_std_error(&reading.failure.manager);
  reading.failure.manager.error_exit = fail;
  reading.failure.manager.output_message = quiet;
  const bool decoded = decode(&reading, data, size);
  jpeg_destroy_decompress(&reading.info);  // also after a failed start: its memory is null
  if (!decoded) pixDestroy(&reading.pix);
  return PixPtr(reading.pix);
}

}  // namespace qv::kernel
