// Tests of the ink odds: the contexts counted in bands with carried sums
// against a plain count at each pixel, the learned tables linked in and
// telling ink from paper, the rate chosen for a measured noise level, and
// which noise the odds are used for.
#include "ink_odds.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "noise_cleanup.h"
#include "test_pages.h"

using namespace qv::kernel;
using namespace qv::kernel::test;

namespace {

const int kQuiet = (setMsgSeverity(L_SEVERITY_NONE), 0);

int bitAt(Pix* pix, int x, int y) {
  if (x < 0 || y < 0 || x >= pixGetWidth(pix) || y >= pixGetHeight(pix)) return 0;
  l_uint32 v = 0;
  pixGetPixel(pix, x, y, &v);
  return static_cast<int>(v);
}

// The context of one pixel counted from its neighbours one by one.
std::uint32_t countedContext(Pix* pix, int x, int y) {
  const auto box = [&](int r) {
    int n = 0;
    for (int dy = -r; dy <= r; ++dy) {
      for (int dx = -r; dx <= r; ++dx) n += bitAt(pix, x + dx, y + dy);
    }
    return n;
  };
  const auto line = [&](int sx, int sy) {
    int n = 0;
    for (int t = -4; t <= 4; ++t) n += bitAt(pix, x + t * sx, y + t * sy);
    return n;
  };
  const int lines[4] = {line(1, 0), line(0, 1), line(1, 1), line(1, -1)};
  int most = 0;
  for (int d = 1; d < 4; ++d) {
    if (lines[d] > lines[most]) most = d;
  }
  const int across = lines[most ^ 1];  // across <-> down, one diagonal <-> the other
  return inkContext(box(1), box(2) - box(1), lines[most], across, box(4) - box(2));
}

PixPtr randomPage(int w, int h, double black, unsigned seed) {
  PixPtr pix(pixCreate(w, h, 1));
  std::mt19937 random(seed);
  std::bernoulli_distribution ink(black);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) pixSetPixel(pix.get(), x, y, ink(random) ? 1 : 0);
  }
  return pix;
}

}  // namespace

// Every row once, each pixel's context as counted one by one: at widths
// around the word size, at the page edges, and on a page tall enough to be
// counted in a band per worker.
TEST(InkOdds, ContextsAgreeWithACountAtEachPixel) {
  for (const auto& [w, h] : {std::pair{1, 1}, {5, 3}, {31, 11}, {33, 7}, {64, 65}, {97, 701}}) {
    PixPtr pix = randomPage(w, h, 0.3, static_cast<unsigned>(w * 1000 + h));
    std::vector<int> calls(h, 0);
    std::vector<std::uint32_t> got(static_cast<std::size_t>(w) * h, 0);
    forEachInkContextRow(pix.get(), [&](int y, const std::uint32_t* contexts) {
      ++calls[y];
      std::copy(contexts, contexts + w, got.begin() + static_cast<std::size_t>(y) * w);
    });
    for (int y = 0; y < h; ++y) {
      ASSERT_EQ(calls[y], 1) << w << "x" << h << " row " << y;
      for (int x = 0; x < w; ++x) {
        const std::uint32_t c = got[static_cast<std::size_t>(y) * w + x];
        ASSERT_LT(c, kInkContexts);
        ASSERT_EQ(c, countedContext(pix.get(), x, y)) << w << "x" << h << " at " << x << "," << y;
      }
    }
  }
}

// Each rate's table is linked in: inside a large blot of ink, as the rate's
// noise leaves it (the share 1 - rate of every window black), the odds say
// ink rather than paper; on bare paper with the rate's grain, and for a
// lone black pixel on white paper, they say paper. A level picks the
// nearest rate.
TEST(InkOdds, TablesTellInkFromPaper) {
  for (int rate : kInkOddsRates) {
    const std::uint8_t* table = inkOddsTable(rate);
    ASSERT_NE(table, nullptr) << rate << " %";
    const auto share = [&](int pixels, bool ink) {
      return static_cast<int>(std::lround(pixels * (ink ? 100 - rate : rate) / 100.0));
    };
    const auto blot = [&](bool ink) {
      return inkContext(share(9, ink), share(16, ink), share(9, ink), share(9, ink),
                        share(56, ink));
    };
    EXPECT_LT(table[blot(true)], 128) << rate << " %: ink";
    EXPECT_GT(table[blot(false)], 192) << rate << " %: paper";
    EXPECT_GT(table[inkContext(1, 0, 1, 1, 0)], 192) << rate << " %: one black pixel";
  }
  EXPECT_EQ(inkOddsTable(12), nullptr);
  const struct {
    double level;
    int rate;
  } levels[] = {{0.0, 5}, {0.045, 5}, {0.093, 10}, {0.14, 15}, {0.187, 20}, {0.271, 30}, {0.6, 35}};
  for (const auto& l : levels) EXPECT_EQ(inkOddsRateFor(l.level), l.rate) << l.level;
}

// The odds are for pixels flipped one by one: on the text page flipped at
// 5 to 30 %, not under its lowest level, not on a clean page, and not for
// grain in clusters (a scanner's blurred noise thresholded) at the same
// level, where a table of single flipped pixels reads ink into the grain.
TEST(InkOdds, UsedForSinglePixelsFlipped) {
  PixPtr clean(pixRead(fixturePath("text_page.tif").c_str()));
  ASSERT_TRUE(clean);
  const auto oddsUsed = [](Pix* page) {
    return forEachInkOddsRow(page, noiseLevel(page), [](int, const std::uint8_t*) {});
  };
  for (double flipped : {0.05, 0.20, 0.30}) {
    PixPtr noisy(pixCopy(nullptr, clean.get()));
    flipPixels(noisy.get(), flipped, 5);
    EXPECT_TRUE(noiseIsSinglePixels(noisy.get())) << flipped;
    EXPECT_TRUE(oddsUsed(noisy.get())) << flipped;
  }
  PixPtr light(pixCopy(nullptr, clean.get()));
  flipPixels(light.get(), 0.01, 5);
  EXPECT_FALSE(oddsUsed(light.get())) << "under the level";
  EXPECT_FALSE(noiseIsSinglePixels(clean.get())) << "no grain";
  EXPECT_FALSE(oddsUsed(clean.get()));
  // Clusters: 2 % of the pixels seed 2 x 2 specks (about 8 % black).
  PixPtr seeds(pixCreateTemplate(clean.get()));
  flipPixels(seeds.get(), 0.02, 5);
  PixPtr clusters(pixDilateBrick(nullptr, seeds.get(), 2, 2));
  pixOr(clusters.get(), clusters.get(), clean.get());
  EXPECT_GE(noiseLevel(clusters.get()), kInkOddsLevel);
  EXPECT_FALSE(noiseIsSinglePixels(clusters.get()));
  EXPECT_FALSE(oddsUsed(clusters.get()));
  PixPtr grey(pixConvert1To8(nullptr, clean.get(), 255, 0));
  EXPECT_FALSE(noiseIsSinglePixels(grey.get()));
  EXPECT_FALSE(noiseIsSinglePixels(nullptr));
  EXPECT_FALSE(inkOddsPage(grey.get(), 0.2));
}
