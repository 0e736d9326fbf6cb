// The runs-based components and the brick dilation against Leptonica's own
// operations, on random pages of specks and strokes of several densities
// and sizes (widths on and off whole words).
#include "bilevel.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

namespace qv::kernel {
namespace {

// Random specks (`density` of the pixels) and strokes across and down.
PixPtr randomPage(int w, int h, double density, unsigned seed) {
  // A new Pix starts all white, so just the pixels drawn black need setting; the same seed gives
  // the same page again on a rerun.
  PixPtr page(pixCreate(w, h, 1));
  std::mt19937 random(seed);
  std::bernoulli_distribution black(density);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (black(random)) pixSetPixel(page.get(), x, y, 1);
    }
  }
  // Strokes number one per 400 pixels, rounded down: none on 31 x 7 (217 pixels), 2 on 32 x 32,
  // 375 on 500 x 300. Those running over the edge are clipped by pixRasterop.
  std::uniform_int_distribution<int> at(0, std::max(w, h));
  for (int i = 0; i < (w * h) / 400; ++i) {
    pixRasterop(page.get(), at(random) % w, at(random) % h, 1 + at(random) % 40, 2, PIX_SET,
                nullptr, 0, 0);
    pixRasterop(page.get(), at(random) % w, at(random) % h, 2, 1 + at(random) % 30, PIX_SET,
                nullptr, 0, 0);
  }
  return page;
}

// A null image or a failed pixEqual counts as different, so an operation that returned nothing
// cannot pass as a match.
bool samePixels(Pix* a, Pix* b) {
  l_int32 same = 0;
  return a != nullptr && b != nullptr && pixEqual(a, b, &same) == 0 && same == 1;
}

using BoxArea = std::tuple<int, int, int, int, int>;

// Box i and pixel count i belong to the same component, which lets one index join them into a
// tuple.
std::vector<BoxArea> leptonicaComponents(Pix* page) {
  Pixa* parts = nullptr;
  Boxa* boxes = pixConnComp(page, &parts, 8);
  Numa* counts = pixaCountPixels(parts);
  std::vector<BoxArea> out;
  for (int i = 0; i < boxaGetCount(boxes); ++i) {
    int x, y, w, h, area;
    boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h);
    numaGetIValue(counts, i, &area);
    out.emplace_back(x, y, w, h, area);
  }
  numaDestroy(&counts);
  pixaDestroy(&parts);
  boxaDestroy(&boxes);
  // Sorted by x, then y, w, h and area, because the test compares the set of components and not
  // the order they are found in.
  std::sort(out.begin(), out.end());
  return out;
}

struct PageCase {
  int w, h;
  double density;
};
// Widths 31, 32 and 33 lie just below, on and just above Leptonica's 32-bit word.
const PageCase kPages[] = {{1, 1, 1.0},   {31, 7, 0.5},     {32, 32, 0.3},  {33, 40, 0.6},
                           {97, 61, 0.2}, {500, 300, 0.05}, {640, 480, 0.3}};

TEST(Bilevel, ComponentsAreLeptonicasBoxesAreasSelectionsAndSeedFills) {
  unsigned seed = 1;
  for (const PageCase& c : kPages) {
    PixPtr page = randomPage(c.w, c.h, c.density, seed++);
    const Components components(page.get());
    std::vector<BoxArea> ours;
    for (std::size_t i = 0; i < components.size(); ++i) {
      const MarkBox& b = components.boxes()[i];
      ours.emplace_back(b.x, b.y, b.w, b.h, components.areas()[i]);
    }
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, leptonicaComponents(page.get())) << c.w << " x " << c.h;

    for (int least : {2, 5, 40}) {
      std::vector<bool> keep(components.size());
      // Must stay >= to agree with L_SELECT_IF_GTE: a component of exactly 5 pixels is kept at
      // least = 5.
      for (std::size_t i = 0; i < keep.size(); ++i) keep[i] = components.areas()[i] >= least;
      PixPtr theirs(pixSelectByArea(page.get(), least, 8, L_SELECT_IF_GTE, nullptr));
      EXPECT_TRUE(samePixels(components.image(keep).get(), theirs.get()))
          << c.w << " x " << c.h << ", area " << least;
    }

    PixPtr region = randomPage(c.w, c.h, 0.01, seed++);
    // Seeds are the page's black pixels under the region. Filling them through the page with
    // 8-connectivity restores each touched component whole, which is what touching() has to
    // select.
    PixPtr seedPixels(pixAnd(nullptr, page.get(), region.get()));
    PixPtr filled(pixSeedfillBinary(nullptr, seedPixels.get(), page.get(), 8));
    EXPECT_TRUE(samePixels(components.image(components.touching(region.get())).get(), filled.get()))
        << c.w << " x " << c.h;
  }
  EXPECT_EQ(Components(nullptr).size(), 0u);
  PixPtr grey(pixCreate(8, 8, 8));
  EXPECT_EQ(Components(grey.get()).size(), 0u);
  EXPECT_EQ(Components(grey.get()).image({}), nullptr);
}

TEST(Bilevel, DilationIsLeptonicasBrickDilation) {
  // A 65-wide brick reaches 32 pixels to each side, a full word, and 61 reaches 30; 4 x 2 has no
  // middle pixel, so its origin must agree too.
  const std::pair<int, int> bricks[] = {{1, 1}, {3, 3}, {9, 9},  {61, 9},
                                        {5, 1}, {1, 7}, {65, 5}, {4, 2}};
  unsigned seed = 100;
  for (const PageCase& c : kPages) {
    // Thinned twentyfold (0.6 becomes 0.03), so that large bricks are less likely to blacken the
    // whole page and hide differences.
    PixPtr page = randomPage(c.w, c.h, c.density / 20, seed++);
    for (const auto& [bw, bh] : bricks) {
      PixPtr theirs(pixDilateBrick(nullptr, page.get(), bw, bh));
      EXPECT_TRUE(samePixels(dilateBrick(page.get(), bw, bh).get(), theirs.get()))
          << c.w << " x " << c.h << ", brick " << bw << " x " << bh;
    }
  }
  PixPtr grey(pixCreate(8, 8, 8));
  EXPECT_EQ(dilateBrick(grey.get(), 3, 3), nullptr);
  EXPECT_EQ(dilateBrick(nullptr, 3, 3), nullptr);
}

}  // namespace
}  // namespace qv::kernel
