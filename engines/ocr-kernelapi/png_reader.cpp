// Plain PNG pages: 8-bit grey inflated whole into the page image, RGB read
// with libpng row by row.
#include "png_reader.h"

#include <leptonica/allheaders.h>
#include <libdeflate.h>
#include <png.h>

#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace qv::kernel {
namespace {

std::atomic<int> inflatedWhole{0};

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Pixels per metre to pixels per inch, rounded, as Leptonica reads them.
l_int32 perInch(std::uint32_t perMetre) {
  return static_cast<l_int32>(static_cast<double>(perMetre) / 39.37 + 0.5);
}

// The parts of a grey PNG file the whole-stream reader uses, found by
// walking its chunks, every one with its checksum verified.
struct GreyPngFile {
  std::uint32_t width = 0, height = 0;
  std::uint32_t xPerMetre = 0, yPerMetre = 0;  // zero without pHYs in metres
  std::vector<std::pair<const std::uint8_t*, std::size_t>> idat;
};

// False for anything but a plain 8-bit grey file whose chunks are in order
// and intact; libpng then decides about the file as before.
bool walkGreyPng(const std::uint8_t* data, std::size_t size, GreyPngFile& file) {
  bool header = false, resolution = false, ended = false, idatDone = false;
  for (std::size_t at = 8; !ended;) {
    if (size - at < 12) return false;
    const std::uint32_t length = bigEndian32(data + at);
    if (length > 0x7FFFFFFFu || size - at - 12 < length) return false;
    const std::uint8_t* type = data + at + 4;
    const std::uint8_t* body = type + 4;
    if (libdeflate_crc32(0, type, length + 4u) != bigEndian32(body + length)) return false;
    at += 12 + static_cast<std::size_t>(length);
    const auto is = [type](const char* name) { return std::memcmp(type, name, 4) == 0; };
    if (!header) {
      // The header first: 8-bit grey, deflate, adaptive filters, no interlace.
      if (!is("IHDR") || length != 13 || body[8] != 8 || body[9] != 0 || body[10] != 0 ||
          body[11] != 0 || body[12] != 0) {
        return false;
      }
      file.width = bigEndian32(body);
      file.height = bigEndian32(body + 4);
      if (file.width == 0 || file.height == 0 || file.width > 0x7FFFFFFFu / 4 ||
          file.height > 0x7FFFFFFFu) {
        return false;
      }
      header = true;
    } else if (is("IDAT")) {
      if (idatDone) return false;  // image data split by other chunks
      file.idat.emplace_back(body, length);
    } else {
      if (!file.idat.empty()) idatDone = true;
      if (is("IEND")) {
        ended = true;
      } else if (is("pHYs")) {
        // Once, before the image data, as libpng takes it without a word.
        if (resolution || idatDone || length != 9) return false;
        resolution = true;
        if (body[8] == 1) {
          file.xPerMetre = bigEndian32(body);
          file.yPerMetre = bigEndian32(body + 4);
        }
      } else if (is("tRNS") || is("IHDR") || (type[0] & 0x20) == 0) {
        // A transparent colour, or a critical chunk a grey file has no use for.
        return false;
      }
    }
  }
  return !file.idat.empty();
}

// Undoes the PNG row filter of one row. `out` may lie at or before `in` in
// the same buffer: every sample is read before anything at or after it is
// written.
bool unfilterRow(int filter, const std::uint8_t* in, const std::uint8_t* above, std::uint8_t* out,
                 std::size_t width) {
  switch (filter) {
    case 0:
      std::memmove(out, in, width);
      return true;
    case 1: {
      std::uint8_t left = 0;
      for (std::size_t x = 0; x < width; ++x)
        out[x] = left = static_cast<std::uint8_t>(in[x] + left);
      return true;
    }
    case 2:
      for (std::size_t x = 0; x < width; ++x) out[x] = static_cast<std::uint8_t>(in[x] + above[x]);
      return true;
    case 3: {
      std::uint8_t left = 0;
      for (std::size_t x = 0; x < width; ++x) {
        out[x] = left = static_cast<std::uint8_t>(in[x] + ((left + above[x]) >> 1));
      }
      return true;
    }
    case 4: {
      int left = 0, upLeft = 0;
      for (std::size_t x = 0; x < width; ++x) {
        const int up = above[x];
        const int p = left + up - upLeft;
        const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
        const int predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
        out[x] = static_cast<std::uint8_t>(in[x] + predicted);
        left = out[x];
        upLeft = up;
      }
      return true;
    }
    default:
      return false;
  }
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// An 8-bit grey PNG page with its image data inflated in one call
// (libdeflate, about three times as fast as zlib's stream, which libpng
// feeds row by row) straight into the page image's own memory, at its end,
// and unfiltered from there into place row by row: no second image-sized
// buffer, whose fresh pages would cost about as much as the decoding. The
// filtered rows are one byte longer than the image's, so the image is
// made a few rows taller for them and given its height afterwards.
PixPtr inflateGreyPng(const std::uint8_t* data, std::size_t size) {
  GreyPngFile file;
  if (!walkGreyPng(data, size, file)) return nullptr;
  const std::size_t width = file.width, height = file.height;
  const std::size_t filtered = (width + 1) * height;
  const std::size_t stride = (width + 3) / 4 * 4;  // whole 32-bit words per row
  // Rows enough for the filtered rows at the end of the buffer. Each image
  // row then starts at or before the first sample of its filtered row and
  // ends before the next filtered row starts, so no row written overwrites
  // a sample not yet read.
  const std::size_t extra =
      filtered > stride * height ? (filtered - stride * height + stride - 1) / stride : 0;
  std::size_t inSize = 0;
  for (const auto& part : file.idat) inSize += part.second;
  // Deflate makes at most 1032 bytes of a byte: a header declaring more rows
  // than the data can hold gets no memory for them.
  if (height + extra > 0x7FFFFFFFu || filtered / 1032 > inSize) return nullptr;
  PixPtr pix = createForWriting(static_cast<int>(width), static_cast<int>(height + extra), 8);
  if (!pix) return nullptr;
  auto* base = reinterpret_cast<std::uint8_t*>(pixGetData(pix.get()));
  std::uint8_t* rows = base + stride * (height + extra) - filtered;

  // The stream whole, where the file splits it into chunks.
  std::unique_ptr<std::uint8_t[]> joined;
  const std::uint8_t* in = file.idat.front().first;
  if (file.idat.size() > 1) {
    joined.reset(new (std::nothrow) std::uint8_t[inSize]);
    if (!joined) return nullptr;
    mapForWriting(joined.get(), inSize);
    std::size_t at = 0;
    for (const auto& [part, length] : file.idat) {
      std::memcpy(joined.get() + at, part, length);
      at += length;
    }
    in = joined.get();
  }
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(
      libdeflate_alloc_decompressor());
  std::size_t used = 0;
  // Exactly the rows the header declares, the stream ending with the data.
  if (!inflater ||
      libdeflate_zlib_decompress_ex(inflater.get(), in, inSize, rows, filtered, &used, nullptr) !=
          LIBDEFLATE_SUCCESS ||
      used != inSize) {
    return nullptr;
  }
  const std::vector<std::uint8_t> blank(width, 0);
  const std::uint8_t* above = blank.data();
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = rows + y * (width + 1);
    std::uint8_t* out = base + y * stride;
    if (!unfilterRow(row[0], row + 1, above, out, width)) return nullptr;
    std::memset(out + width, 0, stride - width);
    above = out;
  }
  if (extra > 0) pixSetHeight(pix.get(), static_cast<l_int32>(height));
  // File order to Leptonica's order of bytes within its words.
  pixEndianByteSwap(pix.get());
  pixSetResolution(pix.get(), perInch(file.xPerMetre), perInch(file.yPerMetre));
  pixSetInputFormat(pix.get(), IFF_PNG);
  ++inflatedWhole;
  return pix;
}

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
      createForWriting(static_cast<int>(width), static_cast<int>(height), grey ? 8 : 32).release();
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
  pixSetResolution(r->pix, perInch(png_get_x_pixels_per_meter(png, info)),
                   perInch(png_get_y_pixels_per_meter(png, info)));
  pixSetInputFormat(r->pix, IFF_PNG);
  return true;
}

}  // namespace

int greyPngsInflatedWhole() { return inflatedWhole.load(); }

PixPtr readPlainPng(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0) return nullptr;
  if (PixPtr grey = inflateGreyPng(data, size)) return grey;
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
