// Measurements for bench/ocr_parallel_bench.sh inside the OCR engine: one
// page read whole by one recogniser, read line by line on the worker pool,
// and read while as many host threads work on pages as there are workers
// (whole, continuing on the analysis), each text written to a file, with the
// time each reading took.
// Usage: ocr_parallel_tool IMAGE LANGUAGES WHOLE.txt PARALLEL.txt [CROWDED.txt]
#include <leptonica/allheaders.h>

#include <barrier>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "page_image.h"
#include "preprocess.h"
#include "recognizer.h"
#include "worker_pool.h"

using namespace qv::kernel;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

bool writeText(const Recognition& r, const char* path) {
  std::ofstream out(path);
  for (const Word& w : r.words) out << w.text << (w.lineEnd ? "\n" : " ");
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: ocr_parallel_tool IMAGE LANGUAGES WHOLE.txt PARALLEL.txt [CROWDED.txt]\n");
    return 2;
  }
  const std::string languages = argv[2];
  LoadedImage loaded;
  const RECERR rc = loadImageFile(argv[1], 0, loaded);
  if (rc != REC_OK && rc != IMG_DPI_WARN) return 1;
  PreparedImage prep;
  if (preparePage(loaded.pix.get(), PrepareOptions(), prep) != REC_OK) return 1;
  Pix* image = prep.binary.get();
  Pix* original = loaded.pix.get();
  const int resolution = prep.quarterTurns % 2 ? pixGetYRes(original) : pixGetXRes(original);
  // Models loaded before either reading is timed.
  Recognition whole, parallel;
  PageLayout layout;
  if (analyseLayout(languages, image, resolution, layout) != REC_OK) return 1;
  if (recognise(languages, image, resolution, layout, 0, parallel) != REC_OK) return 1;

  auto start = Clock::now();
  if (recogniseWhole(languages, image, resolution, 0, whole) != REC_OK) return 1;
  const double wholeSeconds = seconds(start);
  start = Clock::now();
  resetMostRecognisersAtOnce();
  if (analyseLayout(languages, image, resolution, layout) != REC_OK) return 1;
  const double layoutSeconds = seconds(start);
  if (recognise(languages, image, resolution, layout, 0, parallel) != REC_OK) return 1;
  const double parallelSeconds = seconds(start);
  if (!writeText(whole, argv[3]) || !writeText(parallel, argv[4])) return 1;
  std::printf("workers=%u lines=%zu whole_s=%.3f layout_s=%.3f parallel_s=%.3f at_once=%d",
              WorkerPool::shared().size(), layout.lines.size(), wholeSeconds, layoutSeconds,
              parallelSeconds, mostRecognisersAtOnce());
  if (argc == 6) {
    // The other workers' worth of host threads work on pages meanwhile.
    const unsigned others = WorkerPool::shared().size() - 1;
    std::barrier inside(static_cast<std::ptrdiff_t>(others) + 1);
    std::vector<std::thread> hosts;
    for (unsigned t = 0; t < others; ++t) {
      hosts.emplace_back([&] {
        const PageWork working;
        inside.arrive_and_wait();
        inside.arrive_and_wait();
      });
    }
    inside.arrive_and_wait();
    Recognition crowded;
    resetPageReadings();
    start = Clock::now();
    RECERR rc = analyseLayout(languages, image, resolution, layout);
    if (rc == REC_OK) rc = recognise(languages, image, resolution, layout, 0, crowded);
    const double crowdedSeconds = seconds(start);
    inside.arrive_and_wait();
    for (auto& h : hosts) h.join();
    if (rc != REC_OK || !writeText(crowded, argv[5])) return 1;
    std::printf(" crowded_s=%.3f crowded_continued=%d", crowdedSeconds, pageReadings().continued);
  }
  std::printf("\n");
  return 0;
}
