// Makes the tables of ink_odds.h from clean rendered text pages: each page
// flipped twice at every rate of kInkOddsRates (a fixed seed, so that the
// same pages give the same tables), the ink share of each context counted
// against the clean page. A context seen rarely leans on the share of the
// coarser context without its last two counts. Run by
// bench/ink_odds_train.sh.
// Usage: ink_odds_train OUT.bin PAGE...   (pages: grey or bilevel, 300 dpi)
#include <leptonica/allheaders.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "ink_odds.h"

namespace {

using qv::kernel::PixPtr;

// Weight of the coarser share, in contexts seen.
constexpr double kPrior = 10;
constexpr std::size_t kCoarse = 10 * 8;  // contexts per coarser context

PixPtr flipped(Pix* clean, int rateHundredths, std::mt19937& draw) {
  PixPtr noisy(pixCopy(nullptr, clean));
  const int w = pixGetWidth(clean), h = pixGetHeight(clean), wpl = pixGetWpl(clean);
  const std::uint64_t below = (std::uint64_t{1} << 32) * rateHundredths / 100;
  l_uint32* data = pixGetData(noisy.get());
  for (int y = 0; y < h; ++y) {
    l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
    for (int x = 0; x < w; ++x) {
      if (draw() < below) {
        if (GET_DATA_BIT(line, x)) {
          CLEAR_DATA_BIT(line, x);
        } else {
          SET_DATA_BIT(line, x);
        }
      }
    }
  }
  return noisy;
}

}  // namespace

int main(int argc, char** argv) {
  setMsgSeverity(L_SEVERITY_NONE);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT.bin PAGE...\n", argv[0]);
    return 2;
  }
  std::vector<PixPtr> pages;
  for (int i = 2; i < argc; ++i) {
    PixPtr page(pixRead(argv[i]));
    if (page && pixGetDepth(page.get()) != 1) page.reset(pixConvertTo1(page.get(), 128));
    if (!page) return std::fprintf(stderr, "cannot read %s\n", argv[i]), 1;
    pages.push_back(std::move(page));
  }
  std::vector<std::uint8_t> tables;
  for (int rate : qv::kernel::kInkOddsRates) {
    std::vector<double> ink(qv::kernel::kInkContexts, 0), seen(qv::kernel::kInkContexts, 0);
    std::mt19937 draw(static_cast<std::uint32_t>(rate));
    for (const PixPtr& clean : pages) {
      const int w = pixGetWidth(clean.get()), wpl = pixGetWpl(clean.get());
      const l_uint32* truth = pixGetData(clean.get());
      for (int copy = 0; copy < 2; ++copy) {
        PixPtr noisy = flipped(clean.get(), rate, draw);
        std::vector<std::uint32_t> contexts(static_cast<std::size_t>(w) *
                                            pixGetHeight(clean.get()));
        qv::kernel::forEachInkContextRow(noisy.get(), [&](int y, const std::uint32_t* row) {
          std::copy(row, row + w, contexts.begin() + static_cast<std::size_t>(y) * w);
        });
        for (std::size_t i = 0; i < contexts.size(); ++i) {
          const l_uint32* line = truth + (i / w) * wpl;
          seen[contexts[i]] += 1;
          ink[contexts[i]] += GET_DATA_BIT(line, i % w);
        }
      }
    }
    std::vector<double> coarseInk(qv::kernel::kInkContexts / kCoarse, 0),
        coarseSeen(coarseInk.size(), 0);
    for (std::size_t c = 0; c < seen.size(); ++c) {
      coarseInk[c / kCoarse] += ink[c];
      coarseSeen[c / kCoarse] += seen[c];
    }
    for (std::size_t c = 0; c < seen.size(); ++c) {
      const double coarse = (coarseInk[c / kCoarse] + 0.5) / (coarseSeen[c / kCoarse] + 1);
      const double share = (ink[c] + kPrior * coarse) / (seen[c] + kPrior);
      tables.push_back(static_cast<std::uint8_t>(std::lround(255 * (1 - share))));
    }
    std::fprintf(stderr, "rate %d %%: %zu pages\n", rate, pages.size() * 2);
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(tables.data(), 1, tables.size(), out) != tables.size() ||
      std::fclose(out) != 0) {
    return std::fprintf(stderr, "cannot write %s\n", argv[1]), 1;
  }
  return 0;
}
