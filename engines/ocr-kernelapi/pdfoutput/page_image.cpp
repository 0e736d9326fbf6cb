// Page images as PDF image XObjects: bilevel images as CCITT G4 or JBIG2,
// grey and colour images as JPEG or JPEG 2000, at the quality the options ask,
// or losslessly with Flate where the host left the format open and that is
// smaller.
#include <leptonica/allheaders.h>
#include <libdeflate.h>
#include <zlib.h>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "deflate_join.h"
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

// What every fourth row of a page image tells about its encoding: the share
// of horizontally adjacent pixel pairs that are equal, and (grey images) the
// share of samples that are pure black or white.
struct RowSample {
  double flat = 1.0;
  double blackOrWhite = 0.0;
};

RowSample sampleRows(PIX* p) {
  const int width = pixGetWidth(p);
  const int height = pixGetHeight(p);
  const bool grey = pixGetDepth(p) == 8;
  const l_uint32* data = pixGetData(p);
  const int wpl = pixGetWpl(p);
  std::uint64_t equal = 0, pairs = 0, extreme = 0, samples = 0;
  for (int y = 0; y < height; y += 4) {
    const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    if (grey) {
      for (int x = 0; x < width; ++x) {
        const l_uint32 v = GET_DATA_BYTE(line, x);
        extreme += v == 0 || v == 255;
        if (x > 0) equal += v == GET_DATA_BYTE(line, x - 1);
      }
    } else {
      for (int x = 1; x < width; ++x) equal += ((line[x] ^ line[x - 1]) & 0xFFFFFF00u) == 0;
    }
    pairs += static_cast<std::uint64_t>(width > 0 ? width - 1 : 0);
    samples += static_cast<std::uint64_t>(width);
  }
  RowSample out;
  if (pairs > 0) out.flat = static_cast<double>(equal) / static_cast<double>(pairs);
  if (grey && samples > 0)
    out.blackOrWhite = static_cast<double>(extreme) / static_cast<double>(samples);
  return out;
}

// Clean synthetic or born-digital pages are mostly flat and compress well
// losslessly; scans with noise are not, and JPEG wins there. Pages with fewer
// equal neighbours than this go straight to JPEG without a trial Flate
// encoding.
constexpr double kFlateCandidateShare = 0.6;

// Grey pages with at least this share of pure black and white samples are
// bilevel pages stored as grey, or renders whose only grey is the smoothing
// of the letters' edges: Flate encodes them losslessly in less room than
// JPEG, whose blocks ring at every sharp edge, however noisy they are (two
// values cost Flate about a bit per sample at most, and salt-and-pepper
// noise costs JPEG several), so they get Flate without a JPEG trial.
constexpr double kTwoToneShare = 0.97;

// Flate bands of a grey page of black and white (always Flate: there is no
// JPEG trial for them to lose to) with fewer equal neighbours than this are
// slow to compress: noise makes the compressor search for matches it seldom
// finds (an A4 page with a fifth of its pixels flipped, 0.67 of neighbours
// equal: 0.37 s at level 7), where the paper of a clean page (0.97 to 0.98)
// takes a few tens of milliseconds.
constexpr double kSlowBandsFlatShare = 0.9;

// The image's samples (8-bit grey or RGB, rows packed without padding) of
// rows [first, last) into `out`.
void packRows(PIX* p, int first, int last, std::string& out) {
  const int width = pixGetWidth(p);
  const bool grey = pixGetDepth(p) == 8;
  out.resize(static_cast<std::size_t>(last - first) * width * (grey ? 1 : 3));
  const l_uint32* data = pixGetData(p);
  const int wpl = pixGetWpl(p);
  char* o = out.data();
  for (int y = first; y < last; ++y) {
    const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    for (int x = 0; x < width; ++x) {
      if (grey) {
        *o++ = static_cast<char>(GET_DATA_BYTE(line, x));
      } else {
        *o++ = static_cast<char>(GET_DATA_BYTE(line + x, COLOR_RED));
        *o++ = static_cast<char>(GET_DATA_BYTE(line + x, COLOR_GREEN));
        *o++ = static_cast<char>(GET_DATA_BYTE(line + x, COLOR_BLUE));
      }
    }
  }
}

// The lossless encoding is made in bands of rows that can be compressed at
// the same time, each a raw Deflate stream of its own (libdeflate: smaller
// than zlib's default level in two thirds of the time). All but the last are
// made to go on, so that the bands one after the other are one zlib stream.
// How many bands depends on the image alone, so the bytes are the same
// however many threads make them. A band's samples are packed whole for the
// compressor: bands of half a MiB keep that small (an A4 page at 300 dpi has
// 16 in grey, 48 in colour), and cost the file a few tens of bytes each.
constexpr std::size_t kFlateBandBytes = std::size_t{512} << 10;
constexpr int kMostFlateBands = 64;
constexpr int kFlateLevel = 7;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

int flateBands(PIX* p) {
  const std::size_t samples =
      static_cast<std::size_t>(pixGetWidth(p)) * pixGetHeight(p) * (pixGetDepth(p) == 8 ? 1 : 3);
  const auto bands =
      static_cast<int>(std::min<std::size_t>(samples / kFlateBandBytes, kMostFlateBands));
  return std::clamp(bands, 1, pixGetHeight(p));
}

// The image dictionary of a grey or colour image.
QPDFObjectHandle contoneDictionary(PIX* p) {
  QPDFObjectHandle dict = imageDictionary(pixGetWidth(p), pixGetHeight(p));
  dict.replaceKey("/ColorSpace",
                  QPDFObjectHandle::newName(pixGetDepth(p) == 8 ? "/DeviceGray" : "/DeviceRGB"));
  return dict;
}

EncodedImage jpeg2000Image(PIX* p, const PdfOptions& options) {
  QPDFObjectHandle dict = contoneDictionary(p);
  l_uint8* raw = nullptr;
  size_t size = 0;
  if (pixWriteMemJp2k(&raw, &size, p, jp2kQuality(options.colorQuality), 5, 0, 0) != 0 ||
      raw == nullptr) {
    throw std::runtime_error("page image: JPEG 2000 encoding failed");
  }
  LeptBytes bytes(raw);
  return encodedImage(std::string(reinterpret_cast<const char*>(raw), size), dict, "/JPXDecode",
                      QPDFObjectHandle::newNull());
}

}  // namespace

struct PageImageEncoder::State {
  PixPtr image;  // normalised
  PdfOptions options;
  std::shared_ptr<const G4Image> scan;
  bool contone = false;
  bool jpeg = false;  // piece 0 is the JPEG, pieces 1.. the Flate bands
  int bands = 0;
  std::vector<std::exception_ptr> failures;  // one per piece
  std::atomic<std::size_t> encoded{0};       // pieces done
  std::optional<EncodedImage> whole;         // bilevel, JPEG 2000
  std::string jpegData;
  // The Flate bands, given up together on a page whose neighbours are too
  // seldom equal, or once they reach the JPEG's size (the lossless encoding
  // would not be chosen).
  struct Band {
    std::string data;
    uLong adler = 1;
    std::size_t samples = 0;
  };
  std::vector<Band> flate;
  std::atomic<std::size_t> jpegSize{std::numeric_limits<std::size_t>::max()};
  std::atomic<std::size_t> flateSize{0};
  std::atomic<bool> flateGivenUp{false};
  bool twoTone = false;  // a grey page of black and white: Flate without a JPEG trial
  double flat = 1;       // share of equal neighbours in the rows measured
  std::once_flag measured;

  std::size_t pieces() const { return 1 + static_cast<std::size_t>(bands); }
  void measure();
  void encodeJpeg();
  void encodeBand(int band);
};

void PageImageEncoder::State::measure() {
  // Measured by the first piece to start, on a worker rather than the caller.
  std::call_once(measured, [&] {
    const RowSample sample = sampleRows(image.get());
    flat = sample.flat;
    if (sample.blackOrWhite >= kTwoToneShare) {
      twoTone = true;
    } else if (sample.flat < kFlateCandidateShare) {
      flateGivenUp = true;
    }
  });
}

void PageImageEncoder::State::encodeJpeg() {
  PIX* p = image.get();
  if (bands > 0) {
    measure();
    if (twoTone) return;
  }
  // The highest quality also keeps the colour planes at full resolution; the
  // flag travels on the image, so it goes on a copy, not the caller's image.
  PixPtr full;
  if (options.colorQuality == 2 && pixGetDepth(p) != 8) {
    full = checked(pixCopy(nullptr, p), "copy");
    pixSetSpecial(full.get(), L_NO_CHROMA_SAMPLING_JPEG);
    p = full.get();
  }
  l_uint8* raw = nullptr;
  size_t size = 0;
  const l_int32 rc = pixWriteMemJpeg(&raw, &size, p, jpegQuality(options.colorQuality), 0);
  if (rc != 0 || raw == nullptr) throw std::runtime_error("page image: JPEG encoding failed");
  LeptBytes bytes(raw);
  jpegData.assign(reinterpret_cast<const char*>(raw), size);
  jpegSize = size;
}

void PageImageEncoder::State::encodeBand(int band) {
  PIX* p = image.get();
  const int height = pixGetHeight(p);
  const int first = static_cast<int>(static_cast<std::int64_t>(height) * band / bands);
  const int last = static_cast<int>(static_cast<std::int64_t>(height) * (band + 1) / bands);
  measure();
  if (flateGivenUp) return;
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(kFlateLevel));
  if (!compressor) throw std::bad_alloc();
  std::string samples;
  packRows(p, first, last, samples);
  Band& out = flate[static_cast<std::size_t>(band)];
  out.adler = libdeflate_adler32(1, samples.data(), samples.size());
  out.samples = samples.size();
  // Room for the worst case, left uninitialised: only what is written is
  // touched, and only that is kept.
  const std::size_t room = libdeflate_deflate_compress_bound(compressor.get(), samples.size());
  const std::unique_ptr<char[]> buffer(new char[room]);
  const std::size_t made = libdeflate_deflate_compress(compressor.get(), samples.data(),
                                                       samples.size(), buffer.get(), room);
  if (made == 0) throw std::runtime_error("page image: Flate encoding failed");
  out.data.assign(buffer.get(), made);
  if (band + 1 < bands) continueDeflateStream(out.data);
  if (flateSize.fetch_add(out.data.size()) + out.data.size() >= jpegSize) flateGivenUp = true;
}

PageImageEncoder::PageImageEncoder(const Pix* pix, const PdfOptions& options,
                                   std::shared_ptr<const G4Image> scan)
    : state_(std::make_unique<State>()) {
  if (pix == nullptr) throw std::invalid_argument("page image: no image");
  State& s = *state_;
  s.image = normalise(pix);
  s.options = options;
  s.scan = std::move(scan);
  PIX* p = s.image.get();
  s.contone = pixGetDepth(p) != 1;
  // PDF/A-1 knows no JPEG 2000: such files get JPEG instead.
  s.jpeg = s.contone && !(options.colorFormat == 1 && options.compatibility != 8);
  if (s.jpeg && !options.colorFormatChosen) {
    s.bands = flateBands(p);
    s.flate.resize(static_cast<std::size_t>(s.bands));
  }
  s.failures.resize(s.pieces());
}

PageImageEncoder::~PageImageEncoder() = default;

std::size_t PageImageEncoder::pieces() const { return state_->pieces(); }

bool PageImageEncoder::slowBands() {
  State& s = *state_;
  if (s.bands == 0) return false;
  s.measure();
  return s.twoTone && s.flat < kSlowBandsFlatShare;
}

void PageImageEncoder::encodePiece(std::size_t piece) {
  State& s = *state_;
  if (piece >= s.pieces()) return;  // no such piece: nothing to encode
  try {
    PIX* p = s.image.get();
    if (piece > 0) {
      s.encodeBand(static_cast<int>(piece - 1));
    } else if (!s.contone) {
      if (s.options.bwQuality == 0) {
        PixPtr reduced = reduceBilevel(checked(pixClone(p), "clone"));
        s.whole = bilevelImage(reduced.get(), s.options, s.scan);
      } else {
        s.whole = bilevelImage(p, s.options, s.scan);
      }
    } else if (!s.jpeg) {
      s.whole = jpeg2000Image(p, s.options);
    } else {
      s.encodeJpeg();
    }
  } catch (...) {
    s.failures[piece] = std::current_exception();
  }
  ++s.encoded;
}

EncodedImage PageImageEncoder::result() {
  State& s = *state_;
  // A piece left out would leave an empty image behind.
  if (s.encoded != s.pieces()) throw std::logic_error("page image: not every piece was encoded");
  for (const std::exception_ptr& failure : s.failures) {
    if (failure) std::rethrow_exception(failure);
  }
  if (s.whole) return std::move(*s.whole);
  QPDFObjectHandle dict = contoneDictionary(s.image.get());
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  if (s.bands > 0 && !s.flateGivenUp) {
    // A zlib stream: the header (the highest level, as libdeflate writes
    // it), the bands, and the Adler-32 of all samples.
    std::string data = "\x78\xda";
    std::size_t size = 2 + 4;
    for (const State::Band& band : s.flate) size += band.data.size();
    if (s.twoTone || size < s.jpegData.size()) {
      data.reserve(size);
      uLong adler = 1;
      for (const State::Band& band : s.flate) {
        data += band.data;
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.samples));
      }
      for (int shift = 24; shift >= 0; shift -= 8)
        data += static_cast<char>((adler >> shift) & 0xFF);
      return encodedImage(std::move(data), dict, "/FlateDecode", QPDFObjectHandle::newNull());
    }
  }
  return encodedImage(std::move(s.jpegData), dict, "/DCTDecode", QPDFObjectHandle::newNull());
}

EncodedImage encodePageImage(const Pix* pix, const PdfOptions& options,
                             std::shared_ptr<const G4Image> scan) {
  PageImageEncoder encoder(pix, options, std::move(scan));
  for (std::size_t piece = 0; piece < encoder.pieces(); ++piece) encoder.encodePiece(piece);
  return encoder.result();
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
