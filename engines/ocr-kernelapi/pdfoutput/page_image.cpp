// Page images as PDF image XObjects: bilevel images as CCITT G4 or JBIG2,
// grey and colour images as JPEG or JPEG 2000, at the quality the options ask,
// or losslessly with Flate where the host left the format open and that is
// smaller.
#include <leptonica/allheaders.h>
#include <zlib.h>
#include <qpdf/QPDFObjectHandle.hh>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "jbig2_generic.h"
#include "pdf_output.h"

namespace qv::kernel::pdf {
namespace {

struct PixDeleter {
  void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

struct LeptBytesDeleter {
  void operator()(l_uint8* p) const { lept_free(p); }
};
using LeptBytes = std::unique_ptr<l_uint8, LeptBytesDeleter>;

PixPtr checked(PIX* p, const char* what) {
  if (p == nullptr) throw std::runtime_error(std::string("page image: ") + what + " failed");
  return PixPtr(p);
}

// Brings any Leptonica image to 1 bpp, 8 bpp grey or 32 bpp RGB without
// colormap or alpha.
PixPtr normalise(const Pix* pix) {
  PIX* src = const_cast<PIX*>(pix);  // Leptonica's API is not const-correct
  PixPtr p = checked(pixClone(src), "clone");
  if (pixGetColormap(p.get()) != nullptr) {
    // A 1 bpp image with a palette stays bilevel, black where its palette
    // colour is dark, whichever index that is.
    const int type = pixGetDepth(p.get()) == 1 ? REMOVE_CMAP_TO_BINARY : REMOVE_CMAP_BASED_ON_SRC;
    p = checked(pixRemoveColormap(p.get(), type), "colormap removal");
  }
  switch (pixGetDepth(p.get())) {
    case 1:
    case 8:
      return p;
    case 24:
      return checked(pixConvert24To32(p.get()), "24 to 32 bpp conversion");
    case 32:
      if (pixGetSpp(p.get()) == 4) return checked(pixRemoveAlpha(p.get()), "alpha removal");
      return p;
    default:
      return checked(pixConvertTo8(p.get(), 0), "conversion to grey");
  }
}

// Resolution a bilevel image is brought down to when the smallest file is
// asked for: fax "fine" resolution, where body text still reads well.
constexpr int kSmallBilevelDpi = 200;

// Scales a bilevel image above kSmallBilevelDpi down to it through grey
// (area averaging) and a threshold that keeps thin strokes.
PixPtr reduceBilevel(PixPtr p) {
  const int xres = pixGetXRes(p.get());
  const int yres = pixGetYRes(p.get());
  if (xres <= kSmallBilevelDpi || xres > 16 * kSmallBilevelDpi) return p;
  const float factor = static_cast<float>(kSmallBilevelDpi) / static_cast<float>(xres);
  PixPtr grey = checked(pixScaleToGray(p.get(), factor), "scaling");
  PixPtr out = checked(pixThresholdToBinary(grey.get(), 170), "threshold");
  pixSetResolution(out.get(), kSmallBilevelDpi,
                   static_cast<l_int32>(std::lround(static_cast<double>(yres) * factor)));
  return out;
}

BilevelBitmap toBitmap(PIX* p) {
  BilevelBitmap b;
  b.width = pixGetWidth(p);
  b.height = pixGetHeight(p);
  b.stride = (b.width + 7) / 8;
  b.bits.resize(static_cast<std::size_t>(b.stride) * b.height);
  const l_uint32* data = pixGetData(p);
  const int wpl = pixGetWpl(p);
  for (int y = 0; y < b.height; ++y) {
    const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    std::uint8_t* row = b.bits.data() + static_cast<std::size_t>(y) * b.stride;
    for (int i = 0; i < b.stride; ++i) row[i] = static_cast<std::uint8_t>(GET_DATA_BYTE(line, i));
    // Leptonica leaves the padding bits of a row undefined.
    if (b.width % 8 != 0) row[b.stride - 1] &= static_cast<std::uint8_t>(0xFF << (8 - b.width % 8));
  }
  return b;
}

QPDFObjectHandle imageDictionary(int width, int height) {
  QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
  return dict;
}

EncodedImage encodedImage(std::shared_ptr<const std::string> data, QPDFObjectHandle dict,
                          const char* filter, QPDFObjectHandle parms) {
  EncodedImage image;
  image.data = std::move(data);
  image.dict = std::move(dict);
  image.filter = filter;
  image.parms = std::move(parms);
  return image;
}

EncodedImage encodedImage(std::string data, QPDFObjectHandle dict, const char* filter,
                          QPDFObjectHandle parms) {
  return encodedImage(std::make_shared<const std::string>(std::move(data)), std::move(dict), filter,
                      std::move(parms));
}

G4Image encodeG4(PIX* p) {
  l_uint8* raw = nullptr;
  size_t size = 0;
  if (pixWriteMemTiff(&raw, &size, p, IFF_TIFF_G4) != 0 || raw == nullptr) {
    throw std::runtime_error("page image: G4 encoding failed");
  }
  LeptBytes tiff(raw);
  std::optional<G4Image> g4 = g4ImageOfTiff(raw, size, 0);
  if (!g4) throw std::runtime_error("page image: unexpected G4 TIFF layout");
  return std::move(*g4);
}

EncodedImage bilevelImage(PIX* p, const PdfOptions& options,
                          const std::shared_ptr<const G4Image>& scan) {
  // A stencil mask: its black pixels (decoded as 0) are painted in the fill
  // colour, black by default, and the white ones leave the page as it is.
  // Renderers draw masks pixel for pixel at the image's own resolution,
  // where a 1-bit grey image may be resampled with smoothing.
  QPDFObjectHandle dict = imageDictionary(pixGetWidth(p), pixGetHeight(p));
  dict.replaceKey("/ImageMask", QPDFObjectHandle::newBool(true));
  if (options.bwFormat == 3) {
    // Resolution in pixels per metre, as the page information segment has it.
    auto perMetre = [](int dpi) {
      return static_cast<std::uint32_t>(std::lround(dpi > 0 ? dpi / 0.0254 : 0.0));
    };
    std::string data =
        encodeJbig2Embedded(toBitmap(p), perMetre(pixGetXRes(p)), perMetre(pixGetYRes(p)));
    return encodedImage(std::move(data), dict, "/JBIG2Decode", QPDFObjectHandle::newNull());
  }
  // The scan's own data is shared, not copied: it stays with its page.
  const bool asScanned =
      scan != nullptr && scan->width == pixGetWidth(p) && scan->height == pixGetHeight(p);
  auto g4 = asScanned ? scan : std::make_shared<const G4Image>(encodeG4(p));
  QPDFObjectHandle parms = QPDFObjectHandle::newDictionary();
  parms.replaceKey("/K", QPDFObjectHandle::newInteger(-1));
  parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(pixGetWidth(p)));
  parms.replaceKey("/Rows", QPDFObjectHandle::newInteger(pixGetHeight(p)));
  if (g4->blackIsOne) parms.replaceKey("/BlackIs1", QPDFObjectHandle::newBool(true));
  return encodedImage(std::shared_ptr<const std::string>(g4, &g4->data), dict, "/CCITTFaxDecode",
                      parms);
}

// JPEG quality factors for "Kernel.DTxt.PDF.ColorQuality" 0, 1 and 2.
int jpegQuality(int colorQuality) {
  switch (colorQuality) {
    case 0:
      return 30;
    case 2:
      return 100;
    default:
      return 75;
  }
}

// JPEG 2000 target signal-to-noise ratio in dB; Leptonica reads 100 as
// lossless (reversible 5/3 wavelet).
int jp2kQuality(int colorQuality) {
  switch (colorQuality) {
    case 0:
      return 28;
    case 2:
      return 100;
    default:
      return 36;
  }
}

// Share of horizontally adjacent pixel pairs, on every fourth row, that are
// equal. Clean synthetic or born-digital pages are mostly flat and compress
// well losslessly; scans with noise are not, and JPEG wins there.
double flatShare(PIX* p) {
  const int width = pixGetWidth(p);
  const int height = pixGetHeight(p);
  const bool grey = pixGetDepth(p) == 8;
  const l_uint32* data = pixGetData(p);
  const int wpl = pixGetWpl(p);
  std::uint64_t equal = 0, pairs = 0;
  for (int y = 0; y < height; y += 4) {
    const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    if (grey) {
      for (int x = 1; x < width; ++x) {
        equal += GET_DATA_BYTE(line, x) == GET_DATA_BYTE(line, x - 1);
      }
    } else {
      for (int x = 1; x < width; ++x) equal += ((line[x] ^ line[x - 1]) & 0xFFFFFF00u) == 0;
    }
    pairs += static_cast<std::uint64_t>(width > 0 ? width - 1 : 0);
  }
  return pairs == 0 ? 1.0 : static_cast<double>(equal) / static_cast<double>(pairs);
}

// Pages with fewer equal neighbours than this go straight to JPEG without a
// trial Flate encoding.
constexpr double kFlateCandidateShare = 0.6;

// The image's samples (8-bit grey or RGB, rows packed without padding)
// compressed with zlib, one row at a time, so that the samples are never
// held whole; empty as soon as the compressed data reaches `limit` bytes
// (it would not be chosen).
std::string flateSamples(PIX* p, std::size_t limit) {
  const int width = pixGetWidth(p);
  const int height = pixGetHeight(p);
  const bool grey = pixGetDepth(p) == 8;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * (grey ? 1 : 3);
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("page image: Flate encoding failed");
  }
  struct End {
    z_stream* z;
    ~End() { deflateEnd(z); }
  } end{&z};
  std::string row(rowBytes, '\0'), packed;
  unsigned char chunk[65536];
  const l_uint32* data = pixGetData(p);
  const int wpl = pixGetWpl(p);
  for (int y = 0; y < height; ++y) {
    const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    char* out = row.data();
    for (int x = 0; x < width; ++x) {
      if (grey) {
        *out++ = static_cast<char>(GET_DATA_BYTE(line, x));
      } else {
        *out++ = static_cast<char>(GET_DATA_BYTE(line + x, COLOR_RED));
        *out++ = static_cast<char>(GET_DATA_BYTE(line + x, COLOR_GREEN));
        *out++ = static_cast<char>(GET_DATA_BYTE(line + x, COLOR_BLUE));
      }
    }
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = static_cast<uInt>(rowBytes);
    const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    do {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("page image: Flate encoding failed");
      packed.append(reinterpret_cast<const char*>(chunk), sizeof chunk - z.avail_out);
      if (packed.size() >= limit) return {};
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }
  return packed;
}

EncodedImage contoneImage(PIX* p, const PdfOptions& options) {
  const bool grey = pixGetDepth(p) == 8;
  QPDFObjectHandle dict = imageDictionary(pixGetWidth(p), pixGetHeight(p));
  dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(grey ? "/DeviceGray" : "/DeviceRGB"));
  l_uint8* raw = nullptr;
  size_t size = 0;
  // PDF/A-1 knows no JPEG 2000: such files get JPEG instead.
  if (options.colorFormat == 1 && options.compatibility != 8) {
    if (pixWriteMemJp2k(&raw, &size, p, jp2kQuality(options.colorQuality), 5, 0, 0) != 0 ||
        raw == nullptr) {
      throw std::runtime_error("page image: JPEG 2000 encoding failed");
    }
    LeptBytes bytes(raw);
    return encodedImage(std::string(reinterpret_cast<const char*>(raw), size), dict, "/JPXDecode",
                        QPDFObjectHandle::newNull());
  }
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  // The highest quality also keeps the colour planes at full resolution; the
  // flag travels on the image, so it goes on a copy, not the caller's image.
  PixPtr full;
  if (options.colorQuality == 2 && !grey) {
    full = checked(pixCopy(nullptr, p), "copy");
    pixSetSpecial(full.get(), L_NO_CHROMA_SAMPLING_JPEG);
    p = full.get();
  }
  const l_int32 rc = pixWriteMemJpeg(&raw, &size, p, jpegQuality(options.colorQuality), 0);
  if (rc != 0 || raw == nullptr) throw std::runtime_error("page image: JPEG encoding failed");
  LeptBytes bytes(raw);
  if (!options.colorFormatChosen && flatShare(p) >= kFlateCandidateShare) {
    std::string flate = flateSamples(p, size);
    if (!flate.empty() && flate.size() < size) {
      return encodedImage(std::move(flate), dict, "/FlateDecode", QPDFObjectHandle::newNull());
    }
  }
  return encodedImage(std::string(reinterpret_cast<const char*>(raw), size), dict, "/DCTDecode",
                      QPDFObjectHandle::newNull());
}

}  // namespace

EncodedImage encodePageImage(const Pix* pix, const PdfOptions& options,
                             std::shared_ptr<const G4Image> scan) {
  if (pix == nullptr) throw std::invalid_argument("page image: no image");
  PixPtr p = normalise(pix);
  if (pixGetDepth(p.get()) == 1) {
    if (options.bwQuality == 0) p = reduceBilevel(std::move(p));
    return bilevelImage(p.get(), options, scan);
  }
  return contoneImage(p.get(), options);
}

QPDFObjectHandle addEncodedImage(QPDF& pdf, const EncodedImage& image) {
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
  stream.replaceStreamData(*image.data, QPDFObjectHandle::newName(image.filter), image.parms);
  QPDFObjectHandle dict = image.dict;  // qpdf's accessors are not const
  for (const auto& key : dict.getKeys()) stream.getDict().replaceKey(key, dict.getKey(key));
  return stream;
}

QPDFObjectHandle addPageImage(QPDF& pdf, const Pix* pix, const PdfOptions& options,
                              std::shared_ptr<const G4Image> scan) {
  return addEncodedImage(pdf, encodePageImage(pix, options, std::move(scan)));
}

}  // namespace qv::kernel::pdf
