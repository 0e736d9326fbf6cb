// Plain PNG pages read with libpng, row by row into the page image.
#include "png_reader.h"

#include <leptonica/allheaders.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace qv::kernel {
namespace {

// libpng's input: the file held in memory.
struct Reading {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
  Pix* pix;                   // the image being filled; freed on failure
  std::vector<png_byte> row;  // an RGB row before it is spread into pixels
};

void readBytes(png_structp png, png_bytep out, png_size_t length) {
  auto* reading = static_cast<Reading*>(png_get_io_ptr(png));
  if (reading->size - reading->at < length) png_error(png, "file ends early");
  std::memcpy(out, reading->data + reading->at, length);
  reading->at += length;
}

// Failures leave through the jump back into readPlainPng, without a word
// on stderr; warnings are not failures.
[[noreturn]] void fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignore(png_structp, png_const_charp) {}

// Fills `r->pix` from the file; false where the file is not a plain PNG
// page. Everything that must survive a jump back to the setjmp lives in
// `r`, which this function does not change between the setjmp and a jump.
bool decode(png_structp png, png_infop info, Reading* r) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, r, readBytes);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int colourType = png_get_color_type(png, info);
  if (png_get_bit_depth(png, info) != 8 ||
      (colourType != PNG_COLOR_TYPE_GRAY && colourType != PNG_COLOR_TYPE_RGB) ||
      png_get_interlace_type(png, info) != PNG_INTERLACE_NONE ||
      png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
    return false;
  }
  const bool grey = colourType == PNG_COLOR_TYPE_GRAY;
  r->pix =
      pixCreateNoInit(static_cast<l_int32>(width), static_cast<l_int32>(height), grey ? 8 : 32);
  if (r->pix == nullptr) return false;
  l_uint32* data = pixGetData(r->pix);
  const int wpl = pixGetWpl(r->pix);
  if (!grey) r->row.resize(static_cast<std::size_t>(width) * 3);
  for (png_uint_32 y = 0; y < height; ++y) {
    l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
    if (grey) {
      // The samples in file order; the words are brought into Leptonica's
      // order below. The padding at the end of the row stays zero.
      line[wpl - 1] = 0;
      png_read_row(png, reinterpret_cast<png_bytep>(line), nullptr);
    } else {
      png_read_row(png, r->row.data(), nullptr);
      const png_byte* in = r->row.data();
      for (png_uint_32 x = 0; x < width; ++x, in += 3) {
        line[x] = static_cast<l_uint32>(in[0]) << L_RED_SHIFT |
                  static_cast<l_uint32>(in[1]) << L_GREEN_SHIFT |
                  static_cast<l_uint32>(in[2]) << L_BLUE_SHIFT;
      }
    }
  }
  png_read_end(png, nullptr);
  if (grey) pixEndianByteSwap(r->pix);
  if (!grey) pixSetSpp(r->pix, 3);
  // Pixels per metre to pixels per inch, rounded, as Leptonica reads them.
  const auto perInch = [](png_uint_32 perMetre) {
    return static_cast<l_int32>(static_cast<double>(perMetre) / 39.37 + 0.5);
  };
  pixSetResolution(r->pix, perInch(png_get_x_pixels_per_meter(png, info)),
                   perInch(png_get_y_pixels_per_meter(png, info)));
  pixSetInputFormat(r->pix, IFF_PNG);
  return true;
}

}  // namespace

PixPtr readPlainPng(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0) return nullptr;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, ignore);
  if (png == nullptr) return nullptr;
  png_infop info = png_create_info_struct(png);
  Reading reading{data, size, 0, nullptr, {}};
  const bool decoded = info != nullptr && decode(png, info, &reading);
  png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  if (!decoded) pixDestroy(&reading.pix);
  return PixPtr(reading.pix);
}

}  // namespace qv::kernel
