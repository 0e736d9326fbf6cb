// Recognition with Tesseract: a process-wide pool of initialised
// tesseract::TessBaseAPI objects per language set (models load once per
// process), orientation detection, layout analysis once per page and the
// page's text lines recognised in parallel. All Tesseract work runs on the
// engine's worker pool, whatever thread calls.
#pragma once

#include <KernelApi.h>

#include <functional>
#include <string>
#include <vector>

struct Pix;

namespace qv::kernel {

// One recognised word in the pixel coordinates of the recognised image.
struct Word {
  std::string text;  // UTF-8
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double baseline = 0;    // y of the line's baseline below the word's start
  double lineHeight = 0;  // height of the word's line
  bool lineEnd = false;   // last word of its line
};

struct Recognition {
  std::vector<Word> words;
  double confidence = 0;  // mean word confidence, weighted by length (0..100)
  std::string languages;  // the Tesseract language set used
};

// One text line found by layout analysis, in the pixels of the analysed image.
struct TextLine {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;      // bounding box
  int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;  // baseline end points
};

// The text lines of a page in reading order.
struct PageLayout {
  std::vector<TextLine> lines;
  // Some text does not run in level lines (vertical or turned blocks): the
  // page is then recognised whole, by one recogniser.
  bool readWhole = false;
};

// Tesseract data name ("eng", "deu") of each language number, and whether its
// data is installed.
bool languageDataInstalled(const std::string& dataName);

// Quarter turns clockwise that bring the page upright (0..3), from Tesseract's
// orientation detection on a bilevel image; 0 when unsure.
int detectUprightTurns(Pix* binary, int resolution);

// Layout analysis of `image` with the recogniser of `languages`.
// `alongside`, when given, is work of the same page that needs no
// recogniser (encoding the page image for the PDF): it runs on another
// worker while the layout is analysed, as one more task of the same batch,
// and must not throw. REC_OK, or ZONE_LOCATE_ERR (no analysis, or the models
// cannot be loaded).
RECERR analyseLayout(const std::string& languages, Pix* image, int resolution, PageLayout& out,
                     const std::function<void()>& alongside = {});

// Recognises the lines of `layout` on `image`, each line on a worker's own
// recogniser, and gathers the words in reading order: the same words as
// recognising the page whole. `timeoutMs` 0 means no limit. REC_OK,
// OCR_TIMEOUT_ERR or OCR_ERR.
RECERR recognise(const std::string& languages, Pix* image, int resolution, const PageLayout& layout,
                 int timeoutMs, Recognition& out);

// Layout analysis and recognition of the whole page by one recogniser (on
// one worker): the reading the parallel one matches, and the one used for
// pages whose lines cannot be read one by one. REC_OK, ZONE_LOCATE_ERR,
// OCR_TIMEOUT_ERR or OCR_ERR.
RECERR recogniseWhole(const std::string& languages, Pix* image, int resolution, int timeoutMs,
                      Recognition& out);

// Test hooks: the most recognisers at work at one moment since the last reset.
int mostRecognisersAtOnce();
void resetMostRecognisersAtOnce();

}  // namespace qv::kernel
