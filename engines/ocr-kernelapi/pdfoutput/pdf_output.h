// PDF output of the OCR engine stand-in: how page images are encoded and how a
// finished document is written (version, PDF/A conformance, linearisation,
// content compression), driven by the engine's "Kernel.DTxt.PDF.*",
// "Kernel.Imf.PDF.Compatibility" and related settings.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <memory>
#include <string>

#include "g4_tiff.h"

struct Pix;  // Leptonica image

namespace qv::kernel::pdf {

// The PDF settings of a settings collection, with the engine's values.
struct PdfOptions {
  int bwFormat = 2;             // "Kernel.DTxt.PDF.BWFormat": 2 CCITT G4, 3 JBIG2
  int bwQuality = 2;            // "Kernel.DTxt.PDF.BWQuality": 0 smallest readable, 2 lossless
  int colorFormat = 0;          // "Kernel.DTxt.PDF.ColorFormat": 0 JPEG, 1 JPEG 2000
  int colorQuality = 1;         // "Kernel.DTxt.PDF.ColorQuality": 0 minimum, 1 good, 2 lossless
  bool compressContent = true;  // "Kernel.DTxt.PDF.CompressContentStream"
  int compatibility = 9;    // "Kernel.Imf.PDF.Compatibility": 9 PDF 1.6, 8 PDF/A-1b, 11 PDF/A-2b
  bool linearized = false;  // "Kernel.DTxt.PDF.Linearized"
  // Whether the host chose the colour format. When it did not, a grey or
  // colour page image is stored losslessly with Flate where that is smaller
  // than the JPEG of the chosen quality.
  bool colorFormatChosen = true;

  bool operator==(const PdfOptions&) const = default;
};

// A page image encoded for an image XObject, made without a document: the
// encoding, the costly part, can then run before the document is written
// (while the page is still being recognised). Added to one document only.
struct EncodedImage {
  // The encoded samples; shared with the scan they were taken from, when
  // a scan's own data is shown.
  std::shared_ptr<const std::string> data;
  QPDFObjectHandle dict;   // direct dictionary: /Type, /Subtype, /Width, /Height, ...
  std::string filter;      // "/CCITTFaxDecode", "/JBIG2Decode", "/DCTDecode", ...
  QPDFObjectHandle parms;  // direct /DecodeParms, or null
};

// Adds the page image as an image XObject to `pdf` and returns it (an
// indirect object). `pix` is 1 bpp (bilevel), 8 bpp grey (no colormap) or
// 32 bpp RGB; other depths are converted first. The XObject's /Width and
// /Height are the pixel size; the caller places it with a cm matrix.
// A bilevel image becomes a stencil mask (/ImageMask true) that paints its
// black pixels in the current fill colour: the caller paints it with the
// fill colour black (the initial state, or `0 g`). With bwQuality 0 a bilevel
// image above 200 dpi is stored at 200 dpi (fewer pixels, same page area).
QPDFObjectHandle addPageImage(QPDF& pdf, const Pix* pix, const PdfOptions& options,
                              std::shared_ptr<const G4Image> scan = nullptr);

// The two halves of addPageImage: the encoding of `pix` as `options` ask
// (throws std::runtime_error or std::invalid_argument on failure, as
// addPageImage), and the image XObject of an encoding added to `pdf`.
// The encoding takes references to `pix` while it runs, and Leptonica's
// reference counts are not atomic: no other thread may use the same Pix
// at the same time.
//
// `scan`, when given, is `pix` as the G4 data its file holds: a bilevel
// image stored with G4 (the default bilevel format and quality) takes that
// data as it is instead of encoding the pixels again.
EncodedImage encodePageImage(const Pix* pix, const PdfOptions& options,
                             std::shared_ptr<const G4Image> scan = nullptr);
QPDFObjectHandle addEncodedImage(QPDF& pdf, const EncodedImage& image);

// encodePageImage in pieces that may run on different threads at the same
// time: a large grey or colour image tried losslessly is compressed in bands
// of rows beside its JPEG. The result is the same, byte for byte, however
// the pieces are run. The constructor takes a reference to `pix` (on the
// calling thread); each piece reads the image's samples, and only piece 0
// takes further references. result() throws what encodePageImage would.
class PageImageEncoder {
 public:
  PageImageEncoder(const Pix* pix, const PdfOptions& options,
                   std::shared_ptr<const G4Image> scan = nullptr);
  ~PageImageEncoder();
  PageImageEncoder(const PageImageEncoder&) = delete;
  PageImageEncoder& operator=(const PageImageEncoder&) = delete;

  std::size_t pieces() const;
  // Whether the image is a grey page of black and white, whose Flate bands
  // (pieces 1 ..) are always used, and noisy, which makes them slow to
  // compress: worth encoding ahead of need. Measures the image on the first
  // call (of this or of a piece); a piece may run at the same time.
  bool slowBands();
  // Encodes piece 0 .. pieces() - 1; each once, in any order, at the same
  // time as others. Does not throw: a failure is kept for result().
  void encodePiece(std::size_t piece);
  // Once every piece has been encoded (std::logic_error before).
  EncodedImage result();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Writes `pdf` to `path` with the document-level options applied: version or
// PDF/A level (XMP metadata, output intent, document ID), content stream
// compression and linearisation. Throws std::runtime_error on failure. The
// caller owns atomic replacement (it passes a temporary path beside the
// target and renames).
void writeDocument(QPDF& pdf, const PdfOptions& options, const std::string& path);

// The document-level parts of a write, also used when pages are appended to
// a file without writing it again (appender.h).

// `data` compressed with Flate (zlib), for a stream with /Filter /FlateDecode.
std::string flate(const std::string& data);

// What a "Kernel.Imf.PDF.Compatibility" value makes of a file.
struct DocumentLevel {
  const char* version;  // header version written
  int pdfaPart;         // 0: plain PDF
  bool objectStreams;   // compressed object streams allowed
};
DocumentLevel levelOf(int compatibility);

// Sets the modification date (and the creation date when there is no valid
// one) to `now` (a PDF date) and the producer of a document information
// dictionary, and drops the keys that the XMP packet does not mirror.
void refreshInfo(QPDFObjectHandle info, const std::string& now);

// The XMP packet that mirrors a document information dictionary, with the
// PDF/A identification of `part` (none for 0).
std::string xmpPacket(QPDFObjectHandle info, int part);

// A new PDF/A output intent in `pdf` (indirect): sRGB with its embedded profile.
QPDFObjectHandle makePdfaOutputIntent(QPDF& pdf);
bool isPdfaOutputIntent(QPDFObjectHandle intent);

}  // namespace qv::kernel::pdf
