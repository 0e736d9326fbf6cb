// Marks the layout analysis left out are given back to the line they lie
// level with, in runs; specks, pictures, marks within a picture the layout
// found and marks above or below a line are not.
#include "missed_text.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <vector>

#include "page_image.h"

namespace qv::kernel {
namespace {

constexpr int kResolution = 300;

struct Blot {
  int x, y, w, h;
};

// A line of "letters" from x 100 to 400 at rows 100..139, read in one.
TextLine wordLine() {
  TextLine line;
  line.x0 = 100, line.y0 = 100, line.x1 = 400, line.y1 = 139;
  line.bx0 = 100, line.by0 = line.bx1 = 400, line.by1 = 130;
  line.rx0 = 96, line.ry0 = 92, line.rx1 = 404, line.ry1 = 146;
  return line;
}

TEST(MissedText, MarksLevelWithALineBecomeItsParts) {
  struct Case {
    const char* name;
    std::vector<Blot> blots;       // besides the line's own letters
    std::vector<int> partColumns;  // x0 of each part, in order; empty: none added
    std::vector<Blot> pictures;    // boxes of pictures the layout found
  };
  const Case cases[] = {
      {"a column of digits", {{700, 104, 16, 28}, {720, 104, 16, 28}}, {100, 700}, {}},
      {"runs apart", {{700, 104, 16, 28}, {900, 104, 16, 28}}, {100, 700, 900}, {}},
      {"either side", {{40, 104, 16, 28}, {430, 104, 16, 28}}, {40, 100, 430}, {}},
      {"a speck", {{700, 120, 3, 3}}, {}, {}},
      {"a rule down the page", {{700, 20, 4, 400}}, {}, {}},
      {"a picture", {{700, 90, 300, 200}}, {}, {}},
      {"above the line", {{700, 40, 16, 28}}, {}, {}},
      // Dots of a halftone picture beside the line can be letter-sized.
      {"within a picture",
       {{700, 104, 16, 28}, {900, 104, 16, 28}},
       {100, 900},
       {{650, 20, 200, 250}}},
  };
  for (const Case& c : cases) {
    PixPtr marks(pixCreate(1200, 300, 1));
    ASSERT_TRUE(marks);
    for (int x = 100; x < 400; x += 30) {
      pixRasterop(marks.get(), x, 104, 20, 28, PIX_SET, nullptr, 0, 0);
    }
    for (const Blot& b : c.blots)
      pixRasterop(marks.get(), b.x, b.y, b.w, b.h, PIX_SET, nullptr, 0, 0);
    std::vector<TextLine> lines{wordLine()};
    std::vector<TextLine> pictures;
    for (const Blot& b : c.pictures) {
      TextLine box;
      box.x0 = b.x, box.y0 = b.y, box.x1 = b.x + b.w, box.y1 = b.y + b.h;
      pictures.push_back(box);
    }
    const int added = addMissedParts(marks.get(), kResolution, lines, pictures);
    const std::vector<LinePart>& parts = lines[0].parts;
    if (c.partColumns.empty()) {
      EXPECT_EQ(added, 0) << c.name;
      EXPECT_TRUE(parts.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(added, static_cast<int>(c.partColumns.size()) - 1) << c.name;
    ASSERT_EQ(parts.size(), c.partColumns.size()) << c.name;
    for (std::size_t p = 0; p < parts.size(); ++p) {
      EXPECT_EQ(parts[p].x0, c.partColumns[p]) << c.name << ": part " << p;
      const bool own = parts[p].x0 == 100;
      EXPECT_EQ(parts[p].missed, !own) << c.name << ": part " << p;
      if (own) continue;
      // Read over the line's rows, the run's columns and a margin.
      EXPECT_EQ(parts[p].ry0, 92) << c.name;
      EXPECT_EQ(parts[p].ry1, 146) << c.name;
      EXPECT_EQ(parts[p].rx0, parts[p].x0 - 4) << c.name;
    }
    EXPECT_EQ(lines[0].x0, parts.front().x0) << c.name;
    EXPECT_EQ(lines[0].x1, parts.back().x1) << c.name;
  }
}

}  // namespace
}  // namespace qv::kernel
