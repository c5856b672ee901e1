// Text forms of source ranges and the rendering of source lines under them.
#include <gtest/gtest.h>

#include "python/reporting/source_range.h"

namespace tovelin::python::source_range_test {
namespace {

SourceRange range(uint64_t l1, uint64_t c1, uint64_t l2, uint64_t c2) { return {"model.py", {l1, c1}, {l2, c2}}; }

TEST(SourceRangeText, ColumnsCountFromOne) {
    EXPECT_EQ(source_range_text(range(7, 4, 7, 15)), "File \"model.py\", line 7, col 5-16");
    EXPECT_EQ(source_range_text(range(7, 4, 9, 2)), "File \"model.py\", 7:5-9:3");
    EXPECT_EQ(source_position_text({12, 0}), "12:1");
}

TEST(RenderSourceLines, OneLine) {
    EXPECT_EQ(render_source_lines("    x = a + b\n", range(7, 8, 7, 13)),
              "    7  |      x = a + b\n"
              "                  ^^^^^");
}

TEST(RenderSourceLines, GutterWidthFollowsTheLastLine) {
    EXPECT_EQ(render_source_lines("a\nb\n", range(9, 0, 10, 1)),
              "    09  |  a\n"
              "           ^\n"
              "    10  |  b\n"
              "           ^");
    EXPECT_EQ(render_source_lines("a\nb\nc\n", range(99, 0, 101, 1)),
              "    099  |  a\n"
              "            ^\n"
              "    100  |  b\n"
              "            ^\n"
              "    101  |  c\n"
              "            ^");
}

TEST(RenderSourceLines, MarkersOverSeveralLines) {
    // First line from the start column to its end, middle lines from their first
    // non-space character, the last one up to the end column; CR LF ends lines too.
    EXPECT_EQ(render_source_lines("y = f(a,\r\n      b,\r\n  c)\r\n", range(3, 4, 5, 4)),
              "    3  |  y = f(a,\n"
              "              ^^^^\n"
              "    4  |        b,\n"
              "                ^^\n"
              "    5  |    c)\n"
              "            ^^");
}

TEST(RenderSourceLines, EdgeCases) {
    EXPECT_EQ(render_source_lines("", range(4, 0, 4, 3)), "");
    // An empty line marks from column 0; an end before the start gives no carets.
    EXPECT_EQ(render_source_lines("\n", range(2, 5, 2, 3)), "    2  |  \n          ^^^");
    EXPECT_EQ(render_source_lines("abcdef\n", range(2, 5, 2, 3)), "    2  |  abcdef\n               ");
    EXPECT_EQ(render_source_lines(kNoCodeInfo, range(3, 0, 3, 2)),
              "    3  |  <No Code Info Available>\n"
              "          ^^");
}

}  // namespace
}  // namespace tovelin::python::source_range_test
