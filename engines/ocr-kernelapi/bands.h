// Rows of an image worked on in bands, one band per worker of the engine's
// pool: for the steps of page preparation that compute each output row from
// a few input rows (grey levels, thresholds, votes), so that they use every
// core and give exactly what working row by row gives.
#pragma once

#include <functional>

namespace qv::kernel {

// Calls work(begin, end) for consecutive bands of rows that together cover
// 0 .. rows - 1, at the same time on the worker pool, and returns when all
// are done. Bands start at multiples of `align` rows (for work on blocks of
// rows); small images are one band. `work` must not throw and must write
// only the rows of its band.
void forEachBand(int rows, const std::function<void(int begin, int end)>& work, int align = 1);

}  // namespace qv::kernel
