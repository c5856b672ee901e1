/*
 * Exercises arrays whose elements are computed by a producer on demand. The tests build small
 * arrays with array_of, apply views or folds, then force the result with elements() and compare
 * plain vectors. Because array_of counts producer calls in a shared counter, the equality test can
 * also check how much work was done, not just the answer.
 */
#include "model/containers/delayed_array.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/internal_error.h"

namespace tovelin::model::delayed_array_test {
namespace {

// Shared by every array from array_of and never reset by it, so a test that counts sets it to 0
// just before the expression it measures.
std::atomic<int> g_calls{0};

//! A row-major array over `data`, counting producer calls.
DelayedArray<int64_t> array_of(Shape shape, std::vector<int64_t> data) {
    auto nd = std::make_shared<const NdArray<int64_t>>(
        NdArray<int64_t>::from_data(std::vector<size_t>(shape.begin(), shape.end()), std::move(data)));
    // The base array ends with this function, so the lambda below captures its producer by value
    // instead of referring to base.
    auto base = DelayedArray<int64_t>::from_shared_array(nd);
    return DelayedArray<int64_t>(shape, make_producer<int64_t>([p = base.producer()](Index i) {
                                     ++g_calls;
                                     return p->produce(i);
                                 }));
}

std::vector<int64_t> elements(const DelayedArray<int64_t>& a) {
    auto nd = a.to_array();
    return std::vector<int64_t>(nd.data().begin(), nd.data().end());
}

TEST(DelayedArray, SelectRepeatsAndReorders) {
    auto a = array_of({3}, {10, 20, 30});
    EXPECT_EQ(elements(a.select(0, {2, 0, 2})), (std::vector<int64_t>{30, 10, 30}));
    // Selecting no positions keeps the axis with length 0.
    auto empty = a.select(0, {});
    EXPECT_EQ(empty.shape(), Shape{0});
    // Axis 5 does not exist in a rank 1 array, so the selection has no effect and its position 7
    // is not rejected. On a real axis, as in the next check, a position equal to the length
    // throws.
    EXPECT_TRUE(a.select(5, {7}) == a);
    try {
        (void)a.select(0, {3});
        FAIL();
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "Index 3 exceeds length 3");
    }
}

TEST(DelayedArray, Roll) {
    struct Case {
        int64_t shift;
        std::vector<int64_t> expected;
    };
    // A positive shift moves elements to higher positions: position 0 after a shift of 1 reads old
    // position (0 - 1) mod 3 = 2, which holds 30. A shift of 4 wraps round to the same result.
    for (const Case& c : {Case{1, {30, 10, 20}}, Case{-1, {20, 30, 10}}, Case{4, {30, 10, 20}},
                          Case{INT64_MIN, {30, 10, 20}}}) {
        // -2^63 is 1 modulo 3: the shift is taken exactly, without wrapping.
        auto r = array_of({3}, {10, 20, 30}).roll(0, c.shift);
        EXPECT_EQ(elements(r), c.expected) << c.shift;
    }
    EXPECT_EQ(elements(array_of({3}, {10, 20, 30}).roll(1, 1)), (std::vector<int64_t>{10, 20, 30}));
}

TEST(DelayedArray, RemoveAxisAndRows) {
    auto a = array_of({2, 3}, {1, 2, 3, 4, 5, 6});
    // Removing an axis reads position 0 along it: the rows (1, 2, 3) and (4, 5, 6) leave 1 and 4.
    // An axis of length 0 has no such position, hence the throw below.
    auto col0 = array_of({2, 3}, {1, 2, 3, 4, 5, 6}).remove_axis(1);
    EXPECT_EQ(col0.shape(), Shape{2});
    EXPECT_EQ(elements(col0), (std::vector<int64_t>{1, 4}));
    EXPECT_THROW(array_of({0, 3}, {}).remove_axis(0), InternalError);

    // The outer array keeps the first axis, and each of its elements is an array over the
    // remaining ones. For rank 1 input those inner arrays have rank 0 and are read with an empty
    // index.
    auto rows = std::move(a).rows();
    EXPECT_EQ(rows.shape(), Shape{2});
    uint64_t one = 1;
    DelayedArray<int64_t> row1 = rows.produce(Index(&one, 1));
    EXPECT_EQ(row1.shape(), Shape{3});
    EXPECT_EQ(elements(row1), (std::vector<int64_t>{4, 5, 6}));
    auto scalar_rows = array_of({2}, {7, 8}).rows();
    EXPECT_EQ(scalar_rows.produce(Index(&one, 1)).rank(), 0u);
    EXPECT_EQ(*scalar_rows.produce(Index(&one, 1)).get({}), 8);
}

TEST(DelayedArray, FlattenUsesTheFirstSubArray) {
    std::vector<DelayedArray<int64_t>> subs{array_of({3}, {1, 2, 3}), array_of({3}, {4, 5, 6})};
    // The result shape is the outer shape followed by that of the first sub-array: {2} and {3}
    // give {2, 3}. With no sub-array to ask, only the outer {0} remains, and producing an element
    // throws.
    auto flat = flatten(DelayedArray<DelayedArray<int64_t>>::from_vec(subs));
    EXPECT_EQ(flat.shape(), (Shape{2, 3}));
    EXPECT_EQ(elements(flat), (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));

    auto none = flatten(DelayedArray<DelayedArray<int64_t>>::from_vec({}));
    EXPECT_EQ(none.shape(), Shape{0});
    uint64_t zero = 0;
    try {
        (void)none.produce(Index(&zero, 1));
        FAIL();
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "Index out of bounds");
    }
}

TEST(DelayedArray, AxisReductions) {
    struct Case {
        std::vector<size_t> axes;
        Shape shape;
        std::vector<int64_t> sums;
        std::vector<int64_t> products;
    };
    // Repeated axes count once and axes beyond the rank are ignored, so {1, 1, 5} acts like {1}: 1
    // + 2 = 3 and 3 + 4 = 7. Folding over both axes leaves a rank 0 array with one element.
    const Case cases[] = {
        {{1}, {2}, {3, 7}, {2, 12}},
        {{0, 1}, {}, {10}, {24}},
        {{1, 1, 5}, {2}, {3, 7}, {2, 12}},
        {{}, {2, 2}, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {{7}, {2, 2}, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        auto s = array_of({2, 2}, {1, 2, 3, 4}).sum_axes(c.axes);
        EXPECT_EQ(s.shape(), c.shape);
        EXPECT_EQ(elements(s), c.sums);
        EXPECT_EQ(elements(array_of({2, 2}, {1, 2, 3, 4}).prod_axes(c.axes)), c.products);
    }
    // Each of the two rows is empty, so the fold returns its starting value: 0 for sums, 1 for
    // products.
    EXPECT_EQ(elements(array_of({2, 0}, {}).sum_axes({1})), (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(elements(array_of({2, 0}, {}).prod_axes({1})), (std::vector<int64_t>{1, 1}));

    // A fold into another accumulator type: the largest element, absent when empty.
    auto max = array_of({2, 3}, {1, 9, 3, 4, 2, 6})
                   .fold_axes<std::optional<int64_t>>({1}, std::nullopt, [](std::optional<int64_t> acc, int64_t x) {
                       return std::optional<int64_t>(acc ? std::max(*acc, x) : x);
                   });
    auto m = max.to_array();
    EXPECT_EQ(m.at({0}), 9);
    EXPECT_EQ(m.at({1}), 6);
}

TEST(DelayedArray, EqualityStopsEarly) {
    EXPECT_FALSE(array_of({2}, {1, 2}) == array_of({3}, {1, 2, 3}));
    EXPECT_TRUE(array_of({0, 2}, {}) == array_of({0, 2}, {}));
    g_calls = 0;
    // The pairs are (1, 1) and (9, 2); the second differs and ends the comparison. Each pair calls
    // both producers, making 4 calls instead of 8.
    EXPECT_FALSE(array_of({4}, {1, 9, 3, 4}) == array_of({4}, {1, 2, 3, 4}));
    EXPECT_EQ(g_calls.load(), 4);  // two pairs compared
    g_calls = 0;
    // The elements agree but the shapes do not, which settles the answer without calling a
    // producer.
    EXPECT_FALSE(array_of({2}, {1, 2}) == array_of({2, 1}, {1, 2}));
    EXPECT_EQ(g_calls.load(), 0);
}

TEST(DelayedArray, GetChecksOnlyTheRank) {
    auto a = array_of({2}, {5, 6});
    uint64_t at_len[] = {2};
    // A component equal to the length gives an empty optional instead of an exception.
    EXPECT_FALSE(a.get(at_len).has_value());
    auto vec = DelayedArray<int64_t>::from_vec({5, 6});
    uint64_t longer[] = {1, 99};
    EXPECT_EQ(vec.get(longer), 6);  // further components reach the producer, which ignores them
}

}  // namespace
}  // namespace tovelin::model::delayed_array_test
