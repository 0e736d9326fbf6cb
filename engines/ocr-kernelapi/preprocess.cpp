// Leptonica image clean-up for recognition. The order matters: noise is
// removed before orientation detection (noise misleads it), and the skew is
// measured only once the text lines run horizontally.
#include "preprocess.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "bands.h"
#include "ink_odds.h"
#include "noise_cleanup.h"
#include "recognizer.h"
#include "worker_pool.h"

namespace qv::kernel {
namespace {

// A bilevel scan stored as grey, noisier than this, is cleaned as the
// bilevel page it is. Below it the blur and threshold of noisy grey pages
// keep more of the thin strokes of small type (at a tenth of the pixels
// flipped, 8 pt in light faces read at 0.4 to 2.3 % that way and up to
// 6.8 % the other); from 15 % the clean-up of bilevel pages reads better.
// Noise of single pixels flipped is cleaned as bilevel from a lower level
// on, where the learned odds of ink read it (preparePage).
constexpr double kBilevelGreyLevel = 0.12;

// The grey below which the smoothed page of a noisy scan counts as ink
// when its orientation is counted: its strokes and their paler hairlines.
constexpr int kSmoothedInk = 160;

// A grey page kept for recognition has its paper made white farther than
// this from the ink of the cleaned bilevel page: the grain and specks of a
// scan, which the clean-up took off the bilevel page or never counted as
// ink, go, and the letters keep their grey edges. Read with its grain,
// spread 40 of 255 on 8 pt print, the page read at up to 97 % and took
// tens of seconds (Tesseract's threshold of the page finds the grain's
// clusters, its layout a text line as high as the page).
constexpr int kInkHalo = 2;

// Skew angles are measured to about 0.05 degrees; below this a rotation would
// only blur the page.
constexpr float kMinSkewDegrees = 0.1f;
constexpr float kMinSkewConfidence = 2.5f;
// A page more than this share of whose pixels are ink may be a negative
// (negativePage): a page of print has a tenth at most, a negative nine
// tenths.
constexpr double kLeastNegativeInk = 0.6;
// The skew search sweeps this far either way: a sheet fed crooked, or laid
// on the glass by hand, lies 7 to 15 degrees off, beyond Leptonica's usual
// sweep of 7. Such a page was read as empty (Tesseract's layout finds no
// text on it either), or straightened by a wrong angle its own sweep was
// fairly sure of (5.9 degrees, confidence 2.7, for 12). Pages skewed less
// come out at the same angle; the wide sweep takes 3 to 8 ms more.
constexpr float kWidestSkewDegrees = 20.0f;
constexpr float kSureSkewConfidence = 5.0f, kSureSkewDegrees = 4.0f;
constexpr double kPi = 3.14159265358979323846;

PixPtr toGrey(Pix* pix) {
  switch (pixGetDepth(pix)) {
    case 8:
      if (pixGetColormap(pix) == nullptr) return PixPtr(pixClone(pix));
      return PixPtr(pixConvertTo8(pix, 0));  // palette colours to grey values
    case 32:
      return PixPtr(pixConvertRGBToLuminance(pix));
    default:
      return PixPtr(pixConvertTo8(pix, 0));
  }
}

// Histogram of the grey values of every second pixel on every second row
// (the sample a global threshold needs), counted in bands of rows.
std::array<double, 256> greyHistogram(Pix* grey) {
  const int w = pixGetWidth(grey), h = pixGetHeight(grey), wpl = pixGetWpl(grey);
  const l_uint32* data = pixGetData(grey);
  std::array<std::uint64_t, 256> total{};
  std::mutex adding;
  forEachBand(
      h,
      [&](int begin, int end) {
        std::array<std::uint64_t, 256> counts{};
        for (int y = begin; y < end; y += 2) {
          const l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
          for (int x = 0; x < w; x += 2) ++counts[GET_DATA_BYTE(line, x)];
        }
        std::lock_guard lock(adding);
        for (int i = 0; i < 256; ++i) total[i] += counts[i];
      },
      2);
  std::array<double, 256> hist{};
  for (int i = 0; i < 256; ++i) hist[i] = static_cast<double>(total[i]);
  return hist;
}

// greyHistogram's sample of a page (`all`), and the same without the blocks
// of 64 x 64 pixels that are mostly darker than mid-grey (a dark band, a
// photo's shadows, a scanner's border): the paper's share of the page
// (`paper`), whose median a dark band across a twentieth of a page of
// grain moves (252 -> 246). `paper` is `all` for a page without such
// blocks or with nothing else. One pass over the sample.
struct PageHistograms {
  std::array<double, 256> all{}, paper{};
};
PageHistograms pageHistograms(Pix* grey) {
  constexpr int kBlock = 64;
  const int w = pixGetWidth(grey), h = pixGetHeight(grey), wpl = pixGetWpl(grey);
  const l_uint32* data = pixGetData(grey);
  std::array<std::uint64_t, 256> paperTotal{}, darkTotal{};
  std::mutex adding;
  forEachBand(
      h,
      [&](int begin, int end) {
        std::array<std::uint64_t, 256> paper{}, dark{};
        std::array<std::uint32_t, 256> block{};
        for (int by = begin; by < end; by += kBlock) {
          for (int bx = 0; bx < w; bx += kBlock) {
            block.fill(0);
            int samples = 0, darkSamples = 0;
            for (int y = by; y < std::min(end, by + kBlock); y += 2) {
              const l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
              for (int x = bx; x < std::min(w, bx + kBlock); x += 2) {
                const int v = GET_DATA_BYTE(line, x);
                ++block[v];
                ++samples;
                darkSamples += v < 128;
              }
            }
            auto& into = 2 * darkSamples > samples ? dark : paper;
            for (int i = 0; i < 256; ++i) into[i] += block[i];
          }
        }
        std::lock_guard lock(adding);
        for (int i = 0; i < 256; ++i) paperTotal[i] += paper[i], darkTotal[i] += dark[i];
      },
      kBlock);
  PageHistograms out;
  double kept = 0;
  for (int i = 0; i < 256; ++i) {
    out.all[i] = static_cast<double>(paperTotal[i] + darkTotal[i]);
    out.paper[i] = static_cast<double>(paperTotal[i]);
    kept += out.paper[i];
  }
  if (kept == 0) out.paper = out.all;
  return out;
}

// Unevenly lit pages: the paper's grey in tiles of kLightTile pixels (the
// 90th percentile of every fourth pixel on every fourth row, above the
// text's ink), the least spread between the darkest and lightest twentieth
// of the tiles, and the largest step between neighbouring tiles that most
// of them (99 %) keep to. The light of a scanner falls off smoothly (a book's
// gutter, a sheet lifted off the glass), where a dark band, a photo or a
// scanner's border change the grey at once.
constexpr int kLightTile = 128;
constexpr int kLeastUnevenLight = 48;
constexpr int kMostLightStep = 32;

// The grey page with its paper made evenly light (Leptonica's background
// normalisation: the paper's grey in tiles of 10 x 15 pixels, pixels darker
// than 100 taken for ink, divided out to white), where the page is unevenly
// lit; null otherwise. One global threshold reads an evenly lit page best,
// and drops the text where the light falls off: a page lit from white to
// grey 115 across read at 99.7 % (Tesseract's command line: 82 %), one with
// dark corners at 65 %, and under grain the dark corners thresholded to
// noise that took 35 s to read (now 0.0 %, 0.0 % and 1.4 s).
PixPtr evenlyLit(Pix* grey) {
  if (grey == nullptr || pixGetDepth(grey) != 8 || pixGetColormap(grey) != nullptr) return nullptr;
  const int w = pixGetWidth(grey), h = pixGetHeight(grey), wpl = pixGetWpl(grey);
  const int tilesX = w / kLightTile, tilesY = h / kLightTile;
  if (tilesX < 2 || tilesY < 2) return nullptr;
  const l_uint32* data = pixGetData(grey);
  std::vector<int> level(static_cast<std::size_t>(tilesX) * tilesY, 0);
  forEachBand(tilesY, [&](int begin, int end) {
    for (int ty = begin; ty < end; ++ty) {
      for (int tx = 0; tx < tilesX; ++tx) {
        std::array<int, 256> counts{};
        int samples = 0;
        for (int y = ty * kLightTile; y < (ty + 1) * kLightTile; y += 4) {
          const l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
          for (int x = tx * kLightTile; x < (tx + 1) * kLightTile; x += 4) {
            ++counts[GET_DATA_BYTE(line, x)];
            ++samples;
          }
        }
        int seen = 0, v = 0;
        while (v < 255 && (seen += counts[v]) < samples * 9 / 10) ++v;
        level[static_cast<std::size_t>(ty) * tilesX + tx] = v;
      }
    }
  });
  std::vector<int> sorted = level;
  std::sort(sorted.begin(), sorted.end());
  const int spread = sorted[sorted.size() * 19 / 20] - sorted[sorted.size() / 20];
  if (spread < kLeastUnevenLight) return nullptr;
  std::vector<int> steps;
  for (int ty = 0; ty < tilesY; ++ty) {
    for (int tx = 0; tx < tilesX; ++tx) {
      const int here = level[static_cast<std::size_t>(ty) * tilesX + tx];
      if (tx + 1 < tilesX)
        steps.push_back(std::abs(here - level[static_cast<std::size_t>(ty) * tilesX + tx + 1]));
      if (ty + 1 < tilesY)
        steps.push_back(std::abs(here - level[static_cast<std::size_t>(ty + 1) * tilesX + tx]));
    }
  }
  const auto at = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() * 99 / 100);
  std::nth_element(steps.begin(), at, steps.end());
  if (*at > kMostLightStep) return nullptr;
  PixPtr even(pixBackgroundNorm(grey, nullptr, nullptr, 10, 15, 100, 50, 255, 2, 1));
  if (even) pixCopyResolution(even.get(), grey);
  return even;
}

// 1 bpp image of `grey`: black where the grey value is below `threshold`;
// made in bands of rows.
PixPtr thresholdInBands(Pix* grey, int threshold) {
  const int w = pixGetWidth(grey), h = pixGetHeight(grey);
  PixPtr out(pixCreate(w, h, 1));
  if (!out) return nullptr;
  pixCopyResolution(out.get(), grey);
  pixCopyInputFormat(out.get(), grey);
  const l_uint32* src = pixGetData(grey);
  l_uint32* dst = pixGetData(out.get());
  const int swpl = pixGetWpl(grey), dwpl = pixGetWpl(out.get());
  forEachBand(h, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const l_uint32* line = src + static_cast<std::size_t>(y) * swpl;
      l_uint32* bits = dst + static_cast<std::size_t>(y) * dwpl;
      for (int x0 = 0; x0 < w; x0 += 32) {
        l_uint32 word = 0;
        const int n = std::min(32, w - x0);
        for (int b = 0; b < n; ++b) {
          word |= static_cast<l_uint32>(GET_DATA_BYTE(line, x0 + b) < threshold) << (31 - b);
        }
        bits[x0 / 32] = word;
      }
    }
  });
  return out;
}

// The spread of the paper's grain on a blurred grey page, measured where
// ink does not reach: the page in tiles of 32 x 8 pixels (flat, to fit
// between lines of text), in each the distance from its median grey down
// to its darkest quarter. Tiles that hold ink spread further; the tiles
// between the twentieth and the seventh of those that spread least are
// bare paper even on a page packed with small print. Their mean comes out
// 2.43 times below the spread of a page of bare paper (a tile is small,
// and the grain of neighbouring pixels alike). A quarter of the tiles is
// plenty (every other row of tiles, every other tile in it, staggered). 0
// for a page smaller than a tile.
double paperGrain(Pix* grey) {
  constexpr int kTileWidth = 32, kTileHeight = 8, kTilePixels = kTileWidth * kTileHeight;
  const int w = pixGetWidth(grey), h = pixGetHeight(grey), wpl = pixGetWpl(grey);
  const int across = w / kTileWidth, down = h / kTileHeight;
  if (across == 0 || down == 0) return 0;
  const l_uint32* data = pixGetData(grey);
  // The spread of the tile whose top-left pixel is (x0, y0).
  auto spreadOf = [&](int x0, int y0) {
    std::array<std::uint16_t, 256> counts{};
    for (int y = y0; y < y0 + kTileHeight; ++y) {
      const l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
      for (int x = x0; x < x0 + kTileWidth; ++x) ++counts[GET_DATA_BYTE(line, x)];
    }
    int seen = 0, quarter = -1, level = 0;
    for (; level < 255; ++level) {
      seen += counts[level];
      if (quarter < 0 && seen > kTilePixels / 4) quarter = level;
      if (seen > kTilePixels / 2) break;
    }
    return quarter < 0 ? 0 : level - quarter;  // below 0: a quarter and more is white
  };
  // Sampled rows of tiles: every other tile of each, starting at the first
  // or the second.
  const int rows = (down + 1) / 2;
  const auto firstOf = [&](int row) {
    return static_cast<std::size_t>(row / 2) * across + (row % 2) * ((across + 1) / 2);
  };
  std::vector<int> spreads(firstOf(rows));
  forEachBand(
      down * kTileHeight,
      [&](int begin, int end) {
        const int last = std::min(rows, (end + 2 * kTileHeight - 1) / (2 * kTileHeight));
        for (int row = begin / (2 * kTileHeight); row < last; ++row) {
          std::size_t i = firstOf(row);
          for (int tx = row % 2; tx < across; tx += 2) {
            spreads[i++] = spreadOf(tx * kTileWidth, row * 2 * kTileHeight);
          }
        }
      },
      2 * kTileHeight);
  const auto from = spreads.begin() + spreads.size() / 20;
  const auto to = spreads.begin() + std::max(spreads.size() / 7, spreads.size() / 20 + 1);
  std::nth_element(spreads.begin(), from, spreads.end());
  std::nth_element(from, to - 1, spreads.end());
  double sum = 0;
  for (auto it = from; it != to; ++it) sum += *it;
  return 2.43 * sum / static_cast<double>(to - from);
}

// Whether nearly every pixel of a grey page (97 %) lies within an eighth of
// the grey scale of black or of white: a bilevel scan stored as grey (the
// edges of its strokes a little grey).
bool nearlyBilevel(Pix* grey) {
  const std::array<double, 256> hist = greyHistogram(grey);
  double total = 0, extreme = 0;
  for (int i = 0; i < 256; ++i) {
    total += hist[i];
    if (i < 32 || i >= 224) extreme += hist[i];
  }
  return total > 0 && extreme >= 0.97 * total;
}

// The least and most a page is scaled up to make its pixels square. A fax in
// standard mode is scaled by about 2 (204 x 98 dpi). Pixels a few percent
// taller than wide (fine mode, 204 x 196 dpi) read as they are, and better
// so on noisy pages (at 5 % flipped, 8 pt: 0.8 % against 1.1 to 1.6 %
// scaled), where the rows the scale repeats make pairs of the specks; far
// beyond 4 the resolution is more likely a wrong tag than a scanner's.
constexpr double kLeastSquaring = 1.25;
constexpr double kMostSquaring = 4;

// Clean pages of square pixels under kLeastBilevelResolution whose letters
// are smaller than kReadableLetter pixels (9 pt text on a screen at 96
// dpi: 6 to 7 pixels) are scaled up by a whole factor that makes them
// kScaledLetter pixels high or more, up to kMostSquaring. Letters that
// small are too small for the orientation count, the clean-up's sizes and
// the recogniser alike: screenshots of 9 pt text read at 87 % in two faces
// of four (turned upside down), and at 0.1 % scaled twice. Print of 8 pt
// scanned at 150 dpi (7 to 10 pixels) reads as well as it is.
constexpr int kReadableLetter = 8;
constexpr int kScaledLetter = 13;

// Noisy pages of square pixels under kLeastBilevelResolution are scaled up
// twice, interpolated about pixel centres, where their noise stays apart
// from the print so scaled. At 150 dpi the clean-up's sizes and the
// recogniser find too few pixels to tell noise from the strokes of small
// print: 5 % flipped read at 15 % on average (18 pages, 6 faces, 8 to 12
// pt), grain of spread 40 at 10 %; scaled, at 5.2 and 4.7 %. So scaled are
// single pixels flipped on white paper (their kind by inkNoiseOf, the
// paper's grain under kGrainyPaper) under kMostScaledNoise (about 7 %
// flipped), and grain of the paper whose spread after a 3 x 3 mean (the
// grain as scaling leaves it) is under kMostScaledGrain; grain of single
// pixels leaves little after the mean (spread 64: 17). Denser noise and
// coarser grain merge into blots as large as the strokes once scaled (10
// % flipped: 27 -> 41 %; grain of spread 55 blurred by the optics, 29
// after the mean: 24 -> 72 %). Coarser grain reads better as it is. Denser
// flipped pixels on a grey page are taken off by a 3 x 3 median at the
// page's own resolution first, for recognition only, and the page is then
// scaled: 10 % flipped at 150 dpi 27 -> 6.3 %, at 200 dpi 6.2 -> 2.4 %; 20
// % 55 -> 43 % and 25 -> 16 %. Lighter noise reads better without the
// median (it takes parts of small letters and punctuation: 8 pt under 5 %
// flipped 5.5 and 9.2 % without, 15.7 and 20.7 % with), grain worse with
// it (spread 40: 4.7 -> 25 %), and so do bilevel pages, whose median is a
// majority vote that breaks strokes at 150 dpi (30 to 38 %): their dense
// flips are read as they are.
constexpr double kMostScaledNoise = 0.08;
// Letters this high and more (print of 10 pt scanned at 300 dpi and tagged
// 150) have pixels enough and read better as they are: such pages scaled,
// under 10 or 20 % flipped, read at 0.6 to 10.9 % instead of 0.0 to 5.5 %.
// Print of 12 pt at 200 dpi: 16 to 20 pixels.
constexpr int kLargeLetter = 21;
constexpr double kGrainyPaper = 20, kMostScaledGrain = 26;

struct ReadingScale {
  int factor = 1;
  bool forNoise = false;  // a noisy page, interpolated about pixel centres
  bool median = false;    // a 3 x 3 median first, for recognition only
};

// How a page of square pixels under kLeastBilevelResolution is scaled for
// reading: small letters on a clean page, and noise that stays apart from
// the print, as above.
ReadingScale readingScale(Pix* pix) {
  PixPtr bilevel = toBilevel(pix);
  if (!bilevel) return {};
  const double level = noiseLevel(bilevel.get());
  if (gradeOf(level) != NoiseGrade::kClean) {
    PixPtr grey(pixGetDepth(pix) != 1 ? toGrey(pix) : nullptr);
    if (grey && paperGrain(grey.get()) >= kGrainyPaper) {
      PixPtr mean(pixBlockconv(grey.get(), 1, 1));
      return mean && paperGrain(mean.get()) < kMostScaledGrain ? ReadingScale{2, true}
                                                               : ReadingScale{};
    }
    if (inkNoiseOf(bilevel.get()) != InkNoise::kSinglePixels) return {};
    if (grey && level >= kMostScaledNoise) return {2, true, true};  // measured after the median
    return level < kMostScaledNoise && letterHeightOf(bilevel.get()) < kLargeLetter
               ? ReadingScale{2, true}
               : ReadingScale{};
  }
  const int height = letterHeightOf(bilevel.get());
  if (height <= 0 || height >= kReadableLetter) return {};
  return {std::clamp((kScaledLetter + height - 1) / height, 2, static_cast<int>(kMostSquaring)),
          false};
}

// `grey` (8 bits, no colour map) scaled by `sx` across and `sy` down, each
// pixel interpolated between the four nearest about their centres. Unlike
// Leptonica's linear scaling, which keeps every other pixel as it was and
// averages the rest, it spreads a speck evenly over the pixels it covers:
// three pages at 150 dpi under 5 % flipped, scaled twice, read at 3.3, 3.9
// and 24.7 % this way, at 12.6, 16.1 and 62.9 % so.
PixPtr scaledAboutCentres(Pix* grey, double sx, double sy) {
  const int ws = pixGetWidth(grey), hs = pixGetHeight(grey);
  const int wd = static_cast<int>(std::lround(ws * sx));
  const int hd = static_cast<int>(std::lround(hs * sy));
  if (ws <= 0 || hs <= 0 || wd <= 0 || hd <= 0) return nullptr;
  PixPtr out(pixCreate(wd, hd, 8));
  if (!out) return nullptr;
  struct Tap {
    int from, to, weight;  // the two source pixels, the weight of `to` in 256ths
  };
  const auto tapsOf = [](int n, int size, double scale) {
    std::vector<Tap> taps(n);
    for (int i = 0; i < n; ++i) {
      const double at = std::clamp((i + 0.5) / scale - 0.5, 0.0, size - 1.0);
      const int from = static_cast<int>(at);
      taps[i] = {from, std::min(from + 1, size - 1),
                 static_cast<int>(std::lround((at - from) * 256))};
    }
    return taps;
  };
  const std::vector<Tap> across = tapsOf(wd, ws, sx), down = tapsOf(hd, hs, sy);
  const l_uint32* in = pixGetData(grey);
  l_uint32* data = pixGetData(out.get());
  const int wplIn = pixGetWpl(grey), wplOut = pixGetWpl(out.get());
  forEachBand(hd, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const l_uint32* upper = in + static_cast<std::size_t>(down[y].from) * wplIn;
      const l_uint32* lower = in + static_cast<std::size_t>(down[y].to) * wplIn;
      const int wy = down[y].weight;
      l_uint32* line = data + static_cast<std::size_t>(y) * wplOut;
      for (int x = 0; x < wd; ++x) {
        const Tap& t = across[x];
        const int top =
            GET_DATA_BYTE(upper, t.from) * (256 - t.weight) + GET_DATA_BYTE(upper, t.to) * t.weight;
        const int bottom =
            GET_DATA_BYTE(lower, t.from) * (256 - t.weight) + GET_DATA_BYTE(lower, t.to) * t.weight;
        SET_DATA_BYTE(line, x, (top * (256 - wy) + bottom * wy + 32768) >> 16);
      }
    }
  });
  return out;
}

// A colour page scaled as scaledAboutCentres scales grey, channel by
// channel; grey pages with a colour map as their grey. Null for other
// depths and where a step fails.
PixPtr pageScaledAboutCentres(Pix* pix, double sx, double sy) {
  PixPtr plain(pixRemoveColormap(pix, REMOVE_CMAP_BASED_ON_SRC));
  if (!plain) return nullptr;
  if (pixGetDepth(plain.get()) == 8) return scaledAboutCentres(plain.get(), sx, sy);
  if (pixGetDepth(plain.get()) != 32) return nullptr;
  PixPtr channels[3];
  const int colours[3] = {COLOR_RED, COLOR_GREEN, COLOR_BLUE};
  for (int i = 0; i < 3; ++i) {
    PixPtr channel(pixGetRGBComponent(plain.get(), colours[i]));
    if (channel) channels[i] = scaledAboutCentres(channel.get(), sx, sy);
    if (!channels[i]) return nullptr;
  }
  return PixPtr(pixCreateRGBImage(channels[0].get(), channels[1].get(), channels[2].get()));
}

// `pix` scaled to `res` dots per inch both ways, for scaledForReading and
// the display copy of a page read so: a bilevel page as grey, `grey` (null
// for others), thresholded half-way; `aboutCentres`: interpolated as
// scaledAboutCentres does, else by Leptonica. Null where the scale is
// under kLeastSquaring or over kMostSquaring, where the page would exceed
// its size limits, or where the scaling fails.
PixPtr scaledTo(Pix* pix, int res, bool aboutCentres, PixPtr& grey) {
  grey.reset();
  const int xres = pixGetXRes(pix), yres = pixGetYRes(pix);
  if (xres <= 0 || yres <= 0 || res <= 0) return nullptr;
  const double sx = static_cast<double>(res) / xres, sy = static_cast<double>(res) / yres;
  const double w = pixGetWidth(pix) * sx, h = pixGetHeight(pix) * sy;
  if (std::max(sx, sy) < kLeastSquaring || std::max(sx, sy) > kMostSquaring || w > kMaxSide ||
      h > kMaxSide || w * h > kMaxPixels) {
    return nullptr;
  }
  PixPtr out;
  if (pixGetDepth(pix) == 1) {
    // Interpolated through grey and thresholded half-way, so that slanted
    // edges stay smooth: rows repeated as they are make steps, which led
    // the orientation count to turn a clean fax upside down.
    PixPtr expanded(pixConvert1To8(nullptr, pix, 255, 0));
    if (expanded && aboutCentres) {
      grey = scaledAboutCentres(expanded.get(), sx, sy);
    } else if (expanded) {
      grey.reset(pixScaleGrayLI(expanded.get(), static_cast<float>(sx), static_cast<float>(sy)));
    }
    if (grey) {
      pixSetResolution(grey.get(), res, res);
      out.reset(pixThresholdToBinary(grey.get(), 128));
    }
    if (!out) grey.reset();
  } else if (aboutCentres) {
    out = pageScaledAboutCentres(pix, sx, sy);
  } else {
    out.reset(pixScale(pix, static_cast<float>(sx), static_cast<float>(sy)));
  }
  if (out) pixSetResolution(out.get(), res, res);
  return out;
}

// The page scaled for preparation and recognition, or null where it reads
// as it is: to the finer of its two resolutions in both directions where
// its pixels are far from square (a fax in standard mode, 204 x 98 dpi),
// as letters squashed to half their height read as other letters and the
// clean-up and the orientation count assume square pixels; and up by a
// whole factor where the letters are small for that resolution or the
// noise stays apart from the print so scaled (readingScale; dense flipped
// pixels after a median), through scaledTo. Null where none applies
// (pixels square or nearly so, under kLeastSquaring) or scaledTo gives
// none (the page is then prepared as it is). `aboutCentres`: how it was
// scaled, for scaledTo (the display copy is scaled the same way, without
// the median).
PixPtr scaledForReading(Pix* pix, bool& aboutCentres, PixPtr& grey) {
  grey.reset();
  aboutCentres = false;
  const int xres = pixGetXRes(pix), yres = pixGetYRes(pix);
  if (xres <= 0 || yres <= 0) return nullptr;
  int res = std::max(xres, yres);
  bool centred = false;
  PixPtr filtered;  // the page after its median, where it has one
  if (xres == yres && res < kLeastBilevelResolution) {
    const ReadingScale scale = readingScale(pix);
    res *= scale.factor;
    centred = scale.forNoise;
    if (scale.median) {
      PixPtr plain(pixRemoveColormap(pix, REMOVE_CMAP_BASED_ON_SRC));
      if (plain) filtered.reset(pixMedianFilter(plain.get(), 3, 3));
      PixPtr letters(filtered ? toBilevel(filtered.get()) : nullptr);
      if (!letters || letterHeightOf(letters.get()) >= kLargeLetter) return nullptr;
    }
  }
  if (res == xres && res == yres) return nullptr;
  PixPtr scaled = scaledTo(filtered ? filtered.get() : pix, res, centred, grey);
  aboutCentres = scaled && centred;
  return scaled;
}

// A copy of the bilevel `page` without its rules: runs of ink at least half
// an inch long, across or down (a form's boxes, a table's grid,
// underlines, a scanner's streaks), as judged at `resolution`. Leptonica's
// ascender/descender counts take a rule just over or under a line of
// print for the line's ascenders or descenders: lines of 8 pt print each in
// a box counted clearly upside down (-12), the same lines unboxed clearly
// upright (+9.5). Null where the page has no rules.
PixPtr withoutRules(Pix* page, int resolution) {
  const int least = std::max(3, resolution / 2) | 1;
  PixPtr across(pixOpenCompBrick(nullptr, page, least, 1));
  PixPtr down(pixOpenCompBrick(nullptr, page, 1, least));
  l_int32 noneAcross = 1, noneDown = 1;
  if (!across || !down || pixZero(across.get(), &noneAcross) != 0 ||
      pixZero(down.get(), &noneDown) != 0 || (noneAcross && noneDown)) {
    return nullptr;
  }
  PixPtr out(pixSubtract(nullptr, page, across.get()));
  if (!out || !pixSubtract(out.get(), out.get(), down.get())) return nullptr;
  return out;
}

// The quarter turns clockwise that make the page upright by Leptonica's
// decision on the ascender/descender confidences (positive `up`: upright,
// positive `left`: turned left), or -1 when it is not sure. `minConfidence`
// and `minRatio` 0 take Leptonica's defaults.
int turnsOf(float up, float left, float minConfidence, float minRatio) {
  // Leptonica decides nothing where either count is exactly 0, which is
  // what a page gives with nothing at all to count on one axis (a clean
  // page upright, turned a quarter): the clearest answer there is. Such a
  // count stands as a sliver, and the other axis decides.
  constexpr float kNothingCounted = 1e-3f;
  if (up == 0 && left == 0) return -1;
  if (up == 0) up = kNothingCounted;
  if (left == 0) left = kNothingCounted;
  int orient = L_TEXT_ORIENT_UNKNOWN;
  if (makeOrientDecision(up, left, minConfidence, minRatio, &orient, 0) != 0) return -1;
  switch (orient) {
    case L_TEXT_ORIENT_UP:
      return 0;
    case L_TEXT_ORIENT_LEFT:  // turned a quarter anticlockwise
      return 1;
    case L_TEXT_ORIENT_DOWN:
      return 2;
    case L_TEXT_ORIENT_RIGHT:  // turned a quarter clockwise
      return 3;
    default:
      return -1;
  }
}

// Whether the print of a grey page is out of focus: at the edges of its ink
// (`binary`, the page thresholded), the grey changes over a few pixels
// rather than one. Across a 3 x 3 neighbourhood, a sharp edge spans most of
// the contrast of the 7 x 7 one around it (the median over every fifth
// edge pixel: 0.81 and up, faint, faded, JPEG or 150 dpi print alike);
// blurred print half of it (a blur of 1.6 pixels: 0.52 at most). Measured
// on every fourth band of 64 rows (sampledBands), away from the bands' ends.
bool softEdges(Pix* page, Pix* bilevel) {
  constexpr double kSoftest = 0.65;
  constexpr int kLeastContrast = 20, kEvery = 5, kLeastSamples = 100;
  constexpr int kBand = 64, kGap = 8;
  if (page == nullptr || bilevel == nullptr || pixGetDepth(page) != 8 ||
      pixGetColormap(page) != nullptr || pixGetWidth(page) != pixGetWidth(bilevel) ||
      pixGetHeight(page) != pixGetHeight(bilevel)) {
    return false;
  }
  PixPtr sampledGrey = sampledBands(page, kBand, 4, kGap);
  PixPtr sampledInk = sampledBands(bilevel, kBand, 4, kGap);
  if (!sampledGrey || !sampledInk) return false;
  Pix* grey = sampledGrey.get();
  Pix* binary = sampledInk.get();
  PixPtr inner(pixErodeBrick(nullptr, binary, 3, 3));
  PixPtr edges(inner ? pixSubtract(nullptr, binary, inner.get()) : nullptr);
  if (!edges) return false;
  const int w = pixGetWidth(grey), h = pixGetHeight(grey);
  const int greyWords = pixGetWpl(grey), edgeWords = pixGetWpl(edges.get());
  const l_uint32* greyData = pixGetData(grey);
  const l_uint32* edgeData = pixGetData(edges.get());
  std::vector<float> steepness;
  long seen = 0;
  for (int y = 3; y < h - 3; ++y) {
    // Neighbourhoods stay within their band.
    const int inBand = y % (kBand + kGap);
    if (inBand < 3 || inBand >= kBand - 3) continue;
    const l_uint32* row = edgeData + static_cast<std::size_t>(y) * edgeWords;
    for (int word = 0; word < edgeWords; ++word) {
      if (row[word] == 0) continue;
      for (int x = std::max(3, word * 32); x < std::min(w - 3, word * 32 + 32); ++x) {
        if (!GET_DATA_BIT(row, x) || ++seen % kEvery != 0) continue;
        int low3 = 255, high3 = 0, low7 = 255, high7 = 0;
        for (int dy = -3; dy <= 3; ++dy) {
          const l_uint32* line = greyData + static_cast<std::size_t>(y + dy) * greyWords;
          for (int dx = -3; dx <= 3; ++dx) {
            const int v = static_cast<int>(GET_DATA_BYTE(line, x + dx));
            low7 = std::min(low7, v);
            high7 = std::max(high7, v);
            if (std::abs(dx) <= 1 && std::abs(dy) <= 1) {
              low3 = std::min(low3, v);
              high3 = std::max(high3, v);
            }
          }
        }
        if (high7 - low7 > kLeastContrast) {
          steepness.push_back(static_cast<float>(high3 - low3) / static_cast<float>(high7 - low7));
        }
      }
    }
  }
  if (steepness.size() < kLeastSamples) return false;
  auto middle = steepness.begin() + static_cast<std::ptrdiff_t>(steepness.size() / 2);
  std::nth_element(steepness.begin(), middle, steepness.end());
  return *middle < kSoftest;
}

// Whether the 1 bpp page at `resolution` is a negative: more than
// kLeastNegativeInk of it ink, and hardly any paper: of its tiles a quarter
// of an inch square, one in fifty at most under 30 % ink (its print is
// white on black; flipped pixels leave it so). A dark photo over two thirds
// of a page leaves the paper around and below it.
bool negativePage(Pix* binary, int resolution) {
  constexpr double kPaperInk = 0.3, kMostPaper = 0.02;
  const int w = pixGetWidth(binary), h = pixGetHeight(binary);
  l_int32 ink = 0;
  if (w <= 0 || h <= 0 || pixCountPixels(binary, &ink, nullptr) != 0 ||
      ink <= kLeastNegativeInk * w * static_cast<double>(h)) {
    return false;
  }
  const int side = std::max(8, resolution / 4);
  int tiles = 0, paper = 0;
  for (int y = 0; y + side <= h; y += side) {
    for (int x = 0; x + side <= w; x += side) {
      BOX* tile = boxCreate(x, y, side, side);
      l_int32 tileInk = 0;
      if (tile != nullptr && pixCountPixelsInRect(binary, tile, &tileInk, nullptr) == 0) {
        ++tiles;
        if (tileInk < kPaperInk * side * side) ++paper;
      }
      boxDestroy(&tile);
    }
  }
  return tiles > 0 && paper <= kMostPaper * tiles;
}

// Quarter turns clockwise that make the page upright. Leptonica's
// ascender/descender count on the page reduced by two settles the common
// case, an upright page, in a few milliseconds, where it is clearly sure
// (four times the count of the page turned a quarter: a table turned on its
// side, whose columns of figures count as lines, can lean upright at 2.7
// times). Small print (8 pt) is too small for it once reduced, and for
// Tesseract's orientation detection, which works at half resolution: the
// test runs again at full resolution, and where it is clearly sure
// (confidence 10 and three times that of the other axis) its answer stands.
// The upright count comes first there: a page it finds clearly upright is
// upright, as long as the turned counts are under a third of it, at half
// resolution, and at full resolution under kUprightShare of it. Sideways
// small print can count clearly upright at full resolution too (8 pt
// Times: 19), but then counts far more turned, at half resolution already
// (42); a sideways table of figures, whose digits have no ascenders,
// counts 10 to 20 upright and 0.4 to 1.4 times that turned (upright pages
// decided here: at most 0.41 times, turned the other way). The turned
// count takes about 20 ms at A4, on about one page in twelve.
// Tables and forms count less surely, their figures having no ascenders (a
// 10 pt table: 14 upright at full resolution against 5 turned). Where one
// axis counts at least 6 and twice the other, and the count at half
// resolution leans the same way on that axis, that answer stands too,
// unless Tesseract's orientation detection at half resolution is sure
// (confidence 2) of another: the figures of a table in a grid of 12 pt
// print, upright, counted 8.9 turned against 3.8 upright.
// The rest goes to that detection, whose answer stands where it is sure.
// Where it is not, on sideways tables and a few lines of small print it
// often is not, and then wrong as often as right, the detection runs
// again at full resolution, where 8 pt print is large enough for it
// (confidence 4 to 18 where half resolution gave under 1), and its answer
// stands where it is sure there (4): a gridded table of 8 pt print counts
// 4.8 on its side and nothing upright. Else the count at full resolution
// decides if one axis counts at least 4 and 1.6 times the other; else the
// full-resolution detection's answer where it is fairly sure (1); else the
// half-resolution answer where that is, else the page stays as it is.
// The counts are made on the page without its rules (withoutRules). The
// detection does not turn upside down a page the count at full resolution
// finds leaning upright (confidence 2 and more than that of the other
// axis): at half resolution, thin small print in noise can pass for
// upside-down letters.
// Of some 1,400 pages and turns tried (tables, ruled tables, forms, prose
// clean and noisy, two to five lines in fifteen faces), the counts settled
// none wrongly where they decide, no axis a count got wrong counted more
// than 1.42 times the other, and one turn came out wrong in all (an 8 pt
// table upside down that the half-resolution detection is sure is upright).
// Of 432 more in four turns (lines boxed or underlined, tables in a grid,
// 8 to 12 pt in six faces, clean and with a tenth of the pixels flipped),
// none; before the rules were left out and the detection overruled the
// likely count, 32.
int uprightTurns(Pix* page, int resolution) {
  constexpr float kSure = 10.0f, kSureRatio = 3.0f;
  constexpr float kClearRatio = 4.0f;
  constexpr float kLikely = 6.0f, kLikelyRatio = 2.0f;
  constexpr float kDetectionSure = 2.0f, kDetectionFullSure = 4.0f, kDetectionFair = 1.0f;
  constexpr float kDetectionVerySure = 6.0f;
  constexpr float kUprightShare = 0.45f;
  constexpr float kLeaning = 4.0f, kLeaningRatio = 1.6f;
  // The page's own counts at 200 dpi and less: tables and rows of prices
  // there count 4 to 6 the wrong way.
  constexpr float kLeaningUnreduced = 8.0f, kLeaningUnreducedRatio = 2.0f;
  constexpr float kUprightLean = 2.0f;
  const bool reduce = resolution > 200;
  // The counts are made on the page without its rules, found on the
  // reduced page first: where it has none, neither has the page.
  PixPtr reducedPage(reduce ? pixReduceRankBinary2(page, 1, nullptr) : pixClone(page));
  PixPtr reducedRuleless(reducedPage
                             ? withoutRules(reducedPage.get(), reduce ? resolution / 2 : resolution)
                             : nullptr);
  Pix* reduced = reducedRuleless ? reducedRuleless.get() : reducedPage.get();
  // Leptonica's ascender/descender count of the page as it stands (`up`)
  // and turned a quarter clockwise (`left`), on the reduced page first.
  float upReduced = 0, leftReduced = 0;
  const bool counted =
      reduced != nullptr && pixOrientDetect(reduced, &upReduced, &leftReduced, 0, 0) == 0;
  if (counted && turnsOf(upReduced, leftReduced, 0, 0) == 0 &&
      upReduced >= kClearRatio * std::fabs(leftReduced)) {
    return 0;
  }
  // The full-resolution counts: at 200 dpi and less, those just made,
  // which settle the page where they are sure.
  PixPtr ruleless(reduce && reducedRuleless ? withoutRules(page, resolution) : nullptr);
  Pix* binary = ruleless ? ruleless.get() : !reduce && reducedRuleless ? reduced : page;
  float up = reduce ? 0 : upReduced, left = reduce ? 0 : leftReduced;
  int likely = -1;  // the counts' likely answer, unless the detection is sure of another
  if (!reduce && counted) {
    if (const int turns = turnsOf(up, left, kSure, kSureRatio); turns >= 0) return turns;
  }
  if (reduce) {
    const bool upCounted = pixUpDownDetect(binary, &up, 0, 0, 0) == 0;
    PixPtr turned(pixRotate90(binary, 1));
    const bool leftCounted = turned && pixUpDownDetect(turned.get(), &left, 0, 0, 0) == 0;
    if (counted && upCounted && up > kSure && up > kSureRatio * std::fabs(leftReduced) &&
        (!leftCounted || std::fabs(left) < kUprightShare * up)) {
      return 0;
    }
    if (leftCounted) {
      if (const int turns = turnsOf(up, left, kSure, kSureRatio); turns >= 0) return turns;
      // The half-resolution count on the answer's axis, signed so that it
      // leans towards the answer when positive.
      const int turns = turnsOf(up, left, kLikely, kLikelyRatio);
      const float lean = turns == 0   ? upReduced
                         : turns == 2 ? -upReduced
                         : turns == 1 ? leftReduced
                                      : -leftReduced;
      if (counted && turns >= 0 && lean > 0) {
        likely = turns;
      }
    }
  }
  const UprightGuess detected = detectUprightTurns(binary, resolution, DetectionScale::kHalf);
  if (likely >= 0 &&
      (detected.turns < 0 || detected.confidence < kDetectionSure || detected.turns == likely)) {
    return likely;
  }
  auto unlessLeaningUpright = [&](int turns) {
    return turns == 2 && up >= kUprightLean && up > std::fabs(left) ? 0 : turns;
  };
  if (detected.turns >= 0 && detected.confidence >= kDetectionSure) {
    // Figures have no ascenders or descenders to count, and at half
    // resolution the detection can be sure of a wrong answer for them:
    // tables of figures in 8 to 10 pt came out upside down or on the wrong
    // side at confidence 2 to 5, where full resolution was right at 3.4 to
    // 25. Short of kDetectionVerySure, the full-resolution answer stands
    // where it differs and is at least as sure (about 0.2 s on two cores).
    if (detected.confidence < kDetectionVerySure) {
      const UprightGuess full = detectUprightTurns(binary, resolution, DetectionScale::kFull);
      if (full.turns >= 0 && full.turns != detected.turns &&
          full.confidence >= detected.confidence) {
        return unlessLeaningUpright(full.turns);
      }
    }
    return unlessLeaningUpright(detected.turns);
  }
  const UprightGuess full = detectUprightTurns(binary, resolution, DetectionScale::kFull);
  if (full.turns >= 0 && full.confidence >= kDetectionFullSure) {
    return unlessLeaningUpright(full.turns);
  }
  if (const int turns = reduce ? turnsOf(up, left, kLeaning, kLeaningRatio)
                               : turnsOf(up, left, kLeaningUnreduced, kLeaningUnreducedRatio);
      turns >= 0) {
    return turns;
  }
  if (full.turns >= 0 && full.confidence >= kDetectionFair) return unlessLeaningUpright(full.turns);
  if (detected.turns >= 0 && detected.confidence >= kDetectionFair) {
    return unlessLeaningUpright(detected.turns);
  }
  return 0;
}

PixPtr turnAndStraighten(Pix* pix, const PreparedImage& prepared) {
  PixPtr out(prepared.quarterTurns != 0 ? pixRotateOrth(pix, prepared.quarterTurns)
                                        : pixClone(pix));
  if (out && prepared.skewRadians != 0) out = rotateAboutCentre(out.get(), prepared.skewRadians);
  return out;
}

}  // namespace

// Otsu's threshold over a grey histogram: the level that best separates ink
// from paper (maximum between-class variance).
int otsuThreshold(const std::array<double, 256>& hist) {
  double total = 0, sum = 0;
  for (int i = 0; i < 256; ++i) {
    total += hist[i];
    sum += i * hist[i];
  }
  double weightBelow = 0, sumBelow = 0, best = -1;
  int threshold = 128;
  for (int t = 0; t < 255; ++t) {
    weightBelow += hist[t];
    sumBelow += t * hist[t];
    const double weightAbove = total - weightBelow;
    if (weightBelow == 0 || weightAbove == 0) continue;
    const double meanBelow = sumBelow / weightBelow;
    const double meanAbove = (sum - sumBelow) / weightAbove;
    const double between =
        weightBelow * weightAbove * (meanBelow - meanAbove) * (meanBelow - meanAbove);
    if (between > best) {
      best = between;
      threshold = t + 1;
    }
  }
  return threshold;
}

// A noisy grey page, blurred: the paper's grey values spread far towards
// the ink, and with ink on a few percent of the page Otsu's threshold lies
// in the paper's grain. The threshold is measured from the paper (the
// median grey) towards the ink instead: as near the paper as its grain
// allows (2.3 times the spread of the page's lighter grey values, which
// leaves about one pixel in a hundred of bare paper black for the vote to
// take), but at least 35 % and at most half of the way to the ink. Thin
// strokes of small type come out of the blur pale; the nearer the paper
// the threshold, the more of them stays whole.
// The ink level is counted against how many pixels are dark at all rather
// than against the page: small type in a thin face covers well under one
// percent of a page, and after the blur its strokes are as pale as their
// edges, so any fixed share of the page would fall among the edges.
int noisyPageThreshold(const std::array<double, 256>& hist, double paperGrain) {
  double total = 0;
  for (double v : hist) total += v;
  if (total <= 0) return 128;
  // The grey level below which `count` pixels lie.
  auto level = [&hist](double count) {
    double seen = 0;
    for (int i = 0; i < 256; ++i) {
      seen += hist[i];
      if (seen >= count) return i;
    }
    return 255;
  };
  const int paper = level(total * 0.5);
  // The darkest twentieth of a percent is ink on any page with text; the
  // pixels darker than halfway from there to the paper are the dark ones,
  // and the ink level is where the darkest fifth of them ends.
  const int anchor = level(total * 0.0005);
  double dark = 0;
  for (int i = 0; i < (anchor + paper) / 2; ++i) dark += hist[i];
  const int ink = level(std::max(1.0, dark * 0.2));
  // Paper is most of a page: its darkest tenth lies 1.28 spreads below its
  // median.
  const double grain = (paper - level(total * 0.1)) / 1.28;
  const double contrast = std::max(0, paper - ink);
  double below = std::clamp(2.3 * grain, 0.35 * contrast, 0.5 * contrast);
  // A page with little text (a line or two) has too few dark pixels to
  // tell the ink from the grain's darkest specks: its ink level comes out
  // pale and the threshold would lie in the grain. On such a page (fewer
  // than one pixel in 200 darker than 3.5 spreads of the grain) the
  // threshold stays 2.1 spreads below the paper, where it still lies short
  // of the ink. The spread: that of bare paper, but no more than the
  // page's, which ink can only widen (bare paper measured in small tiles
  // comes out wider on grey paper, whose grain white does not cut off).
  const double spread = std::min(grain, paperGrain);
  double beyondGrain = 0;
  for (int i = 0; i < paper - static_cast<int>(3.5 * spread); ++i) beyondGrain += hist[i];
  const double clear = 2.1 * spread;
  if (beyondGrain < total * 0.005 && clear < contrast) below = std::max(below, clear);
  return paper - static_cast<int>(below);
}

namespace {

// The contrast of ink and paper under which a grey page is not thresholded
// half-way.
constexpr int kLeastHalfwayContrast = 64;

// The grey level half-way between a grey page's ink (the darkest 0.2 %:
// small print covers little more than 1 % of a page, and grain darkens some
// of the paper as much) and its paper (the median of the page but its dark
// blocks), from its histograms; -1 where they lie closer than
// kLeastHalfwayContrast.
int halfwayLevel(const PageHistograms& histograms) {
  const int ink = inkAndPaperLevels(histograms.all, 0.002).first;
  const int paper = inkAndPaperLevels(histograms.paper).second;
  return ink < 0 || paper - ink < kLeastHalfwayContrast ? -1 : (ink + paper + 1) / 2;
}

// A quiet grey page thresholded half-way between its ink and its paper
// (halfwayLevel), as a scanner thresholds it, where Otsu's threshold fell
// in the paper's grain; null where it did not. On grainy paper (a
// coarse grey scan, recycled paper) with print on a few percent of the
// page, the paper's spread outweighs the print, and the threshold that
// best splits the page's grey values splits the paper: a twentieth of the
// page and more turns black, 6 to 70 times what the half-way threshold
// makes black (on a clean page about as much). The grain is coarse
// (blurred over 3 to 7 pixels), so that a vote hardly changes it and the
// page measures quiet; read so, it was a sheet of blots, its text lost
// among them (8 and 10 pt print: 400 to 4,000 % of the characters wrong).
// Noisy pages have their own threshold (noisyPageThreshold).
constexpr double kGrainShare = 0.05;  // of the page, darker than Otsu's threshold
constexpr double kGrainGrowth = 4;    // times the share darker than half-way

PixPtr outOfTheGrain(Pix* grey) {
  if (grey == nullptr || pixGetDepth(grey) != 8 || pixGetColormap(grey) != nullptr) return nullptr;
  const PageHistograms histograms = pageHistograms(grey);
  const std::array<double, 256>& hist = histograms.all;
  const int otsu = otsuThreshold(hist);
  double total = 0, darkerThanOtsu = 0;
  for (int v = 0; v < 256; ++v) {
    total += hist[v];
    if (v < otsu) darkerThanOtsu += hist[v];
  }
  if (total <= 0 || darkerThanOtsu < kGrainShare * total) return nullptr;
  const int halfway = halfwayLevel(histograms);
  if (halfway < 0) return nullptr;
  double darkerThanHalfway = 0;
  for (int v = 0; v < halfway; ++v) darkerThanHalfway += hist[v];
  if (darkerThanOtsu < kGrainGrowth * darkerThanHalfway) return nullptr;
  return thresholdInBands(grey, halfway);
}

}  // namespace

PixPtr toBilevel(Pix* pix, bool noisy) {
  if (pixGetDepth(pix) == 1) return PixPtr(pixCopy(nullptr, pix));
  PixPtr grey = toGrey(pix);
  if (!grey) return nullptr;
  // One global threshold: scans are evenly lit, and unlike small tiles a
  // global threshold does not turn the grain of empty paper into noise.
  const std::array<double, 256> hist = greyHistogram(grey.get());
  // Pixels darker than the threshold become ink.
  const int threshold =
      noisy ? noisyPageThreshold(hist, paperGrain(grey.get())) : otsuThreshold(hist);
  return thresholdInBands(grey.get(), threshold);
}

namespace {

// Clears the 8-connected components of `pix` found by tracing them whose
// bounding box fits in `maxSpeck` x `maxSpeck`, for pages too small for the
// windows below. With boxes of at most 2 x 2 pixels clearing the box clears
// exactly the component (any other set pixel in such a box would touch it).
// Returns the number of pixels cleared.
int clearTracedComponents(Pix* pix, int maxSpeck) {
  BOXA* boxes = pixConnCompBB(pix, 8);
  if (boxes == nullptr) return 0;
  int cleared = 0;
  const int n = boxaGetCount(boxes);
  for (int i = 0; i < n; ++i) {
    int x = 0, y = 0, w = 0, h = 0;
    if (boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h) != 0) continue;
    if (w <= maxSpeck && h <= maxSpeck) {
      for (int yy = y; yy < y + h; ++yy) {
        for (int xx = x; xx < x + w; ++xx) {
          l_uint32 v = 0;
          pixGetPixel(pix, xx, yy, &v);
          cleared += static_cast<int>(v);
        }
      }
      pixRasterop(pix, x, y, w, h, PIX_CLR, nullptr, 0, 0);
    }
  }
  boxaDestroy(&boxes);
  return cleared;
}

// Clears every 8-connected component of `pix` whose bounding box fits in
// `maxSpeck` x `maxSpeck` (1 or 2); pixels beyond the edge count as clear.
// Worked out 32 pixels at a time instead of by tracing components: a set
// pixel belongs to such a component exactly when some `maxSpeck` square
// window holding it has no set pixel outside touching a set pixel inside
// (in a square of at most 2 x 2 all pixels touch each other, so the set
// pixels of the window are one component, and none can reach beyond it).
// Windows are tried at every position inside the page, which holds every
// such component when the page is at least 2 x 2 pixels. Returns the
// number of pixels cleared.
int clearSmallComponents(Pix* pix, int maxSpeck) {
  const int w = pixGetWidth(pix), h = pixGetHeight(pix), wpl = pixGetWpl(pix);
  if (w < 2 || h < 2) return clearTracedComponents(pix, maxSpeck);
  pixSetPadBits(pix, 0);
  l_uint32* data = pixGetData(pix);
  const std::vector<l_uint32> none(static_cast<std::size_t>(wpl), 0);
  auto row = [&](int y) -> const l_uint32* {
    return y >= 0 && y < h ? data + static_cast<std::size_t>(y) * wpl : none.data();
  };
  // The pixel d places to the left (d < 0) or right (d > 0) of each pixel.
  auto at = [&](const l_uint32* r, int i, int d) -> l_uint32 {
    const l_uint32 prev = i > 0 ? r[i - 1] : 0, next = i + 1 < wpl ? r[i + 1] : 0;
    if (d == 0) return r[i];
    return d < 0 ? (r[i] >> -d) | (prev << (32 + d)) : (r[i] << d) | (next >> (32 - d));
  };
  // ok: bit x of row y0 set where the window with its top-left pixel at
  // (x, y0) holds no pixel of a larger component.
  std::vector<l_uint32> ok(static_cast<std::size_t>(h) * wpl);
  forEachBand(h, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const l_uint32 *up = row(y - 1), *a = row(y), *b = row(y + 1), *below = row(y + 2);
      for (int i = 0; i < wpl; ++i) {
        l_uint32 bad = 0;
        if (maxSpeck == 1) {
          bad = a[i] & (at(up, i, -1) | up[i] | at(up, i, 1) | at(a, i, -1) | at(a, i, 1) |
                        at(b, i, -1) | b[i] | at(b, i, 1));
        } else {
          // The window's four pixels, each against its neighbours outside.
          bad = (a[i] & (at(up, i, -1) | up[i] | at(up, i, 1) | at(a, i, -1) | at(b, i, -1))) |
                (at(a, i, 1) & (up[i] | at(up, i, 1) | at(up, i, 2) | at(a, i, 2) | at(b, i, 2))) |
                (b[i] &
                 (at(a, i, -1) | at(b, i, -1) | at(below, i, -1) | below[i] | at(below, i, 1))) |
                (at(b, i, 1) &
                 (at(a, i, 2) | at(b, i, 2) | below[i] | at(below, i, 1) | at(below, i, 2)));
        }
        ok[static_cast<std::size_t>(y) * wpl + i] = ~bad;
      }
    }
  });
  const l_uint32 lastMask = (w % 32) != 0 ? ~0u << (32 - w % 32) : ~0u;
  std::atomic<int> cleared{0};
  forEachBand(h, [&](int begin, int end) {
    int count = 0;
    for (int y = begin; y < end; ++y) {
      const l_uint32* here = ok.data() + static_cast<std::size_t>(y) * wpl;
      const l_uint32* above = y > 0 ? here - wpl : none.data();
      l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
      for (int i = 0; i < wpl; ++i) {
        l_uint32 inWindow = here[i];
        if (maxSpeck == 2) inWindow |= at(here, i, -1) | above[i] | at(above, i, -1);
        l_uint32 clear = line[i] & inWindow;
        if (i == wpl - 1) clear &= lastMask;
        count += std::popcount(clear);
        line[i] &= ~clear;
      }
    }
    cleared += count;
  });
  return cleared.load();
}

}  // namespace

namespace {

// The grey page thresholded half-way between its ink and its paper
// (halfwayLevel), where the noise of that page is blurred grain with
// learned odds at its level; null otherwise.
PixPtr blurredGrainHalfway(Pix* grey) {
  if (grey == nullptr || pixGetDepth(grey) != 8) return nullptr;
  const int level = halfwayLevel(pageHistograms(grey));
  if (level < 0) return nullptr;
  PixPtr halfway(pixThresholdToBinary(grey, level));
  if (!halfway) return nullptr;
  const double noise = noiseLevel(halfway.get());
  if (noise < kBlurredOddsLevel || inkNoiseOf(halfway.get()) != InkNoise::kBlurredGrain ||
      inkOddsTableFor(InkNoise::kBlurredGrain, noise) == nullptr) {
    return nullptr;
  }
  pixCopyResolution(halfway.get(), grey);
  return halfway;
}

}  // namespace

PixPtr rotateAboutCentre(Pix* pix, double radians) {
  if (pix == nullptr) return nullptr;
  const float angle = static_cast<float>(radians);
  if (pixGetDepth(pix) != 8 || pixGetColormap(pix) != nullptr) {
    const int type = pixGetDepth(pix) == 1 ? L_ROTATE_SAMPLING : L_ROTATE_AREA_MAP;
    return PixPtr(pixRotate(pix, angle, type, L_BRING_IN_WHITE, 0, 0));
  }
  // Leptonica's area-map rotation of grey (pixRotateAMGray), with its own
  // arithmetic: each pixel is the mean of the four it falls between,
  // weighted in sixteenths, and white beyond the page; in float as there,
  // so the page is the same to the last pixel. Leptonica turns the page on
  // one thread; here every output row is worked on in bands on the pool.
  constexpr float kLeastAngle = 0.001f;  // Leptonica's: smaller angles leave the page as it is
  if (std::fabs(angle) < kLeastAngle) return PixPtr(pixClone(pix));
  const int w = pixGetWidth(pix), h = pixGetHeight(pix);
  PixPtr out(pixCreateTemplate(pix));
  if (!out) return nullptr;
  const int wpls = pixGetWpl(pix), wpld = pixGetWpl(out.get());
  const l_uint32* src = pixGetData(pix);
  l_uint32* dst = pixGetData(out.get());
  const int xcen = w / 2, ycen = h / 2, wm2 = w - 2, hm2 = h - 2;
  const float sina = static_cast<float>(16.0 * std::sin(static_cast<double>(angle)));
  const float cosa = static_cast<float>(16.0 * std::cos(static_cast<double>(angle)));
  forEachBand(h, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      const int ydif = ycen - i;
      l_uint32* lined = dst + static_cast<std::ptrdiff_t>(i) * wpld;
      for (int j = 0; j < w; ++j) {
        const int xdif = xcen - j;
        const float xs = static_cast<float>(-xdif) * cosa;
        const float ys = static_cast<float>(ydif) * sina;
        const float yc = static_cast<float>(-ydif) * cosa;
        const float xsin = static_cast<float>(xdif) * sina;
        const int xpm = static_cast<int>(xs - ys);
        const int ypm = static_cast<int>(yc + xsin);
        const int xp = xcen + (xpm >> 4), yp = ycen + (ypm >> 4);
        const int xf = xpm & 0x0f, yf = ypm & 0x0f;
        if (xp < 0 || yp < 0 || xp > wm2 || yp > hm2) {
          SET_DATA_BYTE(lined, j, 255);
          continue;
        }
        const l_uint32* lines = src + static_cast<std::ptrdiff_t>(yp) * wpls;
        const int v00 = (16 - xf) * (16 - yf) * static_cast<int>(GET_DATA_BYTE(lines, xp));
        const int v10 = xf * (16 - yf) * static_cast<int>(GET_DATA_BYTE(lines, xp + 1));
        const int v01 = (16 - xf) * yf * static_cast<int>(GET_DATA_BYTE(lines + wpls, xp));
        const int v11 = xf * yf * static_cast<int>(GET_DATA_BYTE(lines + wpls, xp + 1));
        SET_DATA_BYTE(lined, j, static_cast<l_uint8>((v00 + v01 + v10 + v11 + 128) / 256));
      }
    }
  });
  return out;
}

int removeSpeckles(PixPtr& binary, int maxSpeck) {
  maxSpeck = std::clamp(maxSpeck, 1, 2);
  // Black specks on the paper.
  int changed = clearSmallComponents(binary.get(), maxSpeck);
  // White pinholes in the strokes: the same on the inverse image.
  pixInvert(binary.get(), binary.get());
  changed += clearSmallComponents(binary.get(), maxSpeck);
  pixInvert(binary.get(), binary.get());
  pixSetPadBits(binary.get(), 0);
  return changed;
}

RECERR preparePage(Pix* original, const PrepareOptions& options, PreparedImage& out) {
  if (original == nullptr) return IMG_PREPROCESS_ERR;
  const int loadedWidth = pixGetWidth(original), loadedHeight = pixGetHeight(original);
  // A bilevel page scaled for reading (its pixels not square, its letters
  // small, its noise light) is recognised from the grey it was scaled
  // through where no smoothed page is made: its edges as the scan had
  // them, where the threshold adds steps of its own (8 pt print: ";" read
  // as ":", "q" as "g").
  PixPtr scaledGrey;
  Pix* const loaded = original;
  PixPtr scaled = scaledForReading(original, out.scaledAboutCentres, scaledGrey);
  out.scaledResolution = out.scaledWidth = out.scaledHeight = 0;
  if (scaled) {
    original = scaled.get();
    out.scaledResolution = pixGetXRes(original);
    out.scaledWidth = pixGetWidth(original);
    out.scaledHeight = pixGetHeight(original);
  }
  const int w = pixGetWidth(original), h = pixGetHeight(original);
  const int res = std::max(1, std::min(pixGetXRes(original), pixGetYRes(original)));
  bool keepGrey = options.keepGrey || (options.keepCoarseGrey && res < kLeastBilevelResolution);
  // Grey and colour pages as grey, once: thresholded here, and smoothed or
  // kept for recognition below.
  PixPtr grey(pixGetDepth(original) != 1 ? toGrey(original) : nullptr);
  if (PixPtr even = evenlyLit(grey.get())) grey = std::move(even);
  PixPtr binary = toBilevel(grey ? grey.get() : original);
  if (!binary) return IMG_PREPROCESS_ERR;
  // A negative (white print on black: a print from microfilm, a copier's
  // inverse mode), most of whose pixels are ink, is prepared and read as
  // its positive: as it is, the orientation count took it for upside down
  // and the clean-up for a page of noise. The page shown stays as it came.
  PixPtr positive;  // a bilevel negative's positive, as the clean-up takes it
  out.negative = negativePage(binary.get(), res);
  if (out.negative) {
    // The grey pages are copies the original's pixels stay out of.
    const auto invert = [](PixPtr& pix) {
      return !pix || (pix = PixPtr(pixInvert(nullptr, pix.get())));
    };
    pixInvert(binary.get(), binary.get());
    if (pixGetDepth(original) == 1) positive.reset(pixCopy(nullptr, binary.get()));
    if (!invert(grey) || !invert(scaledGrey) || (pixGetDepth(original) == 1 && !positive)) {
      return IMG_PREPROCESS_ERR;
    }
  }

  // Noise is measured and removed before orientation and skew are looked
  // for: both are misled by noise, and heavy noise hides the text lines.
  PixPtr cleanGrey;  // grey pages only, when smoothed before thresholding
  PixPtr removed;    // black pixels the clean-up took off, when a grey page is kept
  PixPtr paper;      // a kept grey page's paper away from the cleaned page's ink
  PixPtr smoothed;   // noisy bilevel pages: the grey page recognition reads
  Pix* scan = positive ? positive.get() : original;  // the page as the clean-up takes it
  PixPtr scanBilevel;  // a noisy grey page that is a bilevel scan stored as grey
  if (options.despeckle) {
    NoiseGrade atLeast = NoiseGrade::kClean;
    const double greyNoise = pixGetDepth(original) != 1 ? noiseLevel(binary.get()) : 0;
    // A quiet page on coarse grain is read from its print, thresholded
    // half-way: its grey, which recognition thresholds again, brings the
    // grain beside the letters back, and the grain's blurred edges are no
    // sign of print out of focus.
    PixPtr halfway(grey && greyNoise < kGreySmoothLevel ? outOfTheGrain(grey.get()) : nullptr);
    const bool grainy = halfway != nullptr;
    if (grainy) binary = std::move(halfway);
    // A quiet grey page out of focus is read from its grey as well: the
    // threshold thins and breaks its blurred strokes.
    if (!keepGrey && !grainy && options.keepCoarseGrey && greyNoise < kGreySmoothLevel &&
        softEdges(grey.get(), binary.get())) {
      keepGrey = true;
    }
    if (greyNoise >= kGreySmoothLevel) {
      // From the level of the learned odds of ink on, a page whose noise is
      // single pixels flipped is read with the odds (a tenth of the pixels
      // flipped, 8 pt in light faces: 1.5 -> 1.1 % on average).
      const bool heavy =
          greyNoise >= kBilevelGreyLevel ||
          (greyNoise >= kInkOddsLevel && inkNoiseOf(binary.get()) == InkNoise::kSinglePixels);
      // So is grain blurred before it was thresholded, bilevel or not, on
      // the page thresholded half-way between ink and paper, as the odds
      // were learned: they read it better than the blur and threshold below
      // (grain of spread 70, 8 pt: 4.4 -> 2.1 % on average).
      PixPtr halfway = grey && !heavy ? blurredGrainHalfway(grey.get()) : nullptr;
      if (grey && ((heavy && nearlyBilevel(grey.get())) || halfway)) {
        // Heavy salt-and-pepper noise on a bilevel scan stored as grey:
        // whole pixels flipped, which the clean-up of bilevel pages takes
        // off pixel by pixel, and which a blur smears into specks as large
        // as the strokes.
        if (halfway) binary = std::move(halfway);
        scanBilevel.reset(pixCopy(nullptr, binary.get()));
        scan = scanBilevel.get();
      } else {
        // The blur leaves the grain in soft clusters that a vote barely
        // measures but that read as quotes and commas beside the letters:
        // a vote, whatever the level. Not two: a second one eats the
        // strokes of small type in a thin face (8 pt Times) that the first
        // leaves.
        atLeast = NoiseGrade::kLight;
        // A narrow blur (1 2 1 across and down): unlike a median it keeps
        // i-dots and hairlines, whose ink it spreads but does not drop. A
        // blur as wide as a stroke of small type averages more grain away
        // but pales one- and two-pixel strokes until no threshold keeps
        // them.
        if (grey) cleanGrey = blurPage(grey.get(), BlurWidth::kNarrow);
        if (cleanGrey) {
          PixPtr smoothed = toBilevel(cleanGrey.get(), true);
          if (smoothed) binary = std::move(smoothed);
        }
      }
    }
    const bool bilevel = pixGetDepth(scan) == 1;
    PixPtr uncleaned;
    if ((keepGrey && !bilevel) || scaledGrey) {
      uncleaned.reset(pixCopy(nullptr, binary.get()));
    }
    PixPtr voted;  // bilevel pages: the votes before the residue went, for the smoothed page
    out.cleanup = cleanBilevelPage(binary, res, atLeast, bilevel ? &voted : nullptr);
    if (uncleaned) removed.reset(pixSubtract(nullptr, uncleaned.get(), binary.get()));
    if (keepGrey && !bilevel) {
      constexpr int kNear = 2 * kInkHalo + 1;
      paper.reset(pixDilateBrick(nullptr, binary.get(), kNear, kNear));
      if (!paper) return IMG_PREPROCESS_ERR;
      pixInvert(paper.get(), paper.get());
    }
    if (out.cleanup.dither != Dither::kNone) {
      // Dithered print is read from the page blurred over its dots, and
      // its bilevel page is that blur thresholded: solid strokes, where
      // the dots read as broken letters (a page of 10 pt in grey 130
      // dithered 4 x 4: 10 % of its characters wrong; screened: 64 %).
      // Coarse dots take the blur twice.
      smoothed = blurPage(binary.get(), BlurWidth::kStroke);
      if (smoothed && out.cleanup.dither == Dither::kCoarse) {
        smoothed = blurPage(smoothed.get(), BlurWidth::kStroke);
      }
      PixPtr solid(smoothed ? toBilevel(smoothed.get()) : nullptr);
      if (solid) binary = std::move(solid);
    }
    if (bilevel && wantsSmoothedRecognition(out.cleanup.grade)) {
      // A bilevel page scaled for reading (to square pixels, or for its
      // noise) has its noise in blocks of pixels: its odds of ink are made
      // as it came, and scaled as it was.
      PixPtr odds;
      if (scaled && pixGetDepth(loaded) == 1) {
        PixPtr asLoaded = inkOddsPage(loaded, noiseLevel(loaded));
        if (asLoaded) {
          odds.reset(pixScaleGrayLI(asLoaded.get(),
                                    static_cast<float>(pixGetWidth(scan)) / pixGetWidth(loaded),
                                    static_cast<float>(pixGetHeight(scan)) / pixGetHeight(loaded)));
        }
      }
      smoothed = smoothedRecognitionPage(scan, binary.get(), voted.get(), out.cleanup.noiseLevel,
                                         odds.get(), pixGetDepth(original) == 1);
    }
  } else {
    out.cleanup = CleanupReport();
  }

  // A noisy page's orientation is counted on its smoothed page (its marks
  // darker than kSmoothedInk): the clean-up's bilevel page keeps the
  // noise's notches and bumps on the letters, whose ascenders and
  // descenders the counts then miss or find where there are none (at a
  // quarter of the pixels flipped and more, one page in eight was turned
  // wrong; thin and monospaced faces most).
  if (options.orient) {
    PixPtr marks(smoothed ? thresholdInBands(smoothed.get(), kSmoothedInk) : nullptr);
    out.quarterTurns = uprightTurns(marks ? marks.get() : binary.get(), res);
  } else {
    out.quarterTurns = 0;
  }
  if (out.quarterTurns != 0) {
    binary.reset(pixRotateOrth(binary.get(), out.quarterTurns));
    if (!binary) return IMG_PREPROCESS_ERR;
  }

  // The grey page recognition reads, before it is turned and straightened.
  Pix* readGrey = nullptr;
  if (smoothed) {
    readGrey = smoothed.get();
  } else {
    if (keepGrey && pixGetDepth(scan) != 1) {
      if (cleanGrey) grey = std::move(cleanGrey);
    } else {
      grey = std::move(scaledGrey);  // null but for a bilevel page scaled for reading
    }
    // What the clean-up took off the bilevel page (border, punch holes,
    // specks) goes from the grey page too, and so does a kept grey page's
    // paper away from the ink. A grey page that is the original itself (a
    // clone) is copied first: the original is the scan the PDF shows, and
    // it is prepared again from it.
    if (paper && removed) pixOr(paper.get(), paper.get(), removed.get());
    Pix* white = paper ? paper.get() : removed.get();
    l_int32 nothingWhite = 1;
    if (grey && white && pixZero(white, &nothingWhite) == 0 && !nothingWhite) {
      if (grey.get() == original) grey.reset(pixCopy(nullptr, original));
      if (grey) pixSetMasked(grey.get(), white, 255);
    }
    readGrey = grey.get();
  }

  out.skewRadians = 0;
  out.linelessNoise = false;
  if (options.deskew) {
    float angle = 0, confidence = 0;
    // Leptonica's usual sweep first: a page it finds surely (confidence 5)
    // and well within its reach (under 4 degrees) lies as it says. Else the
    // wide sweep, Leptonica's own steps: at a quarter of the resolution by
    // one degree, then a search at half to a hundredth.
    bool measured = pixFindSkew(binary.get(), &angle, &confidence) == 0;
    if (!measured || confidence < kSureSkewConfidence || std::fabs(angle) >= kSureSkewDegrees) {
      measured = pixFindSkewSweepAndSearch(binary.get(), &angle, &confidence, 4, 2,
                                           kWidestSkewDegrees, 1.0f, 0.01f) == 0;
    }
    if (measured && confidence >= kMinSkewConfidence && std::fabs(angle) >= kMinSkewDegrees) {
      out.skewRadians = angle * kPi / 180.0;
    }
    // Text lines make the skew measurable, down to 8 pt print under a third
    // of its pixels flipped (confidence 2.9 and up); the residue of noise
    // on a page without text does not (1.1 at most).
    out.linelessNoise =
        out.cleanup.grade != NoiseGrade::kClean && (!measured || confidence < kMinSkewConfidence);
  }
  // A skewed page with a grey page to read has both straightened at the
  // same time: the grey one in bands on the pool (rotateAboutCentre), the
  // bilevel one, a pass on one thread, beside it on a worker, or after it
  // when none was free.
  out.grey.reset();
  const auto straightenBinary = [&] {
    if (out.skewRadians != 0) binary = rotateAboutCentre(binary.get(), out.skewRadians);
  };
  const auto straightenGrey = [&] {
    if (readGrey != nullptr) out.grey = turnAndStraighten(readGrey, out);
  };
  if (out.skewRadians != 0 && readGrey != nullptr) {
    const std::size_t ran = WorkerPool::shared().runBeside(
        1, [&](std::size_t) { straightenBinary(); }, 1, straightenGrey);
    if (ran == 0) straightenBinary();
  } else {
    straightenBinary();
    straightenGrey();
  }
  if (!binary) return IMG_PREPROCESS_ERR;

  const int tw = (out.quarterTurns % 2) ? h : w;
  const int th = (out.quarterTurns % 2) ? w : h;
  out.toOriginal =
      Affine::scale(static_cast<double>(loadedWidth) / w, static_cast<double>(loadedHeight) / h) *
      turnedToOriginal(out.quarterTurns, w, h) * rotatedToOriginal(out.skewRadians, tw, th);
  out.loadedToCleaned =
      Affine::scale(static_cast<double>(w) / loadedWidth, static_cast<double>(h) / loadedHeight);
  out.binary = std::move(binary);
  return REC_OK;
}

void dropWordsInNoiseFields(const PreparedImage& prepared, std::vector<Word>& words) {
  const NoiseFields& fields = prepared.cleanup.noiseFields;
  if (!fields.any) return;
  const Affine toCleaned = prepared.loadedToCleaned * prepared.toOriginal;
  std::vector<Word> kept;
  kept.reserve(words.size());
  for (Word& w : words) {
    double x = 0, y = 0;
    toCleaned.apply((w.x0 + w.x1) / 2.0, (w.y0 + w.y1) / 2.0, x, y);
    if (!fields.contains(x, y)) {
      kept.push_back(std::move(w));
    } else if (w.lineEnd && !kept.empty()) {
      kept.back().lineEnd = true;
    }
  }
  words = std::move(kept);
}

PixPtr straightenedCopy(Pix* original, const PreparedImage& prepared) {
  if (pixGetDepth(original) == 1 && prepared.binary) {
    return PixPtr(prepared.negative ? pixInvert(nullptr, prepared.binary.get())
                                    : pixClone(prepared.binary.get()));
  }
  if (prepared.scaledResolution != 0) {
    PixPtr grey;
    PixPtr scaled =
        scaledTo(original, prepared.scaledResolution, prepared.scaledAboutCentres, grey);
    return scaled ? turnAndStraighten(scaled.get(), prepared) : nullptr;
  }
  return turnAndStraighten(original, prepared);
}

}  // namespace qv::kernel
