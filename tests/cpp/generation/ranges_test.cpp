// Interval texts, order tests and generated label names.
#include "generation/ranges.h"

#include <gtest/gtest.h>

#include <limits>

namespace tovelin::generation::ranges_test {
namespace {

using B = RangeBound<double>;
using S = RangeBound<uint64_t>;

TEST(Ranges, Texts) {
    // A square bracket marks an included end and a round one an excluded or unbounded end.
    EXPECT_EQ((SizeRange{S::included(2), S::excluded(10)}).text(), "[2, 10)");
    EXPECT_EQ((SizeRange{S::unbounded(), S::included(5)}).text(), "(-inf, 5]");
    EXPECT_EQ((ValueRange{B::included(0.5), B::unbounded()}).text(), "[0.5, inf)");
    EXPECT_EQ((ValueRange{B::unbounded(), B::unbounded()}).text(), "(-inf, inf)");
    EXPECT_EQ(default_value_range().text(), "[-5, 5]");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ((ValueRange{B::included(nan), B::included(nan)}).text(), "[NaN, NaN]");
}

TEST(Ranges, OrderTests) {
    struct SizeCase {
        SizeRange r;
        bool valid;
    };
    // Validity is about the order of the ends, not about holding a size: `[3, 3)` passes although
    // it is empty. An included end reaches one further than its number, so `[4, 3]` still passes
    // while `[5, 3]` fails. An excluded start begins one later, so `(3, 3)` fails.
    const SizeCase sizes[] = {{{S::included(4), S::included(3)}, true},  {{S::included(5), S::included(3)}, false},
                              {{S::included(3), S::excluded(3)}, true},  {{S::included(5), S::excluded(2)}, false},
                              {{S::excluded(3), S::excluded(3)}, false}, {{S::unbounded(), S::excluded(0)}, true},
                              {{S::included(UINT64_MAX), S::unbounded()}, true}};
    for (const SizeCase& c : sizes) EXPECT_EQ(c.r.is_valid(), c.valid) << c.r.text();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct ValueCase {
        ValueRange r;
        bool valid;
    };
    // NaN compares false with everything, so `[NaN, NaN]` fails. With an unbounded start there is
    // no comparison to make, and a NaN end passes.
    const ValueCase values[] = {{{B::included(5), B::excluded(1)}, false}, {{B::included(2), B::excluded(2)}, true},
                                {{B::included(nan), B::included(nan)}, false}, {{B::unbounded(), B::excluded(nan)}, true}};
    for (const ValueCase& c : values) EXPECT_EQ(c.r.is_valid(), c.valid) << c.r.text();
}

TEST(Ranges, CategoryLabelNames) {
    EXPECT_EQ(generate_category_label_keys("Item", 3), (std::vector<std::string>{"Item_0", "Item_1", "Item_2"}));
    // The two numbers act as a half-open range of suffixes. A start at or past the end gives an
    // empty list, not an error.
    EXPECT_TRUE(make_category_labels("L", 4, 4).empty());
    EXPECT_TRUE(make_category_labels("L", 5, 4).empty());
    EXPECT_EQ(generate_category_label_keys("Item", 11).back(), "Item_10");
}

}  // namespace
}  // namespace tovelin::generation::ranges_test
