// Text the layout analysis left out: the marks no line covers, given back
// to the lines they lie level with.

#include "missed_text.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <climits>

#include "page_image.h"

namespace qv::kernel {

namespace {

// Margin (pixels) around the columns of a run, as the recogniser's around a
// line.
constexpr int kPadding = 4;

struct Extent {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

int medianLineHeight(const std::vector<TextLine>& lines) {
  std::vector<int> heights;
  for (const TextLine& line : lines) heights.push_back(line.y1 - line.y0);
  const auto middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
  std::nth_element(heights.begin(), middle, heights.end());
  return *middle;
}

// The marks of `marks` outside every box of `lines` and of `pictures`.
std::vector<Extent> marksOutside(Pix* marks, const std::vector<TextLine>& lines,
                                 const std::vector<TextLine>& pictures) {
  std::vector<Extent> found;
  PixPtr left(pixCopy(nullptr, marks));
  if (!left) return found;
  for (const auto* boxes : {&lines, &pictures}) {
    for (const TextLine& b : *boxes) {
      pixRasterop(left.get(), b.x0, b.y0, b.x1 - b.x0 + 1, b.y1 - b.y0 + 1, PIX_CLR, nullptr, 0, 0);
    }
  }
  Boxa* boxes = pixConnCompBB(left.get(), 8);
  if (boxes == nullptr) return found;
  const int count = boxaGetCount(boxes);
  for (int b = 0; b < count; ++b) {
    l_int32 x = 0, y = 0, w = 0, h = 0;
    if (boxaGetBoxGeometry(boxes, b, &x, &y, &w, &h) == 0) found.push_back({x, y, x + w, y + h});
  }
  boxaDestroy(&boxes);
  return found;
}

// The line `mark` lies level with (its middle within the line's rows, and
// most of its height beside the line), the nearest across; -1 for none.
int levelLine(const Extent& mark, const std::vector<TextLine>& lines) {
  int best = -1, bestGap = INT_MAX;
  const int middle = (mark.y0 + mark.y1) / 2;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TextLine& line = lines[i];
    if (middle < line.y0 || middle > line.y1) continue;
    const int shared = std::min(mark.y1, line.y1) - std::max(mark.y0, line.y0);
    if (5 * shared < 3 * (mark.y1 - mark.y0)) continue;
    const int gap = std::max({0, mark.x0 - line.x1, line.x0 - mark.x1});
    if (gap < bestGap) best = static_cast<int>(i), bestGap = gap;
  }
  return best;
}

}  // namespace

int addMissedParts(Pix* marks, int resolution, std::vector<TextLine>& lines,
                   const std::vector<TextLine>& pictures) {
  if (marks == nullptr || pixGetDepth(marks) != 1 || lines.empty() || resolution <= 0) return 0;
  const int width = pixGetWidth(marks), height = pixGetHeight(marks);
  const int lineHeight = medianLineHeight(lines);
  // Letter-sized: from a lower-case letter's height to a little over the
  // line's (small specks, rules and pictures are not text to give back).
  const int lowest = std::max(resolution / 50, 2 * lineHeight / 5);
  const int highest = 13 * lineHeight / 10, widest = 4 * lineHeight;
  std::vector<std::vector<Extent>> beside(lines.size());
  for (const Extent& m : marksOutside(marks, lines, pictures)) {
    const int h = m.y1 - m.y0;
    if (h < lowest || h > highest || m.x1 - m.x0 > widest) continue;
    if (const int i = levelLine(m, lines); i >= 0) beside[static_cast<std::size_t>(i)].push_back(m);
  }
  int added = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::vector<Extent>& found = beside[i];
    if (found.empty()) continue;
    TextLine& line = lines[i];
    std::sort(found.begin(), found.end(),
              [](const Extent& a, const Extent& b) { return a.x0 < b.x0; });
    // Runs: a new one at a gap wider than twice the line's height, and on
    // the line's other side.
    const int gap = 2 * (line.y1 - line.y0);
    std::vector<Extent> runs;
    for (const Extent& m : found) {
      const bool acrossLine = !runs.empty() && runs.back().x1 <= line.x0 && m.x0 >= line.x1;
      if (runs.empty() || m.x0 > runs.back().x1 + gap || acrossLine) {
        runs.push_back(m);
      } else {
        Extent& run = runs.back();
        run.x1 = std::max(run.x1, m.x1);
        run.y0 = std::min(run.y0, m.y0), run.y1 = std::max(run.y1, m.y1);
      }
    }
    if (line.parts.empty()) {
      line.parts.push_back({line.x0, line.x1, line.rx0, line.ry0, line.rx1, line.ry1, false});
    }
    for (const Extent& run : runs) {
      LinePart part;
      part.x0 = run.x0, part.x1 = run.x1;
      part.rx0 = std::max(0, run.x0 - kPadding);
      part.rx1 = std::min(width, run.x1 + kPadding);
      part.ry0 = std::max(0, std::min(line.ry0, run.y0 - kPadding));
      part.ry1 = std::min(height, std::max(line.ry1, run.y1 + kPadding));
      part.missed = true;
      line.parts.push_back(part);
      line.x0 = std::min(line.x0, run.x0), line.x1 = std::max(line.x1, run.x1);
      ++added;
    }
    std::sort(line.parts.begin(), line.parts.end(),
              [](const LinePart& a, const LinePart& b) { return a.x0 < b.x0; });
  }
  return added;
}

}  // namespace qv::kernel
