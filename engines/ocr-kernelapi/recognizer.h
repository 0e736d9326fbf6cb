// Recognition with Tesseract: a process-wide pool of initialised
// tesseract::TessBaseAPI objects per language set (models load once per
// process), orientation detection, layout analysis once per page and the
// page's text lines recognised in parallel. All Tesseract work runs on the
// engine's worker pool, whatever thread calls.
//
// How a page is read depends on what else the machine does: a page read
// while fewer host threads work on pages than the pool has workers has its
// lines recognised in parallel (the page alone uses every core); when at
// least as many host threads work on pages as there are workers, every
// worker is busy anyway and each page is read whole by one recogniser,
// which costs less CPU time per page. A page read whole keeps the
// recogniser that analysed its layout, and recognition continues on that
// analysis.
#pragma once

#include <KernelApi.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "page_image.h"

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

// A part of a text line that is read on its own (TextLine::parts).
struct LinePart {
  int x0 = 0, x1 = 0;                      // the columns of its words
  int rx0 = 0, ry0 = 0, rx1 = 0, ry1 = 0;  // the rectangle read, as for a line
  // Marks the layout analysis left out (missed_text.h): only the words the
  // recogniser is fairly sure of are kept.
  bool missed = false;
};

// One text line found by layout analysis, in the pixels of the analysed image.
struct TextLine {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;      // bounding box
  int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;  // baseline end points
  // The rectangle Tesseract's recogniser reads for the line when it reads
  // the page whole: the box stretched to the row's ascender and descender
  // heights, with a margin of a few pixels.
  int rx0 = 0, ry0 = 0, rx1 = 0, ry1 = 0;
  // A line whose words lie farther apart than twice the row's height (the
  // cells of a table row) is read in parts, as Tesseract reads it within
  // its page: the words up to each such gap. Empty: read in one.
  std::vector<LinePart> parts;
};

// A recogniser holding the layout analysis of one page, so that the page's
// recognition continues on it instead of analysing the page again. Given back
// to the recognisers' pool when destroyed.
class HeldAnalysis;
struct HeldAnalysisRelease {
  void operator()(HeldAnalysis* held) const;
};
using HeldAnalysisPtr = std::unique_ptr<HeldAnalysis, HeldAnalysisRelease>;

// The text lines of a page in reading order.
struct PageLayout {
  std::vector<TextLine> lines;
  // The boxes of the page's pictures (photos, a scanner's border), which
  // hold no text to read.
  std::vector<TextLine> pictures;
  // Some text does not run in level lines (vertical or turned blocks): the
  // page is then recognised whole, by one recogniser.
  bool readWhole = false;
  // Set when the page is to be read whole and fewer analyses are held than
  // the bound (twice the workers): the recogniser that analysed it.
  HeldAnalysisPtr analysis;
  // Set when its lines are to be read one by one: the page as the analysis
  // thresholded it (1 bpp), whose marks the word boxes are fitted to, as
  // when the page is read whole.
  PixPtr marks;
  // The page was analysed as sparse text (analyseLayout's `sparse`); read
  // whole later, it is analysed the same way.
  bool sparse = false;
};

// Marks the calling host thread as working on a page while it lives (marks
// nested in one thread count once). The engine's page operations hold one,
// and so do layout analysis and recognition.
class PageWork {
 public:
  PageWork();
  ~PageWork();
  PageWork(const PageWork&) = delete;
  PageWork& operator=(const PageWork&) = delete;
};

// Whether pages are read whole: at least as many host threads work on pages
// as the pool has workers.
bool pagesReadWhole();

// Tesseract data name ("eng", "deu") of each language number, and whether its
// data is installed.
bool languageDataInstalled(const std::string& dataName);

// Has idle workers load the models of `languages` (one recogniser per
// worker) while the caller goes on, the page's decoding and preparation, so
// that its layout analysis does not wait for them. Returns at once; does
// nothing once they are loaded.
void loadRecognisersAhead(const std::string& languages);

// Tesseract's orientation detection on a bilevel image: the quarter turns
// clockwise that bring the page upright (0..3, or -1 when it found no
// answer) and its confidence (1 and more: fairly sure). At half resolution
// (the shapes of letters of 10 pt and more are plain there) it costs about
// half as much as on the page itself, where small print (8 pt) is found
// surely.
struct UprightGuess {
  int turns = -1;
  float confidence = 0;
};
enum class DetectionScale { kHalf, kFull };
UprightGuess detectUprightTurns(Pix* binary, int resolution, DetectionScale scale);

// A grey image (8 bpp, no colour map) thresholded as Tesseract thresholds a
// grey page it is given: its Otsu threshold over the whole image's
// histogram, the threshold value itself counting as dark, and ink lighter
// than the paper where the dark side holds most of the image. The parts of a
// page analysed for their layout only are analysed on it: the same marks,
// at a fraction of the cost (Tesseract also makes a grey image and one of
// thresholds, which its layout analysis does not use). Null for other
// images.
PixPtr thresholdedAsTesseract(Pix* grey);

// Layout analysis of `image` with the recogniser of `languages`. A page whose
// lines are going to be read in parallel is analysed in two parts at once
// where a blank band across it allows (see page_split.h). A page that
// is going to be read whole (several languages at once, turned or vertical
// text, or pages read whole because the workers are busy) keeps its
// recogniser in `out.analysis`. `alongside`, when given, is work of the same
// page that needs no recogniser (encoding the page image for the PDF), in
// tasks that may run at the same time: they run on the other workers while
// the layout is analysed, as more tasks of the same batch, and must not
// throw. `sparse`: the page is analysed as sparse text (Tesseract's
// PSM_SPARSE_TEXT: no columns, no table detection), for pages without
// lines of text, where the table detection has nothing to find and costs
// up to a minute (its search compares the marks' partitions pair by pair).
// REC_OK (a blank page has no lines), or ZONE_LOCATE_ERR (no analysis, or
// the models cannot be loaded).
struct SideWork {
  std::size_t tasks = 0;
  std::function<void(std::size_t task)> run;
};
RECERR analyseLayout(const std::string& languages, Pix* image, int resolution, PageLayout& out,
                     const SideWork& alongside = {}, bool sparse = false);

// Recognises the page `layout` was analysed from, `image`. With an analysis
// held for `languages`, recognition continues on it (and gives it back);
// otherwise pages to be read whole are read by recogniseWhole, and any other
// page has the lines of `layout` recognised each on a worker's own
// recogniser, the words gathered in reading order: the same words as
// recognising the page whole. `timeoutMs` 0 means no limit. REC_OK,
// OCR_TIMEOUT_ERR or OCR_ERR.
RECERR recognise(const std::string& languages, Pix* image, int resolution, PageLayout& layout,
                 int timeoutMs, Recognition& out);

// Layout analysis and recognition of the whole page by one recogniser (on
// one worker): the reading the parallel one matches, and the one used for
// pages whose lines cannot be read one by one; `sparse` as for
// analyseLayout. REC_OK, ZONE_LOCATE_ERR, OCR_TIMEOUT_ERR or OCR_ERR.
RECERR recogniseWhole(const std::string& languages, Pix* image, int resolution, int timeoutMs,
                      Recognition& out, bool sparse = false);

// Test hooks: the most recognisers at work at one moment since the last reset.
int mostRecognisersAtOnce();
void resetMostRecognisersAtOnce();

// Test hook: recognisers of `languages` loaded or being loaded.
int recognisersLoaded(const std::string& languages);

// Test hooks: how the pages recognised since the last reset were read, and
// the most analyses held at one moment.
struct PageReadings {
  int lines = 0;      // lines recognised in parallel
  int continued = 0;  // whole, continuing the held analysis
  int whole = 0;      // whole, with an analysis of its own
  int mostHeld = 0;
  int analysedInParts = 0;  // layouts analysed in two parts at once
};
PageReadings pageReadings();
void resetPageReadings();

}  // namespace qv::kernel
