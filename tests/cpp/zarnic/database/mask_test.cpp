#include <gtest/gtest.h>

#include <string>

#include "database_builders.h"
#include "zarnic/database/bindings.h"
#include "zarnic/database/mask.h"
#include "zarnic/relations/pool.h"

namespace tovelin::zarnic::mask_test {
namespace {

using testing::expect_stop;
using testing::vals;

Mask mask_of(std::initializer_list<int> bits) {
    Mask m = Mask::new_all_live(bits.size());
    size_t i = 0;
    for (int b : bits) {
        if (!b) m.clear_row(i);
        ++i;
    }
    return m;
}

std::vector<int> bits_of(const Mask& m) {
    std::vector<int> out;
    for (size_t i = 0; i < m.len(); ++i) out.push_back(m.is_live(i));
    return out;
}

TEST(Mask, RangesCopiesAndAlgebra) {
    Mask m = Mask::take_mask_range(0, 5);
    EXPECT_EQ(bits_of(m), (std::vector<int>{1, 1, 1, 1, 1}));
    EXPECT_EQ(bits_of(Mask::take_mask_range(2, 2)), (std::vector<int>{0, 0}));
    EXPECT_THROW(Mask::take_mask_range(3, 2), InternalError);

    Mask big = Mask::new_all_live(200);
    big.clear_row(0);
    big.clear_row(130);
    EXPECT_EQ(big.count_live(), 198u);
    Mask copy = big;
    copy.clear_row(5);
    EXPECT_TRUE(big.is_live(5));
    Mask x = big;
    x.xor_with(copy);
    EXPECT_EQ(x.count_live(), 1u);
    EXPECT_TRUE(x.is_live(5));

    // A shorter receiver grows to the other's length.
    Mask shorter = mask_of({1, 0});
    shorter.union_with(mask_of({0, 1, 0, 1}));
    EXPECT_EQ(bits_of(shorter), (std::vector<int>{1, 1, 0, 1}));
    EXPECT_FALSE(mask_of({0, 0, 0}).any_live());
    EXPECT_FALSE(shorter.is_live(99));
}

TEST(Mask, RangesSetExactlyTheirBitsAcrossWords) {
    struct Range {
        size_t a, b;
    };
    for (Range r : {Range{0, 64}, Range{0, 65}, Range{63, 64}, Range{63, 130}, Range{64, 128}, Range{70, 70},
                    Range{5, 200}, Range{127, 129}}) {
        SCOPED_TRACE(::testing::Message() << r.a << ".." << r.b);
        Mask m = Mask::take_mask_range(r.a, r.b);
        EXPECT_EQ(m.len(), r.b);
        EXPECT_EQ(m.count_live(), r.b - r.a);
        for (size_t i = 0; i < m.len(); ++i) EXPECT_EQ(m.is_live(i), i >= r.a && i < r.b) << i;
    }
}

// A mask's storage goes back to the thread's mask pool when the mask goes; the
// next mask takes it with every bit clear, whatever the one before left set.
TEST(Mask, StorageComesBackToThePoolCleared) {
    PoolSet& p = *PoolSet::local();
    p.clear();
    {
        Mask m = Mask::take_mask_range(0, 300);
        Mask copy = m;  // storage of its own
        EXPECT_EQ(copy.count_live(), 300u);
    }
    EXPECT_EQ(p.masks.kept(), 2u);
    const uint64_t held = p.masks.held_bytes();
    EXPECT_GE(held, 2 * 5 * sizeof(uint64_t));
    Mask next = Mask::take_mask_range(2, 4);
    EXPECT_EQ(p.masks.kept(), 1u);
    EXPECT_LT(p.masks.held_bytes(), held);
    EXPECT_EQ(bits_of(next), (std::vector<int>{0, 0, 1, 1}));
    EXPECT_EQ(next.count_live(), 2u);
    next.union_with(Mask::take_mask_range(290, 300));
    EXPECT_EQ(next.count_live(), 12u);
    try {
        (void)Mask::take_mask_range(7, 3);
        ADD_FAILURE() << "a range with its start past its end was taken";
    } catch (const InternalError& e) {
        EXPECT_EQ(std::string(e.what()), "range 7..3 out of bounds for a bit set of length 0");
    }
    p.clear();
}

struct WalkCase {
    const char* name;
    std::initializer_list<int> mask;
    std::vector<ArgSource> inputs;
    std::vector<uint32_t> collected;  // collect_into with f = sum of inputs, failing on sum 3
    std::vector<int> mask_after;
};

TEST(MaskWalk, CollectIntoTable) {
    std::vector<Value> a = vals({0, 1, 2, 3, 4});
    std::vector<Value> b = vals({1, 1, 1, 0, 1});
    const WalkCase cases[] = {
        {"columns, row 3 fails", {1, 1, 1, 1, 1}, {ArgSource::of_column(a)}, {0, 1, 2, 0xFFFFFFFF, 4}, {1, 1, 1, 0, 1}},
        {"two columns", {1, 0, 1, 1, 1}, {ArgSource::of_column(a), ArgSource::of_column(b)}, {1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 5}, {1, 0, 0, 0, 1}},
        {"all masked", {0, 0, 0}, {}, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {0, 0, 0}},
        {"constants only", {1, 0, 1}, {ArgSource::of_const(Value(2)), ArgSource::of_const(Value(5))}, {7, 0xFFFFFFFF, 7}, {1, 0, 1}},
        {"no inputs: once per live row", {1, 1, 0}, {}, {0, 0, 0xFFFFFFFF}, {1, 1, 0}},
        {"empty batch", {}, {}, {}, {}},
        {"six inputs take the general path",
         {1, 1, 1, 1, 1},
         {ArgSource::of_column(a), ArgSource::of_const(Value(0)), ArgSource::of_column(b), ArgSource::of_const(Value(0)),
          ArgSource::of_const(Value(0)), ArgSource::of_const(Value(0))},
         {1, 2, 0xFFFFFFFF, 0xFFFFFFFF, 5},
         {1, 1, 0, 0, 1}},
    };
    for (const WalkCase& c : cases) {
        Mask m = mask_of(c.mask);
        std::vector<Value> out;
        size_t calls = 0;
        MaskWalk(m, c.inputs).collect_into(out, [&](std::span<const Value> row) -> std::optional<Value> {
            ++calls;
            uint32_t sum = 0;
            for (Value v : row) sum += v.rep;
            if (sum == 3) return std::nullopt;
            return Value(sum);
        });
        std::vector<uint32_t> got;
        for (Value v : out) got.push_back(v.rep);
        EXPECT_EQ(got, c.collected) << c.name;
        EXPECT_EQ(bits_of(m), c.mask_after) << c.name;
    }
}

TEST(MaskWalk, WriteIntoKeepIfAndForEachLive) {
    std::vector<Value> a = vals({10, 11, 12, 13});
    ArgSource in[] = {ArgSource::of_column(a)};
    // write_into: a failed row keeps its old value and leaves the mask; masked rows are untouched.
    Mask m = mask_of({1, 1, 0, 1});
    std::vector<Value> out = vals({7, 7, 7, 7});
    MaskWalk(m, in).write_into(out, [](std::span<const Value> r) -> std::optional<Value> {
        if (r[0].rep == 11) return std::nullopt;
        return Value(r[0].rep * 2);
    });
    EXPECT_EQ(out, vals({20, 7, 7, 26}));
    EXPECT_EQ(bits_of(m), (std::vector<int>{1, 0, 0, 1}));

    Mask k = mask_of({1, 1, 0, 1});
    std::vector<size_t> seen;
    MaskWalk(k, in).keep_if([&](size_t i, std::span<const Value> r) {
        seen.push_back(i);
        return r[0].rep % 2 == 0;
    });
    EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 3}));
    EXPECT_EQ(bits_of(k), (std::vector<int>{1, 0, 0, 0}));

    Mask f = mask_of({0, 1, 1, 0});
    std::vector<uint32_t> visited;
    MaskWalk(f, in).for_each_live([&](size_t, std::span<const Value> r) { visited.push_back(r[0].rep); });
    EXPECT_EQ(visited, (std::vector<uint32_t>{11, 12}));
    EXPECT_EQ(bits_of(f), (std::vector<int>{0, 1, 1, 0}));

    // A mask longer than its column input is a caller fault.
    Mask too_long = Mask::new_all_live(6);
    std::vector<Value> sink;
    EXPECT_THROW(MaskWalk(too_long, in).collect_into(sink, [](auto r) { return std::optional<Value>(r[0]); }),
                 InternalError);
}

TEST(Bindings, ColumnsAreLaidOutForTheWholeBatch) {
    Bindings b(8);
    b.insert(Variable(0), vals({1, 2, 3, 4, 5}));
    EXPECT_EQ(b.matches(), 5u);
    EXPECT_EQ(b.data_len(), 8u);
    EXPECT_EQ(std::vector<Value>(b.get(Variable(0)).begin(), b.get(Variable(0)).end()), vals({1, 2, 3, 4, 5}));
    EXPECT_THROW(b.insert(Variable(1), vals({1, 2, 3, 4})), InternalError);

    // Binding again: the new column wins, the old stretch stays.
    b.insert(Variable(0), vals({9, 9, 9, 9, 9}));
    EXPECT_EQ(b.data_len(), 16u);
    EXPECT_EQ(b.get(Variable(0))[2], Value(9));

    EXPECT_FALSE(b.take(Variable(3)).has_value());
    std::optional<TakenColumn> t = b.take(Variable(0));
    ASSERT_TRUE(t.has_value());
    EXPECT_THROW(b.get(Variable(0)), InternalError);
    t->column[1] = Value(42);
    b.put_back(std::move(*t));
    EXPECT_EQ(b.get(Variable(0))[1], Value(42));
    EXPECT_EQ(b.data_len(), 16u);
}

TEST(Bindings, PushMatchWritesUsedVariablesInPlace) {
    Bindings b(3);
    std::vector<Value> values = vals({5, 6, 7});
    std::vector<uint8_t> bound = {1, 1, 1};
    Variable used[] = {Variable(0), Variable(2)};
    EXPECT_EQ(b.push_match(values, bound, used), 1u);
    values = vals({8, 9, 10});
    EXPECT_EQ(b.push_match(values, bound, used), 2u);
    EXPECT_EQ(b.get(Variable(2))[1], Value(10));
    EXPECT_FALSE(b.is_bound(Variable(1)));
    b.push_match(values, bound, used);
    expect_stop([&] { b.push_match(values, bound, used); }, "assertion failed: self.matches < self.max_batch_size");
    // Every variable the actions read must be bound by the match.
    Bindings c(4);
    std::vector<uint8_t> partly = {1, 1, 0};
    EXPECT_THROW(c.push_match(values, partly, used), InternalError);
}

TEST(Bindings, MatchesWrittenIntoTheColumnsCountOnceSet) {
    Bindings b(4);
    std::vector<uint8_t> bound = {1, 1, 1};
    Variable used[] = {Variable(2), Variable(0)};
    Value* at = nullptr;
    EXPECT_FALSE(b.in_place_columns(used, at));  // no match yet: no columns laid out
    b.push_match(vals({5, 6, 7}), bound, used);
    ASSERT_TRUE(b.in_place_columns(used, at));
    // Column j holds used[j], max_batch_size() rows apart.
    at[1] = Value(17);
    at[4 + 1] = Value(15);
    at[2] = Value(27);
    at[4 + 2] = Value(25);
    EXPECT_EQ(b.matches(), 1u);
    b.set_matches(3);
    EXPECT_EQ(std::vector<Value>(b.get(Variable(2)).begin(), b.get(Variable(2)).end()), vals({7, 17, 27}));
    EXPECT_EQ(std::vector<Value>(b.get(Variable(0)).begin(), b.get(Variable(0)).end()), vals({5, 15, 25}));
    // A match pushed after them goes after them.
    EXPECT_EQ(b.push_match(vals({8, 9, 10}), bound, used), 4u);
    EXPECT_EQ(b.get(Variable(0))[3], Value(8));
    EXPECT_THROW(b.set_matches(5), InternalError);  // past the room
    EXPECT_THROW(b.set_matches(2), InternalError);  // fewer than held
    // Other variables, or one of them bound again elsewhere, are not laid out as columns of `used`.
    Variable other[] = {Variable(0), Variable(2)};
    EXPECT_FALSE(b.in_place_columns(other, at));
    b.insert(Variable(0), vals({1, 1, 1, 1}));
    EXPECT_FALSE(b.in_place_columns(used, at));
    // Nor does a batch whose actions run take any.
    Bindings c(4);
    c.push_match(vals({5, 6, 7}), bound, used);
    c.stop_taking_matches();
    EXPECT_FALSE(c.in_place_columns(used, at));
}

TEST(Bindings, GrowingRoomKeepsEveryColumnAndItsPlaceForMore) {
    // Columns of 1, 2 and 3 variables (in an order other than their numbers),
    // full or part full, grow from room for `from` matches to room for `to`;
    // the values stay, the columns are in place again `to` rows apart, and
    // matches pushed or written in place afterwards land after the old ones.
    struct Case {
        std::vector<uint32_t> used;
        size_t from, held, to;
    };
    const Case cases[] = {
        {{1}, 4, 4, 8}, {{2, 0}, 4, 4, 8}, {{0, 2, 1}, 3, 3, 7}, {{2, 0}, 4, 2, 5}, {{1, 2}, 2, 2, 2},
    };
    std::vector<uint8_t> bound = {1, 1, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.used) + " " + std::to_string(c.from) + " -> " + std::to_string(c.to));
        std::vector<Variable> used;
        for (uint32_t v : c.used) used.push_back(Variable(v));
        // Match i binds variable v to 10 * i + v.
        auto match = [](uint32_t i) { return vals({10 * i, 10 * i + 1, 10 * i + 2}); };
        Bindings b(c.from);
        for (uint32_t i = 0; i < c.held; ++i) b.push_match(match(i), bound, used);
        b.grow_room(c.to, used);
        EXPECT_EQ(b.max_batch_size(), c.to);
        EXPECT_EQ(b.data_len(), used.size() * c.to);
        Value* at = nullptr;
        ASSERT_TRUE(b.in_place_columns(used, at));
        uint32_t i = static_cast<uint32_t>(c.held);
        if (i < c.to) {
            for (size_t j = 0; j < used.size(); ++j) at[j * c.to + i] = match(i)[used[j].index()];
            b.set_matches(++i);
        }
        while (i < c.to) b.push_match(match(i++), bound, used);
        for (Variable v : used) {
            std::vector<Value> expect;
            for (uint32_t k = 0; k < c.to; ++k) expect.push_back(Value(10 * k + v.index()));
            EXPECT_EQ(std::vector<Value>(b.get(v).begin(), b.get(v).end()), expect) << v.index();
        }
    }
    // Room never shrinks, and only columns laid out in place grow.
    Variable used[] = {Variable(0), Variable(1)};
    Bindings b(4);
    b.push_match(vals({1, 2, 3}), bound, used);
    EXPECT_THROW(b.grow_room(3, used), InternalError);
    b.insert(Variable(1), vals({5}));
    EXPECT_THROW(b.grow_room(8, used), InternalError);
}

TEST(Bindings, ABatchOnStorageAnotherBatchLeftShowsOnlyItsOwnValues) {
    // Storage is handed from batch to batch (a batch's room is not filled):
    // what an earlier batch wrote never shows through a later one's columns,
    // whether laid out by a first match, grown, bound as a column or copied.
    const std::vector<uint8_t> bound = {1, 1, 1};
    const Variable used[] = {Variable(2), Variable(0)};
    for (int round = 0; round < 2; ++round) {
        {
            Bindings old(600);
            for (uint32_t i = 0; i < 600; ++i) old.push_match(vals({99, 99, 99}), bound, used);
            old.insert(Variable(1), std::vector<Value>(600, Value(99)));
        }
        Bindings b(300);
        b.push_match(vals({1, 2, 3}), bound, used);
        b.push_match(vals({4, 5, 6}), bound, used);
        b.grow_room(600, used);
        b.push_match(vals({7, 8, 9}), bound, used);
        b.insert(Variable(1), vals({20, 50, 80}));
        const Bindings copy = b;
        for (const Bindings* x : {const_cast<const Bindings*>(&b), &copy}) {
            EXPECT_EQ(std::vector<Value>(x->get(Variable(0)).begin(), x->get(Variable(0)).end()), vals({1, 4, 7}));
            EXPECT_EQ(std::vector<Value>(x->get(Variable(1)).begin(), x->get(Variable(1)).end()), vals({20, 50, 80}));
            EXPECT_EQ(std::vector<Value>(x->get(Variable(2)).begin(), x->get(Variable(2)).end()), vals({3, 6, 9}));
        }
    }
}

}  // namespace
}  // namespace tovelin::zarnic::mask_test
