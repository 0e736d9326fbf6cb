// How likely each pixel of a page with salt-and-pepper noise is ink, read
// from tables learned on rendered text pages flipped at known rates: the
// black counts around the pixel (3 x 3, the ring to 5 x 5, the ring to
// 9 x 9) and along the lines through it (9 pixels across, down and along
// both diagonals: the most inky of them and the one across it) name a
// context, and the table gives the share of such contexts that were ink
// before the noise. Strokes keep their ink where the grain is as dense as
// they are thin, which a blur around each pixel or a vote does not tell
// apart. One table per rate of flipped pixels (5 % to 35 %).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "page_image.h"

namespace qv::kernel {

// Contexts: 10 counts of 3 x 3 x 9 halves of the 5 x 5 ring x 10 most inky
// lines x 10 lines across it x 8 eighths of the 9 x 9 ring.
inline constexpr std::size_t kInkContexts = 10 * 9 * 10 * 10 * 8;

// Rates of flipped pixels that have a table, in hundredths.
inline constexpr int kInkOddsRates[] = {5, 10, 15, 20, 25, 30, 35};

// The noise level from which pages are read with the odds (noise_cleanup.h:
// noiseLevel; measured about 4.5 % at 5 % flipped).
inline constexpr double kInkOddsLevel = 0.03;

// Calls row(y, contexts) for every row of the 1 bpp page `binary`, with the
// context of each of its pixels (outside the page counts as paper), in bands
// on the worker pool; `row` must only write what belongs to its row and
// must not throw. Nothing for other images.
void forEachInkContextRow(Pix* binary,
                          const std::function<void(int y, const std::uint32_t* contexts)>& row);
// A context's number, 0 .. kInkContexts - 1; counts as above, `lineAcross`
// the count along the line at right angles to the most inky one.
std::uint32_t inkContext(int count3, int ring5, int mostInkyLine, int lineAcross, int ring9);

// The table of `rateHundredths` (one of kInkOddsRates): for each context the
// grey of its odds, 0 for sure ink to 255 for sure paper. Null for others.
const std::uint8_t* inkOddsTable(int rateHundredths);
// The rate whose table fits a page of the measured noise level.
int inkOddsRateFor(double noiseLevel);

// Whether the noise of the 1 bpp `noisy` page is pixels flipped each on its
// own, as the tables were learned from: in the quietest quarter of its
// blocks of 64 x 64 pixels, a black pixel's right and lower neighbours are
// black hardly more often than any pixel there (grain that a scanner's
// optics blurred before the threshold comes in clusters: 6 to 12 times as
// often). False for other images and for blocks without grain.
bool noiseIsSinglePixels(Pix* noisy);

// Calls row(y, odds) for every row of the 1 bpp `noisy` page at the
// measured `noiseLevel`, with the grey of the odds of ink of each of its
// pixels, in bands on the worker pool (forEachInkContextRow). False, and no
// call, for other images, under kInkOddsLevel, or for noise that is not
// single pixels.
bool forEachInkOddsRow(Pix* noisy, double noiseLevel,
                       const std::function<void(int y, const std::uint8_t* odds)>& row);
// The same as an 8 bpp page; null where forEachInkOddsRow gives nothing.
PixPtr inkOddsPage(Pix* noisy, double noiseLevel);

}  // namespace qv::kernel
