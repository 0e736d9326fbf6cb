// Bands of rows on the worker pool.
#include "bands.h"

#include <algorithm>

#include "worker_pool.h"

namespace qv::kernel {
namespace {

// Below this many rows per band, handing the work over costs more than it
// saves.
constexpr int kMinBandRows = 128;

}  // namespace

void forEachBand(int rows, const std::function<void(int begin, int end)>& work, int align) {
  if (rows <= 0) return;
  align = std::max(1, align);
  WorkerPool& pool = WorkerPool::shared();
  const int most = std::max(1, rows / kMinBandRows);
  const int bands = std::min(static_cast<int>(pool.size()), most);
  if (bands <= 1) return work(0, rows);
  // Equal bands, each rounded up to the alignment; the last takes the rest.
  int step = (rows + bands - 1) / bands;
  step = (step + align - 1) / align * align;
  pool.run(
      static_cast<std::size_t>(bands),
      [&](std::size_t band) {
        const int begin = static_cast<int>(band) * step;
        const int end = std::min(rows, begin + step);
        if (begin < end) work(begin, end);
      },
      WorkerPool::Turn::Last, WorkerPool::Caller::StandsIn);
}

}  // namespace qv::kernel
