// Averages along strokes: for each pixel, the mean ink of a short line
// through it in eight directions, the largest kept. The lines' weights are
// fixed offsets into rows of ink made for each block of 16 rows, so 32
// pixels of a row are summed at a time with the same tap list (the compiler
// vectorises the sums); only the 32-pixel words of the page that hold
// pixels to show are computed, which near the text of a page is a few
// percent of it to a fifth. Blocks alternate between the workers.
#include "stroke_blur.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "bands.h"
#include "noise_cleanup.h"

namespace qv::kernel {
namespace {

constexpr int kDirections = 8;
constexpr int kReach = 6;                     // samples on each side of the pixel
constexpr double kSpread = 2.9;               // Gaussian along the line, in pixels
constexpr int kWeightTotal = 256;             // each direction's weights sum to this
constexpr int kInkTotal = 16 * kWeightTotal;  // a sum of full ink
constexpr int kMargin = kReach + 2;           // the taps reach a pixel beyond the last sample
constexpr int kWord = 32;
constexpr int kBlock = 16;  // rows made and worked on together

struct Tap {
  int dx = 0, dy = 0;
  std::uint16_t weight = 0;
};
using Direction = std::vector<Tap>;

// The taps of each direction: the line's samples at whole steps along it,
// each shared among the four pixels around it (bilinear), weights rounded
// to integers that sum to kWeightTotal.
std::array<Direction, kDirections> makeDirections() {
  std::array<Direction, kDirections> directions;
  for (int d = 0; d < kDirections; ++d) {
    const double angle = std::acos(-1.0) * d / kDirections;
    std::map<std::pair<int, int>, double> weights;
    double total = 0;
    for (int k = -kReach; k <= kReach; ++k) {
      const double g = std::exp(-k * k / (2 * kSpread * kSpread));
      const double fx = k * std::cos(angle), fy = k * std::sin(angle);
      const int x0 = static_cast<int>(std::floor(fx + 1e-9));
      const int y0 = static_cast<int>(std::floor(fy + 1e-9));
      const double ax = fx - x0, ay = fy - y0;
      const double share[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
      for (int c = 0; c < 4; ++c) {
        if (share[c] * g < 1e-6) continue;
        weights[{x0 + (c & 1), y0 + (c >> 1)}] += share[c] * g;
        total += share[c] * g;
      }
    }
    Direction& taps = directions[d];
    int sum = 0;
    for (const auto& [offset, weight] : weights) {
      const int w = static_cast<int>(std::lround(kWeightTotal * weight / total));
      if (w == 0) continue;
      taps.push_back({offset.first, offset.second, static_cast<std::uint16_t>(w)});
      sum += w;
    }
    // Rounding leaves the sum a little off: the centre takes the difference.
    auto centre = std::max_element(taps.begin(), taps.end(),
                                   [](const Tap& a, const Tap& b) { return a.weight < b.weight; });
    centre->weight = static_cast<std::uint16_t>(centre->weight + kWeightTotal - sum);
  }
  return directions;
}

const std::array<Direction, kDirections>& directions() {
  static const std::array<Direction, kDirections> kTaps = makeDirections();
  return kTaps;
}

// The eight pixels (0 or 1) of each byte of a bilevel row.
constexpr std::array<std::array<std::uint8_t, 8>, 256> kBytePixels = [] {
  std::array<std::array<std::uint8_t, 8>, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    for (int bit = 0; bit < 8; ++bit)
      table[byte][bit] = static_cast<std::uint8_t>((byte >> (7 - bit)) & 1);
  }
  return table;
}();

// The ink of a block of rows and the rows around it, blurred over 3 x 3
// pixels (weights 1 2 1 across and down: 0..16), with kMargin pixels of
// paper around the page and a word's width more on the right, so that every
// tap of a word's pixels falls inside. Made again for each block of rows:
// a plane of the whole page costs more in fresh memory than in sums.
class InkRows {
 public:
  explicit InkRows(Pix* bits)
      : bits_(bits),
        w_(pixGetWidth(bits)),
        h_(pixGetHeight(bits)),
        stride_(w_ + 2 * kMargin + kWord),
        ink_(static_cast<std::size_t>(kBlock + 2 * kMargin) * stride_, 0),
        across_(static_cast<std::size_t>(kBlock + 2 * kMargin + 2) * w_, 0),
        pixels_(static_cast<std::size_t>(w_) + 2 + 8, 0) {}

  int stride() const { return stride_; }

  // Rows first..last - 1 of the page (within kMargin of the block at
  // `top`) made ready.
  void make(int top, int first, int last) {
    top_ = top;
    for (int y = first - 1; y <= last; ++y) rowAcross(y, across(y));
    for (int y = first; y < last; ++y) {
      std::uint8_t* dst =
          ink_.data() + static_cast<std::size_t>(y - top_ + kMargin) * stride_ + kMargin;
      const std::uint8_t* above = across(y - 1);
      const std::uint8_t* mid = across(y);
      const std::uint8_t* below = across(y + 1);
      for (int x = 0; x < w_; ++x) {
        dst[x] = static_cast<std::uint8_t>(above[x] + 2 * mid[x] + below[x]);
      }
    }
  }

  const std::uint8_t* at(int x, int y) const {
    return ink_.data() + static_cast<std::size_t>(y - top_ + kMargin) * stride_ + (x + kMargin);
  }

 private:
  std::uint8_t* across(int y) {
    return across_.data() + static_cast<std::size_t>(y - top_ + kMargin + 1) * w_;
  }

  // 1 2 1 of the row's bits (0..4); rows beyond the page are paper.
  void rowAcross(int y, std::uint8_t* dst) {
    if (y < 0 || y >= h_) {
      std::fill(dst, dst + w_, std::uint8_t{0});
      return;
    }
    const l_uint32* line = pixGetData(bits_) + static_cast<std::size_t>(y) * pixGetWpl(bits_);
    for (int i = 0; i < (w_ + 7) / 8; ++i) {
      std::memcpy(pixels_.data() + 1 + 8 * i, kBytePixels[GET_DATA_BYTE(line, i)].data(), 8);
    }
    std::fill(pixels_.begin() + 1 + w_, pixels_.end(), std::uint8_t{0});
    for (int x = 0; x < w_; ++x) {
      dst[x] = static_cast<std::uint8_t>(pixels_[x] + 2 * pixels_[x + 1] + pixels_[x + 2]);
    }
  }

  Pix* bits_;
  int w_, h_, stride_;
  int top_ = 0;
  std::vector<std::uint8_t> ink_, across_, pixels_;
};

// The largest of the directions' averages (times kWeightTotal) for the
// kWord pixels from `src` on.
[[gnu::noinline]] void alongStrokes(const std::uint8_t* __restrict src, int stride,
                                    std::uint16_t (&__restrict best)[kWord]) {
  std::fill(std::begin(best), std::end(best), std::uint16_t{0});
  for (const Direction& taps : directions()) {
    std::uint16_t sum[kWord] = {};
    for (const Tap& tap : taps) {
      const std::uint8_t* __restrict s =
          src + static_cast<std::ptrdiff_t>(tap.dy) * stride + tap.dx;
      const std::uint16_t weight = tap.weight;
      for (int j = 0; j < kWord; ++j) sum[j] = static_cast<std::uint16_t>(sum[j] + weight * s[j]);
    }
    for (int j = 0; j < kWord; ++j) best[j] = std::max(best[j], sum[j]);
  }
}

// One pixel's largest average, for the grid the levels are measured on.
int alongStrokesAt(const std::uint8_t* src, int stride) {
  int best = 0;
  for (const Direction& taps : directions()) {
    int sum = 0;
    for (const Tap& tap : taps) sum += tap.weight * src[tap.dy * stride + tap.dx];
    best = std::max(best, sum);
  }
  return best;
}

int inkLevel(int sum) { return std::min(255, (sum * 255 + kInkTotal / 2) / kInkTotal); }

}  // namespace

StrokeBlur blurAlongStrokes(Pix* bits, Pix* where) {
  StrokeBlur result;
  if (bits == nullptr || where == nullptr || pixGetDepth(bits) != 1 || pixGetDepth(where) != 1 ||
      pixGetWidth(bits) != pixGetWidth(where) || pixGetHeight(bits) != pixGetHeight(where)) {
    return result;
  }
  const int w = pixGetWidth(bits), h = pixGetHeight(bits);
  PixPtr grey(pixCreate(w, h, 8));
  if (!grey) return result;
  pixCopyResolution(grey.get(), bits);
  l_uint32* data = pixGetData(grey.get());
  const int wpl = pixGetWpl(grey.get()), whereWpl = pixGetWpl(where);
  const l_uint32* whereData = pixGetData(where);
  pixSetPadBits(where, 0);

  // Paper and ink levels from every 16th pixel of the middle row of each
  // block: the median and the darkest percent of the page as the whole page
  // would give them.
  constexpr int kGrid = 16;
  std::array<double, 256> histogram{};
  std::mutex histogramLock;
  // Text often fills part of a page only: the first half of the blocks are
  // the even blocks of the page, the second half the odd ones, so that two
  // workers, one half each, share the text.
  const int blocks = (h + kBlock - 1) / kBlock, half = (blocks + 1) / 2;
  // Sets the pixels from x on (up to a word's width, within the row) to
  // paper.
  const std::size_t rowBytes = static_cast<std::size_t>(wpl) * 4;
  auto paperFrom = [&](l_uint32* row, int x) {
    std::memset(reinterpret_cast<std::uint8_t*>(row) + x, 255,
                std::min<std::size_t>(kWord, rowBytes - static_cast<std::size_t>(x)));
  };
  forEachBand(
      blocks * kBlock,
      [&](int begin, int end) {
        InkRows ink(bits);
        std::array<double, 256> local{};
        std::uint16_t best[kWord];
        for (int i = begin / kBlock; i < end / kBlock; ++i) {
          const int top = (i < half ? 2 * i : 2 * (i - half) + 1) * kBlock;
          const int bottom = std::min(h, top + kBlock);
          bool shows = false;
          for (int y = top; y < bottom && !shows; ++y) {
            const l_uint32* shown = whereData + static_cast<std::size_t>(y) * whereWpl;
            shows = std::any_of(shown, shown + whereWpl, [](l_uint32 word) { return word != 0; });
          }
          const int gridRow = top + kBlock / 2;
          if (shows) {
            ink.make(top, top - kMargin, bottom + kMargin);
          } else if (gridRow < h) {
            ink.make(top, gridRow - kMargin, gridRow + kMargin + 1);
          }
          for (int y = top; y < bottom; ++y) {
            l_uint32* row = data + static_cast<std::size_t>(y) * wpl;
            if (!shows) {
              std::memset(row, 255, rowBytes);
              continue;
            }
            const l_uint32* shown = whereData + static_cast<std::size_t>(y) * whereWpl;
            for (int k = 0; k < whereWpl; ++k) {
              const int x0 = k * kWord;
              if (shown[k] == 0) {
                paperFrom(row, x0);
                continue;
              }
              alongStrokes(ink.at(x0, y), ink.stride(), best);
              for (int j = 0; j < kWord && x0 + j < w; ++j) {
                SET_DATA_BYTE(row, x0 + j,
                              GET_DATA_BIT(shown, x0 + j) ? 255 - inkLevel(best[j]) : 255);
              }
            }
          }
          if (gridRow < h) {
            for (int x = kGrid / 2; x < w; x += kGrid) {
              local[255 - inkLevel(alongStrokesAt(ink.at(x, gridRow), ink.stride()))] += 1;
            }
          }
        }
        const std::lock_guard<std::mutex> hold(histogramLock);
        for (int v = 0; v < 256; ++v) histogram[v] += local[v];
      },
      kBlock);
  const auto [ink, paper] = inkAndPaperLevels(histogram);
  result.grey = std::move(grey);
  result.paper = paper;
  result.ink = std::max(ink, 0);
  return result;
}

}  // namespace qv::kernel
