/*
 * Covers arrays whose rows may differ in length. Such an array is described by two producers, one
 * for elements and one that answers, for an index prefix, whether it names a list of some length,
 * a leaf or nothing. Iteration, conversion to nested lists, common shapes and subscript views are
 * checked against small literal data built with leaf, list and row. The last tests cover the
 * nested lists themselves: building them from dense arrays and measuring their depth.
 */
#include "model/containers/delayed_jagged_array.h"

#include <gtest/gtest.h>

#include "common/internal_error.h"

namespace tovelin::model::delayed_jagged_array_test {
namespace {

using J = DelayedJaggedArray<int64_t>;
using NV = NestedVec<int64_t>;

NV leaf(int64_t v) { return NV::leaf(v); }
NV list(std::vector<NV> c) { return NV::list(std::move(c)); }
NV row(std::vector<int64_t> xs) {
    std::vector<NV> c;
    for (auto x : xs) c.push_back(leaf(x));
    return list(std::move(c));
}

// The depth is passed in separately because the data alone cannot always show it: an empty list
// may stand for any number of deeper levels.
J from_data(NV data, uint64_t dim) {
    return J::from_jagged(std::make_shared<const JaggedArray<int64_t>>(JaggedArray<int64_t>{std::move(data), dim}));
}

// Iteration consumes the array, so it is taken by value and callers keep theirs.
std::vector<int64_t> walk(J a) {
    auto it = std::move(a).into_iter();
    return collect_all(*it);
}

TEST(DelayedJaggedArray, EmptyArray) {
    J e = J::empty();
    // The empty index asks about the root, which is a list with no entries. That differs from
    // absent, the answer for position 0 inside it.
    EXPECT_EQ(e.length_at({}), LengthAnswer::entries(0));
    uint64_t zero = 0;
    EXPECT_EQ(e.length_at(Index(&zero, 1)), LengthAnswer::absent());
    EXPECT_TRUE(walk(e).empty());
    EXPECT_EQ(e.to_nested_vec(), list({}));
    EXPECT_EQ(e.uniform_shape(), (std::vector<std::optional<uint64_t>>{0}));
    EXPECT_FALSE(e.row(0).has_value());
    EXPECT_FALSE(e.get({}).has_value());
    try {
        (void)e.elements()->produce(Index(&zero, 1));
        FAIL();
    } catch (const InternalError& err) {
        EXPECT_STREQ(err.what(), "Index out of bounds");
    }
}

TEST(DelayedJaggedArray, OneLevelOverValues) {
    J a = J::from_values({7, 8, 9});
    EXPECT_EQ(walk(a), (std::vector<int64_t>{7, 8, 9}));
    EXPECT_EQ(a.to_nested_vec(), row({7, 8, 9}));
    EXPECT_EQ(a.uniform_shape(), (std::vector<std::optional<uint64_t>>{3}));
    auto r1 = a.row(1);
    ASSERT_TRUE(r1.has_value());
    // Taking a row uses up one level. Here nothing is left but a leaf, so walking it yields the
    // single value 8 and its nested form is a bare leaf.
    EXPECT_EQ(r1->dim(), 0u);
    EXPECT_TRUE(r1->length_at({}).is_leaf());
    EXPECT_EQ(walk(*r1), (std::vector<int64_t>{8}));
    EXPECT_EQ(r1->to_nested_vec(), leaf(8));
    EXPECT_FALSE(a.row(3).has_value());
    // The answer depends on the prefix: 2 names the last value, 3 lies past the end, and {0, 0}
    // tries to go below a leaf.
    uint64_t two = 2, three = 3, deep[] = {0, 0};
    EXPECT_TRUE(a.length_at(Index(&two, 1)).is_leaf());
    EXPECT_TRUE(a.length_at(Index(&three, 1)).is_absent());
    EXPECT_TRUE(a.length_at(deep).is_absent());
}

TEST(DelayedJaggedArray, RowsAndCommonLengths) {
    struct Case {
        NV data;
        std::vector<int64_t> elements;
        std::vector<std::optional<uint64_t>> shape;
    };
    // A level gets a common length only if all its lists agree. Rows of lengths 2 and 1 give an
    // empty entry for that level, as do lengths 0 and 1, while the outer length 2 is known in each
    // case.
    const Case cases[] = {
        {list({row({1, 2}), row({3, 4})}), {1, 2, 3, 4}, {2, 2}},
        {list({row({1, 2}), row({3})}), {1, 2, 3}, {2, std::nullopt}},
        {list({row({}), row({4})}), {4}, {2, std::nullopt}},
    };
    for (const Case& c : cases) {
        J a = from_data(c.data, 2);
        EXPECT_EQ(walk(a), c.elements);
        EXPECT_EQ(a.uniform_shape(), c.shape);
        EXPECT_EQ(a.to_nested_vec(), c.data);
    }
}

TEST(DelayedJaggedArray, AbsentRoot) {
    // With an absent root there is not even an outer list, so the shape has no levels at all, and
    // conversion throws because there is nothing to return.
    J a(make_producer<std::optional<int64_t>>([](Index) { return std::optional<int64_t>(); }),
        make_producer<LengthAnswer>([](Index) { return LengthAnswer::absent(); }), 1);
    EXPECT_TRUE(walk(a).empty());
    EXPECT_TRUE(a.uniform_shape().empty());
    try {
        (void)a.to_nested_vec();
        FAIL();
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "Cannot convert an empty DelayedJaggedArray to NestedVec");
    }
}

TEST(DelayedJaggedArray, RecordProducers) {
    J a = from_data(list({row({1, 2}), row({3})}), 2);
    uint64_t one = 1, three[] = {0, 0, 0};
    // In two-level data the index {1} names a row, not a value, so the element producer throws.
    // The length producer accepts indexes of any depth and answers absent for one that is too
    // long.
    EXPECT_THROW((void)a.elements()->produce(Index(&one, 1)), InternalError);
    EXPECT_TRUE(a.length_at(three).is_absent());
    EXPECT_EQ(a.length_at({}), LengthAnswer::entries(2));
}

TEST(DelayedJaggedArray, FromRows) {
    auto rows = J::from_rows({J::from_values({1, 2}), J::from_values({3})});
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(rows->dim(), 2u);
    EXPECT_EQ(walk(*rows), (std::vector<int64_t>{1, 2, 3}));
    // The middle row has two levels and the others one. The error lists the level count of every
    // row, in order.
    auto bad = J::from_rows({J::from_values({1}), from_data(list({row({1})}), 2), J::from_values({2})});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(),
              "Internal error: sub-arrays of a jagged array must all have the same number of dimensions, but got: "
              "`[1, 2, 1]`");
}

TEST(DelayedJaggedArray, SubscriptViews) {
    NV data = list({row({1, 2}), row({3})});
    // x[1]: the second row.
    auto fixed = from_data(data, 2).subscript({{JaggedSubscript::Single{1}}});
    ASSERT_TRUE(fixed.has_value());
    // A single position drops its axis, so the root of the view is now row {3}, of length 1.
    // Selections keep the axis, and axes without a subscript pass through unchanged.
    EXPECT_EQ(fixed->length_at({}), LengthAnswer::entries(1));
    EXPECT_EQ(walk(*fixed), (std::vector<int64_t>{3}));

    // x[[1, 0]] and x[:] on the first axis iterate the selected rows in order.
    auto selected = from_data(data, 2).subscript({{JaggedSubscript::Select{{1, 0}}}});
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(selected->length_at({}), LengthAnswer::entries(2));
    EXPECT_EQ(walk(*selected), (std::vector<int64_t>{3, 1, 2}));
    EXPECT_EQ(selected->to_nested_vec(), list({row({3}), row({1, 2})}));
    auto all = from_data(data, 2).subscript({{JaggedSubscript::All{}}});
    EXPECT_EQ(walk(*all), (std::vector<int64_t>{1, 2, 3}));

    // x[i, :, j] maps view index [k] to parent index [i, k, j].
    NV cube = list({list({row({1, 2}), row({3, 4})}), list({row({5, 6}), row({7, 8}), row({9, 10})})});
    auto picked = from_data(cube, 3).subscript(
        {{JaggedSubscript::Single{1}}, {JaggedSubscript::All{}}, {JaggedSubscript::Single{0}}});
    ASSERT_TRUE(picked.has_value());
    // Two of the three axes are fixed, leaving one. View indexes 0, 1 and 2 read parents {1, 0,
    // 0}, {1, 1, 0} and {1, 2, 0}, which hold 5, 7 and 9.
    EXPECT_EQ(picked->dim(), 1u);
    EXPECT_EQ(walk(*picked), (std::vector<int64_t>{5, 7, 9}));

    // More subscripts than levels give an empty optional, not an exception.
    EXPECT_FALSE(from_data(data, 2)
                     .subscript({{JaggedSubscript::All{}}, {JaggedSubscript::All{}}, {JaggedSubscript::All{}}})
                     .has_value());
}

TEST(DelayedJaggedArray, IteratorSkipsAndClones) {
    J a = from_data(list({row({1, 2}), row({}), row({3, 4, 5})}), 2);
    auto it = J(a).into_iter();
    EXPECT_EQ(it->next(), 1);
    EXPECT_EQ(it->next(), 2);
    // The clone starts at the current position, before the empty row, and advances on its own:
    // draining the first iterator leaves the clone's remaining values untouched.
    auto copy = it->clone_box();
    EXPECT_EQ(collect_all(*it), (std::vector<int64_t>{3, 4, 5}));
    EXPECT_EQ(collect_all(*copy), (std::vector<int64_t>{3, 4, 5}));

    auto it2 = J(a).into_iter();
    // Only five values exist, so asking for the tenth uses up the iterator. advance_by returns the
    // steps it could not take, here all 4.
    EXPECT_EQ(it2->nth(9), std::nullopt);
    EXPECT_EQ(it2->advance_by(4), 4u);
    auto it3 = J(a).into_iter();
    // Three steps pass 1, 2 and 3, crossing the empty row without counting it, so none are left
    // over and 4 comes next.
    EXPECT_EQ(it3->advance_by(3), 0u);
    EXPECT_EQ(it3->next(), 4);
}

TEST(NestedVec, BuiltFromDenseArrays) {
    EXPECT_EQ(nested_vec_build(NdArray<int64_t>::from_data({}, {5})), leaf(5));
    EXPECT_EQ(nested_vec_build(NdArray<int64_t>::from_data({0}, {})), list({}));
    // The two empty rows survive although the array holds no elements; the nesting comes from the
    // shape, not from the data.
    EXPECT_EQ(nested_vec_build(NdArray<int64_t>::from_data({2, 0}, {})), list({list({}), list({})}));
    EXPECT_EQ(nested_vec_build(NdArray<int64_t>::from_data({2, 3}, {1, 2, 3, 4, 5, 6})),
              list({row({1, 2, 3}), row({4, 5, 6})}));
}


TEST(NestedVec, DepthWhenBranchesAgree) {
    struct Case {
        const char* text;
        NV value;
        std::optional<size_t> depth;
    };
    // An empty list counts as one level but may stand beside a deeper sibling, which then decides:
    // in [[], [[1]]] the second branch has depth 2, plus the outer list makes 3. Leaves found at
    // different depths give no answer.
    const std::vector<Case> cases = {
        {"leaf", leaf(1), 0},
        {"[]", list({}), 1},
        {"[[], []]", list({list({}), list({})}), 2},
        {"[1, 2]", row({1, 2}), 1},
        {"[[1], [2, 3]]", list({row({1}), row({2, 3})}), 2},
        {"[1, [2]]", list({leaf(1), row({2})}), std::nullopt},
        {"[[1], []]", list({row({1}), list({})}), 2},
        {"[[[1]], [2]]", list({list({row({1})}), row({2})}), std::nullopt},
        {"[[], [[1]]]", list({list({}), list({row({1})})}), 3},
    };
    for (const auto& c : cases) EXPECT_EQ(nested_list_depth(c.value), c.depth) << c.text;

    // The walk keeps its own stack: depth is bounded only by memory.
    NV deep = leaf(7);
    for (int i = 0; i < 20000; ++i) {
        // Appending by move avoids copying the nested value at every level, which a braced list
        // would do because its elements are const.
        NV::List wrap;
        wrap.push_back(std::move(deep));
        deep = NV::list(std::move(wrap));
    }
    EXPECT_EQ(nested_list_depth(deep), 20000u);
}

}  // namespace
}  // namespace tovelin::model::delayed_jagged_array_test
