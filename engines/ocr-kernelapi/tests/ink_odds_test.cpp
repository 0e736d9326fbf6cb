// Tests of the ink odds: the contexts counted in bands with carried sums
// against a plain count at each pixel, the learned tables linked in and
// telling ink from paper, the table chosen for a measured noise level, and
// the kinds of noise the odds are used for.
#include "ink_odds.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

// The tables are linked in: for single pixels flipped at 5 % to 35 % and
// for blurred grain of spreads 70 to 120, their training pages measuring
// more noise the stronger it was. Inside a large blot of ink, as flipping
// leaves it (the share 1 - rate of every window black), the odds say ink
// rather than paper; on bare paper with that rate's grain, and for a lone
// black pixel on white paper, they say paper. Solid ink and bare paper read
// as such under every table. Each table is the one picked at its level.
TEST(InkOdds, TablesTellInkFromPaper) {
  const std::vector<InkOddsTable>& tables = inkOddsTables();
  ASSERT_EQ(tables.size(), 11u);
  const InkOddsTable* previous = nullptr;
  for (const InkOddsTable& t : tables) {
    const std::string name =
        (t.noise == InkNoise::kSinglePixels ? "flipped " : "grain ") + std::to_string(t.strength);
    ASSERT_NE(t.odds, nullptr) << name;
    if (previous != nullptr && previous->noise == t.noise) {
      EXPECT_GT(t.strength, previous->strength) << name;
      EXPECT_GT(t.level, previous->level) << name;
    }
    previous = &t;
    EXPECT_EQ(inkOddsTableFor(t.noise, t.level), &t) << name;
    EXPECT_LT(t.odds[inkContext(9, 16, 9, 9, 56)], 128) << name << ": solid ink";
    EXPECT_GT(t.odds[inkContext(0, 0, 0, 0, 0)], 224) << name << ": bare paper";
    if (t.noise != InkNoise::kSinglePixels) continue;
    const auto share = [&](int pixels, bool ink) {
      return static_cast<int>(std::lround(pixels * (ink ? 100 - t.strength : t.strength) / 100.0));
    };
    const auto blot = [&](bool ink) {
      return inkContext(share(9, ink), share(16, ink), share(9, ink), share(9, ink),
                        share(56, ink));
    };
    EXPECT_LT(t.odds[blot(true)], 128) << name << ": ink";
    EXPECT_GT(t.odds[blot(false)], 192) << name << ": paper";
    EXPECT_GT(t.odds[inkContext(1, 0, 1, 1, 0)], 192) << name << ": one black pixel";
  }
  EXPECT_EQ(inkOddsTableFor(InkNoise::kOther, 0.1), nullptr);
}

namespace {

// `page` (1 bpp) in grey, with normal noise of `spread` averaged over 3 x 3
// pixels (scaled back to its spread) added, thresholded at half: grain as a
// scanner's optics blur it.
PixPtr withBlurredGrain(Pix* page, double spread, unsigned seed) {
  PixPtr grey(pixConvert1To8(nullptr, page, 255, 0));
  const int w = pixGetWidth(page), h = pixGetHeight(page);
  PixPtr field(pixCreate(w, h, 8));
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, spread);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      pixSetPixel(field.get(), x, y,
                  static_cast<l_uint32>(std::clamp(128.0 + noise(random), 0.0, 255.0)));
    }
  }
  field.reset(pixBlockconv(field.get(), 1, 1));
  PixPtr out(pixCreate(w, h, 1));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      l_uint32 v = 0, n = 0;
      pixGetPixel(grey.get(), x, y, &v);
      pixGetPixel(field.get(), x, y, &n);
      if (v + 3.0 * (static_cast<double>(n) - 128.0) < 128) pixSetPixel(out.get(), x, y, 1);
    }
  }
  return out;
}

}  // namespace

// The kind of noise, and whether the odds are used: single pixels flipped
// at 5 to 30 % (not at 1 %, under their level), blurred grain of spread 85;
// not for the same flipped pixels with every row repeated (a fax scaled to
// square pixels), nor on a clean page, nor on other images.
TEST(InkOdds, KindsOfNoise) {
  PixPtr clean(pixRead(fixturePath("text_page.tif").c_str()));
  ASSERT_TRUE(clean);
  const auto oddsUsed = [](Pix* page) {
    return forEachInkOddsRow(page, noiseLevel(page), [](int, const std::uint8_t*) {});
  };
  for (double flipped : {0.05, 0.20, 0.30}) {
    PixPtr noisy(pixCopy(nullptr, clean.get()));
    flipPixels(noisy.get(), flipped, 5);
    EXPECT_EQ(inkNoiseOf(noisy.get()), InkNoise::kSinglePixels) << flipped;
    EXPECT_TRUE(oddsUsed(noisy.get())) << flipped;
  }
  PixPtr light(pixCopy(nullptr, clean.get()));
  flipPixels(light.get(), 0.01, 5);
  EXPECT_EQ(inkNoiseOf(light.get()), InkNoise::kSinglePixels);
  EXPECT_FALSE(oddsUsed(light.get())) << "under the level";
  PixPtr grain = withBlurredGrain(clean.get(), 85, 5);
  EXPECT_EQ(inkNoiseOf(grain.get()), InkNoise::kBlurredGrain);
  EXPECT_TRUE(oddsUsed(grain.get()));
  // Half the rows, flipped, each then twice.
  const int w = pixGetWidth(clean.get()), h = pixGetHeight(clean.get());
  PixPtr half(pixScaleBySampling(clean.get(), 1.0f, 0.5f));
  flipPixels(half.get(), 0.10, 5);
  PixPtr doubled(pixScaleBySampling(half.get(), 1.0f, 2.0f));
  ASSERT_TRUE(doubled);
  ASSERT_LE(std::abs(pixGetHeight(doubled.get()) - h), 1);
  EXPECT_EQ(pixGetWidth(doubled.get()), w);
  EXPECT_EQ(inkNoiseOf(doubled.get()), InkNoise::kOther);
  EXPECT_FALSE(oddsUsed(doubled.get()));
  EXPECT_EQ(inkNoiseOf(clean.get()), InkNoise::kOther) << "no grain";
  EXPECT_FALSE(oddsUsed(clean.get()));
  PixPtr grey(pixConvert1To8(nullptr, clean.get(), 255, 0));
  EXPECT_EQ(inkNoiseOf(grey.get()), InkNoise::kOther);
  EXPECT_EQ(inkNoiseOf(nullptr), InkNoise::kOther);
  EXPECT_FALSE(inkOddsPage(grey.get(), 0.2));
}

// The smoothed page of a page with blurred grain shows the odds off the
// marks only where they lean to ink: the grain's clusters reach mid grey,
// and rows of them read as lines of text. On the marks it is half and half
// with the odds. Grain this heavy is lightened: the square root of the
// share of white.
TEST(InkOdds, SmoothedPageShowsBlurredGrainOnlyWhereItLeansToInk) {
  PixPtr clean(pixRead(fixturePath("text_page.tif").c_str()));
  ASSERT_TRUE(clean);
  PixPtr noisy = withBlurredGrain(clean.get(), 100, 7);
  PixPtr cleaned(pixCopy(nullptr, noisy.get()));
  const CleanupReport report = cleanBilevelPage(cleaned, 300);
  ASSERT_TRUE(wantsSmoothedRecognition(report.grade));
  ASSERT_EQ(inkNoiseOf(noisy.get()), InkNoise::kBlurredGrain);
  PixPtr smoothed = smoothedRecognitionPage(noisy.get(), cleaned.get(), nullptr, report.noiseLevel);
  PixPtr odds = inkOddsPage(noisy.get(), report.noiseLevel);
  ASSERT_TRUE(smoothed && odds);
  PixPtr near(pixDilateBrick(nullptr, cleaned.get(), 11, 11));
  int shownOff = 0, leaning = 0;
  for (int y = 0; y < pixGetHeight(noisy.get()); ++y) {
    for (int x = 0; x < pixGetWidth(noisy.get()); ++x) {
      l_uint32 s = 0, o = 0, n = 0;
      pixGetPixel(near.get(), x, y, &n);
      if (n) continue;
      pixGetPixel(smoothed.get(), x, y, &s);
      pixGetPixel(odds.get(), x, y, &o);
      if (s != 255) {
        ++shownOff;
        ASSERT_LT(o, 128u) << "grey off the marks at " << x << "," << y
                           << " where the odds say paper";
        const double half = (255 + o + 1) / 2;
        ASSERT_EQ(s, std::lround(std::sqrt(half * 255))) << x << "," << y;
      }
      if (o < 128) ++leaning;
    }
  }
  EXPECT_EQ(shownOff, leaning);
}
