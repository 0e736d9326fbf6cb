// Image loading with Leptonica: format check, page selection in multi-page
// TIFF files, size limits before decoding, normalisation to 1, 8 or 32 bpp,
// and the resolution rule. PDF files go to their own decoder (pdf_input).
#include "page_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <zlib.h>

#include "g4_tiff.h"
#include "jpeg_reader.h"
#include "pdf_input.h"
#include "png_reader.h"

namespace qv::kernel {

void PixDeleter::operator()(Pix* pix) const { pixDestroy(&pix); }

namespace {

// Resolutions below this are treated as absent (JPEG files often carry an
// aspect ratio of 1:1 in place of a resolution).
constexpr int kMinUsableResolution = 10;
// A resolution under kLeastTrustedLow by which the page is larger than any
// office sheet (kLargestSheetInches, the long side of a tabloid sheet) is a
// program's default, not the scan's: 72 or 96 dpi, written by cameras,
// phones and image editors, would make an A4 page scanned at 300 dpi four
// feet high, and its print 40 pt; the clean-up would take its dust for
// marks. Such a page counts as one without a resolution, and is taken for
// an A4 sheet (kSheetInches on its long side): a page scanned at 150 dpi
// and tagged 72 is read at 150, as its small print needs, one scanned at
// 300 at 300, a phone's photograph of a sheet at about its own.
constexpr int kLeastTrustedLow = 100;
constexpr int kLargestSheetInches = 17;
constexpr double kSheetInches = 11.69;

bool plausibleResolution(int w, int h, int xres, int yres) {
  if (xres < kMinUsableResolution || yres < kMinUsableResolution) return false;
  if (xres >= kLeastTrustedLow && yres >= kLeastTrustedLow) return true;
  return w <= kLargestSheetInches * xres && h <= kLargestSheetInches * yres;
}

bool isSupported(int format) {
  switch (format) {
    case IFF_BMP:
    case IFF_JFIF_JPEG:
    case IFF_PNG:
    case IFF_PNM:
    case IFF_GIF:
    case IFF_JP2:
    case IFF_WEBP:
      return true;
    default:
      return L_FORMAT_IS_TIFF(format);
  }
}

// Brings a decoded image to one of the three depths the engine works with.
PixPtr normalise(PixPtr pix) {
  if (pixGetColormap(pix.get()) != nullptr) {
    pix.reset(pixRemoveColormap(pix.get(), REMOVE_CMAP_BASED_ON_SRC));
    if (!pix) return nullptr;
  }
  const int depth = pixGetDepth(pix.get());
  if (depth == 32 && pixGetSpp(pix.get()) == 4) {
    // Transparent areas show as white paper.
    pix.reset(pixAlphaBlendUniform(pix.get(), 0xffffff00));
    if (!pix) return nullptr;
  }
  switch (pixGetDepth(pix.get())) {
    case 1:
    case 8:
      return pix;
    case 32:
      pixSetSpp(pix.get(), 3);
      return pix;
    case 2:
    case 4:
    case 16:
      return PixPtr(pixConvertTo8(pix.get(), 0));
    default:
      return PixPtr(pixConvertTo32(pix.get()));
  }
}

// Size limits, normalisation and the resolution rule of a decoded page.
// `geometric`: the resolution is that of the page a PDF file shows the
// image on, which stands as the file gives it.
RECERR finishPage(PixPtr pix, LoadedImage& out, bool geometric = false) {
  const int w = pixGetWidth(pix.get());
  const int h = pixGetHeight(pix.get());
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide ||
      static_cast<long long>(w) * h > kMaxPixels) {
    return IMG_FORMAT_ERR;
  }
  pix = normalise(std::move(pix));
  if (!pix) return MEMORY_ERR;

  int xres = pixGetXRes(pix.get());
  int yres = pixGetYRes(pix.get());
  const bool xok = xres >= kMinUsableResolution;
  const bool yok = yres >= kMinUsableResolution;
  const bool programDefault = xok && yok && !geometric && !plausibleResolution(w, h, xres, yres);
  out.resolutionMissing = !(xok && yok) || programDefault;
  if (programDefault) {
    xres = yres = static_cast<int>(std::lround(std::max(w, h) / kSheetInches));
  } else if (!xok && !yok) {
    xres = yres = kDefaultResolution;
  } else if (!xok) {
    xres = yres;
  } else if (!yok) {
    yres = xres;
  }
  pixSetResolution(pix.get(), xres, yres);
  out.pix = std::move(pix);
  return out.resolutionMissing ? IMG_DPI_WARN : REC_OK;
}

}  // namespace

RECERR decodeRasterImage(const std::uint8_t* data, std::size_t size, int pageIndex,
                         LoadedImage& out) {
  if (pageIndex < 0) return API_PARAM_ERR;
  if (data == nullptr || size < 12) return IMG_FORMAT_ERR;
  int format = IFF_UNKNOWN;
  if (findFileFormatBuffer(data, &format) != 0 || !isSupported(format)) return IMG_FORMAT_ERR;

  // Check the declared size before any pixel memory is allocated.
  int w = 0, h = 0, bps = 0, spp = 0, cmap = 0, hformat = 0;
  if (pixReadHeaderMem(data, size, &hformat, &w, &h, &bps, &spp, &cmap) != 0) {
    return IMG_FORMAT_ERR;
  }
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide ||
      static_cast<long long>(w) * h > kMaxPixels) {
    return IMG_FORMAT_ERR;
  }

  PixPtr pix;
  if (L_FORMAT_IS_TIFF(format)) {
    int pages = 0;
    if (FILE* fp = fopenReadFromMemory(data, size)) {
      if (tiffGetCount(fp, &pages) != 0) pages = 0;
      fclose(fp);
    }
    if (pages <= 0) return IMG_FORMAT_ERR;
    if (pageIndex >= pages) return IMG_PAGE_ERR;
    pix.reset(pixReadMemTiff(data, size, pageIndex));
  } else {
    if (pageIndex != 0) return IMG_PAGE_ERR;
    if (format == IFF_PNG) pix = readPlainPng(data, size);
    if (format == IFF_JFIF_JPEG) pix = readPlainJpeg(data, size);
    if (!pix) pix.reset(pixReadMem(data, size));
  }
  if (!pix) return IMG_FORMAT_ERR;
  return finishPage(std::move(pix), out);
}

RECERR decodeImage(const std::uint8_t* data, std::size_t size, int pageIndex, LoadedImage& out) {
  if (pageIndex < 0) return API_PARAM_ERR;
  if (!looksLikePdf(data, size)) {
    const RECERR rc = decodeRasterImage(data, size, pageIndex, out);
    // A bilevel TIFF page keeps its file's G4 data when that is one strip
    // (not the images inside PDF files: their pages are made from them).
    if (out.pix && pixGetDepth(out.pix.get()) == 1) {
      std::optional<pdf::G4Image> g4 = pdf::g4ImageOfTiff(data, size, pageIndex);
      if (g4 && g4->width == pixGetWidth(out.pix.get()) &&
          g4->height == pixGetHeight(out.pix.get())) {
        out.g4 = std::make_shared<const pdf::G4Image>(std::move(*g4));
      }
    }
    return rc;
  }
  PdfPageImage page;
  if (const RECERR rc = decodePdfPage(data, size, pageIndex, page)) return rc;
  return finishPage(std::move(page.pix), out, true);
}

void mapForWriting(void* data, std::size_t size) {
  // Small blocks mostly lie in pages malloc has mapped already.
  constexpr std::uintptr_t kPage = 4096;
  if (data == nullptr || size < 16 * kPage) return;
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPage - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

namespace {

void* allocateMapped(std::size_t bytes) {
  void* data = std::malloc(bytes);
  mapForWriting(data, bytes);
  return data;
}

// Leptonica keeps the allocator after the engine is unloaded; its own goes
// back before the engine's code does.
struct LeptonicaAllocator {
  ~LeptonicaAllocator() { setPixMemoryManager(&std::malloc, &std::free); }
};

}  // namespace

void usePopulatedPixMemory() {
  static LeptonicaAllocator restoredAtUnload;
  setPixMemoryManager(&allocateMapped, &std::free);
}

PixPtr createForWriting(int width, int height, int depth) {
  // Leptonica gives an image the data for another's size without writing
  // it; the image starts with a size of its own, without data.
  PixPtr size(pixCreateHeader(width, height, depth));
  PixPtr pix(pixCreateHeader(width == 1 ? 2 : 1, 1, depth));
  if (!size || !pix || pixResizeImageData(pix.get(), size.get()) != 0 ||
      pixGetData(pix.get()) == nullptr) {
    return nullptr;
  }
  mapForWriting(pixGetData(pix.get()), static_cast<std::size_t>(pixGetWpl(pix.get())) * 4 *
                                           static_cast<std::size_t>(height));
  return pix;
}

RECERR loadImageFile(const char* path, int pageIndex, LoadedImage& out) {
  if (path == nullptr || *path == '\0') return API_PARAM_ERR;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? FILE_NOTFOUND_ERR : FILE_ACCESS_ERR;
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return FILE_ACCESS_ERR;
  // An image file larger than this cannot hold a page within the limits.
  if (st.st_size > (1LL << 31)) return IMG_FORMAT_ERR;
  const auto size = static_cast<std::size_t>(st.st_size);
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size]);
  mapForWriting(bytes.get(), size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, bytes.get() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FILE_ACCESS_ERR;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return decodeImage(bytes.get(), done, pageIndex, out);
}

bool packImage(Pix* pix, PackedImage& out) {
  const std::size_t size =
      static_cast<std::size_t>(pixGetWpl(pix)) * 4 * static_cast<std::size_t>(pixGetHeight(pix));
  z_stream z{};
  // Level 1: scanned pages are mostly paper, which compresses well even at
  // the fastest level.
  if (deflateInit(&z, 1) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(pixGetData(pix));
  z.avail_in = static_cast<uInt>(size);
  // Output in small steps: packing must not need a second page's worth of
  // memory at any moment.
  constexpr std::size_t kStep = 256 * 1024;
  std::vector<std::uint8_t> bytes;
  int rc = Z_OK;
  while (rc == Z_OK) {
    const std::size_t used = bytes.size();
    bytes.resize(used + kStep);
    z.next_out = bytes.data() + used;
    z.avail_out = static_cast<uInt>(kStep);
    rc = deflate(&z, Z_FINISH);
    bytes.resize(used + kStep - z.avail_out);
  }
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return false;
  bytes.shrink_to_fit();
  out.bytes = std::move(bytes);
  out.width = pixGetWidth(pix);
  out.height = pixGetHeight(pix);
  out.depth = pixGetDepth(pix);
  out.spp = pixGetSpp(pix);
  out.xres = pixGetXRes(pix);
  out.yres = pixGetYRes(pix);
  return true;
}

PixPtr unpackImage(const PackedImage& packed) {
  PixPtr pix(pixCreateNoInit(packed.width, packed.height, packed.depth));
  if (!pix) return nullptr;
  pixSetSpp(pix.get(), packed.spp);
  pixSetResolution(pix.get(), packed.xres, packed.yres);
  uLongf size = static_cast<uLongf>(pixGetWpl(pix.get())) * 4 * packed.height;
  if (uncompress(reinterpret_cast<Bytef*>(pixGetData(pix.get())), &size, packed.bytes.data(),
                 packed.bytes.size()) != Z_OK) {
    return nullptr;
  }
  return pix;
}

Affine Affine::rotation(double radians) {
  const double c = std::cos(radians), s = std::sin(radians);
  return {c, s, -s, c, 0, 0};
}

Affine Affine::operator*(const Affine& m) const {
  return {a * m.a + c * m.b, b * m.a + d * m.b,     a * m.c + c * m.d,
          b * m.c + d * m.d, a * m.e + c * m.f + e, b * m.e + d * m.f + f};
}

Affine Affine::inverse() const {
  const double det = a * d - b * c;
  const Affine lin{d / det, -b / det, -c / det, a / det, 0, 0};
  double ie = 0, iff = 0;
  lin.apply(-e, -f, ie, iff);
  return {lin.a, lin.b, lin.c, lin.d, ie, iff};
}

Affine turnedToOriginal(int quarterTurns, int width, int height) {
  switch (((quarterTurns % 4) + 4) % 4) {
    case 1:  // turned image is height x width; its x runs down the original's left edge
      return {0, -1, 1, 0, 0, static_cast<double>(height)};
    case 2:
      return {-1, 0, 0, -1, static_cast<double>(width), static_cast<double>(height)};
    case 3:
      return {0, 1, -1, 0, static_cast<double>(width), 0};
    default:
      return {};
  }
}

Affine rotatedToOriginal(double radians, double width, double height) {
  const double cx = width / 2.0, cy = height / 2.0;
  return Affine::translation(cx, cy) * Affine::rotation(-radians) * Affine::translation(-cx, -cy);
}

}  // namespace qv::kernel
