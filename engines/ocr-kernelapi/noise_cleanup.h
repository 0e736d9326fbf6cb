// Noise of a bilevel page, measured and removed in proportion: clean pages
// stay as they are, dusty or thresholded scans get a majority (median) vote
// and lose the specks that lie away from the text, and dark scanner borders
// and punch holes are taken off every page. Recognition reads the result.
#pragma once

#include "page_image.h"

namespace qv::kernel {

// How much clean-up a page gets, from its measured noise.
enum class NoiseGrade {
  kClean,   // nothing beyond the smallest specks
  kLight,   // specks away from the text removed
  kMedium,  // one 3 x 3 majority vote, then as light
  kHeavy,   // two 3 x 3 majority votes, then as light
};

// Fraction of the pixels of a 1 bpp page (0..1) that a 3 x 3 majority vote
// changes. On a clean text page only a few stroke corners change (well under
// 1 %); with salt-and-pepper noise it grows with the share of flipped pixels
// (nearly equal to it up to 10 %, about 0.8 of it at 30 %).
double noiseLevel(Pix* binary);
NoiseGrade gradeOf(double noiseLevel);

// 1 bpp majority vote over the 3 x 3 window: a pixel becomes black when at
// least 5 of the 9 are black (outside the page counts as white).
PixPtr majorityVote(Pix* binary);
// 1 bpp: black where at least `k` of the 3 x 3 window (0..9) are black.
PixPtr blackCountAtLeast(Pix* binary, int k);
// Removes only isolated pixels: black ones with fewer than 2 black
// neighbours, white ones with fewer than 2 white neighbours.
PixPtr smoothEdges(Pix* binary);

struct CleanupReport {
  double noiseLevel = 0;
  NoiseGrade grade = NoiseGrade::kClean;
  int votes = 0;          // majority votes applied
  int pixelsChanged = 0;  // in the bilevel image, all steps together
  bool borderRemoved = false;
  int punchHoles = 0;
};

// Cleans a 1 bpp page in place in proportion to its noise; `resolution` in
// dots per inch sets the sizes (specks, punch holes, borders). Returns what
// was found and done.
CleanupReport cleanBilevelPage(PixPtr& binary, int resolution);

// Grey pages are smoothed before they are thresholded when the thresholded
// page is noisy at `noiseLevel` or more: a 3 x 3 median of the grey values
// keeps edges that a vote on the thresholded pixels would lose.
inline constexpr double kGreyMedianLevel = 0.02;

}  // namespace qv::kernel
