// Noise measure and proportional clean-up of bilevel pages. The majority
// vote works on 32 pixels at a time (bit-sliced counting), so measuring the
// noise of an A4 page at 300 dpi costs a few milliseconds.
#include "noise_cleanup.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "bands.h"
#include "bilevel.h"
#include "ink_odds.h"
#include "preprocess.h"
#include "stroke_blur.h"

namespace qv::kernel {
namespace {

// Grades by the noise level. Clean paper measures 0; 1 % of the pixels
// flipped measures about 0.8 %, 5 % about 4.6 %, 20 % about 19 % and 30 %
// about 27 %.
constexpr double kLightLevel = 0.003;
constexpr double kMediumLevel = 0.015;
constexpr double kHeavyLevel = 0.22;
// From this level on (a seventh of the pixels flipped) the page recognition
// reads is averaged along the strokes rather than around each pixel.
constexpr double kStrokeBlurLevel = 0.14;
constexpr int kMidGrey = 128;
// Blurred grain from this noise level on is heavy (ink_odds.h: grain of
// spread 85 of 255 measures about 0.031, of 70 about 0.018).
constexpr double kHeavyGrainLevel = 0.025;

int countPixels(Pix* pix) {
  l_int32 n = 0;
  return pix != nullptr && pixCountPixels(pix, &n, nullptr) == 0 ? n : 0;
}

// Pixels that differ between two 1 bpp images of the same size.
int countDifferences(Pix* a, Pix* b) {
  PixPtr diff(pixXor(nullptr, a, b));
  return countPixels(diff.get());
}

// Per block of kBlockWords words across and kBlockRows rows (the last
// partial ones left out): the pixels that differ between a page and its
// vote, and the page's black pixels.
constexpr int kBlockWords = 2, kBlockRows = 64;
constexpr int kBlockPixels = kBlockWords * 32 * kBlockRows;
struct BlockCounts {
  int columns = 0, rows = 0;
  std::vector<int> changed, black;
};

BlockCounts blockCounts(Pix* page, Pix* voted) {
  BlockCounts out;
  const int h = pixGetHeight(page), wpl = pixGetWpl(page);
  out.columns = (pixGetWidth(page) / 32) / kBlockWords, out.rows = h / kBlockRows;
  const std::size_t blocks = static_cast<std::size_t>(out.columns) * out.rows;
  out.changed.assign(blocks, 0);
  out.black.assign(blocks, 0);
  const l_uint32* a = pixGetData(page);
  const l_uint32* b = pixGetData(voted);
  for (int y = 0; y < out.rows * kBlockRows; ++y) {
    const std::size_t first = static_cast<std::size_t>(y / kBlockRows) * out.columns;
    for (int i = 0; i < out.columns * kBlockWords; ++i) {
      out.changed[first + i / kBlockWords] += std::popcount(a[y * wpl + i] ^ b[y * wpl + i]);
      out.black[first + i / kBlockWords] += std::popcount(a[y * wpl + i]);
    }
  }
  return out;
}

// The share of pixels that differ between a page and its vote, taken where
// the page is quietest: in blocks of 64 x 64 pixels, the block at the 5th
// percentile. Noise reaches every block alike, while the few pixels a vote
// changes on clean text (stroke corners) lie only in the blocks with text,
// so margins and line gaps show the noise alone, however dense the text
// (margins of 10 mm make 9 % of an A4 page). Blocks mostly black (a dark
// band, a photo's shadows, a scanner's border) do not count while there
// are others: grey grain under black thresholds to solid black, which a
// vote does not change (a dark band across a twentieth of a page of grain
// of spread 70 put the level at 1.3 % for 1.6 %). `counts`: blockCounts of
// the two, taken by value (the measure reorders them).
double changedShare(Pix* page, Pix* voted, BlockCounts counts) {
  if (counts.columns == 0 || counts.rows == 0) {
    const double total = static_cast<double>(pixGetWidth(page)) * pixGetHeight(page);
    return total > 0 ? countDifferences(page, voted) / total : 0;
  }
  std::vector<int> paper;
  paper.reserve(counts.changed.size());
  for (std::size_t k = 0; k < counts.changed.size(); ++k) {
    if (2 * counts.black[k] < kBlockPixels) paper.push_back(counts.changed[k]);
  }
  std::vector<int>& measured = paper.empty() ? counts.changed : paper;
  auto at = measured.begin() + static_cast<std::ptrdiff_t>(measured.size() / 20);
  std::nth_element(measured.begin(), at, measured.end());
  return *at / static_cast<double>(kBlockPixels);
}

double changedShare(Pix* page, Pix* voted) {
  return changedShare(page, voted, blockCounts(page, voted));
}

// A block a quarter black or more of which a vote changes 3 % or more lies
// in a field of noise (the grain of a grey area that the threshold made
// noise: a third black, 5 to 7 % changed); a field takes at least
// kLeastFieldBlocks such blocks side by side (a square of about an inch at
// 300 dpi). Print covers less of a block (small type up to a fifth), and
// a vote changes less of it (the corners of its strokes); a dark band
// changes hardly at all.
constexpr double kFieldShare = 0.03;
constexpr double kFieldInk = 0.25;
constexpr int kLeastFieldBlocks = 16;

NoiseFields noiseFieldsOf(const BlockCounts& counts) {
  NoiseFields fields;
  fields.columns = counts.columns, fields.rows = counts.rows;
  const std::size_t blocks = counts.changed.size();
  std::vector<std::uint8_t> noisy(blocks, 0);
  for (std::size_t k = 0; k < blocks; ++k) {
    noisy[k] = counts.changed[k] >= kFieldShare * kBlockPixels &&
               counts.black[k] >= kFieldInk * kBlockPixels;
  }
  fields.marked.assign(blocks, 0);
  // Fields: groups of noisy blocks joined across and down.
  std::vector<std::size_t> group, stack;
  std::vector<std::uint8_t> seen(blocks, 0);
  for (std::size_t start = 0; start < blocks; ++start) {
    if (!noisy[start] || seen[start]) continue;
    group.clear();
    stack.assign(1, start);
    seen[start] = 1;
    while (!stack.empty()) {
      const std::size_t k = stack.back();
      stack.pop_back();
      group.push_back(k);
      const int x = static_cast<int>(k % counts.columns), y = static_cast<int>(k / counts.columns);
      const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto& n : next) {
        if (n[0] < 0 || n[1] < 0 || n[0] >= counts.columns || n[1] >= counts.rows) continue;
        const std::size_t m = static_cast<std::size_t>(n[1]) * counts.columns + n[0];
        if (noisy[m] && !seen[m]) seen[m] = 1, stack.push_back(m);
      }
    }
    if (static_cast<int>(group.size()) < kLeastFieldBlocks) continue;
    for (const std::size_t k : group) fields.marked[k] = 1;
    fields.any = true;
  }
  // The field's edge: the blocks beside it that a vote changes as much,
  // though less of them is black (the noise covers only part of them).
  const std::vector<std::uint8_t> inside = fields.marked;
  for (std::size_t k = 0; k < blocks && fields.any; ++k) {
    if (inside[k] || counts.changed[k] < kFieldShare * kBlockPixels) continue;
    const int x = static_cast<int>(k % counts.columns), y = static_cast<int>(k / counts.columns);
    const bool beside = (x > 0 && inside[k - 1]) || (x + 1 < counts.columns && inside[k + 1]) ||
                        (y > 0 && inside[k - counts.columns]) ||
                        (y + 1 < counts.rows && inside[k + counts.columns]);
    if (beside) fields.marked[k] = 1;
  }
  return fields;
}

}  // namespace

bool NoiseFields::contains(double x, double y) const {
  if (!any || x < 0 || y < 0) return false;
  const int column = static_cast<int>(x) / (kBlockWords * 32),
            row = static_cast<int>(y) / kBlockRows;
  return column < columns && row < rows &&
         marked[static_cast<std::size_t>(row) * columns + column] != 0;
}

namespace {

bool isLarge(const MarkBox& box, int maxSpeck) { return box.w > maxSpeck || box.h > maxSpeck; }

// The boxes of the components wider or taller than `maxSpeck`.
std::vector<MarkBox> largeBoxes(const Components& components, int maxSpeck) {
  std::vector<MarkBox> large;
  for (const MarkBox& box : components.boxes()) {
    if (isLarge(box, maxSpeck)) large.push_back(box);
  }
  return large;
}

// Median height of the boxes: about half an em of the page's text.
int medianHeight(const std::vector<MarkBox>& boxes) {
  if (boxes.empty()) return 0;
  std::vector<int> heights;
  heights.reserve(boxes.size());
  for (const MarkBox& r : boxes) heights.push_back(r.h);
  auto middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
  std::nth_element(heights.begin(), middle, heights.end());
  return *middle;
}

// Whether the marks of `binary` are small type: the median height of the
// marks larger than a speck (about half an em) under 19 pixels at 300 dpi,
// which is 8 pt in a light face (Times, Palatino, Nimbus Mono) but not in a
// broad one (DejaVu, Helvetica).
// The median height of the marks of `binary` larger than a speck (1/30
// inch): about half an em of the page's text. 0 without such marks.
int markHeight(const Components& components, int resolution) {
  return medianHeight(largeBoxes(components, std::max(2, resolution / 30)));
}

int markHeight(Pix* binary, int resolution) { return markHeight(Components(binary), resolution); }

bool isSmallType(Pix* binary, int resolution) {
  const int height = markHeight(binary, resolution);
  return height > 0 && height * 300 < 19 * resolution;
}

// The marks of `spared` at least half a letter high or wide (a letter: the
// mark height of `cleaned`). After the
// outlier flip they are the letters of a thin face whose strokes one pixel
// wide a vote deletes whole, or noise as large as a letter, which the
// smoothed recognition page shows only beside the text. Found from their
// boxes, which are much faster to find than the marks themselves: each is
// filled from the top row of its box (a mark touches every side of its
// box).
PixPtr letterSizedMarks(Pix* spared, Pix* cleaned, int resolution) {
  const int letter = markHeight(cleaned, resolution);
  if (letter <= 0) return nullptr;
  const Components components(spared);
  const int half = std::max(2, letter / 2);
  PixPtr tops(pixCreateTemplate(spared));
  if (!tops) return nullptr;
  for (const MarkBox& r : largeBoxes(components, half - 1)) {
    pixRasterop(tops.get(), r.x, r.y, r.w, 1, PIX_SRC, spared, r.x, r.y);
  }
  return components.image(components.touching(tops.get()));
}

// The height of the page's letters: the median height of the marks that
// have a mark of about their height (within a third) beside them on their
// row, no further off than their height. Dust seldom has such a
// neighbour; letters nearly always do. 0 with fewer than kLeastLetters of
// them.
constexpr int kLeastLetters = 100;

int letterHeight(const Components& components) {
  const std::vector<MarkBox>& boxes = components.boxes();
  // Marks by cells of 64 x 64 pixels of their top left corner; a neighbour
  // lies in the same cell or the next ones to the right, above or below.
  constexpr int kCell = 64;
  const int columns = components.width() / kCell + 1, rows = components.height() / kCell + 1;
  std::vector<std::vector<int>> cells(static_cast<std::size_t>(columns) * rows);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const MarkBox& b = boxes[i];
    if (b.h < 3 || b.h > kCell || b.w > 3 * b.h) continue;
    cells[static_cast<std::size_t>(b.y / kCell) * columns + b.x / kCell].push_back(
        static_cast<int>(i));
  }
  const auto besideOnItsRow = [&](const MarkBox& r) {
    const int column = r.x / kCell, row = r.y / kCell;
    for (int dx = 0; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        if (column + dx >= columns || row + dy < 0 || row + dy >= rows) continue;
        for (const int j : cells[static_cast<std::size_t>(row + dy) * columns + column + dx]) {
          const MarkBox& s = boxes[static_cast<std::size_t>(j)];
          if (s.x <= r.x || s.x - (r.x + r.w) > r.h) continue;
          if (4 * s.h < 3 * r.h || 4 * r.h < 3 * s.h) continue;
          const int overlap = std::min(r.y + r.h, s.y + s.h) - std::max(r.y, s.y);
          if (2 * overlap >= std::min(r.h, s.h)) return true;
        }
      }
    }
    return false;
  };
  std::vector<MarkBox> letters;
  for (const std::vector<int>& cell : cells) {
    for (const int i : cell) {
      const MarkBox& r = boxes[static_cast<std::size_t>(i)];
      if (besideOnItsRow(r)) letters.push_back(r);
    }
  }
  return static_cast<int>(letters.size()) < kLeastLetters ? 0 : medianHeight(letters);
}

// The resolution at which the clean-up of a clean page judges the sizes of
// its specks and their distances: the page's own, or less where its
// letters are smaller than 8 pt print (which measures 14 pixels and more
// at 300 dpi): 5 pt print has letters of 9 to 12 pixels, as small as the
// dust that the clean-up takes, and a page whose resolution tag is too
// high (a scan scaled down that kept its tag) has letters of that size
// too. At least half the page's resolution.
constexpr int kSmallestLetter = 14;  // pixels at 300 dpi

int typeResolution(const Components& components, int resolution) {
  const int height = letterHeight(components);
  if (height <= 0) return resolution;
  return std::clamp(height * 300 / kSmallestLetter, resolution / 2, resolution);
}

// Which of the components are stray specks: the small ones that lie away
// from every larger one, dust between the lines and in the margins.
// Punctuation and i-dots sit close to their letters and are not among
// them: "close" is the median height of the larger components (about half
// an em), more than the gap between a period and its letter even in a
// monospaced font. Works on bounding boxes, which keeps it fast on pages
// with many specks.
std::vector<bool> straysOf(const Components& components, int resolution) {
  const int maxSpeck = std::max(2, resolution / 30);  // 10 px at 300 dpi
  const std::vector<MarkBox> large = largeBoxes(components, maxSpeck);
  const int reach =
      std::max(std::max(2, resolution / 25), std::min(medianHeight(large), resolution / 4));
  std::vector<bool> strays(components.size(), false);
  if (components.size() == 0) return strays;
  PixPtr near(pixCreate(components.width(), components.height(), 1));
  if (!near) return strays;
  for (const MarkBox& r : large) {
    pixRasterop(near.get(), r.x - reach, r.y - reach, r.w + 2 * reach, r.h + 2 * reach, PIX_SET,
                nullptr, 0, 0);
  }
  // Every component with a pixel near a large one (the large ones too) is
  // kept whole; the rest are strays.
  strays = components.touching(near.get());
  strays.flip();
  return strays;
}

// The image of the stray specks of `binary` (straysOf).
PixPtr straySpecks(Pix* binary, int resolution) {
  const Components components(binary);
  return components.image(straysOf(components, resolution));
}

// Dust on an otherwise clean page: removed only where there is a lot of it
// (more than one stray speck per two square inches), so that a lone mark
// on a clean page stays.
void removeDust(PixPtr& binary, int resolution) {
  const Components components(binary.get());
  const std::vector<bool> strays = straysOf(components, resolution);
  const auto count = std::count(strays.begin(), strays.end(), true);
  const double squareInches = static_cast<double>(pixGetWidth(binary.get())) *
                              pixGetHeight(binary.get()) /
                              (static_cast<double>(resolution) * resolution);
  if (count <= std::max(20.0, squareInches / 2)) return;
  if (PixPtr dust = components.image(strays)) pixSubtract(binary.get(), binary.get(), dust.get());
}

// Dust clusters: specks (at most 1/30 inch) with at least five other specks
// within 1/10 inch, spread both across and down. Text never crowds its
// punctuation like that; rows of dots of one size (leaders, periods) stay.
// Specks of a cluster sitting next to letters are taken too, which the
// stray-speck test (distance to larger marks) leaves. `components`: those
// of `binary`. Returns the number of specks removed.
int removeDustClusters(Pix* binary, const Components& components, int resolution) {
  const int maxSpeck = std::max(2, resolution / 30);
  const int reach = std::max(3, resolution / 10);
  const int minSpread = std::max(2, resolution / 20);
  const std::vector<MarkBox>& boxes = components.boxes();
  struct Speck {
    int index, cx, cy, w, h;
  };
  std::vector<Speck> specks;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const MarkBox& b = boxes[i];
    if (b.w <= maxSpeck && b.h <= maxSpeck) {
      specks.push_back({static_cast<int>(i), b.x + b.w / 2, b.y + b.h / 2, b.w, b.h});
    }
  }
  if (specks.size() < 6) return 0;
  // Specks sorted by column band, so that neighbours are found by scanning
  // the specks within `reach` across.
  std::sort(specks.begin(), specks.end(),
            [](const Speck& a, const Speck& b) { return a.cx < b.cx; });
  std::vector<bool> dust(boxes.size(), false);
  int removed = 0;
  for (std::size_t i = 0; i < specks.size(); ++i) {
    const Speck& s = specks[i];
    int count = 0, inRow = 0, x0 = s.cx, x1 = s.cx, y0 = s.cy, y1 = s.cy;
    std::size_t j = i;
    while (j > 0 && s.cx - specks[j - 1].cx <= reach) --j;
    for (; j < specks.size() && specks[j].cx - s.cx <= reach; ++j) {
      if (j == i || std::abs(specks[j].cy - s.cy) > reach) continue;
      ++count;
      const Speck& t = specks[j];
      if (std::abs(t.cy - s.cy) <= 1 && t.w == s.w && t.h == s.h) ++inRow;
      x0 = std::min(x0, specks[j].cx);
      x1 = std::max(x1, specks[j].cx);
      y0 = std::min(y0, specks[j].cy);
      y1 = std::max(y1, specks[j].cy);
    }
    // Two marks of its own size on its own row: a row of dots (a leader, the
    // periods of "J. R. R."), not dust.
    if (count >= 5 && inRow < 2 && x1 - x0 >= minSpread && y1 - y0 >= minSpread) {
      dust[static_cast<std::size_t>(s.index)] = true;
      ++removed;
    }
  }
  if (removed == 0) return 0;
  PixPtr taken = components.image(dust);
  if (!taken) return 0;
  pixSubtract(binary, binary, taken.get());
  return removed;
}

// The least area (pixels) a mark must have to pass for more than noise:
// a little over what the votes left of the noise away from the text (the
// 99th percentile of the `areas` of the strays), at least `least`, at most
// `most`.
int areaAboveNoise(std::vector<int> areas, int least, int most) {
  if (areas.empty()) return least;
  const auto at = areas.begin() + static_cast<std::ptrdiff_t>(areas.size() * 99 / 100);
  std::nth_element(areas.begin(), at, areas.end());
  return std::clamp(*at + 1, least, most);
}

// Removes what the votes left of the noise: components without a single
// 2 x 2 block of black pixels (strokes, periods and i-dots all hold one),
// then those of a few pixels, then the stray specks.
void removeResidue(PixPtr& binary, int resolution) {
  if (PixPtr seed{pixOpenBrick(nullptr, binary.get(), 2, 2)}) {
    const Components all(binary.get());
    if (PixPtr kept = all.image(all.touching(seed.get()))) binary = std::move(kept);
  }
  // Then the blobs smaller than a square of the stroke width (about a
  // seventh of the median letter height), at least 8 pixels at 300 dpi,
  // unless what the votes left of the noise (the strays) is smaller still:
  // down to 5 pixels then. A period can be as small as a stroke width
  // across (Helvetica, Times: 4 x 4 pixels at 10 pt), and a vote leaves 6
  // to 17 pixels of it; at a tenth of the pixels flipped the strays are
  // nearly all smaller, while clustered noise (grey grain thresholded)
  // leaves blobs as large as such a period.
  const Components components(binary.get());
  const int stroke = markHeight(components, resolution) / 7;
  const int strokeArea = std::max(std::max(2, 8 * resolution / 300 * resolution / 300),
                                  std::min(stroke * stroke, resolution * resolution / 900));
  const int leastArea = std::max(2, 5 * resolution / 300 * resolution / 300);
  const std::vector<bool> strays = straysOf(components, resolution);
  const std::vector<int>& areas = components.areas();
  std::vector<int> strayAreas;
  for (std::size_t i = 0; i < strays.size(); ++i) {
    if (strays[i]) strayAreas.push_back(areas[i]);
  }
  const int minArea = areaAboveNoise(std::move(strayAreas), leastArea, strokeArea);
  std::vector<bool> large(areas.size());
  for (std::size_t i = 0; i < areas.size(); ++i) large[i] = areas[i] >= minArea;
  if (PixPtr kept = components.image(large)) binary = std::move(kept);
  // The strays of what is left: a blob removed above no longer keeps the
  // specks near it.
  if (PixPtr strays = straySpecks(binary.get(), resolution)) {
    pixSubtract(binary.get(), binary.get(), strays.get());
  }
}

// Very heavy noise: a vote over the 5 x 5 window (13 of 25), which weighs
// more pixels than the 3 x 3 one, then a 3 x 3 vote.
PixPtr smoothHeavyNoise(Pix* binary) {
  PixPtr smoothed = blackCountAtLeast(binary, 13, 2);
  return smoothed ? majorityVote(smoothed.get()) : nullptr;
}

// Clears everything outside the text: where fewer than 8 % of the pixels
// around (about 1/10 inch each way) are black, only residue of heavy noise
// remains. Measured on the page reduced four times.
void keepTextRegions(PixPtr& binary, int resolution) {
  const int w = pixGetWidth(binary.get()), h = pixGetHeight(binary.get());
  if (w < 16 || h < 16) return;
  PixPtr reduced(pixScaleToGray4(binary.get()));  // 255: white, 0: all black
  const int half = std::max(1, resolution / 100);
  PixPtr mean(reduced ? pixBlockconv(reduced.get(), half, half) : nullptr);
  PixPtr dense(mean ? pixThresholdToBinary(mean.get(), 235) : nullptr);
  PixPtr expanded(dense ? pixExpandReplicate(dense.get(), 4) : nullptr);
  PixPtr keep(pixCreateTemplate(binary.get()));
  if (!expanded || !keep) return;
  pixRasterop(keep.get(), 0, 0, w, h, PIX_SRC, expanded.get(), 0, 0);
  // The last columns and rows the reduction dropped stay as they are.
  const int ew = pixGetWidth(expanded.get()), eh = pixGetHeight(expanded.get());
  if (ew < w) pixRasterop(keep.get(), ew, 0, w - ew, h, PIX_SET, nullptr, 0, 0);
  if (eh < h) pixRasterop(keep.get(), 0, eh, w, h - eh, PIX_SET, nullptr, 0, 0);
  pixAnd(binary.get(), binary.get(), keep.get());
}

// Light print needs this many holes of a letter's size in a dark band.
constexpr int kLeastLetterHoles = 3;

// Whether `band` (one component, cut out alone) holds light print: it
// covers at least half its box (a band, not the frame a scanner's border
// makes around the page, nor a net of noise), with at least
// kLeastLetterHoles holes from a thirtieth of an inch (a small letter) to
// half an inch high and at most an inch wide (a few letters run together).
// The dark band a scanner leaves has no holes but specks of noise, and
// gaps wider than that.
bool holdsLightPrint(Pix* band, int resolution) {
  const long long box = static_cast<long long>(pixGetWidth(band)) * pixGetHeight(band);
  if (2LL * countPixels(band) < box) return false;
  PixPtr holes(pixHolesByFilling(band, 4));
  if (!holes) return false;
  Boxa* boxes = pixConnCompBB(holes.get(), 8);
  if (boxes == nullptr) return false;
  const int lowest = std::max(4, resolution / 30), highest = resolution / 2;
  int letters = 0;
  for (int i = 0; i < boxaGetCount(boxes) && letters < kLeastLetterHoles; ++i) {
    l_int32 x = 0, y = 0, bw = 0, bh = 0;
    if (boxaGetBoxGeometry(boxes, i, &x, &y, &bw, &bh) != 0) continue;
    if (bh >= lowest && bh <= highest && bw <= resolution) ++letters;
  }
  boxaDestroy(&boxes);
  return letters >= kLeastLetterHoles;
}

// Takes off the dark band a scanner leaves where the lid shows beyond the
// paper: components that touch the page edge and are larger than any
// character. A page that is mostly dark (white text on black) is left alone,
// and so is a band that holds light print (a banner printed to the edge).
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
  if (!border) return false;
  Pixa* bands = nullptr;
  Boxa* boxes = pixConnComp(border.get(), &bands, 8);
  if (boxes == nullptr) return false;
  for (int i = 0; i < pixaGetCount(bands); ++i) {
    PixPtr band(pixaGetPix(bands, i, L_CLONE));
    l_int32 x = 0, y = 0, bw = 0, bh = 0;
    if (band && boxaGetBoxGeometry(boxes, i, &x, &y, &bw, &bh) == 0 &&
        holdsLightPrint(band.get(), resolution)) {
      pixRasterop(border.get(), x, y, bw, bh, PIX_DST & PIX_NOT(PIX_SRC), band.get(), 0, 0);
    }
  }
  pixaDestroy(&bands);
  boxaDestroy(&boxes);
  const int area = countPixels(border.get());
  if (area == 0 || area > static_cast<long long>(w) * h / 3) return false;
  pixSubtract(binary.get(), binary.get(), border.get());
  return true;
}

// Whether the marks of `box` (a component's box cut out of the page) form a
// solid disc: black over the ellipse inscribed in the box, white in the
// corners beyond it. A bold capital as large (the N of an 18 pt heading)
// fills its box about as much as a disc does, but not in that shape.
bool discShaped(Pix* box) {
  const int w = pixGetWidth(box), h = pixGetHeight(box);
  const double rx = w / 2.0, ry = h / 2.0;
  long inside = 0, insideBlack = 0, outside = 0, outsideBlack = 0;
  for (int y = 0; y < h; ++y) {
    const double dy = (y + 0.5 - ry) / ry;
    for (int x = 0; x < w; ++x) {
      const double dx = (x + 0.5 - rx) / rx;
      l_uint32 black = 0;
      pixGetPixel(box, x, y, &black);
      if (dx * dx + dy * dy <= 1) {
        ++inside, insideBlack += black;
      } else {
        ++outside, outsideBlack += black;
      }
    }
  }
  return insideBlack >= 0.9 * inside && outsideBlack <= 0.15 * outside;
}

// Takes off punch holes: solid, round black discs of 4 to 10 mm near a page
// edge (the dark lid shows through the hole).
int removePunchHoles(Pix* binary, int resolution) {
  const int w = pixGetWidth(binary), h = pixGetHeight(binary);
  const int minSide = resolution * 4 / 25, maxSide = resolution * 10 / 25;
  const int edgeReach = resolution * 30 / 25;  // centre within 30 mm of an edge
  const Components components(binary);
  int removed = 0;
  for (const MarkBox& b : components.boxes()) {
    const int x = b.x, y = b.y, bw = b.w, bh = b.h;
    if (bw < minSide || bh < minSide || bw > maxSide || bh > maxSide) continue;
    if (bw * 4 > bh * 5 || bh * 4 > bw * 5) continue;  // not round
    const int cx = x + bw / 2, cy = y + bh / 2;
    if (std::min({cx, cy, w - cx, h - cy}) > edgeReach) continue;
    BOX* box = boxCreate(x, y, bw, bh);
    PixPtr clip(box != nullptr ? pixClipRectangle(binary, box, nullptr) : nullptr);
    boxDestroy(&box);
    if (!clip || !discShaped(clip.get())) continue;
    pixRasterop(binary, x - 1, y - 1, bw + 2, bh + 2, PIX_CLR, nullptr, 0, 0);
    ++removed;
  }
  return removed;
}

// The marks the smoothed recognition page shows: the cleaned page's, and
// whatever two 3 x 3 votes of the scan (`votedTwice`, with what the
// clean-up added to them) keep within 4 pixels (at 300 dpi) of them. The
// residue removal drops the pieces a vote breaks off the hairlines and thin
// bowls of small print (at 8 pt, parts of whole letters in a light serif
// face), which the grey values still show; next to the letters they belong
// to they come back, while noise away from the text stays off.
PixPtr marksToShow(Pix* cleaned, Pix* votedTwice, int resolution) {
  const int reach = std::max(1, 4 * resolution / 300);
  PixPtr voted(votedTwice != nullptr ? pixCopy(nullptr, votedTwice) : nullptr);
  PixPtr region = dilateBrick(cleaned, 2 * reach + 1, 2 * reach + 1);
  if (!voted || !region || pixAnd(voted.get(), voted.get(), region.get()) == nullptr ||
      pixOr(voted.get(), voted.get(), cleaned) == nullptr) {
    return PixPtr(pixCopy(nullptr, cleaned));  // a copy: marks may be added to it
  }
  return voted;
}

// At a fifth of the pixels flipped and more, the clean-up loses whole
// letters and short words of small or thin print (the f of "fox", an "a"
// or "or" between longer words) farther from the marks it kept than
// marksToShow reaches; the votes keep pieces of them, and of the grain
// alike. The candidates: what the votes keep along the lines of the kept
// marks (a fifth of an inch to either side, 4 pixels at 300 dpi up and
// down) and marksToShow does not show.
PixPtr piecesAlongTheLines(Pix* cleaned, Pix* votedTwice, Pix* marks, int resolution) {
  if (votedTwice == nullptr) return nullptr;
  const int across = resolution / 5 | 1;
  const int down = 2 * std::max(1, 4 * resolution / 300) + 1;
  PixPtr pieces = dilateBrick(cleaned, across, down);
  if (!pieces || pixAnd(pieces.get(), pieces.get(), votedTwice) == nullptr ||
      pixSubtract(pieces.get(), pieces.get(), marks) == nullptr) {
    return nullptr;
  }
  return pieces;
}

// Adds to `marks` the pieces (8-connected) of at least 8 pixels (at 300
// dpi) whose pixels average at least 70 % of the way from paper to ink in
// the average along the strokes, `blurred`: along a letter's stroke it
// comes close to the ink, while grain gives about as much in every
// direction, near the paper. (Tried on the flip20 and flip30 pages of the
// noise benchmark: 60 to 80 % and 8 to 16 pixels gain alike.)
void addInkyPieces(Pix* marks, Pix* pieces, const StrokeBlur& blurred, int resolution) {
  const int leastArea = std::max(2, 8 * resolution / 300 * resolution / 300);
  const double darkest = blurred.paper - 0.7 * (blurred.paper - blurred.ink);
  Pixa* parts = nullptr;
  Boxa* boxes = pixConnComp(pieces, &parts, 8);
  boxaDestroy(&boxes);
  if (parts == nullptr) return;
  for (int i = 0; i < pixaGetCount(parts); ++i) {
    l_int32 x = 0, y = 0, w = 0, h = 0;
    PixPtr part(pixaGetPix(parts, i, L_CLONE));
    if (!part || pixaGetBoxGeometry(parts, i, &x, &y, &w, &h) != 0 ||
        countPixels(part.get()) < leastArea) {
      continue;
    }
    l_float32 mean = 255;
    if (pixGetAverageMasked(blurred.grey.get(), part.get(), x, y, 1, L_MEAN_ABSVAL, &mean) == 0 &&
        mean <= darkest) {
      pixRasterop(marks, x, y, w, h, PIX_SRC | PIX_DST, part.get(), 0, 0);
    }
  }
  pixaDestroy(&parts);
}

}  // namespace

namespace {

// The darkness (0 or 255) of the eight pixels of each byte of a bilevel
// row, first pixel in the byte's high bit.
constexpr std::array<std::array<std::uint16_t, 8>, 256> kByteDarkness = [] {
  std::array<std::array<std::uint16_t, 8>, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      table[byte][bit] = static_cast<std::uint16_t>((byte >> (7 - bit)) & 1 ? 255 : 0);
    }
  }
  return table;
}();

// One pass of the separable `weights` across and down; the taps are known
// at compile time so that each pixel's sum is unrolled.
template <std::size_t Taps>
PixPtr blurWith(Pix* pix, const std::array<int, Taps>& weights) {
  const int depth = pixGetDepth(pix);
  constexpr int reach = static_cast<int>(Taps) / 2;
  int sum = 0;
  for (int weight : weights) sum += weight;
  const std::uint32_t total = static_cast<std::uint32_t>(sum * sum);
  // Dividing by `total` as a multiplication: with the reciprocal rounded up
  // the quotient is exact for every sum of 255 x total or less.
  const std::uint64_t reciprocal = ((std::uint64_t{1} << 32) + total - 1) / total;
  const int w = pixGetWidth(pix), h = pixGetHeight(pix), wpl = pixGetWpl(pix);
  PixPtr out(pixCreate(w, h, 8));
  if (!out) return nullptr;
  pixCopyResolution(out.get(), pix);
  l_uint32* outData = pixGetData(out.get());
  const int outWpl = pixGetWpl(out.get());
  // Each band keeps its own ring of the rows around the one it makes.
  forEachBand(h, [&](int begin, int end) {
    // Darkness across each row (0..sum x 255); outside the page counts as
    // paper. A bilevel row is expanded a byte at a time, up to 7 pixels
    // beyond its end, which the margin is cleared after.
    std::vector<std::uint16_t> across(Taps * static_cast<std::size_t>(w), 0);
    std::vector<std::uint16_t> dark(static_cast<std::size_t>(w) + 2 * reach + 8, 0);
    auto rowAcross = [&](int y, std::uint16_t* dst) {
      if (y < 0 || y >= h) {
        std::fill(dst, dst + w, 0);
        return;
      }
      const l_uint32* line = pixGetData(pix) + static_cast<std::size_t>(y) * wpl;
      if (depth == 1) {
        for (int i = 0; i < (w + 7) / 8; ++i) {
          const auto& eight = kByteDarkness[GET_DATA_BYTE(line, i)];
          std::copy(eight.begin(), eight.end(), dark.begin() + reach + 8 * i);
        }
        std::fill(dark.begin() + reach + w, dark.end(), 0);
      } else {
        for (int x = 0; x < w; ++x) {
          dark[x + reach] = static_cast<std::uint16_t>(255 - GET_DATA_BYTE(line, x));
        }
      }
      for (int x = 0; x < w; ++x) {
        const std::uint16_t* u = dark.data() + x;
        int v = 0;
        for (std::size_t j = 0; j < Taps; ++j) v += weights[j] * u[j];
        dst[x] = static_cast<std::uint16_t>(v);
      }
    };
    auto ringRow = [&](int y) {
      return across.data() + static_cast<std::size_t>((y + static_cast<int>(Taps)) % Taps) * w;
    };
    for (int y = begin - reach; y < begin + reach; ++y) rowAcross(y, ringRow(y));
    std::array<const std::uint16_t*, Taps> rows{};
    auto mean = [&](int x) {
      std::uint32_t v = total / 2;
      for (std::size_t j = 0; j < Taps; ++j)
        v += static_cast<std::uint32_t>(weights[j]) * rows[j][x];
      return static_cast<l_uint32>(255 - ((v * reciprocal) >> 32));
    };
    for (int y = begin; y < end; ++y) {
      rowAcross(y + reach, ringRow(y + reach));
      for (std::size_t j = 0; j < Taps; ++j) rows[j] = ringRow(y + static_cast<int>(j) - reach);
      // Four pixels to a word, the first in its high byte.
      l_uint32* line = outData + static_cast<std::size_t>(y) * outWpl;
      int x = 0;
      for (; x + 4 <= w; x += 4) {
        line[x / 4] = mean(x) << 24 | mean(x + 1) << 16 | mean(x + 2) << 8 | mean(x + 3);
      }
      for (; x < w; ++x) SET_DATA_BYTE(line, x, mean(x));
    }
  });
  return out;
}

}  // namespace

PixPtr blurPage(Pix* pix, BlurWidth width) {
  const int depth = pix != nullptr ? pixGetDepth(pix) : 0;
  if ((depth != 1 && depth != 8) || pixGetColormap(pix) != nullptr) return nullptr;
  // The stroke-wide row equals three 3-pixel means.
  if (width == BlurWidth::kNarrow) return blurWith<3>(pix, {1, 2, 1});
  return blurWith<7>(pix, {1, 3, 6, 7, 6, 3, 1});
}

std::pair<int, int> inkAndPaperLevels(const std::array<double, 256>& histogram, double inkShare) {
  double total = 0;
  for (double n : histogram) total += n;
  int ink = -1, paper = 255;
  double seen = 0;
  for (int v = 0; v < 256; ++v) {
    seen += histogram[v];
    if (ink < 0 && seen >= total * inkShare) ink = v;
    if (seen >= total * 0.5) {
      paper = v;
      break;
    }
  }
  return {ink, paper};
}

namespace {

// Paper (`paper`: the median grey, as most of a page is paper) to white,
// ink (`ink`: the darkest percent) to black: the averaged noise leaves both
// far from the ends of the scale.
std::array<l_uint8, 256> stretchTable(int ink, int paper) {
  std::array<l_uint8, 256> stretch{};
  for (int v = 0; v < 256; ++v) {
    stretch[v] = ink >= 0 && paper - ink > 16
                     ? static_cast<l_uint8>(std::clamp((v - ink) * 255 / (paper - ink), 0, 255))
                     : static_cast<l_uint8>(v);
  }
  return stretch;
}

// The median and darkest percent of a grey page.
std::pair<int, int> inkAndPaper(Pix* grey) {
  NUMA* histogram = pixGetGrayHistogram(grey, 2);
  if (histogram == nullptr) return {-1, 255};
  std::array<double, 256> hist{};
  for (int i = 0; i < 256 && i < numaGetCount(histogram); ++i) {
    float v = 0;
    numaGetFValue(histogram, i, &v);
    hist[i] = v;
  }
  numaDestroy(&histogram);
  return inkAndPaperLevels(hist);
}

}  // namespace

PixPtr smoothedRecognitionPage(Pix* noisy, Pix* cleaned, Pix* voted, double noiseLevel, Pix* odds,
                               bool scannedBilevel) {
  if (noisy == nullptr || cleaned == nullptr || pixGetDepth(noisy) != 1 ||
      pixGetDepth(cleaned) != 1 || pixGetWidth(noisy) != pixGetWidth(cleaned) ||
      pixGetHeight(noisy) != pixGetHeight(cleaned)) {
    return nullptr;
  }
  const int resolution = std::clamp(pixGetXRes(noisy) > 0 ? pixGetXRes(noisy) : 300, 75, 1200);
  PixPtr votedHere;
  if (voted == nullptr || !pixSizesEqual(voted, noisy)) {
    if ((votedHere = majorityVote(noisy))) votedHere = majorityVote(votedHere.get());
    voted = votedHere.get();
  }
  // Shown: what lies within a pixel of the marks; white paper elsewhere.
  PixPtr marks = marksToShow(cleaned, voted, resolution);
  PixPtr near(marks ? dilateBrick(marks.get(), 3, 3) : nullptr);
  if (!near) return nullptr;
  PixPtr grey;
  std::array<l_uint8, 256> stretch{};
  if (noiseLevel >= kStrokeBlurLevel) {
    // The average is made where the pieces along the lines lie too, and
    // those of them it finds inky are shown with the marks.
    PixPtr pieces = piecesAlongTheLines(cleaned, voted, marks.get(), resolution);
    PixPtr reach(pieces ? dilateBrick(pieces.get(), 3, 3) : nullptr);
    if (reach) pixOr(reach.get(), reach.get(), near.get());
    StrokeBlur blurred = blurAlongStrokes(noisy, reach ? reach.get() : near.get());
    if (!blurred.grey) return nullptr;
    if (reach) {
      addInkyPieces(marks.get(), pieces.get(), blurred, resolution);
      near = dilateBrick(marks.get(), 3, 3);
      if (!near) return nullptr;
    }
    grey = std::move(blurred.grey);
    stretch = stretchTable(blurred.ink, blurred.paper);
  } else {
    grey = blurPage(noisy);
    if (!grey) return nullptr;
    const auto [ink, paper] = inkAndPaper(grey.get());
    stretch = stretchTable(ink, paper);
  }
  // Paper stretched to white and ink to black where marks are shown, white
  // elsewhere; then, where the noise has a table of learned odds of ink
  // (ink_odds.h), half and half with those: each reads strokes the other
  // loses, and the odds see no mask. Off the marks, blurred grain shows
  // only where its odds lean to ink: its clusters reach mid grey, and rows
  // of them were taken for lines of text (at grain of spread 100, 8 pt
  // Avant Garde: 7 -> 41 %). Where a scanner thresholded heavy blurred
  // grain, the result is lightened (the square root of its share of
  // white): the clusters of grain around and between the letters stay mid
  // grey, which the recogniser reads as bits of strokes, while the letters'
  // cores stay dark. Under lighter grain, and on grey scans thresholded
  // here, the hairlines of thin faces are as pale as those clusters, and it
  // stays as it is.
  const int w = pixGetWidth(grey.get());
  const int wpl = pixGetWpl(grey.get()), nearWpl = pixGetWpl(near.get());
  l_uint32* data = pixGetData(grey.get());
  const l_uint32* nearData = pixGetData(near.get());
  InkNoise kind = InkNoise::kOther;
  static const std::array<l_uint8, 256> lightened = [] {
    std::array<l_uint8, 256> table{};
    for (int v = 0; v < 256; ++v)
      table[v] = static_cast<l_uint8>(std::lround(std::sqrt(v * 255.0)));
    return table;
  }();
  const auto showRow = [&](int y, const std::uint8_t* odds) {
    l_uint32* row = data + static_cast<std::size_t>(y) * wpl;
    const l_uint32* shown = nearData + static_cast<std::size_t>(y) * nearWpl;
    const bool lighten =
        scannedBilevel && kind == InkNoise::kBlurredGrain && noiseLevel >= kHeavyGrainLevel;
    for (int x = 0; x < w; ++x) {
      const bool on = GET_DATA_BIT(shown, x);
      int value = on ? stretch[GET_DATA_BYTE(row, x)] : 255;
      if (odds != nullptr && (on || kind != InkNoise::kBlurredGrain || odds[x] < kMidGrey)) {
        value = (value + odds[x] + 1) / 2;
      }
      SET_DATA_BYTE(row, x, lighten ? lightened[value] : value);
    }
  };
  if (odds != nullptr && pixSizesEqual(odds, grey.get()) && pixGetDepth(odds) == 8) {
    const int oddsWpl = pixGetWpl(odds);
    const l_uint32* oddsData = pixGetData(odds);
    forEachBand(pixGetHeight(grey.get()), [&](int begin, int end) {
      std::vector<std::uint8_t> row(w);
      for (int y = begin; y < end; ++y) {
        const l_uint32* line = oddsData + static_cast<std::size_t>(y) * oddsWpl;
        for (int x = 0; x < w; ++x) row[x] = static_cast<std::uint8_t>(GET_DATA_BYTE(line, x));
        showRow(y, row.data());
      }
    });
  } else if (!forEachInkOddsRow(noisy, noiseLevel, showRow, &kind)) {
    forEachBand(pixGetHeight(grey.get()), [&](int begin, int end) {
      for (int y = begin; y < end; ++y) showRow(y, nullptr);
    });
  }
  return grey;
}

namespace {

// Bit planes (1, 2, 4, 8, 16) of the black count in 32 windows: the bits
// where the count is at least `k`.
l_uint32 countAtLeast(const l_uint32 (&planes)[5], int k) {
  if (k > 31) return 0;
  l_uint32 greater = 0, equal = ~0u;
  for (int b = 4; b >= 0; --b) {
    if ((k >> b) & 1) {
      equal &= planes[b];
    } else {
      greater |= equal & planes[b];
      equal &= ~planes[b];
    }
  }
  return greater | equal;
}

// A 1 bpp page made from the black count of the window of (2 radius + 1)
// squared pixels around each pixel: `pick(planes, centre)` gives 32 pixels
// at a time from the count's bit planes and the 32 pixels themselves.
template <typename Pick>
PixPtr fromWindowCounts(Pix* binary, int radius, Pick pick) {
  if (binary == nullptr || pixGetDepth(binary) != 1 || radius < 1 || radius > 2) return nullptr;
  const int w = pixGetWidth(binary), h = pixGetHeight(binary), wpl = pixGetWpl(binary);
  PixPtr out(pixCreateTemplate(binary));
  if (!out) return nullptr;
  pixSetPadBits(binary, 0);  // pixels beyond the right edge count as white
  const l_uint32* in = pixGetData(binary);
  l_uint32* dst = pixGetData(out.get());
  const l_uint32 lastMask = (w % 32) != 0 ? ~0u << (32 - w % 32) : ~0u;
  // Each output row depends on the input rows around it only: the page is
  // counted in bands of rows on all workers at once.
  if (radius == 1) {
    // 3 x 3 windows by carry-save adders: each row's three pixels across,
    // summed once as two bit planes (sum, carry) and kept for the three
    // rows that use them; the three rows' planes then added down.
    forEachBand(h, [&](int begin, int end) {
      std::vector<l_uint32> sums(3 * static_cast<std::size_t>(wpl)),
          carries(3 * static_cast<std::size_t>(wpl));
      const auto across = [&](int yy) {
        const std::size_t slot = static_cast<std::size_t>((yy + 3) % 3) * wpl;
        if (yy < 0 || yy >= h) {
          std::fill_n(sums.begin() + slot, wpl, 0u);
          std::fill_n(carries.begin() + slot, wpl, 0u);
          return;
        }
        const l_uint32* row = in + static_cast<std::size_t>(yy) * wpl;
        for (int i = 0; i < wpl; ++i) {
          const l_uint32 mid = row[i];
          const l_uint32 left = (mid >> 1) | (i > 0 ? row[i - 1] << 31 : 0);
          const l_uint32 right = (mid << 1) | (i + 1 < wpl ? row[i + 1] >> 31 : 0);
          const l_uint32 half = left ^ mid;
          sums[slot + i] = half ^ right;
          carries[slot + i] = (left & mid) | (half & right);
        }
      };
      across(begin - 1);
      across(begin);
      for (int y = begin; y < end; ++y) {
        across(y + 1);
        const l_uint32* s0 = sums.data() + static_cast<std::size_t>((y + 2) % 3) * wpl;
        const l_uint32* s1 = sums.data() + static_cast<std::size_t>(y % 3) * wpl;
        const l_uint32* s2 = sums.data() + static_cast<std::size_t>((y + 1) % 3) * wpl;
        const l_uint32* c0 = carries.data() + static_cast<std::size_t>((y + 2) % 3) * wpl;
        const l_uint32* c1 = carries.data() + static_cast<std::size_t>(y % 3) * wpl;
        const l_uint32* c2 = carries.data() + static_cast<std::size_t>((y + 1) % 3) * wpl;
        for (int i = 0; i < wpl; ++i) {
          // Ones: s0 + s1 + s2 = ones + 2 twos; twos: c0 + c1 + c2 = twos2
          // + 2 fours; then twos + twos2 and the fours.
          const l_uint32 sHalf = s0[i] ^ s1[i], cHalf = c0[i] ^ c1[i];
          const l_uint32 ones = sHalf ^ s2[i];
          const l_uint32 twos = (s0[i] & s1[i]) | (sHalf & s2[i]);
          const l_uint32 twos2 = cHalf ^ c2[i];
          const l_uint32 fours = (c0[i] & c1[i]) | (cHalf & c2[i]);
          const l_uint32 twosCarry = twos & twos2;
          const l_uint32 planes[5] = {ones, twos ^ twos2, fours ^ twosCarry, fours & twosCarry, 0};
          l_uint32 v = pick(planes, in[static_cast<std::size_t>(y) * wpl + i]);
          if (i == wpl - 1) v &= lastMask;
          dst[static_cast<std::size_t>(y) * wpl + i] = v;
        }
      }
    });
    return out;
  }
  forEachBand(h, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      for (int i = 0; i < wpl; ++i) {
        // The count of black pixels in each of the 32 windows, as five bit
        // planes (1, 2, 4, 8, 16). Pixels run from the most significant bit.
        l_uint32 planes[5] = {0, 0, 0, 0, 0};
        auto add = [&planes](l_uint32 bits) {
          for (l_uint32& plane : planes) {
            const l_uint32 carry = plane & bits;
            plane ^= bits;
            bits = carry;
            if (bits == 0) break;
          }
        };
        for (int yy = std::max(0, y - radius); yy <= std::min(h - 1, y + radius); ++yy) {
          const l_uint32* row = in + static_cast<std::size_t>(yy) * wpl;
          const l_uint32 mid = row[i];
          const l_uint32 prev = i > 0 ? row[i - 1] : 0;
          const l_uint32 next = i + 1 < wpl ? row[i + 1] : 0;
          add(mid);
          for (int d = 1; d <= radius; ++d) {
            add((mid >> d) | (prev << (32 - d)));  // the pixel d to the left
            add((mid << d) | (next >> (32 - d)));  // the pixel d to the right
          }
        }
        l_uint32 v = pick(planes, in[static_cast<std::size_t>(y) * wpl + i]);
        if (i == wpl - 1) v &= lastMask;
        dst[static_cast<std::size_t>(y) * wpl + i] = v;
      }
    }
  });
  return out;
}

// The page with every pixel flipped that differs from at least seven of
// its eight neighbours: lone specks and pinholes, and pairs of them, go;
// a stroke one pixel wide (two neighbours of its own colour) stays.
PixPtr flipOutliers(Pix* binary) {
  // Black stays with at least two black neighbours (3 in the window);
  // white turns black with at least seven.
  return fromWindowCounts(binary, 1, [](const l_uint32(&planes)[5], l_uint32 centre) {
    return (centre & countAtLeast(planes, 3)) | countAtLeast(planes, 7);
  });
}

}  // namespace

PixPtr blackCountAtLeast(Pix* binary, int k, int radius) {
  return fromWindowCounts(binary, radius, [k](const l_uint32(&planes)[5], l_uint32) {
    return countAtLeast(planes, k);
  });
}

PixPtr majorityVote(Pix* binary) { return blackCountAtLeast(binary, 5, 1); }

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

PixPtr sampledBands(Pix* pix, int band, int every, int gap) {
  const int depth = pix != nullptr ? pixGetDepth(pix) : 0;
  if ((depth != 1 && depth != 8) || pixGetColormap(pix) != nullptr || band < 1 || every < 1 ||
      gap < 0) {
    return nullptr;
  }
  const int w = pixGetWidth(pix), h = pixGetHeight(pix);
  const int bands = (h + band * every - 1) / (band * every);
  PixPtr out(pixCreate(w, bands * (band + gap), depth));
  if (!out) return nullptr;
  if (depth == 8) pixSetAll(out.get());  // white
  for (int i = 0; i < bands; ++i) {
    const int rows = std::min(band, h - i * band * every);
    pixRasterop(out.get(), 0, i * (band + gap), w, rows, PIX_SRC, pix, 0, i * band * every);
  }
  return out;
}

namespace {

// Whether the marks of a page whose ink closings grow like dots are dots:
// most of the ink of the `sample` (`ink` black pixels) in marks of at most
// 12 pixels at 300 dpi (8 pt print screened in dots that stand apart,
// dotted print: 40 % and more; solid print of 5 to 7 pt: 14 % at most), or
// more marks and small holes (of at most 6 pixels) than a letter's area
// of ink holds one of (solid print of 5 to 7 pt: 2.8 to 5.3 to the square
// of its letter height; other dithered and screened print: 14 and more).
// A page without enough letters to measure (letterHeight) is taken for
// dots.
bool madeOfDots(Pix* page, Pix* sample, int ink, int resolution) {
  constexpr double kMostMarksToALetter = 9;
  constexpr double kLeastInkInDots = 0.3;
  constexpr int kLargestHole = 6;
  const int height = letterHeight(Components(page));
  if (height <= 0) return true;
  const Components marks(sample);
  const int largestDot = std::max(1, 12 * resolution / 300 * resolution / 300);
  long inDots = 0;
  for (const int area : marks.areas()) {
    if (area <= largestDot) inDots += area;
  }
  if (static_cast<double>(inDots) >= kLeastInkInDots * ink) return true;
  PixPtr holes(pixHolesByFilling(sample, 4));
  if (!holes) return true;
  const Components holeMarks(holes.get());
  const std::vector<int>& holeAreas = holeMarks.areas();
  const auto smallHoles = std::count_if(holeAreas.begin(), holeAreas.end(),
                                        [](int area) { return area <= kLargestHole; });
  const double perLetter =
      static_cast<double>(marks.size() + static_cast<std::size_t>(smallHoles)) * height * height /
      ink;
  return perLetter >= kMostMarksToALetter;
}

}  // namespace

int letterHeightOf(Pix* binary) {
  return binary != nullptr && pixGetDepth(binary) == 1 ? letterHeight(Components(binary)) : 0;
}

Dither ditheredInk(Pix* page, int resolution) {
  constexpr int kLeastResolution = 250;
  constexpr int kLeastInk = 500;  // pixels in the sample: a few words
  constexpr double kNarrowGrowth = 1.15, kWideGrowth = 1.7, kCoarseGrowth = 1.3;
  if (page == nullptr || pixGetDepth(page) != 1 || resolution < kLeastResolution) {
    return Dither::kNone;
  }
  // White between the bands, wider than the closings bridge.
  PixPtr binary = sampledBands(page, 64, 4, 6);
  if (!binary) return Dither::kNone;
  const int ink = countPixels(binary.get());
  if (ink < kLeastInk) return Dither::kNone;
  PixPtr narrow(pixCloseSafeBrick(nullptr, binary.get(), 3, 3));
  PixPtr wide(pixCloseSafeBrick(nullptr, binary.get(), 5, 5));
  if (!narrow || !wide) return Dither::kNone;
  const double narrowGrowth = static_cast<double>(countPixels(narrow.get())) / ink;
  const double wideGrowth = static_cast<double>(countPixels(wide.get())) / ink;
  if (narrowGrowth < kNarrowGrowth && wideGrowth < kWideGrowth) return Dither::kNone;
  if (!madeOfDots(page, binary.get(), ink, resolution)) return Dither::kNone;
  // Dots that the narrow closing joins into strokes (an ordered dither's)
  // grow little more in the wide one; round dots apart grow most there.
  return wideGrowth >= kCoarseGrowth * narrowGrowth ? Dither::kCoarse : Dither::kFine;
}

CleanupReport cleanBilevelPage(PixPtr& binary, int resolution, NoiseGrade atLeast,
                               PixPtr* votedOut) {
  CleanupReport report;
  if (votedOut != nullptr) votedOut->reset();
  if (!binary || pixGetDepth(binary.get()) != 1) return report;
  // Sizes follow the resolution; beyond 9600 dpi (a malformed file) they
  // would only overflow.
  resolution = std::clamp(resolution, 1, 9600);
  PixPtr before(pixCopy(nullptr, binary.get()));
  PixPtr voted = majorityVote(binary.get());
  if (!before || !voted) return report;
  const BlockCounts counts = blockCounts(binary.get(), voted.get());
  report.noiseLevel = changedShare(binary.get(), voted.get(), counts);
  report.grade = std::max(gradeOf(report.noiseLevel), atLeast);
  // On a page quiet but for fields of noise (a grey area of the scan whose
  // grain the threshold made noise), the fields are marked for the words
  // read there to be dropped: the clean-up of the page's grade leaves them.
  if (report.grade <= NoiseGrade::kLight) {
    report.noiseFields = noiseFieldsOf(counts);
  }

  switch (report.grade) {
    case NoiseGrade::kClean: {
      if ((report.dither = ditheredInk(binary.get(), resolution)) != Dither::kNone) break;
      // Only what cannot be a mark: specks of at most 2 x 2 pixels (1 x 1
      // below 300 dpi) and pinholes of the same size, and dust in numbers,
      // all judged at the size of the page's type. Clusters first: the
      // single-pixel specks count towards them.
      const Components marks(binary.get());
      const int sizes = typeResolution(marks, resolution);
      removeDustClusters(binary.get(), marks, sizes);
      removeSpeckles(binary, std::max(1, sizes / 150));
      removeDust(binary, sizes);
      break;
    }
    case NoiseGrade::kLight:
    case NoiseGrade::kMedium: {
      // Scattered noise first: pixels unlike all but one of their
      // neighbours flip, twice over. That takes most of the noise up to
      // about a tenth of the pixels flipped, and it keeps strokes one pixel
      // wide, which a vote deletes (8 pt type in a thin face). The noise
      // left decides the votes; a grey page smoothed before it was
      // thresholded (`atLeast`) keeps its vote for the soft clusters.
      PixPtr spared;
      if (atLeast == NoiseGrade::kClean && (spared = flipOutliers(binary.get()))) {
        spared = flipOutliers(spared.get());
      }
      PixPtr sparedVoted = spared ? majorityVote(spared.get()) : nullptr;
      const NoiseGrade rest = sparedVoted ? gradeOf(changedShare(spared.get(), sparedVoted.get()))
                                          : NoiseGrade::kMedium;
      if (rest == NoiseGrade::kClean) {
        binary = std::move(spared);
        report.votes = 0;
      } else if (rest == NoiseGrade::kLight) {
        binary = std::move(sparedVoted);
        report.votes = 1;
      } else if (report.grade == NoiseGrade::kLight) {
        binary = std::move(voted);
        report.votes = 1;
        break;
      } else if (isSmallType(sparedVoted.get(), resolution)) {
        // Small type in a light face: a second vote breaks its strokes of
        // one or two pixels, which costs the reading more than the grain
        // one vote leaves.
        binary = std::move(sparedVoted);
        report.votes = 1;
      } else {
        // One vote leaves about 2 % of the pixels wrong at 20 % flipped; a
        // second brings that well under 1 %.
        binary = majorityVote(voted.get());
        report.votes = 2;
        if (votedOut != nullptr && binary) votedOut->reset(pixCopy(nullptr, binary.get()));
        break;
      }
      // The smoothed recognition page shows what two votes keep near the
      // marks, and after one vote of the flipped page the letters the vote
      // deleted (8 pt Nimbus Mono at a tenth of the pixels flipped: 6.4 %
      // read wrong without them, 3.1 % with).
      if (report.grade == NoiseGrade::kMedium && votedOut != nullptr) {
        *votedOut = majorityVote(voted.get());
        if (rest == NoiseGrade::kLight && *votedOut && spared && binary) {
          if (PixPtr letters = letterSizedMarks(spared.get(), binary.get(), resolution)) {
            pixOr(votedOut->get(), votedOut->get(), letters.get());
          }
        }
      }
      break;
    }
    case NoiseGrade::kHeavy:
      // The smoothed recognition page takes the two 3 x 3 votes too.
      if (votedOut != nullptr) *votedOut = majorityVote(voted.get());
      binary = smoothHeavyNoise(binary.get());
      report.votes = 1;
      break;
  }
  if (!binary) {
    binary = std::move(before);
    report.votes = 0;
    return report;
  }
  if (report.grade == NoiseGrade::kHeavy) keepTextRegions(binary, resolution);
  if (report.grade != NoiseGrade::kClean) removeResidue(binary, resolution);
  report.borderRemoved = removeDarkBorder(binary, resolution);
  report.punchHoles = removePunchHoles(binary.get(), resolution);
  report.pixelsChanged = countDifferences(before.get(), binary.get());
  return report;
}

}  // namespace qv::kernel
