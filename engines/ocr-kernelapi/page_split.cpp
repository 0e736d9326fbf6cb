#include "page_split.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <vector>

namespace qv::kernel {
namespace {

// Analysis cost of a row with ink, in blank rows (rule-line and image
// finding cost the same on every row; component and line finding only
// where there is ink).
constexpr long kInkedRowCost = 3;
// Cuts leave at most this share of the cost more on one side than on the
// other: the widest band within the first share, or failing one, within the
// second. The parts are analysed on two workers at once, and the page's
// analysis lasts as long as the dearer part's.
constexpr double kBalancedShare = 0.05;
constexpr double kMostImbalance = 0.15;

bool inked(const l_uint32* row, int x, int depth) {
  return depth == 1 ? GET_DATA_BIT(row, x) != 0 : GET_DATA_BYTE(row, x) < 128;
}

// The ink pixels of each row of `image`, counted up to `most` + 1.
std::vector<int> inkPerRow(Pix* image, int most) {
  const int w = pixGetWidth(image), h = pixGetHeight(image), wpl = pixGetWpl(image);
  const int depth = pixGetDepth(image);
  const l_uint32* data = pixGetData(image);
  // Pixels per 32-bit word, and the bits that say "ink" in a word: every
  // set bit for 1 bpp, the top bit of every byte below 128 for 8 bpp.
  const int perWord = 32 / depth;
  const l_uint32 inkBits = depth == 1 ? 0xffffffffu : 0x80808080u;
  const int full = w / perWord, rest = w % perWord;
  const l_uint32 restMask = rest == 0 ? 0 : inkBits & ~(0xffffffffu >> (rest * depth));
  const auto ink = [&](l_uint32 word, l_uint32 mask) {
    return std::popcount((depth == 1 ? word : ~word) & mask);
  };
  std::vector<int> out(static_cast<std::size_t>(h), 0);
  for (int y = 0; y < h; ++y) {
    const l_uint32* row = data + static_cast<std::ptrdiff_t>(y) * wpl;
    int count = 0;
    for (int i = 0; i < full && count <= most; ++i) count += ink(row[i], inkBits);
    if (count <= most && rest != 0) count += ink(row[full], restMask);
    out[static_cast<std::size_t>(y)] = count;
  }
  return out;
}

// Whether the rows begin .. end - 1 together have a gap of at least `gap`
// columns between their first and their last ink. Columns count as inked
// with ink in an eighth of the rows (at least three): specks beside the text
// do not make gaps.
bool hasWideGap(Pix* image, int begin, int end, int gap) {
  const int w = pixGetWidth(image), wpl = pixGetWpl(image), depth = pixGetDepth(image);
  const l_uint32* data = pixGetData(image);
  std::vector<int> columns(static_cast<std::size_t>(w), 0);
  for (int y = begin; y < end; ++y) {
    const l_uint32* row = data + static_cast<std::ptrdiff_t>(y) * wpl;
    for (int x = 0; x < w; ++x) columns[static_cast<std::size_t>(x)] += inked(row, x, depth);
  }
  const int least = std::max(3, (end - begin) / 8);
  int run = 0;
  bool seenInk = false;
  for (int c : columns) {
    if (c >= least) {
      if (seenInk && run >= gap) return true;
      seenInk = true, run = 0;
    } else {
      ++run;
    }
  }
  return false;
}

}  // namespace

namespace {

// The cut row for rows of ink counts `rows`, rows with at most `blank` ink
// pixels counting as blank and those with more than `speckle` as inked for
// the cost; 0 when there is none, -1 for a page with columns.
int cutRow(Pix* image, const std::vector<int>& rows, int blank, int speckle, int resolution) {
  const int h = static_cast<int>(rows.size());
  const int minGap = std::max(4, resolution / 75);
  const int columnGap = std::max(16, resolution / 3);
  const int lineHeight = std::max(8, resolution / 20);
  const auto inked = [&](int y) { return rows[static_cast<std::size_t>(y)] > blank; };
  // The cost counts specks as paper, whichever rows count as blank: a row
  // with a few specks costs the analysis no more than a blank one.
  const auto cost = [&](int y) {
    return rows[static_cast<std::size_t>(y)] > speckle ? kInkedRowCost : 1;
  };
  long total = 0;
  for (int y = 0; y < h; ++y) total += cost(y);
  int best[2] = {0, 0}, bestLength[2] = {0, 0};
  long above = 0;
  bool inkAbove = false;
  for (int y = 0; y < h;) {
    if (inked(y)) {
      const int start = y;
      while (y < h && inked(y)) above += cost(y++);
      // Bands lower than a line of small print hold specks, not text.
      if (y - start >= lineHeight && hasWideGap(image, start, y, columnGap)) return -1;
      inkAbove = true;
      continue;
    }
    // Blank rows (at most `blank` <= `speckle` pixels of ink) cost 1 each.
    const int start = y;
    while (y < h && !inked(y)) ++y;
    const int length = y - start;
    const long middle = above + length / 2;
    above += length;
    // Only bands with ink above and below.
    if (!inkAbove || y == h || length < minGap) continue;
    const long off = std::labs(2 * middle - total);
    for (int tier = 0; tier < 2; ++tier) {
      const double share = tier == 0 ? kBalancedShare : kMostImbalance;
      if (off > static_cast<long>(share * total)) continue;
      if (length > bestLength[tier]) best[tier] = start + length / 2, bestLength[tier] = length;
    }
  }
  return best[0] != 0 ? best[0] : best[1];
}

}  // namespace

int analysisCutRow(Pix* image, int resolution) {
  if (image == nullptr || (pixGetDepth(image) != 1 && pixGetDepth(image) != 8)) return 0;
  // Blank rows first. A page without any (the specks a clean-up leaves
  // near the text of a noisy scan) may be cut through rows with a few
  // pixels of ink, far fewer than any row through a line of text.
  const int speckle = std::max(2, pixGetWidth(image) / 600);
  const std::vector<int> rows = inkPerRow(image, speckle);
  const int blank = cutRow(image, rows, 0, speckle, resolution);
  if (blank != 0) return std::max(0, blank);
  return std::max(0, cutRow(image, rows, speckle, speckle, resolution));
}

}  // namespace qv::kernel
