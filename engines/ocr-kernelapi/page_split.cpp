#include "page_split.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace qv::kernel {
namespace {

// Analysis cost of a row with ink, in blank rows (rule-line and image
// finding cost the same on every row; component and line finding only
// where there is ink).
constexpr long kInkedRowCost = 3;
// Cuts leave at most this share of the cost more on one side than on the
// other.
constexpr double kMostImbalance = 0.15;

bool inked(const l_uint32* row, int x, int depth) {
  return depth == 1 ? GET_DATA_BIT(row, x) != 0 : GET_DATA_BYTE(row, x) < 128;
}

// Whether each row of `image` holds ink.
std::vector<char> inkedRows(Pix* image) {
  const int w = pixGetWidth(image), h = pixGetHeight(image), wpl = pixGetWpl(image);
  const int depth = pixGetDepth(image);
  const l_uint32* data = pixGetData(image);
  // Pixels per 32-bit word, and the bits that say "ink" in a word: any set
  // bit for 1 bpp, any byte whose top bit is clear (below 128) for 8 bpp.
  const int perWord = 32 / depth;
  const l_uint32 inkBits = depth == 1 ? 0xffffffffu : 0x80808080u;
  const int full = w / perWord, rest = w % perWord;
  const l_uint32 restMask = rest == 0 ? 0 : inkBits & ~(0xffffffffu >> (rest * depth));
  std::vector<char> out(static_cast<std::size_t>(h), 0);
  for (int y = 0; y < h; ++y) {
    const l_uint32* row = data + static_cast<std::ptrdiff_t>(y) * wpl;
    bool any = false;
    for (int i = 0; i < full && !any; ++i) any = ((depth == 1 ? row[i] : ~row[i]) & inkBits) != 0;
    if (!any && rest != 0) any = ((depth == 1 ? row[full] : ~row[full]) & restMask) != 0;
    out[static_cast<std::size_t>(y)] = any;
  }
  return out;
}

// Whether the rows begin .. end - 1 together have a gap of at least `gap`
// columns between their first and their last ink.
bool hasWideGap(Pix* image, int begin, int end, int gap) {
  const int w = pixGetWidth(image), wpl = pixGetWpl(image), depth = pixGetDepth(image);
  const l_uint32* data = pixGetData(image);
  std::vector<char> columns(static_cast<std::size_t>(w), 0);
  for (int y = begin; y < end; ++y) {
    const l_uint32* row = data + static_cast<std::ptrdiff_t>(y) * wpl;
    for (int x = 0; x < w; ++x) {
      if (!columns[static_cast<std::size_t>(x)] && inked(row, x, depth)) {
        columns[static_cast<std::size_t>(x)] = 1;
      }
    }
  }
  int run = 0;
  bool seenInk = false;
  for (char c : columns) {
    if (c) {
      if (seenInk && run >= gap) return true;
      seenInk = true, run = 0;
    } else {
      ++run;
    }
  }
  return false;
}

}  // namespace

int analysisCutRow(Pix* image, int resolution) {
  if (image == nullptr || (pixGetDepth(image) != 1 && pixGetDepth(image) != 8)) return 0;
  const std::vector<char> rows = inkedRows(image);
  const int h = static_cast<int>(rows.size());
  const int minGap = std::max(4, resolution / 75);
  const int columnGap = std::max(16, resolution / 3);
  long total = 0;
  for (char r : rows) total += r ? kInkedRowCost : 1;
  int best = 0, bestLength = 0;
  long above = 0;
  bool inkAbove = false;
  for (int y = 0; y < h;) {
    if (rows[static_cast<std::size_t>(y)]) {
      const int start = y;
      while (y < h && rows[static_cast<std::size_t>(y)]) ++y;
      if (hasWideGap(image, start, y, columnGap)) return 0;
      above += kInkedRowCost * (y - start);
      inkAbove = true;
      continue;
    }
    const int start = y;
    while (y < h && !rows[static_cast<std::size_t>(y)]) ++y;
    const int length = y - start;
    const long middle = above + length / 2;
    above += length;
    // Only bands with ink above and below.
    if (!inkAbove || y == h || length < minGap) continue;
    if (std::labs(2 * middle - total) > static_cast<long>(kMostImbalance * total)) continue;
    if (length > bestLength) best = start + length / 2, bestLength = length;
  }
  return best;
}

}  // namespace qv::kernel
