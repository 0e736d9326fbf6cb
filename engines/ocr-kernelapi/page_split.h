// Where a page can be cut in two so that its layout is analysed on two
// workers at once: a band of blank rows across the whole width, where the
// analysis of the rows above costs about as much as that of the rows below.
#pragma once

struct Pix;

namespace qv::kernel {

// The row at which `image` (1 bpp, or 8 bpp with ink darker than mid grey;
// `resolution` pixels per inch) can be cut in two for layout analysis: the
// middle of the widest band of blank rows (at least 1/75 inch) among those
// that split the cost of the analysis evenly to within 5 % (failing one,
// 15 %), a row holding more ink than a few specks (one pixel in 600 of the
// width) counting three times a blank one; on a page without such a band,
// rows with a few specks count as blank.
// 0 when there is none, for other depths, and for pages with a line that
// has a gap of a third of an inch or more (columns, tables, forms), whose
// layout is analysed whole.
int analysisCutRow(Pix* image, int resolution);

}  // namespace qv::kernel
