// How likely each pixel of a noisy bilevel page is ink, read from tables
// learned on rendered text pages made noisy in known ways: the black counts
// around the pixel (3 x 3, the ring to 5 x 5, the ring to 9 x 9) and along
// the lines through it (9 pixels across, down and along both diagonals: the
// most inky of them and the one across it) name a context, and the table
// gives the share of such contexts that were ink before the noise. Strokes
// keep their ink where the grain is as dense as they are thin, which a
// blur around each pixel or a vote does not tell apart. Two kinds of noise
// have tables: single pixels flipped (5 % to 35 % of them), and grey grain
// that a scanner's optics blurred before it thresholded the page (spreads
// of 70 to 120 of 255); a page's table is the one of its kind whose
// training pages measured the nearest noise level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "page_image.h"

namespace qv::kernel {

// Contexts: 10 counts of 3 x 3 x 9 halves of the 5 x 5 ring x 10 most inky
// lines x 10 lines across it x 8 eighths of the 9 x 9 ring.
inline constexpr std::size_t kInkContexts = 10 * 9 * 10 * 10 * 8;

// The kinds of noise that have tables, and the rest.
enum class InkNoise : std::uint32_t { kSinglePixels = 0, kBlurredGrain = 1, kOther = 2 };

// The noise levels from which pages are read with the odds (noise_cleanup.h:
// noiseLevel; about 4.5 % at 5 % flipped, 1.8 % for grain of spread 70).
inline constexpr double kInkOddsLevel = 0.03;
inline constexpr double kBlurredOddsLevel = 0.015;

// Calls row(y, contexts) for every row of the 1 bpp page `binary`, with the
// context of each of its pixels (outside the page counts as paper), in bands
// on the worker pool; `row` must only write what belongs to its row and
// must not throw. Nothing for other images.
void forEachInkContextRow(Pix* binary,
                          const std::function<void(int y, const std::uint32_t* contexts)>& row);
// A context's number, 0 .. kInkContexts - 1; counts as above, `lineAcross`
// the count along the line at right angles to the most inky one.
std::uint32_t inkContext(int count3, int ring5, int mostInkyLine, int lineAcross, int ring9);

// One learned table: its kind of noise, how strong the noise was (flipped
// pixels in hundredths, or the grain's spread of 255), the mean noise level
// its training pages measured, and for each context the grey of its odds,
// 0 for sure ink to 255 for sure paper.
struct InkOddsTable {
  InkNoise noise = InkNoise::kOther;
  int strength = 0;
  double level = 0;
  const std::uint8_t* odds = nullptr;
};
// The table file (ink_odds.bin): kInkOddsMagic, the number of tables
// (uint32), for each its noise, strength (uint32 both) and level (float),
// then the tables one after the other, kInkContexts bytes each; little
// endian.
inline constexpr char kInkOddsMagic[8] = {'Q', 'V', 'I', 'N', 'K', 'O', 'D', 'D'};
// The tables linked in (ink_odds.bin); none where the file is not as made by
// ink_odds_train.
const std::vector<InkOddsTable>& inkOddsTables();
// The table of `noise` whose level is nearest `noiseLevel`; null for none.
const InkOddsTable* inkOddsTableFor(InkNoise noise, double noiseLevel);

// The kind of noise of the 1 bpp `noisy` page, from the quietest quarter of
// its blocks of 64 x 64 pixels: single pixels where a black pixel's right
// and lower neighbours are black hardly more often than any pixel there
// (under twice), blurred grain where both are several times as often and
// about as often as each other (grain blurred by a scanner's optics: 5 to
// 27 times), other noise for the rest (a fax scaled to square pixels, its
// rows repeated: 1 and 12 times), for blocks without grain and for other
// images.
InkNoise inkNoiseOf(Pix* noisy);

// Calls row(y, odds) for every row of the 1 bpp `noisy` page at the
// measured `noiseLevel`, with the grey of the odds of ink of each of its
// pixels, in bands on the worker pool (forEachInkContextRow). False, and no
// call, for other images, other noise, or under the level of its kind.
// `kind`, when given, receives the kind of noise before the first call.
bool forEachInkOddsRow(Pix* noisy, double noiseLevel,
                       const std::function<void(int y, const std::uint8_t* odds)>& row,
                       InkNoise* kind = nullptr);
// The same as an 8 bpp page; null where forEachInkOddsRow gives nothing.
PixPtr inkOddsPage(Pix* noisy, double noiseLevel);

}  // namespace qv::kernel
