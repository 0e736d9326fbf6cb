// Noise measure and proportional clean-up of bilevel pages. The majority
// vote works on 32 pixels at a time (bit-sliced counting), so measuring the
// noise of an A4 page at 300 dpi costs a few milliseconds.
#include "noise_cleanup.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "preprocess.h"

namespace qv::kernel {
namespace {

// Grades by the noise level. Clean paper measures 0; 1 % of the pixels
// flipped measures about 0.8 %, 5 % about 4.6 %, 20 % about 19 % and 30 %
// about 27 %.
constexpr double kLightLevel = 0.003;
constexpr double kMediumLevel = 0.03;
constexpr double kHeavyLevel = 0.22;

int countPixels(Pix* pix) {
  l_int32 n = 0;
  return pix != nullptr && pixCountPixels(pix, &n, nullptr) == 0 ? n : 0;
}

// Pixels that differ between two 1 bpp images of the same size.
int countDifferences(Pix* a, Pix* b) {
  PixPtr diff(pixXor(nullptr, a, b));
  return countPixels(diff.get());
}

// The share of pixels that differ between a page and its vote, taken where
// the page is quietest: in blocks of 64 x 64 pixels, the block at the 5th
// percentile. Noise reaches every block alike, while the few pixels a vote
// changes on clean text (stroke corners) lie only in the blocks with text,
// so margins and line gaps show the noise alone, however dense the text
// (margins of 10 mm make 9 % of an A4 page).
double changedShare(Pix* page, Pix* voted) {
  constexpr int kBlockWords = 2, kBlockRows = 64;
  const int h = pixGetHeight(page), wpl = pixGetWpl(page);
  const int blocksX = (pixGetWidth(page) / 32) / kBlockWords, blocksY = h / kBlockRows;
  if (blocksX == 0 || blocksY == 0) {
    const double total = static_cast<double>(pixGetWidth(page)) * h;
    return total > 0 ? countDifferences(page, voted) / total : 0;
  }
  const l_uint32* a = pixGetData(page);
  const l_uint32* b = pixGetData(voted);
  std::vector<int> counts(static_cast<std::size_t>(blocksX) * blocksY, 0);
  for (int y = 0; y < blocksY * kBlockRows; ++y) {
    int* row = counts.data() + static_cast<std::size_t>(y / kBlockRows) * blocksX;
    for (int i = 0; i < blocksX * kBlockWords; ++i) {
      row[i / kBlockWords] += std::popcount(a[y * wpl + i] ^ b[y * wpl + i]);
    }
  }
  auto at = counts.begin() + static_cast<std::ptrdiff_t>(counts.size() / 20);
  std::nth_element(counts.begin(), at, counts.end());
  return *at / static_cast<double>(kBlockWords * 32 * kBlockRows);
}

// The small components that lie away from every larger one: dust between
// the lines and in the margins. Punctuation and i-dots sit within a few
// pixels of their letters and are not among them.
PixPtr straySpecks(Pix* binary, int resolution) {
  const int maxSpeck = std::max(2, resolution / 30);  // 10 px at 300 dpi
  const int reach = std::max(2, resolution / 15);     // 20 px at 300 dpi
  PixPtr large(
      pixSelectBySize(binary, maxSpeck, maxSpeck, 8, L_SELECT_IF_EITHER, L_SELECT_IF_GT, nullptr));
  if (!large) return nullptr;
  PixPtr near(pixDilateBrick(nullptr, large.get(), 2 * reach + 1, 2 * reach + 1));
  PixPtr small(pixSubtract(nullptr, binary, large.get()));
  if (!near || !small) return nullptr;
  PixPtr seed(pixAnd(nullptr, small.get(), near.get()));
  if (!seed) return nullptr;
  // Every small component with a pixel near a large one is kept whole.
  PixPtr kept(pixSeedfillBinary(nullptr, seed.get(), small.get(), 8));
  if (!kept) return nullptr;
  return PixPtr(pixSubtract(nullptr, small.get(), kept.get()));
}

// Dust on an otherwise clean page: removed only where there is a lot of it
// (more than one stray speck per two square inches), so that a lone mark
// on a clean page stays.
void removeDust(PixPtr& binary, int resolution) {
  PixPtr strays = straySpecks(binary.get(), resolution);
  l_int32 count = 0;
  if (!strays || pixCountConnComp(strays.get(), 8, &count) != 0) return;
  const double squareInches = static_cast<double>(pixGetWidth(binary.get())) *
                              pixGetHeight(binary.get()) /
                              (static_cast<double>(resolution) * resolution);
  if (count > std::max(20.0, squareInches / 2))
    pixSubtract(binary.get(), binary.get(), strays.get());
}

// Removes the components of fewer than 8 pixels (at 300 dpi) that the votes
// left, and the stray specks.
void removeResidue(PixPtr& binary, int resolution) {
  const int minArea = std::max(2, 8 * resolution * resolution / (300 * 300));
  if (PixPtr kept{pixSelectByArea(binary.get(), minArea, 8, L_SELECT_IF_GTE, nullptr)}) {
    binary = std::move(kept);
  }
  if (PixPtr strays = straySpecks(binary.get(), resolution)) {
    pixSubtract(binary.get(), binary.get(), strays.get());
  }
}

// Very heavy noise: a 5 x 5 mean of the pixels thresholded at half, which
// weighs more pixels than a 3 x 3 vote, then the vote.
PixPtr smoothHeavyNoise(Pix* binary) {
  PixPtr grey(pixConvert1To8(nullptr, binary, 255, 0));
  PixPtr mean(grey ? pixBlockconv(grey.get(), 2, 2) : nullptr);
  PixPtr smoothed(mean ? pixThresholdToBinary(mean.get(), 128) : nullptr);
  return smoothed ? majorityVote(smoothed.get()) : nullptr;
}

// Clears everything outside the text: where fewer than 8 % of the pixels of
// the surrounding 25 x 25 (at 300 dpi) are black, only residue of heavy
// noise remains.
void keepTextRegions(PixPtr& binary, int resolution) {
  const int half = std::max(2, resolution / 25);
  PixPtr ink(pixConvert1To8(nullptr, binary.get(), 0, 255));
  PixPtr density(ink ? pixBlockconv(ink.get(), half, half) : nullptr);
  PixPtr sparse(density ? pixThresholdToBinary(density.get(), 20) : nullptr);
  if (!sparse) return;
  pixSubtract(binary.get(), binary.get(), sparse.get());
}

// Takes off the dark band a scanner leaves where the lid shows beyond the
// paper: components that touch the page edge and are larger than any
// character. A page that is mostly dark (white text on black) is left alone.
bool removeDarkBorder(PixPtr& binary, int resolution) {
  const int w = pixGetWidth(binary.get()), h = pixGetHeight(binary.get());
  PixPtr frame(pixCreateTemplate(binary.get()));
  if (!frame) return false;
  pixSetOrClearBorder(frame.get(), 1, 1, 1, 1, PIX_SET);
  PixPtr seed(pixAnd(nullptr, frame.get(), binary.get()));
  if (!seed || countPixels(seed.get()) == 0) return false;
  PixPtr touching(pixSeedfillBinary(nullptr, seed.get(), binary.get(), 8));
  if (!touching) return false;
  const int minSide = std::max(8, resolution / 4);  // a quarter of an inch
  PixPtr border(pixSelectBySize(touching.get(), minSide, minSide, 8, L_SELECT_IF_EITHER,
                                L_SELECT_IF_GTE, nullptr));
  const int area = countPixels(border.get());
  if (area == 0 || area > static_cast<long long>(w) * h / 3) return false;
  pixSubtract(binary.get(), binary.get(), border.get());
  return true;
}

// Takes off punch holes: solid, round black discs of 4 to 10 mm near a page
// edge (the dark lid shows through the hole).
int removePunchHoles(Pix* binary, int resolution) {
  const int w = pixGetWidth(binary), h = pixGetHeight(binary);
  const int minSide = resolution * 4 / 25, maxSide = resolution * 10 / 25;
  const int edgeReach = resolution * 30 / 25;  // centre within 30 mm of an edge
  BOXA* boxes = pixConnCompBB(binary, 8);
  if (boxes == nullptr) return 0;
  int removed = 0;
  const int n = boxaGetCount(boxes);
  for (int i = 0; i < n; ++i) {
    int x = 0, y = 0, bw = 0, bh = 0;
    if (boxaGetBoxGeometry(boxes, i, &x, &y, &bw, &bh) != 0) continue;
    if (bw < minSide || bh < minSide || bw > maxSide || bh > maxSide) continue;
    if (bw * 4 > bh * 5 || bh * 4 > bw * 5) continue;  // not round
    const int cx = x + bw / 2, cy = y + bh / 2;
    if (std::min({cx, cy, w - cx, h - cy}) > edgeReach) continue;
    BOX* box = boxCreate(x, y, bw, bh);
    PixPtr clip(box != nullptr ? pixClipRectangle(binary, box, nullptr) : nullptr);
    boxDestroy(&box);
    const double fill = static_cast<double>(countPixels(clip.get())) / (bw * bh);
    if (fill < 0.65 || fill > 0.9) continue;  // a disc fills pi/4 of its box
    pixRasterop(binary, x - 1, y - 1, bw + 2, bh + 2, PIX_CLR, nullptr, 0, 0);
    ++removed;
  }
  boxaDestroy(&boxes);
  return removed;
}

}  // namespace

PixPtr blackCountAtLeast(Pix* binary, int k) {
  if (binary == nullptr || pixGetDepth(binary) != 1) return nullptr;
  const int w = pixGetWidth(binary), h = pixGetHeight(binary), wpl = pixGetWpl(binary);
  PixPtr out(pixCreateTemplate(binary));
  if (!out) return nullptr;
  pixSetPadBits(binary, 0);  // pixels beyond the right edge count as white
  const l_uint32* in = pixGetData(binary);
  l_uint32* dst = pixGetData(out.get());
  const l_uint32 lastMask = (w % 32) != 0 ? ~0u << (32 - w % 32) : ~0u;
  for (int y = 0; y < h; ++y) {
    const l_uint32* rows[3] = {y > 0 ? in + (y - 1) * wpl : nullptr, in + y * wpl,
                               y + 1 < h ? in + (y + 1) * wpl : nullptr};
    for (int i = 0; i < wpl; ++i) {
      // The count of black pixels in each of the 32 windows, as four bit
      // planes (1, 2, 4, 8). Pixels run from the most significant bit.
      l_uint32 n1 = 0, n2 = 0, n4 = 0, n8 = 0;
      for (const l_uint32* row : rows) {
        if (row == nullptr) continue;
        const l_uint32 mid = row[i];
        const l_uint32 prev = i > 0 ? row[i - 1] : 0;
        const l_uint32 next = i + 1 < wpl ? row[i + 1] : 0;
        for (l_uint32 bit : {(mid >> 1) | (prev << 31), mid, (mid << 1) | (next >> 31)}) {
          l_uint32 carry = n1 & bit;
          n1 ^= bit;
          const l_uint32 carry2 = n2 & carry;
          n2 ^= carry;
          const l_uint32 carry4 = n4 & carry2;
          n4 ^= carry2;
          n8 |= carry4;
        }
      }
      // count >= k, compared plane by plane from the top.
      const l_uint32 planes[4] = {n8, n4, n2, n1};
      l_uint32 greater = 0, equal = ~0u;
      for (int b = 0; b < 4; ++b) {
        if ((k >> (3 - b)) & 1) {
          equal &= planes[b];
        } else {
          greater |= equal & planes[b];
          equal &= ~planes[b];
        }
      }
      l_uint32 v = greater | equal;
      if (i == wpl - 1) v &= lastMask;
      dst[y * wpl + i] = v;
    }
  }
  return out;
}

PixPtr majorityVote(Pix* binary) { return blackCountAtLeast(binary, 5); }

PixPtr smoothEdges(Pix* binary) {
  // Black stays black with at least 2 black neighbours; white turns black
  // with at least 7.
  PixPtr keep = blackCountAtLeast(binary, 3);
  PixPtr fill = blackCountAtLeast(binary, 7);
  if (!keep || !fill) return nullptr;
  pixAnd(keep.get(), keep.get(), binary);
  pixOr(keep.get(), keep.get(), fill.get());
  return keep;
}

double noiseLevel(Pix* binary) {
  if (binary == nullptr || pixGetDepth(binary) != 1) return 0;
  PixPtr voted = majorityVote(binary);
  return voted ? changedShare(binary, voted.get()) : 0;
}

NoiseGrade gradeOf(double level) {
  if (level >= kHeavyLevel) return NoiseGrade::kHeavy;
  if (level >= kMediumLevel) return NoiseGrade::kMedium;
  if (level >= kLightLevel) return NoiseGrade::kLight;
  return NoiseGrade::kClean;
}

CleanupReport cleanBilevelPage(PixPtr& binary, int resolution) {
  CleanupReport report;
  if (!binary || pixGetDepth(binary.get()) != 1) return report;
  resolution = std::max(1, resolution);
  PixPtr before(pixCopy(nullptr, binary.get()));
  PixPtr voted = majorityVote(binary.get());
  if (!before || !voted) return report;
  report.noiseLevel = changedShare(binary.get(), voted.get());
  report.grade = gradeOf(report.noiseLevel);

  switch (report.grade) {
    case NoiseGrade::kClean:
      // Only what cannot be a mark: specks of at most 2 x 2 pixels (1 x 1
      // below 300 dpi) and pinholes of the same size, and dust in numbers.
      removeSpeckles(binary, std::max(1, resolution / 150));
      removeDust(binary, resolution);
      break;
    case NoiseGrade::kLight:
      binary = std::move(voted);
      report.votes = 1;
      break;
    case NoiseGrade::kMedium:
      // One vote leaves about 2 % of the pixels wrong at 20 % flipped; a
      // second brings that well under 1 %.
      binary = majorityVote(voted.get());
      report.votes = 2;
      break;
    case NoiseGrade::kHeavy:
      binary = smoothHeavyNoise(binary.get());
      report.votes = 1;
      break;
  }
  if (!binary) {
    binary = std::move(before);
    report.votes = 0;
    return report;
  }
  report.borderRemoved = removeDarkBorder(binary, resolution);
  report.punchHoles = removePunchHoles(binary.get(), resolution);
  if (report.grade != NoiseGrade::kClean) removeResidue(binary, resolution);
  if (report.grade == NoiseGrade::kHeavy) keepTextRegions(binary, resolution);
  report.pixelsChanged = countDifferences(before.get(), binary.get());
  return report;
}

}  // namespace qv::kernel
