// Noise of a bilevel page, measured and removed in proportion: clean pages
// stay as they are, dusty or thresholded scans get a majority (median) vote
// and lose the specks that lie away from the text, and dark scanner borders
// and punch holes are taken off every page. Recognition reads the result.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "page_image.h"

namespace qv::kernel {

// How much clean-up a page gets, from its measured noise.
enum class NoiseGrade {
  kClean,   // level under 0.3 %: specks of 2 x 2 pixels, dust in numbers
  kLight,   // under 1.5 %: outliers flipped, at most one vote, the residue
  kMedium,  // under 22 %: outliers flipped, up to two votes, the residue
  kHeavy,   // a 5 x 5 and a 3 x 3 vote, the text regions kept, the residue
};

// Noise level of a 1 bpp page (0..1): the share of pixels that a 3 x 3
// majority vote changes, taken in the quietest blocks of the page (64 x 64
// pixels, the block at the 5th percentile), so that the stroke corners a
// vote rounds on clean text do not count, however dense the text. Clean
// paper measures 0; with salt-and-pepper noise the level follows the share
// of flipped pixels (about 0.8 % at 1 %, 19 % at 20 %, 27 % at 30 %).
double noiseLevel(Pix* binary);
NoiseGrade gradeOf(double noiseLevel);

// 1 bpp majority vote over the 3 x 3 window: a pixel becomes black when at
// least 5 of the 9 are black (outside the page counts as white).
PixPtr majorityVote(Pix* binary);
// 1 bpp: black where at least `k` pixels of the window of (2 radius + 1)
// squared pixels around are black; `radius` 1 or 2 (3 x 3 or 5 x 5).
PixPtr blackCountAtLeast(Pix* binary, int k, int radius);

// The blocks of a page (64 x 64 pixels) that lie in fields of noise: blocks
// a quarter black or more of which a 3 x 3 vote changes 3 % or more, at
// least 16 of them side by side, on a page otherwise quiet (the clean-up's
// grade clean or light).
struct NoiseFields {
  int columns = 0, rows = 0;
  std::vector<std::uint8_t> marked;  // row by row
  bool any = false;
  // Whether the pixel (x, y) of the page as it was cleaned lies in a field.
  bool contains(double x, double y) const;
};

// Print made of dots, with gaps between them of up to two pixels (fine) or
// four (coarse).
enum class Dither { kNone, kFine, kCoarse };

struct CleanupReport {
  double noiseLevel = 0;
  NoiseGrade grade = NoiseGrade::kClean;
  int votes = 0;          // majority votes applied (3 x 3 or 5 x 5)
  int pixelsChanged = 0;  // in the bilevel image, all steps together
  bool borderRemoved = false;
  int punchHoles = 0;
  NoiseFields noiseFields;
  // A clean page whose print is dithered (ditheredInk): left as it is, its
  // dots are no specks.
  Dither dither = Dither::kNone;
};

// Every `every`-th band of `band` rows of a 1 bpp or 8 bpp page, from the
// first, stacked one under the other with `gap` rows of white between them:
// a sample of a page's print for measures that need not see all of it.
// Null when it cannot be made.
PixPtr sampledBands(Pix* pix, int band, int every, int gap);

// Whether the print of a quiet 1 bpp page at `resolution` dots per inch is
// made of dots: grey or colour print that a scanner, a fax or a printer
// made bilevel by dithering or a halftone screen. Closing the gaps of one
// or two pixels between them grows the ink by 15 % and more (solid print:
// 8 % at most), or closing those of up to four by 70 % (solid print: half
// at most). Coarse: the wider closing grows it 1.3 times as much as the
// narrower. Dots are the device's own pixels: below 250 dpi the gaps in
// solid small print close as much, and nothing is taken for dots. Print of
// 5 to 7 pt closes as much at 300 dpi too; it tells itself apart by its
// marks: about one to a letter, where dots make many marks or holes to a
// letter, or marks far smaller than letters. Measured on every fourth band
// of 64 rows (sampledBands), a quarter of the work.
Dither ditheredInk(Pix* binary, int resolution);

// The height in pixels of the letters of a 1 bpp page: the median height
// of its marks that have a mark of about their height beside them on their
// row. 0 where fewer than 100 marks have one.
int letterHeightOf(Pix* binary);

// Cleans a 1 bpp page in place in proportion to its noise; `resolution` in
// dots per inch sets the sizes (specks, punch holes, borders). `atLeast`:
// the least grade of clean-up (a grey page found noisy before it was
// smoothed and thresholded keeps clusters that a vote barely measures).
// Returns what was found and done. `voted`, when given, receives the page
// after two 3 x 3 votes, before the residue was removed (medium and heavy
// grades; left empty otherwise), with the letters a single vote deleted
// where the page got one, for smoothedRecognitionPage.
CleanupReport cleanBilevelPage(PixPtr& binary, int resolution,
                               NoiseGrade atLeast = NoiseGrade::kClean, PixPtr* voted = nullptr);

// How far blurPage spreads each pixel: kStroke, about a stroke width
// of small type (three 3 x 3 means: the separable weights 1 3 6 7 6 3 1);
// kNarrow, the pixel's neighbours only (1 2 1).
enum class BlurWidth { kNarrow, kStroke };

// A 1 bpp or 8 bpp page (no colour map) as 8 bpp grey, blurred by one pass
// of separable weights across and down (outside the page counts as white
// paper). Null for other images.
PixPtr blurPage(Pix* pix, BlurWidth width = BlurWidth::kStroke);

// Ink (the darkest `inkShare` of the pixels, a percent unless given; -1 for
// no pixels) and paper (the median) of a grey page from its histogram of
// 256 levels.
std::pair<int, int> inkAndPaperLevels(const std::array<double, 256>& histogram,
                                      double inkShare = 0.01);

// The page recognition reads for a noisy bilevel page (medium or heavy
// grade): the scan's bits averaged three times over 3 x 3 pixels (close to
// a Gaussian blur over a stroke width of small type), or from a noise level
// (`noiseLevel`, as measured) of 14 % on, averaged along the strokes
// (stroke_blur.h), whose one- and two-pixel hairlines an average around
// each pixel loses in that much grain; paper stretched to
// white and ink to black, and white wherever no mark lies within a pixel:
// the marks of `cleaned`, and what two 3 x 3 votes keep of `noisy` within
// 4 pixels (at 300 dpi) of them, the pieces of thin strokes the clean-up
// dropped as residue; with the average along the strokes also the pieces
// the votes keep farther along the lines of the marks (a fifth of an inch)
// that the average finds inky, letters the clean-up lost whole. The
// recogniser reads the grey values of the strokes,
// which tell more than the voted bits (and bridge the gaps of a pixel or
// two the votes leave in hairlines); off the marks there is only white
// paper for the layout analysis. `noisy` and `cleaned`: 1 bpp, the same
// size. `voted`: `noisy` after two 3 x 3 votes when the clean-up made it
// (null: made here). Where the noise is of a kind with learned odds of ink
// (ink_odds.h: single pixels flipped, blurred grain), the page is half and
// half with the odds of `noisy`, or with `odds` where given (8 bpp, the
// same size: the odds of a page made before it was scaled, scaled as it
// was). `scannedBilevel`: `noisy` came bilevel from the scanner (not
// thresholded here from a grey scan); under heavy blurred grain such a page
// is lightened. Null when it cannot be made.
PixPtr smoothedRecognitionPage(Pix* noisy, Pix* cleaned, Pix* voted = nullptr,
                               double noiseLevel = 0, Pix* odds = nullptr,
                               bool scannedBilevel = true);
inline bool wantsSmoothedRecognition(NoiseGrade grade) { return grade >= NoiseGrade::kMedium; }

// Grey pages are smoothed before they are thresholded when the thresholded
// page is noisy at `noiseLevel` or more: a narrow blur of the grey values
// keeps the thin strokes and dots that a vote on the thresholded pixels
// alone would lose.
inline constexpr double kGreySmoothLevel = 0.02;

}  // namespace qv::kernel
