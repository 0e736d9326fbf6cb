// Searchable PDF output: each page shows its page image with the recognised
// words laid over it as invisible text (render mode 3) in an embedded
// glyph-less font, so that viewers can search, select and copy it. Pages are
// added behind those of an existing PDF file, appended to it without writing
// it again (pdfoutput/appender.h).
#pragma once

#include <KernelApi.h>

#include <string>
#include <vector>

#include "page_image.h"
#include "pdfoutput/appender.h"
#include "pdfoutput/pdf_output.h"
#include "recognizer.h"

namespace qv::kernel {

struct PdfPageSource {
  const Pix* image = nullptr;  // what the page shows
  int xres = 300, yres = 300;  // of `image`
  int rotate = 0;              // /Rotate of the page: clockwise degrees, multiple of 90
  // The image is drawn turned clockwise by this angle about its centre, so
  // that a skewed scan shows straight (its pixels are not resampled).
  double straightenRadians = 0;
  const std::vector<Word>* words = nullptr;  // may be null
  Affine wordsToImage;                       // from the words' pixel coordinates to `image` pixels
  std::shared_ptr<const pdf::G4Image> g4;    // `image` as the G4 data of its file, or null
  // `image` already encoded with the options of the write, or null.
  const pdf::EncodedImage* encoded = nullptr;
};

// Writes `pages` to `path` for settings collection `sid`: behind the pages
// of the PDF file already there, or as a new file. When it returns REC_OK
// the pages are in the file on disk. REC_OK, or DTXT_APPEND_ERR (the file
// there is not a PDF, or one that cannot be added to), FILE_ACCESS_ERR (the
// target or its folder cannot be written), FILE_WRITE_ERR, MEMORY_ERR. On
// failure the file at `path` is as it was.
RECERR writeSearchablePdf(const std::vector<PdfPageSource>& pages, const pdf::PdfOptions& options,
                          const std::string& path, int sid);

// Collection `sid` is gone: its writing is over. Files it appended to that
// should be linearised are written again whole, linearised.
void finishPdfFiles(int sid);

// The content stream text of the invisible text layer of one page (without
// the image), for a page of `pageHeightPt` points; exposed for tests.
std::string textLayerContent(const PdfPageSource& page, double pageHeightPt,
                             const std::string& fontName);

}  // namespace qv::kernel
