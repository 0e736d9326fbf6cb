// Page images of the OCR engine: owning Leptonica handles, loading an image
// file (or bytes) into a normalised Pix, and the page geometry that maps the
// recognised image back onto the loaded one.
#pragma once

#include <KernelApi.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct Pix;

namespace qv::kernel::pdf {
struct G4Image;
}  // namespace qv::kernel::pdf

namespace qv::kernel {

struct PixDeleter {
  void operator()(Pix* pix) const;
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// Resolution assumed when the file gives none (answered with IMG_DPI_WARN).
inline constexpr int kDefaultResolution = 300;

// Largest page accepted, in pixels per side and in total: a scan of A0 at
// 600 dpi fits; anything larger is treated as a malformed file rather than
// attempted.
inline constexpr int kMaxSide = 40000;
inline constexpr long long kMaxPixels = 400LL * 1000 * 1000;

struct LoadedImage {
  PixPtr pix;  // 1 bpp, 8 bpp grey or 32 bpp RGB; resolution always set
  bool resolutionMissing = false;
  // `pix` as the G4 data of its TIFF file, when the page is one strip of it:
  // the PDF shows that data as it came.
  std::shared_ptr<const pdf::G4Image> g4;
};

// Decodes page `pageIndex` of an image held in memory (PNG, JPEG, TIFF, BMP,
// PNM, GIF, WebP, JPEG 2000, PDF). Returns REC_OK or IMG_DPI_WARN with `out`
// filled, or IMG_FORMAT_ERR / IMG_PAGE_ERR / API_PARAM_ERR / MEMORY_ERR.
RECERR decodeImage(const std::uint8_t* data, std::size_t size, int pageIndex, LoadedImage& out);

// The same for the raster formats only (PDF files are refused): the decoder
// of the images a PDF file stores.
RECERR decodeRasterImage(const std::uint8_t* data, std::size_t size, int pageIndex,
                         LoadedImage& out);

// Maps in the pages of memory about to be written whole (a large block fresh
// from the system) in one call rather than one fault at a time as they are
// first written, which costs several times as much. Memory already mapped
// stays as it is; where the system cannot do this, nothing happens.
void mapForWriting(void* data, std::size_t size);

// Leptonica allocates the samples of its images, the engine's and
// Tesseract's, from the engine's start on from malloc with their memory
// mapped for writing as above (freed with free, as Leptonica's own): it
// reads each row's last word of a new image before it writes it (the
// padding), and on fresh memory that read maps the shared zero page, which
// the write then copies, flushing the other cores' address translations,
// page by page. The library's unloading gives Leptonica back its own
// allocator.
void usePopulatedPixMemory();

// A new image whose every word, row padding included, the caller is about
// to write: its memory comes from Leptonica's allocator unwritten
// (pixCreateNoInit writes the padding of every row, a fault on every page of
// fresh memory) and mapped in one call. Null when there is no memory.
PixPtr createForWriting(int width, int height, int depth);

// Reads the file at `path` and decodes it as above; FILE_NOTFOUND_ERR for a
// missing file, FILE_ACCESS_ERR for one that cannot be read (a directory, no
// permission).
RECERR loadImageFile(const char* path, int pageIndex, LoadedImage& out);

// A page image held compressed in memory (lossless, fast zlib), for pages
// that wait for their conversion while later pages are recognised.
struct PackedImage {
  std::vector<std::uint8_t> bytes;
  int width = 0, height = 0, depth = 0, spp = 0, xres = 0, yres = 0;
};
// Compresses `pix`; false if it cannot (the caller keeps the image).
bool packImage(Pix* pix, PackedImage& out);
PixPtr unpackImage(const PackedImage& packed);

// Affine map of points, in the PDF matrix convention:
// x' = a*x + c*y + e, y' = b*x + d*y + f.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  static Affine translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  // Rotation by `radians`, clockwise on screen in image coordinates (y down).
  static Affine rotation(double radians);

  // (this after first): applies `first`, then this.
  Affine operator*(const Affine& first) const;
  Affine inverse() const;
  void apply(double x, double y, double& ox, double& oy) const {
    ox = a * x + c * y + e;
    oy = b * x + d * y + f;
  }
};

// Map from the pixels of an image turned clockwise by `quarterTurns` x 90
// degrees (as pixRotateOrth does) back to the pixels of the unturned image of
// size `width` x `height`.
Affine turnedToOriginal(int quarterTurns, int width, int height);

// Map from an image rotated clockwise by `radians` about its centre (same
// size, as pixRotate does) back to the unrotated image.
Affine rotatedToOriginal(double radians, double width, double height);

}  // namespace qv::kernel
