// Recognition on the worker pool: the page's lines read in parallel give the
// words of the page read whole by one recogniser, and any number of calling
// threads never has more recognisers at work than the pool has workers.
#include "recognizer.h"

#include <gtest/gtest.h>

#include <leptonica/allheaders.h>

#include <string>
#include <thread>
#include <vector>

#include "page_image.h"
#include "preprocess.h"
#include "test_pages.h"
#include "worker_pool.h"

namespace qv::kernel {
namespace {

using test::TempDir;
using test::Variant;

struct Prepared {
  LoadedImage loaded;
  PreparedImage prep;
  Pix* image() const { return prep.grey ? prep.grey.get() : prep.binary.get(); }
  int resolution() const { return pixGetXRes(loaded.pix.get()); }
};

void prepare(const std::string& path, bool keepGrey, Prepared& out) {
  ASSERT_EQ(loadImageFile(path.c_str(), 0, out.loaded), REC_OK) << path;
  PrepareOptions options;
  options.keepGrey = keepGrey;
  ASSERT_EQ(preparePage(out.loaded.pix.get(), options, out.prep), REC_OK) << path;
}

std::string textOf(const Recognition& r) {
  std::string text;
  for (const Word& w : r.words) text += w.text + (w.lineEnd ? "\n" : " ");
  return text;
}

RECERR readInParallel(const std::string& languages, const Prepared& page, Recognition& out) {
  PageLayout layout;
  if (RECERR rc = analyseLayout(languages, page.image(), page.resolution(), layout); rc != REC_OK) {
    return rc;
  }
  return recognise(languages, page.image(), page.resolution(), layout, 0, out);
}

TEST(Recognizer, LinesReadInParallelGiveTheWordsOfTheWholePage) {
  struct Case {
    const char* name;
    Variant variant;
    const char* fixture;  // a committed page and its text instead of a variant
    const char* fixtureText;
    const char* languages;
    bool keepGrey;
    int boxTolerance;  // pixels; -1: specks may read differently, compare error rates
  };
  const Case cases[] = {
      {"clean", {}, nullptr, nullptr, "eng", false, 0},
      {"german", {}, "german_page.tif", "german_page.txt", "deu", false, 0},
      {"colour-upside-down", {2, 0, 0, 32, 0, true}, nullptr, nullptr, "eng", false, 0},
      // Grey lines are thresholded on their own: boxes may move by a pixel.
      {"grey-accurate", {1, 1.5, 0, 8, 0, true}, nullptr, nullptr, "eng", true, 2},
      // Specks next to a line are read as marks by either reading, not always
      // the same ones: the error rate must not grow.
      {"skewed-noisy", {0, 3.0, 0.03, 1, 0, true}, nullptr, nullptr, "eng", false, -1},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string path, truth;
    if (c.fixture != nullptr) {
      path = test::fixturePath(c.fixture);
      truth = test::readFile(test::fixturePath(c.fixtureText));
    } else {
      path = dir.file(std::string(c.name) + (c.variant.depth == 1 ? ".tif" : ".png"));
      test::writeVariant(c.variant, path);
      truth = test::fixtureText();
    }
    Prepared page;
    prepare(path, c.keepGrey, page);
    Recognition whole, parallel;
    ASSERT_EQ(recogniseWhole(c.languages, page.image(), page.resolution(), 0, whole), REC_OK)
        << c.name;
    ASSERT_EQ(readInParallel(c.languages, page, parallel), REC_OK) << c.name;
    EXPECT_EQ(parallel.languages, c.languages);
    const double wholeErrors = test::characterErrorRate(truth, textOf(whole));
    const double parallelErrors = test::characterErrorRate(truth, textOf(parallel));
    EXPECT_LE(parallelErrors, wholeErrors + 1.0) << c.name << ": read whole\n"
                                                 << textOf(whole) << "read in parallel\n"
                                                 << textOf(parallel);
    if (c.boxTolerance < 0) continue;
    EXPECT_EQ(textOf(parallel), textOf(whole)) << c.name;
    ASSERT_EQ(parallel.words.size(), whole.words.size()) << c.name;
    for (std::size_t i = 0; i < whole.words.size(); ++i) {
      const Word &p = parallel.words[i], &w = whole.words[i];
      const int t = c.boxTolerance;
      EXPECT_TRUE(std::abs(p.x0 - w.x0) <= t && std::abs(p.y0 - w.y0) <= t &&
                  std::abs(p.x1 - w.x1) <= t && std::abs(p.y1 - w.y1) <= t)
          << c.name << ": word " << i << " '" << w.text << "' at " << w.x0 << "," << w.y0 << " "
          << w.x1 << "," << w.y1 << " read in parallel at " << p.x0 << "," << p.y0 << " " << p.x1
          << "," << p.y1;
      EXPECT_NEAR(p.baseline, w.baseline, 1.0 + t) << c.name << ": word " << i;
    }
    EXPECT_NEAR(parallel.confidence, whole.confidence, 1.0) << c.name;
  }
}

// Host threads reading pages at once share the pool's workers: never more
// recognisers at work than workers, and every thread gets its page's words.
TEST(Recognizer, ThreadsNeverHaveMoreRecognisersAtWorkThanWorkers) {
  TempDir dir;
  test::writeVariant({}, dir.file("page.tif"));
  Prepared page;
  prepare(dir.file("page.tif"), false, page);
  Recognition reference;
  ASSERT_EQ(readInParallel("eng", page, reference), REC_OK);

  const unsigned workers = WorkerPool::shared().size();
  const unsigned threads = 2 * workers + 2;
  std::vector<std::string> texts(threads);
  resetMostRecognisersAtOnce();
  std::vector<std::thread> hosts;
  for (unsigned t = 0; t < threads; ++t) {
    hosts.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round) {
        Recognition r;
        if (readInParallel("eng", page, r) != REC_OK) return;
        texts[t] += textOf(r);
      }
    });
  }
  for (auto& h : hosts) h.join();
  EXPECT_LE(mostRecognisersAtOnce(), static_cast<int>(workers)) << threads << " host threads";
  EXPECT_GE(mostRecognisersAtOnce(), 1);
  for (unsigned t = 0; t < threads; ++t) {
    EXPECT_EQ(texts[t], textOf(reference) + textOf(reference)) << "thread " << t;
  }
}

// The time-out holds on the parallel path: lines not read in time end the
// recognition with OCR_TIMEOUT_ERR.
TEST(Recognizer, TimeOutEndsTheParallelReading) {
  TempDir dir;
  test::writeVariant({}, dir.file("page.tif"));
  Prepared page;
  prepare(dir.file("page.tif"), false, page);
  PageLayout layout;
  ASSERT_EQ(analyseLayout("eng", page.image(), page.resolution(), layout), REC_OK);
  ASSERT_GT(layout.lines.size(), 1u);
  Recognition r;
  EXPECT_EQ(recognise("eng", page.image(), page.resolution(), layout, 1, r), OCR_TIMEOUT_ERR);
  EXPECT_EQ(recognise("eng", page.image(), page.resolution(), layout, 0, r), REC_OK);
}

}  // namespace
}  // namespace qv::kernel
