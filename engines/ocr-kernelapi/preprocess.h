// Page preparation before recognition: bilevel conversion, noise clean-up,
// upright orientation and deskew, with the map from the prepared image back
// to the loaded one.
#pragma once

#include <array>
#include <vector>

#include "noise_cleanup.h"
#include "page_image.h"

namespace qv::kernel {

struct PrepareOptions {
  bool orient = true;     // turn sideways and upside-down pages upright
  bool deskew = true;     // straighten a small skew
  bool despeckle = true;  // measure the noise and clean the page in proportion
  bool keepGrey = false;  // also prepare an 8 bpp version (grey and colour pages)
  // The same for grey and colour pages scanned under kLeastBilevelResolution
  // and quiet ones out of focus, whatever keepGrey says.
  bool keepCoarseGrey = true;
};

// Grey and colour pages scanned at less than this many dots per inch are
// read from their grey (PrepareOptions::keepCoarseGrey): at 150 to 240 dpi
// a threshold loses what tells a period from a comma, or "o" from "a", in
// small print, and reading the grey makes about half the errors.
inline constexpr int kLeastBilevelResolution = 300;

struct PreparedImage {
  PixPtr binary;           // upright, straight, cleaned; what recognition reads without grey
  PixPtr grey;             // same geometry, 8 bpp: asked for and the page is not bilevel, or
                           // the smoothed page a noisy bilevel page is recognised from
  int quarterTurns = 0;    // clockwise quarter turns applied to the loaded image
  double skewRadians = 0;  // clockwise rotation applied after turning
  Affine toOriginal;       // prepared pixel -> loaded pixel
  // Where the loaded page was scaled for reading (its pixels not square,
  // its letters too small at its resolution, or its noise such that it
  // stays apart from the print when scaled): the resolution it was
  // prepared at in both directions and its size then, before turning. 0:
  // it was prepared as loaded. `scaledAboutCentres`: a noisy page,
  // interpolated about pixel centres.
  int scaledResolution = 0;
  int scaledWidth = 0, scaledHeight = 0;
  bool scaledAboutCentres = false;
  bool negative = false;   // white print on black: prepared and read as its positive
  CleanupReport cleanup;   // the noise found and what was removed
  Affine loadedToCleaned;  // loaded pixel -> pixel of the page as cleaned (cleanup.noiseFields)
  // A noisy page in which no lines of text were found when its skew was
  // measured: what is left of the noise, on a blank sheet or a textured one.
  bool linelessNoise = false;
};

// Global Otsu threshold for grey and colour pages; a copy for bilevel ones.
// `noisy`: the threshold for a noisy page (see noisyPageThreshold).
PixPtr toBilevel(Pix* pix, bool noisy = false);
int otsuThreshold(const std::array<double, 256>& histogram);
// The threshold of a blurred noisy grey page, measured from the paper (the
// median grey) towards the ink: as near the paper as the paper's grain
// allows, but between 35 % and 50 % of the way to the ink; on a page with
// little ink, at least 2.1 spreads of the grain from the paper (the spread
// of bare paper's grey values, `paperGrain`, or the page's own where that
// is smaller).
int noisyPageThreshold(const std::array<double, 256>& histogram, double paperGrain);

// Removes black specks and white pinholes no larger than `maxSpeck` pixels
// each way (black ones first, then the white ones of the result). Returns
// the number of pixels cleared plus the number filled.
int removeSpeckles(PixPtr& binary, int maxSpeck);

// `pix` rotated by `radians` clockwise about its centre, the same size,
// white brought in: Leptonica's rotation by area map (grey: in bands on the
// worker pool, the same page) or, for bilevel pages, by sampling.
PixPtr rotateAboutCentre(Pix* pix, double radians);

RECERR preparePage(Pix* original, const PrepareOptions& options, PreparedImage& out);

struct Word;
// Drops the words of the prepared page (in its pixels) whose box's middle
// lies in one of its fields of noise (CleanupReport::noiseFields): what the
// recogniser makes of the noise. A word before a dropped line's end ends
// the line.
void dropWordsInNoiseFields(const PreparedImage& prepared, std::vector<Word>& words);

// The loaded image turned and straightened like `prepared`, for a PDF page
// that shows the cleaned-up page rather than the original.
PixPtr straightenedCopy(Pix* original, const PreparedImage& prepared);

}  // namespace qv::kernel
