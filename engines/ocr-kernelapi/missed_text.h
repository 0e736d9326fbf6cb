// Text the layout analysis left out. Tesseract's layout analysis can leave
// out a whole column of a table, one of short numbers (the quantities and
// prices of an invoice), though its rows' other cells are found: the marks
// of such a column lie level with lines of the page and no line covers
// them. They are given back to the lines they lie level with, as parts read
// with the rest of the line.
#pragma once

#include <vector>

#include "recognizer.h"

struct Pix;

namespace qv::kernel {

// Adds to `lines` (in the pixels of `marks`, the page as the analysis
// thresholded it, 1 bpp) the letter-sized marks that no line's box covers,
// nor one of `pictures` (boxes of pictures, whose dots are no text), and
// that lie level with a line: each run of them (gaps of up to twice the
// line's height) becomes a part of the nearest line level with it, marked
// `missed`, its rectangle the line's rows across the run's columns.
// Returns the number of parts added.
int addMissedParts(Pix* marks, int resolution, std::vector<TextLine>& lines,
                   const std::vector<TextLine>& pictures = {});

}  // namespace qv::kernel
