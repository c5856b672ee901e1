/*
 * Checks that the shape iterators produce index tuples in row-major order, last dimension fastest,
 * and that skipping agrees with stepping one at a time. Most tests run a table of cases, building
 * fresh iterators for each, because every call to next, skip or nth moves the iterator on.
 * Expected tuples come from one small builder, and a draining helper collects whatever an iterator
 * still has to give.
 */
#include "compiler/compile/shape_iter.h"

#include <gtest/gtest.h>

namespace tovelin::compiler::shape_iter_test {
namespace {

KeyTuple ints(std::initializer_list<int64_t> is) {
    KeyTuple out;
    for (int64_t i : is) out.emplace_back(i);
    return out;
}

// Takes the iterator by reference and runs it until next() is empty, so the caller's iterator is
// exhausted afterwards.
template <typename It>
std::vector<KeyTuple> rest(It& it) {
    std::vector<KeyTuple> out;
    while (auto k = it.next()) out.push_back(*k);
    return out;
}

const std::vector<KeyTuple> kTwoByThree = {ints({0, 0}), ints({0, 1}), ints({0, 2}),
                                           ints({1, 0}), ints({1, 1}), ints({1, 2})};

TEST(ShapeDomainIter, WalksRowMajor) {
    struct Case {
        std::vector<uint64_t> dims;
        std::vector<KeyTuple> elements;
    };
    // A shape with no dimensions has exactly one element, the empty tuple, while a zero in any
    // position leaves no elements.
    for (const Case& c : {Case{{2, 3}, kTwoByThree}, Case{{}, {KeyTuple{}}}, Case{{0, 4}, {}}, Case{{3, 0}, {}}}) {
        const ShapeDomain shape{c.dims};
        ShapeDomainIter it(shape);
        // Must be read before the walk: the lower bound stays 0 and the upper bound is the exact
        // count left, 6 for {2, 3}.
        EXPECT_EQ(it.size_hint(), (std::pair<uint64_t, uint64_t>{0, c.elements.size()}));
        EXPECT_EQ(rest(it), c.elements);
        EXPECT_FALSE(it.next().has_value());
        EXPECT_EQ(it.size_hint().second, 0u);
    }
}

TEST(ShapeDomainIter, SkipsAndTakesTheNthElement) {
    const ShapeDomain shape{{2, 3}};
    struct Case {
        // The third field is how many of the n steps found no element: skipping 9 from the start
        // of 6 leaves 3.
        uint64_t consumed;  // elements taken with next() first
        uint64_t n;
        uint64_t unskipped;
        std::optional<KeyTuple> nth;
    };
    const Case cases[] = {
        {0, 0, 0, ints({0, 0})}, {0, 4, 0, ints({1, 1})}, {2, 3, 0, ints({1, 2})},
        {1, 4, 0, ints({1, 2})},  // one less than the elements left: the last one
        {1, 5, 0, std::nullopt},  // as many as are left: nothing
        {0, 9, 3, std::nullopt}, {6, 1, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.consumed << " then " << c.n);
        // Two iterators at the same position are needed, since skip and nth each consume elements.
        ShapeDomainIter a(shape);
        ShapeDomainIter b(shape);
        for (uint64_t i = 0; i < c.consumed; ++i) {
            a.next();
            b.next();
        }
        EXPECT_EQ(a.skip(c.n), c.unskipped);
        EXPECT_EQ(b.nth(c.n), c.nth);
        // A zero count does not tell whether elements remain, so exhaustion is checked only when
        // the skip fell short.
        if (c.unskipped != 0) {
            EXPECT_FALSE(a.next().has_value());
        }
    }
}

TEST(ShapeIndexIter, SkipsIndexTuples) {
    struct Case {
        std::vector<uint64_t> dims;
        // May exceed the element count: {2} with end 5 has two elements, so skipping 3 reports 1
        // unskipped.
        uint64_t end;
        uint64_t n;
        uint64_t unskipped;
        std::vector<KeyTuple> after;
    };
    const Case cases[] = {
        {{2, 3}, 6, 4, 0, {ints({1, 1}), ints({1, 2})}},
        {{2, 3}, 6, 7, 1, {}},
        {{2, 3}, 6, 6, 0, {}},
        {{0, 3}, 6, 2, 2, {}},
        // The empty shape has one element; later positions have none and are passed over.
        {{}, 3, 2, 1, {}},
        {{}, 3, 1, 0, {}},
        // Positions past the elements count for nothing.
        {{2}, 5, 1, 0, {ints({1})}},
        {{2}, 5, 3, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dims.size() << " dims, end " << c.end << ", skip " << c.n);
        ShapeIndexIter it(c.dims, 0, c.end);
        EXPECT_EQ(skip_index_tuples(it, c.n), c.unskipped);
        EXPECT_EQ(rest(it), c.after);
    }
}

TEST(ShapeIndexIter, NextAdvanceAndNth) {
    ShapeIndexIter all = ShapeIndexIter::over({2, 3});
    EXPECT_EQ(rest(all), kTwoByThree);
    ShapeIndexIter empty_shape({}, 0, 3);
    EXPECT_EQ(rest(empty_shape), std::vector<KeyTuple>{KeyTuple{}});

    ShapeIndexIter none;
    EXPECT_EQ(none.advance_by(0), 0u);
    EXPECT_EQ(none.advance_by(3), 3u);
    EXPECT_FALSE(none.nth(0).has_value());
    EXPECT_FALSE(none.next().has_value());

    ShapeIndexIter it = ShapeIndexIter::over({2, 3});
    EXPECT_EQ(it.advance_by(0), 0u);
    EXPECT_EQ(it.nth(0), ints({0, 0}));
    // Counts from the current position: (0, 0) is already taken, so (0, 1) and (0, 2) are passed
    // over.
    EXPECT_EQ(it.nth(2), ints({1, 0}));
    EXPECT_EQ(it.nth(1), ints({1, 2}));
    EXPECT_FALSE(it.nth(0).has_value());
    ShapeIndexIter short_walk = ShapeIndexIter::over({2, 3});
    // An nth that runs past the end still uses up all six elements.
    EXPECT_FALSE(short_walk.nth(6).has_value());
    EXPECT_FALSE(short_walk.next().has_value());
}

}  // namespace
}  // namespace tovelin::compiler::shape_iter_test
