// Recognition on the worker pool: the page's lines read in parallel give the
// words of the page read whole by one recogniser, and any number of calling
// threads never has more recognisers at work than the pool has workers. When
// as many host threads work on pages as there are workers, pages are read
// whole, continuing on the recogniser that analysed their layout.
#include "recognizer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <functional>
#include <random>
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

void prepare(const std::string& path, bool keepGrey, Prepared& out, bool orient = true) {
  ASSERT_EQ(loadImageFile(path.c_str(), 0, out.loaded), REC_OK) << path;
  PrepareOptions options;
  options.keepGrey = keepGrey;
  options.orient = orient;
  ASSERT_EQ(preparePage(out.loaded.pix.get(), options, out.prep), REC_OK) << path;
}

std::string textOf(const Recognition& r) {
  std::string text;
  for (const Word& w : r.words) text += w.text + (w.lineEnd ? "\n" : " ");
  return text;
}

// Runs read(t) on `threads` host threads that all work on pages (PageWork)
// before any of them starts reading and until all are done.
void onCrowdedThreads(unsigned threads, const std::function<void(unsigned)>& read) {
  std::barrier allInside(static_cast<std::ptrdiff_t>(threads));
  std::vector<std::thread> hosts;
  for (unsigned t = 0; t < threads; ++t) {
    hosts.emplace_back([&, t] {
      const PageWork working;
      allInside.arrive_and_wait();
      read(t);
      allInside.arrive_and_wait();
    });
  }
  for (auto& h : hosts) h.join();
}

void expectSameWords(const Recognition& a, const Recognition& b, const std::string& name) {
  EXPECT_EQ(textOf(a), textOf(b)) << name;
  ASSERT_EQ(a.words.size(), b.words.size()) << name;
  for (std::size_t i = 0; i < a.words.size(); ++i) {
    const Word &p = a.words[i], &w = b.words[i];
    EXPECT_TRUE(p.x0 == w.x0 && p.y0 == w.y0 && p.x1 == w.x1 && p.y1 == w.y1)
        << name << ": word " << i << " '" << w.text << "'";
    EXPECT_EQ(p.baseline, w.baseline) << name << ": word " << i;
    EXPECT_EQ(p.lineEnd, w.lineEnd) << name << ": word " << i;
  }
  EXPECT_EQ(a.confidence, b.confidence) << name;
}

RECERR readInParallel(const std::string& languages, const Prepared& page, Recognition& out) {
  PageLayout layout;
  if (RECERR rc = analyseLayout(languages, page.image(), page.resolution(), layout); rc != REC_OK) {
    return rc;
  }
  return recognise(languages, page.image(), page.resolution(), layout, 0, out);
}

RECERR readWhole(const std::string& languages, const Prepared& page, Recognition& out) {
  return recogniseWhole(languages, page.image(), page.resolution(), 0, out);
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
      // Monospaced lines read alone with metrics of their own gave "Like"
      // for "like".
      {"monospace", {}, "mono_lines.tif", "mono_lines.txt", "eng", false, 0},
      // Rows of a table whose cells lie far apart: read in one, a row lost
      // the spaces within its cells and the blank columns read as dashes.
      {"table", {}, "table_rows.tif", "table_rows.txt", "eng", false, 0},
      // A ruled table: its rules are blocks of their own with nothing to
      // read (read, each came out as marks across the table). Beside the
      // rules the recogniser's word boxes can be off by a word: the error
      // rates are compared.
      {"ruled table", {}, "ruled_table.tif", "ruled_table.txt", "eng", false, -1},
      {"colour-upside-down", {2, 0, 0, 32, 0, true}, nullptr, nullptr, "eng", false, 0},
      {"grey-accurate", {1, 1.5, 0, 8, 0, true}, nullptr, nullptr, "eng", true, 0},
      // Specks next to a line are read as marks by either reading, not always
      // the same ones: the error rate must not grow.
      {"skewed-noisy", {0, 3.0, 0.03, 1, 0, true}, nullptr, nullptr, "eng", false, -1},
  };
  TempDir dir;
  resetPageReadings();
  long partedLines = 0;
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
    PageLayout layout;
    ASSERT_EQ(analyseLayout(c.languages, page.image(), page.resolution(), layout), REC_OK)
        << c.name;
    partedLines += std::count_if(layout.lines.begin(), layout.lines.end(),
                                 [](const TextLine& line) { return line.parts.size() > 1; });
    ASSERT_EQ(recognise(c.languages, page.image(), page.resolution(), layout, 0, parallel), REC_OK)
        << c.name;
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
  // The pages with blank bands between their lines were analysed in two
  // parts at once, and the table's rows were read in parts.
  EXPECT_GT(pageReadings().analysedInParts, 0);
  EXPECT_GT(partedLines, 0);
}

// A table whose quantity, price and total columns Tesseract's layout
// analysis leaves out (only the item column is a block): their cells are
// read with the rows they lie level with, by either reading, in the same
// words.
TEST(Recognizer, ColumnsTheLayoutLeavesOutAreReadWithTheirRows) {
  Prepared page;
  prepare(test::fixturePath("table_columns.tif"), false, page);
  const std::string truth = test::readFile(test::fixturePath("table_columns.txt"));
  Recognition whole, parallel;
  ASSERT_EQ(readWhole("eng", page, whole), REC_OK);
  ASSERT_EQ(readInParallel("eng", page, parallel), REC_OK);
  EXPECT_LT(test::characterErrorRate(truth, textOf(parallel)), 1.0) << textOf(parallel);
  expectSameWords(parallel, whole, "table columns");
}

// The fixture page with a halftone picture beside the text (dots of error
// diffusion over a grey wave), and with its last line turned to light print
// on a dark band (the heading of a form, a banner). Neither changes what
// the page reads, in parallel or whole: the picture is no line of the
// layout, and none of its dots is taken for text the layout missed (read
// as a line, it gave "Wp"); the band's line reads in the words, and word
// boxes, of the plain page (read as dark print, it gave marks).
TEST(Recognizer, PicturesAndLightPrintOnDarkBandsReadAsThePlainPage) {
  struct Rect {
    int x, y, w, h;
  };
  struct Case {
    const char* name;
    Rect picture;  // a halftone picture here
    Rect band;     // inverted here
  };
  const Case cases[] = {
      {"picture", {1420, 100, 500, 560}, {0, 0, 0, 0}},
      {"light print on a dark band", {0, 0, 0, 0}, {80, 401, 1320, 66}},
  };
  PixPtr plain(pixRead(test::fixturePath("text_page.tif").c_str()));
  ASSERT_TRUE(plain);
  TempDir dir;
  const std::string plainPath = dir.file("plain.tif");
  ASSERT_EQ(pixWrite(plainPath.c_str(), plain.get(), IFF_TIFF_G4), 0);
  Prepared plainPage;
  prepare(plainPath, false, plainPage);
  Recognition expected;
  ASSERT_EQ(readInParallel("eng", plainPage, expected), REC_OK);
  for (const Case& c : cases) {
    PixPtr page(pixCopy(nullptr, plain.get()));
    ASSERT_TRUE(page);
    const Rect& p = c.picture;
    if (p.w > 0) {
      PixPtr wave(pixCreate(p.w, p.h, 8));
      ASSERT_TRUE(wave);
      for (int y = 0; y < p.h; ++y) {
        for (int x = 0; x < p.w; ++x) {
          const double v =
              128 + 90 * std::sin(x / 37.0) * std::cos(y / 53.0) + 30 * std::sin((x + y) / 11.0);
          pixSetPixel(wave.get(), x, y, static_cast<l_uint32>(std::clamp(v, 0.0, 255.0)));
        }
      }
      PixPtr dots(pixDitherToBinary(wave.get()));
      ASSERT_TRUE(dots);
      pixRasterop(page.get(), p.x, p.y, p.w, p.h, PIX_SRC, dots.get(), 0, 0);
    }
    const Rect& b = c.band;
    if (b.w > 0) pixRasterop(page.get(), b.x, b.y, b.w, b.h, PIX_NOT(PIX_DST), nullptr, 0, 0);
    const std::string path = dir.file(std::string(c.name) + ".tif");
    ASSERT_EQ(pixWrite(path.c_str(), page.get(), IFF_TIFF_G4), 0);

    Prepared edited;
    prepare(path, false, edited);
    PageLayout layout;
    ASSERT_EQ(analyseLayout("eng", edited.image(), edited.resolution(), layout), REC_OK) << c.name;
    for (const TextLine& line : layout.lines) {
      const bool overlaps =
          line.x1 > p.x && line.x0 < p.x + p.w && line.y1 > p.y && line.y0 < p.y + p.h;
      EXPECT_FALSE(p.w > 0 && overlaps) << c.name << ": line at " << line.x0 << "," << line.y0
                                        << " " << line.x1 << "," << line.y1;
    }
    if (p.w > 0) {
      EXPECT_FALSE(layout.pictures.empty()) << c.name;
    }
    Recognition parallel, whole;
    ASSERT_EQ(recognise("eng", edited.image(), edited.resolution(), layout, 0, parallel), REC_OK)
        << c.name;
    ASSERT_EQ(readWhole("eng", edited, whole), REC_OK) << c.name;
    EXPECT_EQ(textOf(whole), textOf(expected)) << c.name << ": read whole";
    ASSERT_EQ(textOf(parallel), textOf(expected)) << c.name << ": read in parallel";
    for (std::size_t i = 0; i < expected.words.size(); ++i) {
      const Word &w = parallel.words[i], &e = expected.words[i];
      EXPECT_TRUE(std::abs(w.x0 - e.x0) <= 2 && std::abs(w.y0 - e.y0) <= 2 &&
                  std::abs(w.x1 - e.x1) <= 2 && std::abs(w.y1 - e.y1) <= 2)
          << c.name << ": word " << i << " '" << e.text << "' at " << w.x0 << "," << w.y0 << " "
          << w.x1 << "," << w.y1 << ", plain " << e.x0 << "," << e.y0 << " " << e.x1 << "," << e.y1;
    }
  }
}

// Models asked for ahead, again while they load, and then taken by a page
// read line by line on every worker are loaded once per worker: a page that
// comes while they load waits for them instead of loading more. (A language
// set no other test of this program reads.)
TEST(Recognizer, ModelsLoadedAheadAreLoadedOncePerWorker) {
  const std::string languages = "eng+fra";
  const int workers = static_cast<int>(WorkerPool::shared().size());
  ASSERT_EQ(recognisersLoaded(languages), 0);
  loadRecognisersAhead(languages);
  loadRecognisersAhead(languages);
  TempDir dir;
  const std::string path = dir.file("page.tif");
  test::writeVariant({}, path);
  Prepared page;
  prepare(path, false, page);
  Recognition ahead, whole;
  ASSERT_EQ(readInParallel(languages, page, ahead), REC_OK);
  loadRecognisersAhead(languages);
  ASSERT_EQ(recogniseWhole(languages, page.image(), page.resolution(), 0, whole), REC_OK);
  EXPECT_EQ(textOf(ahead), textOf(whole));
  EXPECT_FALSE(ahead.words.empty());
  EXPECT_EQ(recognisersLoaded(languages), workers);
}

// A child forked while the parent's workers load models ahead has none of
// those workers: its page loads a recogniser of its own instead of waiting
// for theirs. (A language set no other test of this program reads.)
TEST(Recognizer, ForkedChildDoesNotWaitForTheParentsLoads) {
#if defined(__SANITIZE_ADDRESS__)
  // This toolchain's ASan runtime does not make its allocator safe across
  // fork: a child forked while a loading worker allocates can find one of
  // its locks held for ever.
  GTEST_SKIP() << "ASan's allocator is not fork-safe";
#endif
  const std::string languages = "fra";
  TempDir dir;
  const std::string path = dir.file("page.tif");
  test::writeVariant({}, path);
  Prepared page;
  prepare(path, false, page);
  loadRecognisersAhead(languages);
  while (recognisersLoaded(languages) == 0) std::this_thread::yield();  // a load has begun
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::alarm(120);  // a child waiting for the parent's workers ends here
    Recognition r;
    const bool read = recogniseWhole(languages, page.image(), page.resolution(), 0, r) == REC_OK &&
                      !r.words.empty();
    ::_exit(read ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// A child forked while another thread of the parent holds the recognisers'
// lock (here one asking for their count over and over) gets a lock nobody
// holds: asking for the count and reading a page go on in it. (The asking
// thread allocates nothing once it runs, so the fork is safe under ASan too.)
TEST(Recognizer, ForkedChildIsNotLockedOutByTheParentsThreads) {
  const std::string languages = "eng";
  TempDir dir;
  const std::string path = dir.file("page.tif");
  test::writeVariant({}, path);
  Prepared page;
  prepare(path, false, page);
  std::atomic<bool> stop = false;
  std::atomic<int> asked = 0;
  std::thread asking([&] {
    while (!stop) asked += recognisersLoaded(languages) >= 0;
  });
  while (asked == 0) std::this_thread::yield();
  for (int i = 0; i < 20; ++i) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      ::alarm(120);  // a child locked out ends here
      bool read = recognisersLoaded(languages) >= 0;
      if (i == 0) {
        Recognition r;
        read = recogniseWhole(languages, page.image(), page.resolution(), 0, r) == REC_OK &&
               !r.words.empty();
      }
      ::_exit(read ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child " << i << " status " << status;
  }
  stop = true;
  asking.join();
}

// A page cut in two for its layout is analysed whole when the lines of one
// part slope differently from those of the other: on a noisy page that is an
// analysis that took the noise for the slope of its lines (fitting every line
// to it and losing some between them), made here by a top half turned 1.5
// degrees above a level one. The same page with both halves level is joined
// from its parts.
TEST(Recognizer, PartsWhoseLinesSlopeDifferentlyAreAnalysedWhole) {
  struct Case {
    const char* name;
    double topDegrees;
    bool inParts;
  };
  const Case cases[] = {{"level", 0, true}, {"top-sloped", 1.5, false}};
  for (const Case& c : cases) {
    PixPtr level(pixRead(test::fixturePath("text_page.tif").c_str()));
    ASSERT_TRUE(level);
    PixPtr top(pixRotate(level.get(), static_cast<float>(c.topDegrees * M_PI / 180.0),
                         L_ROTATE_SAMPLING, L_BRING_IN_WHITE, 0, 0));
    ASSERT_TRUE(top);
    const int w = pixGetWidth(level.get()), h = pixGetHeight(level.get());
    PixPtr page(pixCreate(w, 2 * h, 1));
    ASSERT_TRUE(page);
    pixRasterop(page.get(), 0, 0, w, h, PIX_SRC, top.get(), 0, 0);
    pixRasterop(page.get(), 0, h, w, h, PIX_SRC, level.get(), 0, 0);
    resetPageReadings();
    PageLayout layout;
    ASSERT_EQ(analyseLayout("eng", page.get(), 300, layout), REC_OK) << c.name;
    EXPECT_EQ(pageReadings().analysedInParts, c.inParts ? 1 : 0) << c.name;
    EXPECT_EQ(layout.lines.size(), 12u) << c.name;
  }
}

// Host threads reading pages at once share the pool's workers: never more
// recognisers at work than workers, and every thread gets its page's words.
// Threads that arrive together read their pages whole (each page continuing
// on the recogniser that analysed it), and a thread alone reads the lines in
// parallel.
TEST(Recognizer, CrowdedThreadsReadPagesWholeAndNeverHaveMoreRecognisersThanWorkers) {
  TempDir dir;
  test::writeVariant({}, dir.file("page.tif"));
  Prepared page;
  prepare(dir.file("page.tif"), false, page);
  Recognition reference;
  ASSERT_EQ(readWhole("eng", page, reference), REC_OK);
  const unsigned workers = WorkerPool::shared().size();
  const int bound = 2 * static_cast<int>(workers);

  struct Case {
    unsigned threads;
    bool crowded;  // every thread works on pages before any reads
  };
  const Case cases[] = {{1, false}, {workers, true}, {2 * workers + 2, true}};
  for (const Case& c : cases) {
    std::vector<std::string> texts(c.threads);
    auto read = [&](unsigned t) {
      for (int round = 0; round < 2; ++round) {
        Recognition r;
        if (readInParallel("eng", page, r) != REC_OK) return;
        texts[t] += textOf(r);
      }
    };
    resetMostRecognisersAtOnce();
    resetPageReadings();
    if (c.crowded) {
      onCrowdedThreads(c.threads, read);
    } else {
      read(0);
    }
    const std::string name = std::to_string(c.threads) + (c.crowded ? " crowded" : " alone");
    const PageReadings readings = pageReadings();
    const int pages = 2 * static_cast<int>(c.threads);
    EXPECT_LE(mostRecognisersAtOnce(), static_cast<int>(workers)) << name;
    EXPECT_GE(mostRecognisersAtOnce(), 1) << name;
    if (c.crowded && c.threads >= workers) {
      EXPECT_EQ(readings.lines, 0) << name;
      EXPECT_EQ(readings.continued + readings.whole, pages) << name;
      EXPECT_GE(readings.continued, 1) << name;
      EXPECT_LE(readings.mostHeld, bound) << name;
    } else if (workers > 1) {
      EXPECT_EQ(readings.lines, pages) << name;
      EXPECT_EQ(readings.mostHeld, 0) << name;
    }
    for (unsigned t = 0; t < c.threads; ++t) {
      EXPECT_EQ(texts[t], textOf(reference) + textOf(reference)) << name << ": thread " << t;
    }
  }
}

// A page read whole continues on the recogniser that analysed its layout
// and gives exactly the words of reading it whole from scratch: pages read
// in several languages at once, pages with text that is not upright, and
// pages read while the workers are crowded.
TEST(Recognizer, ReadingContinuedFromTheAnalysisGivesTheWordsOfTheWholePage) {
  struct Case {
    const char* name;
    Variant variant;
    const char* fixture;
    const char* languages;
    bool orient;
    bool crowded;
  };
  const Case cases[] = {
      {"several-languages", {}, "german_page.tif", "deu+eng", true, false},
      {"sideways-not-turned", {1, 0, 0, 1, 0, true}, nullptr, "eng", false, false},
      {"crowded", {}, nullptr, "eng", true, true},
      {"crowded-grey", {0, 1.5, 0, 8, 0, true}, nullptr, "eng", true, true},
  };
  TempDir dir;
  const unsigned workers = WorkerPool::shared().size();
  for (const Case& c : cases) {
    std::string path;
    if (c.fixture != nullptr) {
      path = test::fixturePath(c.fixture);
    } else {
      path = dir.file(std::string(c.name) + (c.variant.depth == 1 ? ".tif" : ".png"));
      test::writeVariant(c.variant, path);
    }
    Prepared page;
    prepare(path, false, page, c.orient);
    Recognition whole;
    ASSERT_EQ(readWhole(c.languages, page, whole), REC_OK) << c.name;
    std::vector<Recognition> continued(c.crowded ? workers : 1);
    std::vector<RECERR> results(continued.size(), OCR_ERR);
    resetPageReadings();
    auto read = [&](unsigned t) { results[t] = readInParallel(c.languages, page, continued[t]); };
    if (c.crowded) {
      onCrowdedThreads(workers, read);
    } else {
      read(0);
    }
    const PageReadings readings = pageReadings();
    EXPECT_EQ(readings.continued, static_cast<int>(continued.size())) << c.name;
    EXPECT_EQ(readings.lines + readings.whole, 0) << c.name;
    for (std::size_t t = 0; t < continued.size(); ++t) {
      ASSERT_EQ(results[t], REC_OK) << c.name;
      EXPECT_EQ(continued[t].languages, c.languages);
      expectSameWords(continued[t], whole, c.name);
    }
  }
}

// A host that analyses many pages before recognising any keeps at most two
// recognisers per worker holding analyses; the pages past that are analysed
// again when they are read, with the same words.
TEST(Recognizer, HeldAnalysesAreBounded) {
  Prepared page;
  prepare(test::fixturePath("german_page.tif"), false, page);
  Recognition whole;
  ASSERT_EQ(readWhole("deu+eng", page, whole), REC_OK);
  const int bound = 2 * static_cast<int>(WorkerPool::shared().size());
  resetPageReadings();
  {
    std::vector<PageLayout> layouts(static_cast<std::size_t>(bound) + 2);
    for (PageLayout& layout : layouts) {
      ASSERT_EQ(analyseLayout("deu+eng", page.image(), page.resolution(), layout), REC_OK);
    }
    EXPECT_EQ(pageReadings().mostHeld, bound);
    // One page is left without reading: its analysis goes back unused.
    for (std::size_t i = 0; i + 1 < layouts.size(); ++i) {
      Recognition r;
      ASSERT_EQ(recognise("deu+eng", page.image(), page.resolution(), layouts[i], 0, r), REC_OK);
      expectSameWords(r, whole, "page " + std::to_string(i));
    }
    const PageReadings readings = pageReadings();
    EXPECT_EQ(readings.continued, bound);
    EXPECT_EQ(readings.whole, 1);
  }
  resetPageReadings();
  EXPECT_EQ(pageReadings().mostHeld, 0) << "every held analysis went back";
}

// The time-out holds on every path: lines or a continued analysis not read
// in time end the recognition with OCR_TIMEOUT_ERR.
// The layout of a grey page's parts is analysed on the page thresholded
// here: it must be the very image Tesseract's own thresholding makes.
TEST(Recognizer, OwnThresholdIsTesseractsThreshold) {
  struct Case {
    const char* name;
    int w, h;
    std::function<int(int x, int y, std::mt19937& random)> grey;
  };
  const Case cases[] = {
      {"dark marks on noisy paper", 640, 480,
       [](int x, int y, std::mt19937& r) {
         const bool mark = (x / 7) % 5 == 0 && (y / 20) % 2 == 0;
         return std::clamp((mark ? 40 : 215) + static_cast<int>(r() % 61) - 30, 0, 255);
       }},
      {"light marks on a dark page", 333, 201,
       [](int x, int y, std::mt19937&) { return (x + y) % 9 == 0 ? 230 : 25; }},
      {"half and half", 64, 64, [](int x, int, std::mt19937&) { return x < 32 ? 0 : 255; }},
      {"every grey value", 256, 9, [](int x, int, std::mt19937&) { return x; }},
      {"random", 97, 61, [](int, int, std::mt19937& r) { return static_cast<int>(r() % 256); }},
      {"one grey", 50, 30, [](int, int, std::mt19937&) { return 128; }},
      {"one pixel", 1, 1, [](int, int, std::mt19937&) { return 0; }},
  };
  for (const Case& c : cases) {
    std::mt19937 random(7);
    PixPtr grey(pixCreate(c.w, c.h, 8));
    pixSetResolution(grey.get(), 300, 300);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) pixSetPixel(grey.get(), x, y, c.grey(x, y, random));
    }
    tesseract::TessBaseAPI api;
    api.InitForAnalysePage();
    api.SetImage(grey.get());
    PixPtr theirs(api.GetThresholdedImage());
    PixPtr ours = thresholdedAsTesseract(grey.get());
    ASSERT_TRUE(theirs && ours) << c.name;
    l_int32 same = 0;
    EXPECT_EQ(pixEqual(ours.get(), theirs.get(), &same), 0) << c.name;
    EXPECT_EQ(same, 1) << c.name;
  }
  PixPtr bilevel(pixCreate(8, 8, 1));
  EXPECT_EQ(thresholdedAsTesseract(bilevel.get()), nullptr);
  EXPECT_EQ(thresholdedAsTesseract(nullptr), nullptr);
}

TEST(Recognizer, TimeOutEndsTheReading) {
  TempDir dir;
  test::writeVariant({}, dir.file("page.tif"));
  Prepared page;
  prepare(dir.file("page.tif"), false, page);
  for (const char* languages : {"eng", "eng+deu"}) {
    PageLayout layout;
    ASSERT_EQ(analyseLayout(languages, page.image(), page.resolution(), layout), REC_OK);
    ASSERT_GT(layout.lines.size(), 1u);
    EXPECT_EQ(layout.analysis != nullptr, std::string(languages) == "eng+deu");
    Recognition r;
    EXPECT_EQ(recognise(languages, page.image(), page.resolution(), layout, 1, r), OCR_TIMEOUT_ERR)
        << languages;
    EXPECT_EQ(recognise(languages, page.image(), page.resolution(), layout, 0, r), REC_OK)
        << languages;
  }
}

}  // namespace
}  // namespace qv::kernel
