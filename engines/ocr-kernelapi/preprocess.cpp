// Leptonica image clean-up for recognition. The order matters: noise is
// removed before orientation detection (noise misleads it), and the skew is
// measured only once the text lines run horizontally.
#include "preprocess.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "noise_cleanup.h"
#include "recognizer.h"

namespace qv::kernel {
namespace {

// Skew angles are measured to about 0.05 degrees; below this a rotation would
// only blur the page.
constexpr float kMinSkewDegrees = 0.1f;
constexpr float kMinSkewConfidence = 2.5f;
constexpr double kPi = 3.14159265358979323846;

PixPtr toGrey(Pix* pix) {
  switch (pixGetDepth(pix)) {
    case 8:
      return PixPtr(pixClone(pix));
    case 32:
      return PixPtr(pixConvertRGBToLuminance(pix));
    default:
      return PixPtr(pixConvertTo8(pix, 0));
  }
}

PixPtr rotateAboutCentre(Pix* pix, double radians) {
  const int type = pixGetDepth(pix) == 1 ? L_ROTATE_SAMPLING : L_ROTATE_AREA_MAP;
  return PixPtr(pixRotate(pix, static_cast<float>(radians), type, L_BRING_IN_WHITE, 0, 0));
}

// Leptonica's ascender/descender test: the quarter turns clockwise that
// make the page upright, or -1 when it is not sure. `minConfidence` and
// `minRatio` 0 take Leptonica's defaults.
int ascenderTurns(Pix* binary, float minConfidence, float minRatio) {
  float upConf = 0, leftConf = 0;
  int orient = L_TEXT_ORIENT_UNKNOWN;
  if (binary == nullptr || pixOrientDetect(binary, &upConf, &leftConf, 0, 0) != 0 ||
      makeOrientDecision(upConf, leftConf, minConfidence, minRatio, &orient, 0) != 0) {
    return -1;
  }
  switch (orient) {
    case L_TEXT_ORIENT_UP:
      return 0;
    case L_TEXT_ORIENT_LEFT:  // turned a quarter anticlockwise
      return 1;
    case L_TEXT_ORIENT_DOWN:
      return 2;
    case L_TEXT_ORIENT_RIGHT:  // turned a quarter clockwise
      return 3;
    default:
      return -1;
  }
}

// Quarter turns clockwise that make the page upright. Leptonica's
// ascender/descender count on the page reduced by two settles the common
// case, an upright page, in a few milliseconds. Small print (8 pt) is too
// small for it once reduced, and for Tesseract's orientation detection,
// which works at half resolution: the test runs again at full resolution,
// and where it is clearly sure (confidence 10 and three times that of the
// other axis) its answer stands. Only pages it is not sure of go to
// Tesseract's orientation detection.
int uprightTurns(Pix* binary, int resolution) {
  const bool reduce = resolution > 200;
  PixPtr reduced(reduce ? pixReduceRankBinary2(binary, 1, nullptr) : pixClone(binary));
  if (ascenderTurns(reduced.get(), 0, 0) == 0) return 0;
  if (reduce) {
    if (const int turns = ascenderTurns(binary, 10.0f, 3.0f); turns >= 0) return turns;
  }
  return detectUprightTurns(binary, resolution);
}

PixPtr turnAndStraighten(Pix* pix, const PreparedImage& prepared) {
  PixPtr out(prepared.quarterTurns != 0 ? pixRotateOrth(pix, prepared.quarterTurns)
                                        : pixClone(pix));
  if (out && prepared.skewRadians != 0) out = rotateAboutCentre(out.get(), prepared.skewRadians);
  return out;
}

}  // namespace

// Otsu's threshold over a grey histogram: the level that best separates ink
// from paper (maximum between-class variance).
int otsuThreshold(const std::array<double, 256>& hist) {
  double total = 0, sum = 0;
  for (int i = 0; i < 256; ++i) {
    total += hist[i];
    sum += i * hist[i];
  }
  double weightBelow = 0, sumBelow = 0, best = -1;
  int threshold = 128;
  for (int t = 0; t < 255; ++t) {
    weightBelow += hist[t];
    sumBelow += t * hist[t];
    const double weightAbove = total - weightBelow;
    if (weightBelow == 0 || weightAbove == 0) continue;
    const double meanBelow = sumBelow / weightBelow;
    const double meanAbove = (sum - sumBelow) / weightAbove;
    const double between =
        weightBelow * weightAbove * (meanBelow - meanAbove) * (meanBelow - meanAbove);
    if (between > best) {
      best = between;
      threshold = t + 1;
    }
  }
  return threshold;
}

// On a noisy page the paper's grey values spread far towards the ink, and
// with ink on a few percent of the page Otsu's threshold lies too close to
// the paper: the grain becomes black. Halfway between the paper (the median
// grey) and the ink (the darkest percent) is safer; the lower of the two
// thresholds is taken.
int noisyPageThreshold(const std::array<double, 256>& hist) {
  double total = 0;
  for (double v : hist) total += v;
  int ink = 0, paper = 255;
  double seen = 0;
  bool inkFound = false;
  for (int i = 0; i < 256; ++i) {
    seen += hist[i];
    if (!inkFound && seen >= total * 0.01) {
      ink = i;
      inkFound = true;
    }
    if (seen >= total * 0.5) {
      paper = i;
      break;
    }
  }
  return std::min(otsuThreshold(hist), (ink + paper + 1) / 2);
}

PixPtr toBilevel(Pix* pix, bool noisy) {
  if (pixGetDepth(pix) == 1) return PixPtr(pixCopy(nullptr, pix));
  PixPtr grey = toGrey(pix);
  if (!grey) return nullptr;
  // One global threshold: scans are evenly lit, and unlike small tiles a
  // global threshold does not turn the grain of empty paper into noise.
  NUMA* histogram = pixGetGrayHistogram(grey.get(), 2);
  if (histogram == nullptr) return nullptr;
  std::array<double, 256> hist{};
  for (int i = 0; i < 256 && i < numaGetCount(histogram); ++i) {
    float v = 0;
    numaGetFValue(histogram, i, &v);
    hist[i] = v;
  }
  numaDestroy(&histogram);
  // Pixels darker than the threshold become ink.
  const int threshold = noisy ? noisyPageThreshold(hist) : otsuThreshold(hist);
  return PixPtr(pixThresholdToBinary(grey.get(), threshold));
}

namespace {

// Clears every 8-connected component of `pix` whose bounding box fits in
// `maxSpeck` x `maxSpeck`. With boxes of at most 2 x 2 pixels clearing the
// box clears exactly the component (any other black pixel in such a box would
// touch it), so only bounding boxes are needed, not component images.
int clearSmallComponents(Pix* pix, int maxSpeck) {
  BOXA* boxes = pixConnCompBB(pix, 8);
  if (boxes == nullptr) return 0;
  int cleared = 0;
  const int n = boxaGetCount(boxes);
  for (int i = 0; i < n; ++i) {
    int x = 0, y = 0, w = 0, h = 0;
    if (boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h) != 0) continue;
    if (w <= maxSpeck && h <= maxSpeck) {
      pixRasterop(pix, x, y, w, h, PIX_CLR, nullptr, 0, 0);
      ++cleared;
    }
  }
  boxaDestroy(&boxes);
  return cleared;
}

}  // namespace

int removeSpeckles(PixPtr& binary, int maxSpeck) {
  maxSpeck = std::clamp(maxSpeck, 1, 2);
  // Black specks on the paper.
  int changed = clearSmallComponents(binary.get(), maxSpeck);
  // White pinholes in the strokes: the same on the inverse image.
  pixInvert(binary.get(), binary.get());
  changed += clearSmallComponents(binary.get(), maxSpeck);
  pixInvert(binary.get(), binary.get());
  return changed;
}

RECERR preparePage(Pix* original, const PrepareOptions& options, PreparedImage& out) {
  if (original == nullptr) return IMG_PREPROCESS_ERR;
  const int w = pixGetWidth(original), h = pixGetHeight(original);
  const int res = std::max(1, std::min(pixGetXRes(original), pixGetYRes(original)));
  PixPtr binary = toBilevel(original);
  if (!binary) return IMG_PREPROCESS_ERR;

  // Noise is measured and removed before orientation and skew are looked
  // for: both are misled by noise, and heavy noise hides the text lines.
  PixPtr cleanGrey;  // grey pages only, when smoothed before thresholding
  PixPtr removed;    // black pixels the clean-up took off, when a grey page is kept
  PixPtr smoothed;   // noisy bilevel pages: the grey page recognition reads
  if (options.despeckle) {
    NoiseGrade atLeast = NoiseGrade::kClean;
    if (pixGetDepth(original) != 1 && noiseLevel(binary.get()) >= kGreySmoothLevel) {
      // The blur leaves the grain in soft clusters that a vote barely
      // measures but that read as quotes and commas beside the letters:
      // two votes, whatever the level.
      atLeast = NoiseGrade::kMedium;
      PixPtr grey = toGrey(original);
      // A blur over about a stroke width: unlike a median it keeps i-dots
      // and hairlines, whose ink it spreads but does not drop, and it
      // averages the grain down by more than a median does.
      if (grey) cleanGrey = blurOverStroke(grey.get());
      if (cleanGrey) {
        PixPtr smoothed = toBilevel(cleanGrey.get(), true);
        if (smoothed) binary = std::move(smoothed);
      }
    }
    PixPtr uncleaned;
    if (options.keepGrey && pixGetDepth(original) != 1) {
      uncleaned.reset(pixCopy(nullptr, binary.get()));
    }
    out.cleanup = cleanBilevelPage(binary, res, atLeast);
    if (uncleaned) removed.reset(pixSubtract(nullptr, uncleaned.get(), binary.get()));
    if (pixGetDepth(original) == 1 && wantsSmoothedRecognition(out.cleanup.grade)) {
      smoothed = smoothedRecognitionPage(original, binary.get());
    }
  } else {
    out.cleanup = CleanupReport();
  }

  out.quarterTurns = options.orient ? uprightTurns(binary.get(), res) : 0;
  if (out.quarterTurns != 0) {
    binary.reset(pixRotateOrth(binary.get(), out.quarterTurns));
    if (!binary) return IMG_PREPROCESS_ERR;
  }

  out.skewRadians = 0;
  if (options.deskew) {
    float angle = 0, confidence = 0;
    if (pixFindSkew(binary.get(), &angle, &confidence) == 0 && confidence >= kMinSkewConfidence &&
        std::fabs(angle) >= kMinSkewDegrees) {
      out.skewRadians = angle * kPi / 180.0;
      binary = rotateAboutCentre(binary.get(), out.skewRadians);
      if (!binary) return IMG_PREPROCESS_ERR;
    }
  }

  const int tw = (out.quarterTurns % 2) ? h : w;
  const int th = (out.quarterTurns % 2) ? w : h;
  out.toOriginal =
      turnedToOriginal(out.quarterTurns, w, h) * rotatedToOriginal(out.skewRadians, tw, th);
  out.binary = std::move(binary);
  out.grey.reset();
  if (smoothed) {
    out.grey = turnAndStraighten(smoothed.get(), out);
  } else if (options.keepGrey && pixGetDepth(original) != 1) {
    PixPtr grey = cleanGrey ? std::move(cleanGrey) : toGrey(original);
    // What the clean-up took off the bilevel page (border, punch holes,
    // specks) goes from the grey page too.
    if (grey && removed) pixSetMasked(grey.get(), removed.get(), 255);
    if (grey) out.grey = turnAndStraighten(grey.get(), out);
  }
  return REC_OK;
}

PixPtr straightenedCopy(Pix* original, const PreparedImage& prepared) {
  if (pixGetDepth(original) == 1 && prepared.binary) {
    return PixPtr(pixClone(prepared.binary.get()));
  }
  return turnAndStraighten(original, prepared);
}

}  // namespace qv::kernel
