// The JSON text of a read: escaping, UTF-8 conversion, rectangle, item format.
#include <gtest/gtest.h>

#include <climits>

#include "json_text.h"

using namespace qv::barcode;

namespace {

// The name also becomes the generated test's name, so it must be unique in the table and consist
// of letters, digits and underscores.
struct TextCase {
  const char* name;
  std::u16string text;
  std::string utf8;  // UTF-8 of the escaped text
};

class EscapeTable : public testing::TestWithParam<TextCase> {};

// Runs the two steps in the order a read uses them, escaping in UTF-16 first and converting
// afterwards, so each expected value shows their combined effect.
TEST_P(EscapeTable, EscapesAndConverts) {
  const TextCase& c = GetParam();
  std::u16string escaped;
  appendEscaped(escaped, c.text);
  const std::string bytes = toUtf8(escaped);
  EXPECT_EQ(bytes, c.utf8) << c.name;
  EXPECT_EQ(utf8Length(escaped), bytes.size()) << c.name;
}

// The multi-byte cases sit on the length limits: U+07FF is the last code point with two bytes,
// U+0800 the first and U+FFFF the last with three, U+10FFFF the last with four. The NUL case needs
// the counting constructor, since a plain literal would end at the zero. "A\xd800" and "B" are
// separate literals because B is a hex digit and would otherwise extend the escape.
INSTANTIATE_TEST_SUITE_P(
    Json, EscapeTable,
    testing::Values(TextCase{"plain", u"AB1", "AB1"},
                    TextCase{"the_eight_escapes", u"\b\t\n\f\r\"/\\", R"(\b\t\n\f\r\"\/\\)"},
                    TextCase{"other_controls_as_u00xx", u"\x01x\x1f\x0b", R"(\u0001x\u001f\u000b)"},
                    TextCase{"nul_unit", std::u16string(1, u'\0'), R"(\u0000)"},
                    TextCase{"two_and_three_bytes", u"\u00e9\u07ff\u0800\u20ac\uffff",
                             "\xc3\xa9\xdf\xbf\xe0\xa0\x80\xe2\x82\xac\xef\xbf\xbf"},
                    TextCase{"surrogate_pair_four_bytes", u"\U0001F600\U0010FFFF",
                             "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
                    TextCase{"unpaired_high_dropped",
                             u"A\xd800"
                             u"B",
                             "AB"},
                    TextCase{"unpaired_low_dropped",
                             u"A\xdc00"
                             u"B",
                             "AB"},
                    TextCase{"high_at_end_dropped", u"A\xdbff", "A"},
                    TextCase{"reversed_pair_dropped", u"\xdc00\xd800", ""},
                    TextCase{"high_high_low_keeps_last_pair", u"\xd800\xd83d\xde00",
                             "\xf0\x9f\x98\x80"},
                    TextCase{"del_and_latin1_unchanged", u"\x7f\x80", "\x7f\xc2\x80"}),
    [](const auto& info) { return info.param.name; });

// The corners are given in order 1 to 4 and the rectangle as x, y, width, height, matching the
// member order that the nested braces fill.
struct RectCase {
  const char* name;
  Corners corners;
  Rectangle rect;
};

class RectTable : public testing::TestWithParam<RectCase> {};

TEST_P(RectTable, ReachesOnePixelBeyondTheCorners) {
  const RectCase& c = GetParam();
  const Rectangle r = boundingRectangle(c.corners);
  EXPECT_EQ(r.x, c.rect.x) << c.name;
  EXPECT_EQ(r.y, c.rect.y) << c.name;
  EXPECT_EQ(r.width, c.rect.width) << c.name;
  EXPECT_EQ(r.height, c.rect.height) << c.name;
}

// In the second case x is min(200, 150) - 1 = 149 and the width max(100, 90) - 149 + 2 = -47,
// which shows that negative sizes are kept. In the third, corner 4 at 0 does not lower x, which
// stays 10 - 1 = 9. In the last, INT_MIN - 1 wraps to INT_MAX, and 0 - INT_MAX + 2 equals INT_MIN
// + 3.
INSTANTIATE_TEST_SUITE_P(
    Json, RectTable,
    testing::Values(
        RectCase{"upright", {{10, 20}, {110, 20}, {110, 60}, {10, 60}}, {9, 19, 103, 43}},
        // Only corners 1 and 2 give the minimum and 3 and 4 the maximum.
        RectCase{"corner1_right_of_corner3",
                 {{200, 30}, {150, 20}, {100, 5}, {90, 8}},
                 {149, 19, -47, -9}},
        RectCase{"corner_4_is_leftmost_but_ignored",
                 {{10, 10}, {12, 11}, {20, 20}, {0, 0}},
                 {9, 9, 13, 13}},
        RectCase{"negative_coordinates", {{-5, -7}, {-3, -2}, {4, 6}, {2, 1}}, {-6, -8, 12, 16}},
        RectCase{"wraps_at_int32_min",
                 {{INT_MIN, INT_MIN}, {0, 0}, {0, 0}, {0, 0}},
                 {INT_MAX, INT_MAX, INT_MIN + 3, INT_MIN + 3}}),
    [](const auto& info) { return info.param.name; });

// Compares whole strings, so blanks, key order and the quotes around type and orientation are all
// fixed by this test.
TEST(JsonItem, FollowsTheTemplateCharacterForCharacter) {
  std::u16string out;
  appendItem(out, {u"AB/1", 4, 0, {9, 19, 103, 43}});
  EXPECT_EQ(toUtf8(out), R"({"value": "AB\/1", "dtktype": "4", "dtkorientation": "0", )"
                         R"("dtkrect": {"x": 9, "y": 19, "width": 103, "height": 43} })");

  // appendItem adds to what is already there, so the first item has to go before the second is
  // compared.
  out.clear();
  // An empty text keeps its quotes, and INT_MIN checks the one value whose magnitude does not fit
  // in 32 signed bits.
  appendItem(out, {u"", -1, INT_MIN, {-2, 0, INT_MAX, -10}});
  EXPECT_EQ(toUtf8(out), R"({"value": "", "dtktype": "-1", "dtkorientation": "-2147483648", )"
                         R"("dtkrect": {"x": -2, "y": 0, "width": 2147483647, "height": -10} })");
}

}  // namespace
