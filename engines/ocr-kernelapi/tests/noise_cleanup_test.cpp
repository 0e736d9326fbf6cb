// Tests of the noise measure and the clean-up of bilevel pages: the
// bit-parallel vote against a plain pixel count, the measure ranking noise
// levels, clean small print left alone, borders and punch holes taken off.
#include "noise_cleanup.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "ink_odds.h"
#include "preprocess.h"
#include "test_pages.h"

using namespace qv::kernel;
using namespace qv::kernel::test;

namespace {

// Leptonica's notes on standard error (rotation methods) are not wanted here.
const int kQuiet = (setMsgSeverity(L_SEVERITY_NONE), 0);

PixPtr readPage(const std::string& path) {
  PixPtr pix(pixRead(path.c_str()));
  EXPECT_TRUE(pix) << path;
  return pix;
}

PixPtr variantOf(const Variant& v) {
  TempDir dir;
  writeVariant(v, dir.file("page.tif"));
  return readPage(dir.file("page.tif"));
}

// The 1 bpp fixture at `path` with margins of an inch around it, as on a
// page at 300 dpi.
PixPtr withMargins(const std::string& path) {
  PixPtr lines = readPage(path);
  const int w = pixGetWidth(lines.get()), h = pixGetHeight(lines.get());
  PixPtr page(pixCreate(w + 600, h + 600, 1));
  pixSetResolution(page.get(), 300, 300);
  pixRasterop(page.get(), 300, 300, w, h, PIX_SRC, lines.get(), 0, 0);
  return page;
}

int differingPixels(Pix* a, Pix* b) {
  PixPtr diff(pixXor(nullptr, a, b));
  l_int32 n = -1;
  pixCountPixels(diff.get(), &n, nullptr);
  return n;
}

void paintDisc(Pix* pix, int cx, int cy, int radius) {
  for (int y = cy - radius; y <= cy + radius; ++y) {
    for (int x = cx - radius; x <= cx + radius; ++x) {
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) pixSetPixel(pix, x, y, 1);
    }
  }
}

}  // namespace

// The 32-pixels-at-a-time count agrees with counting each window, for both
// window sizes and every threshold, at widths around the word size and at
// the page edges.
TEST(NoiseVote, AgreesWithAPixelByPixelCount) {
  std::mt19937 random(11);
  // The tallest is counted in a band per worker, with noise across the band
  // edges.
  for (const auto& [w, h] :
       {std::pair{1, 1}, {31, 3}, {32, 4}, {33, 7}, {70, 9}, {96, 5}, {77, 701}}) {
    PixPtr pix(pixCreate(w, h, 1));
    std::bernoulli_distribution black(0.45);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) pixSetPixel(pix.get(), x, y, black(random) ? 1 : 0);
    }
    for (int radius : {1, 2}) {
      for (int k = 0; k <= (2 * radius + 1) * (2 * radius + 1); ++k) {
        PixPtr counted = blackCountAtLeast(pix.get(), k, radius);
        ASSERT_TRUE(counted);
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            int n = 0;
            for (int dy = -radius; dy <= radius; ++dy) {
              for (int dx = -radius; dx <= radius; ++dx) {
                l_uint32 v = 0;
                const int px = x + dx, py = y + dy;
                if (px >= 0 && py >= 0 && px < w && py < h) pixGetPixel(pix.get(), px, py, &v);
                n += static_cast<int>(v);
              }
            }
            l_uint32 got = 0;
            pixGetPixel(counted.get(), x, y, &got);
            ASSERT_EQ(got, n >= k ? 1u : 0u) << w << "x" << h << " radius " << radius << " k=" << k
                                             << " at " << x << "," << y << " count " << n;
          }
        }
      }
    }
  }
}

// More flipped pixels, a higher measure; a clean page is graded clean and
// heavy noise heavy.
TEST(NoiseMeasure, RanksTheNoiseClassesInOrder) {
  struct Row {
    double flipped;
    NoiseGrade grade;
  };
  const Row rows[] = {{0, NoiseGrade::kClean},     {0.01, NoiseGrade::kLight},
                      {0.05, NoiseGrade::kMedium}, {0.10, NoiseGrade::kMedium},
                      {0.20, NoiseGrade::kMedium}, {0.30, NoiseGrade::kHeavy}};
  double previous = -1;
  for (const Row& row : rows) {
    Variant v;
    v.skewDegrees = 2.0;
    v.noise = row.flipped;
    PixPtr page = variantOf(v);
    const double level = noiseLevel(page.get());
    EXPECT_GT(level, previous) << row.flipped * 100 << " % flipped";
    EXPECT_EQ(gradeOf(level), row.grade) << row.flipped * 100 << " % flipped, level " << level;
    previous = level;
  }
}

// Clean pages pass untouched: small print with periods, commas and i-dots
// at 8 pt, and the larger text page.
TEST(NoiseCleanup, CleanPagesStayPixelForPixel) {
  for (const char* name : {"small_print.tif", "text_page.tif"}) {
    PixPtr page = readPage(fixturePath(name));
    PixPtr original(pixCopy(nullptr, page.get()));
    const CleanupReport report = cleanBilevelPage(page, 300);
    EXPECT_EQ(report.grade, NoiseGrade::kClean) << name << ", level " << report.noiseLevel;
    EXPECT_EQ(report.pixelsChanged, 0) << name;
    EXPECT_EQ(differingPixels(page.get(), original.get()), 0) << name;
  }
}

// A dark scanner border and punch holes come off and leave the text page as
// it was; a solid disc away from the edges (a logo, a bullet) stays, and so
// do a bold heading near the edge, whose capitals are as large as a hole,
// and a dark band across the page with light print in it (a banner printed
// to the edges), whose print would go with it.
TEST(NoiseCleanup, BorderAndPunchHolesComeOff) {
  struct Row {
    const char* name;
    bool border;
    int holes;        // 6 mm discs 12 mm from the left edge
    bool middleDisc;  // the same disc in the middle of the page
    bool heading;     // "INVOICE" in 18 pt bold, 20 mm from the left edge
    bool banner;      // the text page's first lines, light on a band edge to edge
  };
  const Row rows[] = {{"border", true, 0, false, false, false},
                      {"holes", false, 2, false, false, false},
                      {"border and holes", true, 2, false, false, false},
                      {"disc in the middle", false, 0, true, false, false},
                      {"bold heading by the edge", false, 0, false, true, false},
                      {"light print on a band to the edges", false, 0, false, false, true}};
  PixPtr heading = readPage(fixturePath("bold_heading.tif"));
  // The text page at the top of a taller sheet, with paper below it.
  PixPtr text = readPage(fixturePath("text_page.tif"));
  const int w = pixGetWidth(text.get()), h = 1800;
  PixPtr clean(pixCreate(w, h, 1));
  pixRasterop(clean.get(), 0, 0, w, pixGetHeight(text.get()), PIX_SRC, text.get(), 0, 0);
  for (const Row& row : rows) {
    PixPtr page(pixCopy(nullptr, clean.get()));
    if (row.border) {
      pixRasterop(page.get(), 0, 0, 50, h, PIX_SET, nullptr, 0, 0);  // left
      pixRasterop(page.get(), 0, 0, w, 30, PIX_SET, nullptr, 0, 0);  // top
    }
    for (int i = 0; i < row.holes; ++i) paintDisc(page.get(), 142, i ? 1500 : 1000, 35);
    if (row.middleDisc) paintDisc(page.get(), w / 2, 1300, 35);
    if (row.heading) {
      pixRasterop(page.get(), 220, 1200, pixGetWidth(heading.get()), pixGetHeight(heading.get()),
                  PIX_SRC, heading.get(), 0, 0);
    }
    if (row.banner) {
      pixRasterop(page.get(), 0, 1300, w, 240, PIX_NOT(PIX_SRC), text.get(), 0, 90);
    }
    PixPtr before(pixCopy(nullptr, page.get()));
    const CleanupReport report = cleanBilevelPage(page, 300);
    EXPECT_EQ(report.borderRemoved, row.border) << row.name;
    EXPECT_EQ(report.punchHoles, row.holes) << row.name;
    const bool kept = row.middleDisc || row.heading || row.banner;
    const int expected = kept ? differingPixels(before.get(), clean.get()) : 0;
    EXPECT_EQ(differingPixels(page.get(), clean.get()), expected)
        << row.name << ": pixels that differ from the clean page";
  }
}

// A grey or colour scan with a dark border, prepared with its grey page kept
// for recognition: the border comes off the page recognition reads, while
// the original, which the PDF shows, stays the scan as it came.
TEST(NoiseCleanup, PreparationLeavesTheOriginalAsItCame) {
  PixPtr text = readPage(fixturePath("text_page.tif"));
  const int w = pixGetWidth(text.get()), h = 1800;
  PixPtr ink(pixConvert1To8(nullptr, text.get(), 255, 0));
  for (const int depth : {8, 32}) {
    PixPtr grey(pixCreate(w, h, 8));
    pixSetAll(grey.get());
    pixRasterop(grey.get(), 0, 0, w, pixGetHeight(ink.get()), PIX_SRC, ink.get(), 0, 0);
    pixRasterop(grey.get(), 0, 0, 50, h, PIX_CLR, nullptr, 0, 0);  // the border, left
    PixPtr page(depth == 8 ? pixClone(grey.get()) : pixConvertTo32(grey.get()));
    pixSetResolution(page.get(), 300, 300);
    PixPtr before(pixCopy(nullptr, page.get()));
    PrepareOptions options;
    options.keepGrey = true;
    PreparedImage prepared;
    ASSERT_EQ(preparePage(page.get(), options, prepared), REC_OK) << depth << " bpp";
    EXPECT_TRUE(prepared.cleanup.borderRemoved) << depth << " bpp";
    l_uint32 left = 0;
    ASSERT_TRUE(prepared.grey);
    pixGetPixel(prepared.grey.get(), 10, h / 2, &left);
    EXPECT_EQ(left, 255u) << depth << " bpp: the border on the page recognition reads";
    l_int32 same = 0;
    pixEqual(page.get(), before.get(), &same);
    EXPECT_TRUE(same) << depth << " bpp: the original changed";
  }
}

// The residue of noise on a sheet without text (the back of a page scanned
// with it, a grainy cover sheet) has no lines to measure a skew by: such a
// page is analysed as sparse text, without Tesseract's table detection,
// which spent up to a minute on one. Pages of text under noise, 8 pt print
// in a thin face with 30 % of its pixels flipped among them, are not.
TEST(NoiseCleanup, NoiseWithoutTextIsToldFromNoisyText) {
  struct Case {
    const char* name;
    bool text;
    double flipped;
    bool lineless;
  };
  const Case cases[] = {
      {"blank, 5 % flipped", false, 0.05, true},  {"blank, 20 % flipped", false, 0.20, true},
      {"blank, half flipped", false, 0.50, true}, {"text, clean", true, 0, false},
      {"text, 5 % flipped", true, 0.05, false},   {"text, 30 % flipped", true, 0.30, false},
  };
  PixPtr text = withMargins(fixturePath("thin_print.tif"));
  for (const Case& c : cases) {
    PixPtr page(c.text ? pixCopy(nullptr, text.get()) : pixCreateTemplate(text.get()));
    if (c.flipped > 0) flipPixels(page.get(), c.flipped, 5);
    PreparedImage prepared;
    ASSERT_EQ(preparePage(page.get(), {}, prepared), REC_OK) << c.name;
    EXPECT_EQ(prepared.linelessNoise, c.lineless) << c.name;
  }
}

// Scattered noise (1 and 5 % of the pixels flipped) on 8 pt type in a thin
// face, whose hairlines are a pixel wide: the clean-up takes nearly all of
// the noise and keeps the strokes, which a 3 x 3 vote would break.
TEST(NoiseCleanup, ScatteredNoiseLeavesThinStrokes) {
  PixPtr text = withMargins(fixturePath("thin_print.tif"));
  l_int32 ink = 0;
  pixCountPixels(text.get(), &ink, nullptr);
  for (const double share : {0.01, 0.05}) {
    PixPtr page(pixCopy(nullptr, text.get()));
    flipPixels(page.get(), share, 3);
    const int noise = differingPixels(page.get(), text.get());
    const CleanupReport report = cleanBilevelPage(page, 300);
    EXPECT_NE(report.grade, NoiseGrade::kClean) << share;
    PixPtr lost(pixSubtract(nullptr, text.get(), page.get()));
    l_int32 lostPixels = -1;
    pixCountPixels(lost.get(), &lostPixels, nullptr);
    EXPECT_LE(lostPixels * 100, ink * 8) << share << ": text pixels lost of " << ink;
    EXPECT_LE(differingPixels(page.get(), text.get()) * 100, noise * 15)
        << share << ": pixels still wrong of " << noise << " flipped";
  }
}

// The periods of prices in 10 pt type of a face whose period is one stroke
// wide across (4 x 4 pixels at 300 dpi, a vote rounds off its corners)
// outlast the clean-up of a tenth of the pixels flipped, i-dots too: read
// without them, "26.21" became "26 21".
TEST(NoiseCleanup, PeriodsOfPricesOutlastNoise) {
  PixPtr text = withMargins(fixturePath("prices.tif"));
  Boxa* marks = pixConnCompBB(text.get(), 8);
  ASSERT_NE(marks, nullptr);
  PixPtr page(pixCopy(nullptr, text.get()));
  flipPixels(page.get(), 0.10, 3);
  const CleanupReport report = cleanBilevelPage(page, 300);
  EXPECT_EQ(report.grade, NoiseGrade::kMedium);
  int periods = 0, kept = 0;
  for (int b = 0; b < boxaGetCount(marks); ++b) {
    l_int32 x = 0, y = 0, w = 0, h = 0;
    boxaGetBoxGeometry(marks, b, &x, &y, &w, &h);
    if (w > 6 || h > 6) continue;
    ++periods;
    Box* around = boxCreate(x - 1, y - 1, w + 2, h + 2);
    l_int32 ink = 0;
    pixCountPixelsInRect(page.get(), around, &ink, nullptr);
    boxDestroy(&around);
    kept += ink >= 4;
  }
  boxaDestroy(&marks);
  EXPECT_GE(periods, 15);
  EXPECT_GE(kept * 10, periods * 9) << kept << " of " << periods << " periods kept";
}

// Dust in clusters (specks of 1 to 4 pixels, scattered across and down)
// comes off a clean page, also right beside the text, where specks near
// letters could otherwise pass for punctuation; the 8 pt text with its
// periods, colons and i-dots keeps every pixel. Specks that touch each
// other or sit apart at the cluster's edge may stay: at most a fifth.
TEST(NoiseCleanup, DustClustersComeOffBesideTheText) {
  PixPtr text = readPage(fixturePath("small_print.tif"));
  const int w = pixGetWidth(text.get()), h = pixGetHeight(text.get());
  // Beside the ends of the second and third lines, a square of 80 pixels.
  for (const unsigned seed : {5u, 6u, 7u}) {
    PixPtr page(pixCopy(nullptr, text.get()));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> offset(0, 76), size(1, 4);
    for (int i = 0; i < 25; ++i) {
      const int s = size(random);
      pixRasterop(page.get(), 1160 + offset(random), 95 + offset(random), s, s, PIX_SET, nullptr, 0,
                  0);
    }
    ASSERT_LE(1160 + 80, w);
    ASSERT_LE(95 + 80, h);
    const int dust = differingPixels(page.get(), text.get());
    const CleanupReport report = cleanBilevelPage(page, 300);
    EXPECT_EQ(report.grade, NoiseGrade::kClean) << "seed " << seed;
    PixPtr lost(pixSubtract(nullptr, text.get(), page.get()));
    l_int32 lostPixels = -1;
    pixCountPixels(lost.get(), &lostPixels, nullptr);
    EXPECT_EQ(lostPixels, 0) << "seed " << seed << ": text pixels lost";
    EXPECT_LE(differingPixels(page.get(), text.get()) * 5, dust) << "seed " << seed;
  }
}

// The smoothed page a noisy bilevel page is recognised from: the marks the
// clean-up kept are dark (the averaged noise stretched back to ink and
// paper, half and half with the learned odds of ink, which find some of
// the kept marks pale), and a few pixels away from them the paper is
// lighter than mid grey, with no grain for the layout analysis to take for
// text: pure white but for what the odds see there.
TEST(NoiseCleanup, SmoothedPageIsInkOnWhitePaper) {
  PixPtr clean = readPage(fixturePath("small_print.tif"));
  for (const double flipped : {0.10, 0.20}) {
    PixPtr noisy(pixCopy(nullptr, clean.get()));
    flipPixels(noisy.get(), flipped, 3);
    PixPtr cleaned(pixCopy(nullptr, noisy.get()));
    const CleanupReport report = cleanBilevelPage(cleaned, 300);
    ASSERT_TRUE(wantsSmoothedRecognition(report.grade)) << flipped;
    // At 10 % flipped the page is blurred around each pixel, at 20 % along
    // its strokes.
    PixPtr smoothed =
        smoothedRecognitionPage(noisy.get(), cleaned.get(), nullptr, report.noiseLevel);
    ASSERT_TRUE(smoothed) << flipped;
    ASSERT_EQ(pixGetDepth(smoothed.get()), 8);
    // Black in `light`: the pixels lighter than 160.
    PixPtr light(pixThresholdToBinary(smoothed.get(), 160));
    pixInvert(light.get(), light.get());
    PixPtr lightInk(pixAnd(nullptr, light.get(), cleaned.get()));
    l_int32 ink = 0, lightInkPixels = -1;
    pixCountPixels(cleaned.get(), &ink, nullptr);
    pixCountPixels(lightInk.get(), &lightInkPixels, nullptr);
    EXPECT_LE(lightInkPixels * 10, ink) << flipped * 100 << " % flipped";
    // Darker than mid grey only on the kept marks and the dropped strokes
    // beside them; pure white there but for the odds' own grey.
    PixPtr near(pixDilateBrick(nullptr, cleaned.get(), 11, 11));
    PixPtr dark(pixThresholdToBinary(smoothed.get(), 128));
    pixSubtract(dark.get(), dark.get(), near.get());
    l_int32 grain = -1;
    pixCountPixels(dark.get(), &grain, nullptr);
    EXPECT_EQ(grain, 0) << flipped * 100 << " % flipped";
    PixPtr odds = inkOddsPage(noisy.get(), report.noiseLevel);
    ASSERT_TRUE(odds) << flipped;
    PixPtr grey(pixThresholdToBinary(smoothed.get(), 255));  // black: not pure white
    PixPtr oddsGrey(pixThresholdToBinary(odds.get(), 255));
    pixSubtract(grey.get(), grey.get(), near.get());
    pixSubtract(grey.get(), grey.get(), oddsGrey.get());
    pixCountPixels(grey.get(), &grain, nullptr);
    EXPECT_EQ(grain, 0) << flipped * 100 << " % flipped: grey off the marks the odds do not see";
  }
}

// A thin stroke the clean-up dropped from the bilevel page (a piece of a
// hairline or bowl that lost its letter to the votes) shows in the smoothed
// page where it sits next to a mark the clean-up kept, and is painted over
// with paper away from every kept mark, where it is noise.
TEST(NoiseCleanup, SmoothedPageShowsDroppedStrokesBesideKeptMarks) {
  struct Row {
    int gap;  // white pixels between the kept bar and the dropped stroke
    bool shown;
  };
  const Row rows[] = {{0, true}, {2, true}, {3, true}, {30, false}};
  for (const Row& row : rows) {
    // A letter's stem the clean-up kept (8 x 60 pixels) and a stroke of
    // 2 x 40 pixels beside it, which it dropped.
    PixPtr cleaned(pixCreate(160, 100, 1));
    pixSetResolution(cleaned.get(), 300, 300);
    pixRasterop(cleaned.get(), 40, 20, 8, 60, PIX_SET, nullptr, 0, 0);
    PixPtr noisy(pixCopy(nullptr, cleaned.get()));
    const int strokeX = 48 + row.gap;
    pixRasterop(noisy.get(), strokeX, 30, 2, 40, PIX_SET, nullptr, 0, 0);
    PixPtr smoothed = smoothedRecognitionPage(noisy.get(), cleaned.get());
    ASSERT_TRUE(smoothed) << "gap " << row.gap;
    l_uint32 middle = 0;
    pixGetPixel(smoothed.get(), strokeX, 50, &middle);
    if (row.shown) {
      EXPECT_LT(middle, 192u) << "gap " << row.gap << ": the stroke is painted over";
    } else {
      EXPECT_EQ(middle, 255u) << "gap " << row.gap << ": noise away from the marks shows";
    }
  }
}

// At a fifth of the pixels flipped, a thin letter the clean-up lost whole
// (an "l" three pixels wide) shows in the smoothed page when it stands on
// the line of a word the clean-up kept, within a fifth of an inch of it,
// and not farther along; the grain between stays paper.
TEST(NoiseCleanup, SmoothedPageShowsLettersLostAlongTheLine) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    PixPtr cleaned(pixCreate(480, 120, 1));
    pixSetResolution(cleaned.get(), 300, 300);
    pixRasterop(cleaned.get(), 40, 50, 80, 22, PIX_SET, nullptr, 0, 0);  // the kept word
    PixPtr noisy(pixCopy(nullptr, cleaned.get()));
    const int nearX = 140, farX = 300;  // 20 and 180 pixels beyond the word
    for (const int x : {nearX, farX})
      pixRasterop(noisy.get(), x, 46, 3, 26, PIX_SET, nullptr, 0, 0);
    flipPixels(noisy.get(), 0.20, seed);
    PixPtr smoothed = smoothedRecognitionPage(noisy.get(), cleaned.get(), nullptr, 0.2);
    ASSERT_TRUE(smoothed);
    const auto meanOver = [&](int x, int y, int w, int h) {
      double sum = 0;
      for (int j = y; j < y + h; ++j) {
        for (int i = x; i < x + w; ++i) {
          l_uint32 v = 0;
          pixGetPixel(smoothed.get(), i, j, &v);
          sum += v;
        }
      }
      return sum / (w * h);
    };
    EXPECT_LT(meanOver(nearX, 48, 3, 22), 128) << "seed " << seed << ": the lost letter";
    EXPECT_EQ(meanOver(farX - 4, 40, 11, 40), 255) << "seed " << seed;
    // Between the word and the letter, and beyond the letter: paper, but
    // for a pixel or two of grain.
    const double between = meanOver(124, 44, 12, 32);
    const double beyond = meanOver(148, 44, 12, 32);
    EXPECT_GT(between, 245) << "seed " << seed;
    EXPECT_GT(beyond, 245) << "seed " << seed;
  }
}

// Letters of a thin face (8 pt Nimbus Mono: bowls one pixel wide) keep
// their shape through the outlier flip but not through a vote, which
// deletes a stroke one pixel wide whole. Where the page gets one vote, the
// voted page handed over for the smoothed recognition page holds them
// still (it held a quarter of the bowls when it was only the votes).
TEST(NoiseCleanup, VotedPageKeepsTheThinLettersAVoteDeletes) {
  PixPtr text(pixCreate(640, 200, 1));
  PixPtr bowls(pixCreate(640, 200, 1));
  pixSetResolution(text.get(), 300, 300);
  for (int i = 0; i < 10; ++i) {
    // A stem three pixels wide, and three pixels to its right a bowl of one
    // pixel's stroke 15 pixels across.
    const int x0 = 40 + 56 * i, cx = x0 + 13, cy = 90;
    pixRasterop(text.get(), x0, 80, 3, 20, PIX_SET, nullptr, 0, 0);
    for (int a = 0; a < 360; ++a) {
      const double t = a * 3.14159265358979 / 180;
      pixSetPixel(bowls.get(), cx + static_cast<int>(std::lround(7 * std::cos(t))),
                  cy + static_cast<int>(std::lround(7 * std::sin(t))), 1);
    }
  }
  pixOr(text.get(), text.get(), bowls.get());
  l_int32 bowlPixels = 0;
  pixCountPixels(bowls.get(), &bowlPixels, nullptr);
  PixPtr page(pixCopy(nullptr, text.get()));
  flipPixels(page.get(), 0.10, 5);
  PixPtr voted;
  const CleanupReport report = cleanBilevelPage(page, 300, NoiseGrade::kClean, &voted);
  ASSERT_EQ(report.grade, NoiseGrade::kMedium);
  ASSERT_EQ(report.votes, 1);
  ASSERT_TRUE(voted);
  PixPtr kept(pixAnd(nullptr, voted.get(), bowls.get()));
  l_int32 keptPixels = 0;
  pixCountPixels(kept.get(), &keptPixels, nullptr);
  EXPECT_GE(keptPixels * 100, bowlPixels * 60) << keptPixels << " of " << bowlPixels;
}

// The stroke-wide blur equals three passes of Leptonica's 3 x 3 mean away
// from the page edges, where Leptonica weighs the pixels its own way (each of
// its passes rounds on its own: a level or two apart); the narrow blur is the
// weights 1 2 1 across and down to the level, edges included (white beyond).
// For bits and for grey values, at widths around the word size.
TEST(NoiseBlur, EqualsItsWeights) {
  std::mt19937 random(7);
  for (const int depth : {1, 8}) {
    // The tallest is worked on in several bands.
    for (const auto& [w, h] : {std::pair{31, 20}, {64, 17}, {97, 40}, {53, 700}}) {
      PixPtr pix(pixCreate(w, h, depth));
      std::uniform_int_distribution<int> value(0, depth == 1 ? 1 : 255);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) pixSetPixel(pix.get(), x, y, value(random));
      }
      PixPtr blurred = blurPage(pix.get());
      ASSERT_TRUE(blurred);
      PixPtr boxes(depth == 1 ? pixConvert1To8(nullptr, pix.get(), 255, 0)
                              : pixCopy(nullptr, pix.get()));
      for (int pass = 0; pass < 3; ++pass) boxes.reset(pixBlockconv(boxes.get(), 1, 1));
      int most = 0;
      for (int y = 6; y < h - 6; ++y) {
        for (int x = 6; x < w - 6; ++x) {
          l_uint32 a = 0, b = 0;
          pixGetPixel(blurred.get(), x, y, &a);
          pixGetPixel(boxes.get(), x, y, &b);
          most = std::max(most, std::abs(static_cast<int>(a) - static_cast<int>(b)));
        }
      }
      EXPECT_LE(most, 2) << depth << " bpp " << w << "x" << h;

      PixPtr narrow = blurPage(pix.get(), BlurWidth::kNarrow);
      ASSERT_TRUE(narrow);
      auto dark = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h) return 0;
        l_uint32 v = 0;
        pixGetPixel(pix.get(), x, y, &v);
        return depth == 1 ? 255 * static_cast<int>(v) : 255 - static_cast<int>(v);
      };
      // Both widths pixel by pixel against their weights, page edges
      // included.
      constexpr int kWide[7] = {1, 3, 6, 7, 6, 3, 1};
      int wrong = 0, wrongWide = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          int sum = 0, wide = 0;
          for (int dy = -3; dy <= 3; ++dy) {
            for (int dx = -3; dx <= 3; ++dx) {
              const int d = dark(x + dx, y + dy);
              wide += kWide[dx + 3] * kWide[dy + 3] * d;
              if (std::abs(dx) <= 1 && std::abs(dy) <= 1) {
                sum += (2 - std::abs(dx)) * (2 - std::abs(dy)) * d;
              }
            }
          }
          l_uint32 a = 0, b = 0;
          pixGetPixel(narrow.get(), x, y, &a);
          pixGetPixel(blurred.get(), x, y, &b);
          if (static_cast<int>(a) != 255 - (sum + 8) / 16) ++wrong;
          if (static_cast<int>(b) != 255 - (wide + 364) / 729) ++wrongWide;
        }
      }
      EXPECT_EQ(wrongWide, 0) << "wide, " << depth << " bpp " << w << "x" << h;
      EXPECT_EQ(wrong, 0) << "narrow, " << depth << " bpp " << w << "x" << h;
    }
  }
}
