// Makes the tables of ink_odds.h from clean rendered text pages (8 bpp
// grey, 300 dpi): each page made noisy twice for every table (a fixed seed,
// so that the same pages give the same tables), the ink share of each
// context counted against the page thresholded at half. Single pixels:
// each pixel of the thresholded page flipped at the table's rate. Blurred
// grain: normal noise of the table's spread, averaged over 3 x 3 pixels
// and scaled back to its spread (a scanner's optics), added to the grey
// page, then thresholded at half. A context seen rarely leans on the share
// of the coarser context without its last two counts. Run by
// bench/ink_odds_train.sh.
// Usage: ink_odds_train OUT.bin PAGE...
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "ink_odds.h"
#include "noise_cleanup.h"

namespace {

using qv::kernel::InkNoise;
using qv::kernel::PixPtr;

// Weight of the coarser share, in contexts seen.
constexpr double kPrior = 10;
constexpr std::size_t kCoarse = 10 * 8;  // contexts per coarser context

struct Kind {
  InkNoise noise;
  int strength;  // flipped pixels in hundredths, or the grain's spread
};
constexpr Kind kKinds[] = {
    {InkNoise::kSinglePixels, 5},   {InkNoise::kSinglePixels, 10},  {InkNoise::kSinglePixels, 15},
    {InkNoise::kSinglePixels, 20},  {InkNoise::kSinglePixels, 25},  {InkNoise::kSinglePixels, 30},
    {InkNoise::kSinglePixels, 35},  {InkNoise::kBlurredGrain, 70},  {InkNoise::kBlurredGrain, 85},
    {InkNoise::kBlurredGrain, 100}, {InkNoise::kBlurredGrain, 120},
};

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

PixPtr blurredGrain(Pix* grey, int spread, std::mt19937& draw) {
  const int w = pixGetWidth(grey), h = pixGetHeight(grey);
  std::normal_distribution<double> noise(0.0, spread);
  PixPtr field(pixCreate(w, h, 8));
  l_uint32* f = pixGetData(field.get());
  const int fwpl = pixGetWpl(field.get());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      SET_DATA_BYTE(f + y * fwpl, x, static_cast<int>(std::clamp(128.0 + noise(draw), 0.0, 255.0)));
    }
  }
  PixPtr blurred(pixBlockconv(field.get(), 1, 1));
  PixPtr noisy(pixCreate(w, h, 1));
  const l_uint32* b = pixGetData(blurred.get());
  const l_uint32* g = pixGetData(grey);
  l_uint32* out = pixGetData(noisy.get());
  const int bwpl = pixGetWpl(blurred.get()), gwpl = pixGetWpl(grey), owpl = pixGetWpl(noisy.get());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The 3 x 3 mean has a third of the spread: scaled back.
      const double v = GET_DATA_BYTE(g + y * gwpl, x) +
                       3.0 * (static_cast<double>(GET_DATA_BYTE(b + y * bwpl, x)) - 128.0);
      if (std::clamp(v, 0.0, 255.0) < 128) SET_DATA_BIT(out + y * owpl, x);
    }
  }
  return noisy;
}

void append(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

}  // namespace

int main(int argc, char** argv) {
  setMsgSeverity(L_SEVERITY_NONE);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT.bin PAGE...\n", argv[0]);
    return 2;
  }
  std::vector<PixPtr> greys, cleans;
  for (int i = 2; i < argc; ++i) {
    PixPtr page(pixRead(argv[i]));
    if (page && pixGetDepth(page.get()) != 8) page.reset(pixConvertTo8(page.get(), 0));
    if (!page) return std::fprintf(stderr, "cannot read %s\n", argv[i]), 1;
    cleans.emplace_back(pixThresholdToBinary(page.get(), 128));
    greys.push_back(std::move(page));
  }
  std::vector<std::uint8_t> head(qv::kernel::kInkOddsMagic,
                                 qv::kernel::kInkOddsMagic + sizeof qv::kernel::kInkOddsMagic);
  const auto count = static_cast<std::uint32_t>(std::size(kKinds));
  append(head, &count, 4);
  std::vector<std::uint8_t> tables;
  for (const Kind& kind : kKinds) {
    std::vector<double> ink(qv::kernel::kInkContexts, 0), seen(qv::kernel::kInkContexts, 0);
    std::mt19937 draw(static_cast<std::uint32_t>(kind.strength) * 2 +
                      static_cast<std::uint32_t>(kind.noise));
    double levels = 0;
    int made = 0;
    for (std::size_t p = 0; p < cleans.size(); ++p) {
      Pix* clean = cleans[p].get();
      const int w = pixGetWidth(clean), wpl = pixGetWpl(clean);
      const l_uint32* truth = pixGetData(clean);
      for (int copy = 0; copy < 2; ++copy) {
        PixPtr noisy = kind.noise == InkNoise::kSinglePixels
                           ? flipped(clean, kind.strength, draw)
                           : blurredGrain(greys[p].get(), kind.strength, draw);
        levels += qv::kernel::noiseLevel(noisy.get());
        ++made;
        std::vector<std::uint32_t> contexts(static_cast<std::size_t>(w) * pixGetHeight(clean));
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
    const auto noise = static_cast<std::uint32_t>(kind.noise);
    const auto strength = static_cast<std::uint32_t>(kind.strength);
    const float level = made > 0 ? static_cast<float>(levels / made) : 0.f;
    append(head, &noise, 4);
    append(head, &strength, 4);
    append(head, &level, 4);
    std::fprintf(stderr, "%s %d: %d pages, level %.4f\n",
                 kind.noise == InkNoise::kSinglePixels ? "flipped (%)" : "grain spread",
                 kind.strength, made, level);
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(head.data(), 1, head.size(), out) != head.size() ||
      std::fwrite(tables.data(), 1, tables.size(), out) != tables.size() || std::fclose(out) != 0) {
    return std::fprintf(stderr, "cannot write %s\n", argv[1]), 1;
  }
  return 0;
}
