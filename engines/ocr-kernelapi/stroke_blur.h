// The ink of a noisy bilevel page averaged along its strokes. A blur that
// is the same in every direction averages a stroke one or two pixels wide
// with the paper beside it, so at a fifth of the pixels flipped the
// hairlines of small print barely stand out of the grain; averaged along
// the stroke, over a dozen pixels of the stroke itself, they do.
#pragma once

#include "page_image.h"

namespace qv::kernel {

struct StrokeBlur {
  // 8 bpp, the size of the page: 255 - ink where `where` is set, 255
  // elsewhere.
  PixPtr grey;
  // The grey of bare paper (the median) and of ink (the darkest percent),
  // measured on a grid of pixels over the whole page.
  int paper = 255;
  int ink = 0;
};

// For each pixel of `where`: the ink of `bits` around it (a 3 x 3 blur,
// weights 1 2 1), averaged along a line through it (13 pixels, weights of a
// Gaussian of 2.9 pixels) in each of eight directions, the largest of the
// eight. The direction along a stroke gives the largest average on the
// stroke and beside it no more than the paper's. `bits` and `where`: 1 bpp,
// the same size (the pad bits of `where` are cleared). Empty `grey` when it
// cannot be made.
StrokeBlur blurAlongStrokes(Pix* bits, Pix* where);

}  // namespace qv::kernel
