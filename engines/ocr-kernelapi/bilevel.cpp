#include "bilevel.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace qv::kernel {
namespace {

// The bits of the last word of a row that hold pixels (Leptonica keeps the
// most significant bit for the leftmost pixel).
std::uint32_t lastWordMask(int width) {
  const int rest = width % 32;
  return rest == 0 ? 0xffffffffu : ~(0xffffffffu >> rest);
}

// Calls add(x0, x1) for each run of black pixels x0 .. x1 of a row of an
// image `width` pixels wide, left to right (pad bits past the width are
// not pixels).
template <typename Add>
void rowRuns(const l_uint32* row, int width, Add add) {
  const int words = (width + 31) / 32;
  const std::uint32_t lastMask = lastWordMask(width);
  bool inRun = false;
  int start = 0;
  for (int i = 0; i < words; ++i) {
    const std::uint32_t v = i == words - 1 ? row[i] & lastMask : row[i];
    if (!inRun && v == 0) continue;
    if (inRun && v == 0xffffffffu) continue;
    int bit = 0;
    while (bit < 32) {
      // The next change of colour at or after `bit`: the first set bit of
      // the word (in a white stretch) or of its complement (in a run).
      const std::uint32_t rest = (inRun ? ~v : v) << bit;
      if (rest == 0) break;
      bit += std::countl_zero(rest);
      if (inRun) {
        add(start, i * 32 + bit - 1);
      } else {
        start = i * 32 + bit;
      }
      inRun = !inRun;
    }
  }
  if (inRun) add(start, width - 1);
}

std::uint32_t findRoot(std::vector<std::uint32_t>& parent, std::uint32_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// The bits of word `i` of a row that hold the pixels x0 .. x1.
std::uint32_t rangeMask(int i, int x0, int x1) {
  std::uint32_t mask = 0xffffffffu;
  if (i == x0 / 32) mask &= 0xffffffffu >> (x0 % 32);
  if (i == x1 / 32) mask &= ~(0xffffffffu >> (x1 % 32) >> 1);
  return mask;
}

// Whether row `row` has a set bit among the pixels x0 .. x1.
bool anyInRange(const l_uint32* row, int x0, int x1) {
  for (int i = x0 / 32; i <= x1 / 32; ++i) {
    if ((row[i] & rangeMask(i, x0, x1)) != 0) return true;
  }
  return false;
}

void setRange(l_uint32* row, int x0, int x1) {
  for (int i = x0 / 32; i <= x1 / 32; ++i) row[i] |= rangeMask(i, x0, x1);
}

// in[x + shift] into out[x] for shift > 0 (the row moves left), in[x - shift]
// for shift < 0; pixels shifted in from beyond the row are white. ORed into
// `out`.
void orShifted(const std::uint32_t* in, std::uint32_t* out, int words, int shift) {
  const int q = std::abs(shift) / 32, r = std::abs(shift) % 32;
  if (shift > 0) {
    for (int i = 0; i + q < words; ++i) {
      std::uint32_t v = in[i + q] << r;
      if (r != 0 && i + q + 1 < words) v |= in[i + q + 1] >> (32 - r);
      out[i] |= v;
    }
  } else {
    for (int i = q; i < words; ++i) {
      std::uint32_t v = in[i - q] >> r;
      if (r != 0 && i - q - 1 >= 0) v |= in[i - q - 1] << (32 - r);
      out[i] |= v;
    }
  }
}

}  // namespace

Components::Components(Pix* binary) {
  if (binary == nullptr || pixGetDepth(binary) != 1) return;
  width_ = pixGetWidth(binary), height_ = pixGetHeight(binary);
  const int wpl = pixGetWpl(binary);
  const l_uint32* data = pixGetData(binary);
  std::vector<std::uint32_t> parent;
  std::size_t previous = 0, current = 0;  // first runs of the row above and of this row
  for (int y = 0; y < height_; ++y) {
    current = runs_.size();
    rowRuns(data + static_cast<std::ptrdiff_t>(y) * wpl, width_, [&](int x0, int x1) {
      const auto id = static_cast<std::uint32_t>(runs_.size());
      runs_.push_back({y, x0, x1, id});
      parent.push_back(id);
    });
    // Runs of this row join those of the row above that they touch, across
    // a corner too (8-connected): x ranges within one pixel of each other.
    std::size_t j = previous;
    for (std::size_t i = current; i < runs_.size(); ++i) {
      const Run& run = runs_[i];
      while (j < current && runs_[j].x1 < run.x0 - 1) ++j;
      for (std::size_t k = j; k < current && runs_[k].x0 <= run.x1 + 1; ++k) {
        const std::uint32_t a = findRoot(parent, run.component);
        const std::uint32_t b = findRoot(parent, runs_[k].component);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    }
    previous = current;
  }
  // Components numbered by their first run; each root is the first run of
  // its component, as the lower index always wins.
  std::vector<std::uint32_t> number(runs_.size(), 0);
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    Run& run = runs_[i];
    const std::uint32_t root = findRoot(parent, static_cast<std::uint32_t>(i));
    if (root == i) {
      number[i] = static_cast<std::uint32_t>(boxes_.size());
      boxes_.push_back({run.x0, run.y, 0, 0});
      areas_.push_back(0);
    }
    run.component = number[root];
    MarkBox& box = boxes_[run.component];
    // x0 .. x1 and y0 .. y1 in the box while it grows: w, h hold x1, y1.
    if (root == i) box.w = run.x1, box.h = run.y;
    box.x = std::min(box.x, run.x0);
    box.w = std::max(box.w, run.x1);
    box.h = std::max(box.h, run.y);
    areas_[run.component] += run.x1 - run.x0 + 1;
  }
  for (MarkBox& box : boxes_) box.w = box.w - box.x + 1, box.h = box.h - box.y + 1;
}

std::vector<bool> Components::touching(Pix* seed) const {
  std::vector<bool> out(boxes_.size(), false);
  if (seed == nullptr || pixGetDepth(seed) != 1 || pixGetWidth(seed) != width_ ||
      pixGetHeight(seed) != height_) {
    return out;
  }
  const int wpl = pixGetWpl(seed);
  const l_uint32* data = pixGetData(seed);
  for (const Run& run : runs_) {
    if (!out[run.component] &&
        anyInRange(data + static_cast<std::ptrdiff_t>(run.y) * wpl, run.x0, run.x1)) {
      out[run.component] = true;
    }
  }
  return out;
}

PixPtr Components::image(const std::vector<bool>& keep) const {
  if (width_ == 0 || height_ == 0 || keep.size() != boxes_.size()) return nullptr;
  PixPtr out(pixCreate(width_, height_, 1));
  if (!out) return nullptr;
  const int wpl = pixGetWpl(out.get());
  l_uint32* data = pixGetData(out.get());
  for (const Run& run : runs_) {
    if (keep[run.component]) {
      setRange(data + static_cast<std::ptrdiff_t>(run.y) * wpl, run.x0, run.x1);
    }
  }
  return out;
}

PixPtr dilateBrick(Pix* binary, int width, int height) {
  if (binary == nullptr || pixGetDepth(binary) != 1) return nullptr;
  width = std::max(1, width), height = std::max(1, height);
  // Even sizes put the brick's centre between pixels, where Leptonica puts
  // it; they are not used here.
  if (width % 2 == 0 || height % 2 == 0) {
    return PixPtr(pixDilateBrick(nullptr, binary, width, height));
  }
  const int w = pixGetWidth(binary), h = pixGetHeight(binary), wpl = pixGetWpl(binary);
  const int words = (w + 31) / 32;
  PixPtr across(pixCreateTemplate(binary));
  PixPtr out(pixCreateTemplate(binary));
  if (!across || !out) return nullptr;
  const std::uint32_t lastMask = lastWordMask(w);
  const l_uint32* in = pixGetData(binary);
  l_uint32* mid = pixGetData(across.get());
  // Across: the row ORed with itself shifted s pixels either way widens a
  // run of radius a to a + s, without gaps while s <= 2 a + 1: radii 1, 4,
  // 13, 40 ... take four steps for a radius of 30, two shifted copies each.
  // The row is worked on with a margin of white words either side: a run
  // near an edge widens past it on the way, and back in from there.
  const int radiusAcross = width / 2;
  const int margin = radiusAcross / 32 + 1, span = words + 2 * margin;
  std::vector<std::uint32_t> work(static_cast<std::size_t>(span)), step(work.size());
  for (int y = 0; y < h; ++y) {
    std::fill(work.begin(), work.end(), 0u);
    std::copy_n(in + static_cast<std::ptrdiff_t>(y) * wpl, words, work.begin() + margin);
    work[static_cast<std::size_t>(margin + words - 1)] &= lastMask;
    for (int a = 0; a < radiusAcross;) {
      const int s = std::min(2 * a + 1, radiusAcross - a);
      step = work;
      orShifted(step.data(), work.data(), span, s);
      orShifted(step.data(), work.data(), span, -s);
      a += s;
    }
    std::uint32_t* row = mid + static_cast<std::ptrdiff_t>(y) * wpl;
    std::copy_n(work.begin() + margin, words, row);
    row[words - 1] &= lastMask;
  }
  // Down: each row ORs the rows within the radius above and below it.
  const int radiusDown = height / 2;
  l_uint32* res = pixGetData(out.get());
  for (int y = 0; y < h; ++y) {
    std::uint32_t* row = res + static_cast<std::ptrdiff_t>(y) * wpl;
    const int from = std::max(0, y - radiusDown), to = std::min(h - 1, y + radiusDown);
    for (int k = from; k <= to; ++k) {
      const std::uint32_t* src = mid + static_cast<std::ptrdiff_t>(k) * wpl;
      for (int i = 0; i < words; ++i) row[i] |= src[i];
    }
  }
  return out;
}

}  // namespace qv::kernel
