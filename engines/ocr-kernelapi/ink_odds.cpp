// The ink odds of a noisy page: contexts counted in bands of rows on the
// worker pool (the rows around the one at hand unpacked to bytes, sums over
// columns and diagonals carried from row to row), and looked up in the
// tables that bench/ink_odds_train.sh makes (ink_odds.bin, linked in).
#include "ink_odds.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "bands.h"

// The table file, ink_odds.bin.
extern "C" const std::uint8_t qvInkOddsTables[];
extern "C" const std::uint8_t qvInkOddsTablesEnd[];

namespace qv::kernel {

namespace {

constexpr int kPad = 5;  // reach of the widest window (9 x 9) and one row more
// Rows kept unpacked: the 10 from 5 above to 4 below the row at hand, and
// more, so that a row's slot is its number modulo a power of two.
constexpr int kSlots = 16;
// Grain counted in inkNoiseOf: blocks, the least black pixels for an
// answer, how much more often than by chance neighbours may be black for
// single pixels, and how alike across and down blurred grain is.
constexpr int kBlock = 64;
constexpr double kLeastGrain = 1000;
constexpr double kMostClustering = 2;
constexpr double kMostAnisotropy = 1.5;

// The eight pixels of a byte of a bilevel page, most significant bit first,
// as bytes of 0 and 1.
constexpr auto kByteToPixels = [] {
  std::array<std::array<std::uint8_t, 8>, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (int bit = 0; bit < 8; ++bit) table[byte][bit] = (byte >> (7 - bit)) & 1;
  }
  return table;
}();

}  // namespace

std::uint32_t inkContext(int count3, int ring5, int mostInkyLine, int lineAcross, int ring9) {
  const int half5 = std::min(8, ring5 / 2);
  const int eighth9 = std::min(7, ring9 * 8 / 57);
  return static_cast<std::uint32_t>(
      (((count3 * 9 + half5) * 10 + mostInkyLine) * 10 + lineAcross) * 8 + eighth9);
}

void forEachInkContextRow(Pix* binary,
                          const std::function<void(int y, const std::uint32_t* contexts)>& row) {
  if (binary == nullptr || pixGetDepth(binary) != 1) return;
  const int pageWidth = pixGetWidth(binary), h = pixGetHeight(binary), wpl = pixGetWpl(binary);
  const l_uint32* data = pixGetData(binary);
  forEachBand(h, [&](int begin, int end) {
    // Locals, which no store through a pointer can change: the loops below
    // run on vectors.
    const int w = pageWidth;
    const int pw = w + 2 * kPad;  // a padded row: kPad columns of paper either side
    // The rows around the one at hand as bytes, paper outside the page: row
    // r of the band (page row begin - kPad + r) in slot r % kSlots.
    std::vector<std::uint8_t> ring(static_cast<std::size_t>(kSlots) * pw, 0);
    const auto at = [&](int r) { return ring.data() + static_cast<std::size_t>(r % kSlots) * pw; };
    const auto unpack = [&](int r) {
      std::uint8_t* out = at(r) + kPad;
      const int y = begin - kPad + r;
      if (y < 0 || y >= h) {
        std::fill(out, out + w, std::uint8_t{0});
        return;
      }
      // A byte of the page at a time: eight pixels, most significant bit
      // first, to eight bytes.
      const l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
      const int whole = w / 8;
      for (int b = 0; b < whole; ++b) {
        const unsigned byte = (line[b >> 2] >> (24 - 8 * (b & 3))) & 0xff;
        std::memcpy(out + 8 * b, kByteToPixels[byte].data(), 8);
      }
      for (int x = 8 * whole; x < w; ++x) {
        out[x] = static_cast<std::uint8_t>((line[x >> 5] >> (31 - (x & 31))) & 1);
      }
    };
    for (int r = 0; r < 2 * kPad; ++r) unpack(r);
    // Column sums over 3, 5 and 9 rows around the row, carried down the band.
    std::vector<int> col1(pw, 0), col2(pw, 0), col4(pw, 0);
    for (int x = 0; x < pw; ++x) {
      for (int d = -4; d <= 4; ++d) {
        const int b = at(kPad + d)[x];
        col4[x] += b;
        if (d >= -2 && d <= 2) col2[x] += b;
        if (d >= -1 && d <= 1) col1[x] += b;
      }
    }
    // Sums along the diagonals through each pixel of the row, carried down
    // the band too: `down` over (x + t, y + t), `up` over (x + t, y - t),
    // t = -4 .. 4; the one column whose sum the carry cannot give (its
    // neighbour lies in the padding) is counted afresh.
    std::vector<int> down(pw, 0), up(pw, 0), nextDown(pw, 0);
    const auto downAt = [&](int r, int px) {
      int s = 0;
      for (int t = -4; t <= 4; ++t) s += at(r + t)[px + t];
      return s;
    };
    const auto upAt = [&](int r, int px) {
      int s = 0;
      for (int t = -4; t <= 4; ++t) s += at(r - t)[px + t];
      return s;
    };
    for (int px = kPad; px < w + kPad; ++px) {
      down[px] = downAt(kPad, px);
      up[px] = upAt(kPad, px);
    }
    std::vector<std::uint32_t> contexts(w);
    for (int y = begin; y < end; ++y) {
      const int r = y - begin + kPad;
      if (y > begin) {
        unpack(r + 4);
        const std::uint8_t *in1 = at(r + 1), *out1 = at(r - 2), *in2 = at(r + 2), *out2 = at(r - 3),
                           *in4 = at(r + 4), *out4 = at(r - 5);
        for (int x = 0; x < pw; ++x) {
          col1[x] += in1[x] - out1[x];
          col2[x] += in2[x] - out2[x];
          col4[x] += in4[x] - out4[x];
        }
        // down(r, c) = down(r - 1, c - 1) - bit(r - 5, c - 5) + bit(r + 4, c + 4);
        // up(r, c) = up(r - 1, c + 1) - bit(r - 5, c + 5) + bit(r + 4, c - 4).
        const std::uint8_t *gone = at(r - 5), *come = at(r + 4);
        // Into a second row, so that the loop runs on vectors.
        for (int px = kPad + 1; px < w + kPad; ++px) {
          nextDown[px] = down[px - 1] - gone[px - 5] + come[px + 4];
        }
        down.swap(nextDown);
        down[kPad] = downAt(r, kPad);
        for (int px = kPad; px < w + kPad - 1; ++px) {
          up[px] = up[px + 1] - gone[px + 5] + come[px - 4];
        }
        up[w + kPad - 1] = upAt(r, w + kPad - 1);
      }
      // The window sums and the context of each pixel, counted afresh for
      // every pixel from the column sums: no sum is carried along the row,
      // so that the loop runs on vectors.
      const std::uint8_t* mid = at(r);
      const int *c1 = col1.data() + kPad, *c2 = col2.data() + kPad, *c4 = col4.data() + kPad;
      const int *dn = down.data() + kPad, *u = up.data() + kPad;
      const std::uint8_t* m = mid + kPad;
      std::uint32_t* out = contexts.data();
      for (int x = 0; x < w; ++x) {
        const int box1 = c1[x - 1] + c1[x] + c1[x + 1];
        const int box2 = c2[x - 2] + c2[x - 1] + c2[x] + c2[x + 1] + c2[x + 2];
        int box4 = 0, across = 0;
        for (int d = -4; d <= 4; ++d) {
          box4 += c4[x + d];
          across += m[x + d];
        }
        // The most inky of the four lines (the first of equals) and the one
        // across it: in pairs, across and down, then the two diagonals.
        const int l0 = across, l1 = c4[x], l2 = dn[x], l3 = u[x];
        const bool second = l1 > l0, fourth = l3 > l2;
        const int most01 = second ? l1 : l0, other01 = second ? l0 : l1;
        const int most23 = fourth ? l3 : l2, other23 = fourth ? l2 : l3;
        const bool diagonal = most23 > most01;
        const int most = diagonal ? most23 : most01, other = diagonal ? other23 : other01;
        const int ring5 = box2 - box1, ring9 = box4 - box2;
        const int half5 = std::min(8, ring5 >> 1);
        const int eighth9 = (ring9 * 9176) >> 16;  // ring9 * 8 / 57 for 0 .. 56
        out[x] = static_cast<std::uint32_t>((((box1 * 9 + half5) * 10 + most) * 10 + other) * 8 +
                                            eighth9);
      }
      row(y, contexts.data());
    }
  });
}

const std::vector<InkOddsTable>& inkOddsTables() {
  static const std::vector<InkOddsTable> tables = [] {
    std::vector<InkOddsTable> found;
    const std::uint8_t* at = qvInkOddsTables;
    const std::size_t size = static_cast<std::size_t>(qvInkOddsTablesEnd - qvInkOddsTables);
    std::uint32_t count = 0;
    constexpr std::size_t kEntry = 12;
    if (size < sizeof kInkOddsMagic + 4 || std::memcmp(at, kInkOddsMagic, sizeof kInkOddsMagic)) {
      return found;
    }
    std::memcpy(&count, at + sizeof kInkOddsMagic, 4);
    const std::size_t head = sizeof kInkOddsMagic + 4;
    if (count > 64 || size != head + count * (kEntry + kInkContexts)) return found;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* entry = at + head + i * kEntry;
      std::uint32_t noise = 0, strength = 0;
      float level = 0;
      std::memcpy(&noise, entry, 4);
      std::memcpy(&strength, entry + 4, 4);
      std::memcpy(&level, entry + 8, 4);
      if (noise >= static_cast<std::uint32_t>(InkNoise::kOther)) return std::vector<InkOddsTable>();
      found.push_back({static_cast<InkNoise>(noise), static_cast<int>(strength), level,
                       at + head + count * kEntry + i * kInkContexts});
    }
    return found;
  }();
  return tables;
}

const InkOddsTable* inkOddsTableFor(InkNoise noise, double noiseLevel) {
  const InkOddsTable* best = nullptr;
  for (const InkOddsTable& t : inkOddsTables()) {
    if (t.noise == noise && (best == nullptr || std::fabs(t.level - noiseLevel) <
                                                    std::fabs(best->level - noiseLevel))) {
      best = &t;
    }
  }
  return best;
}

InkNoise inkNoiseOf(Pix* noisy) {
  if (noisy == nullptr || pixGetDepth(noisy) != 1) return InkNoise::kOther;
  const int w = pixGetWidth(noisy), h = pixGetHeight(noisy), wpl = pixGetWpl(noisy);
  const l_uint32* data = pixGetData(noisy);
  // Per block of two words across and 64 rows down (the last row and the
  // last pixel of each row only as neighbours): black pixels, and black
  // pixels whose right or lower neighbour is black.
  struct Block {
    int black = 0, right = 0, below = 0;
  };
  std::vector<Block> blocks;
  for (int by = 0; by + kBlock <= h; by += kBlock) {
    for (int bw = 0; (bw + 2) * 32 <= w; bw += 2) {
      Block b;
      for (int y = by; y < by + kBlock - 1; ++y) {
        const l_uint32* line = data + static_cast<std::size_t>(y) * wpl + bw;
        for (int i = 0; i < 2; ++i) {
          const l_uint32 word = line[i];
          const l_uint32 next = (bw + i + 1) * 32 < w ? line[i + 1] : 0;
          const l_uint32 mask = i == 1 ? ~1u : ~0u;  // the block's last pixel is a neighbour
          const l_uint32 own = word & mask;
          b.black += std::popcount(own);
          b.right += std::popcount(own & ((word << 1) | (next >> 31)));
          b.below += std::popcount(own & line[i + wpl]);
        }
      }
      blocks.push_back(b);
    }
  }
  if (blocks.size() < 4) return InkNoise::kOther;
  const std::size_t quarter = blocks.size() / 4;
  std::nth_element(blocks.begin(), blocks.begin() + quarter, blocks.end(),
                   [](const Block& a, const Block& b) { return a.black < b.black; });
  double black = 0, right = 0, below = 0;
  for (std::size_t i = 0; i < quarter; ++i) {
    black += blocks[i].black;
    right += blocks[i].right;
    below += blocks[i].below;
  }
  const double pixels = static_cast<double>(quarter) * (kBlock - 1) * (kBlock - 1);
  if (black < kLeastGrain) return InkNoise::kOther;
  // A neighbour is black with the share of black pixels, if independent.
  const double expected = black * (black / pixels);
  const double across = right / expected, down = below / expected;
  if (across < kMostClustering && down < kMostClustering) return InkNoise::kSinglePixels;
  if (std::min(across, down) >= kMostClustering &&
      std::max(across, down) < kMostAnisotropy * std::min(across, down)) {
    return InkNoise::kBlurredGrain;
  }
  return InkNoise::kOther;
}

bool forEachInkOddsRow(Pix* noisy, double noiseLevel,
                       const std::function<void(int y, const std::uint8_t* odds)>& row,
                       InkNoise* kind) {
  if (noisy == nullptr || pixGetDepth(noisy) != 1 || noiseLevel < kBlurredOddsLevel) return false;
  const InkNoise noise = inkNoiseOf(noisy);
  if (noise == InkNoise::kSinglePixels && noiseLevel < kInkOddsLevel) return false;
  const InkOddsTable* found = inkOddsTableFor(noise, noiseLevel);
  if (found == nullptr) return false;
  const std::uint8_t* table = found->odds;
  if (kind != nullptr) *kind = noise;
  const int w = pixGetWidth(noisy);
  forEachInkContextRow(noisy, [&](int y, const std::uint32_t* contexts) {
    std::vector<std::uint8_t> odds(w);
    for (int x = 0; x < w; ++x) odds[x] = table[contexts[x]];
    row(y, odds.data());
  });
  return true;
}

PixPtr inkOddsPage(Pix* noisy, double noiseLevel) {
  if (noisy == nullptr || pixGetDepth(noisy) != 1) return nullptr;
  PixPtr page(pixCreateNoInit(pixGetWidth(noisy), pixGetHeight(noisy), 8));
  if (!page) return nullptr;
  pixCopyResolution(page.get(), noisy);
  const int w = pixGetWidth(noisy), wpl = pixGetWpl(page.get());
  l_uint32* data = pixGetData(page.get());
  const bool made = forEachInkOddsRow(noisy, noiseLevel, [&](int y, const std::uint8_t* odds) {
    l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
    for (int x = 0; x < w; ++x) SET_DATA_BYTE(line, x, odds[x]);
  });
  return made ? std::move(page) : nullptr;
}

}  // namespace qv::kernel
