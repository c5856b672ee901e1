/*
 * Checks that interning turns each distinct value into a dense number and turns that number back
 * into the value. The InternTable tests work on one table directly: numbering, equality of floats,
 * spread of hashes and racing threads. The BaseValues tests go a level up, where a type is
 * registered first and small integers are encoded in the Value itself instead of being stored.
 * Copies of either share storage, so a number handed out through one copy is valid in the other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "stops_and_rows.h"
#include "zarnic/relations/base_values.h"
#include "zarnic/relations/finite_float.h"

namespace tovelin::zarnic::base_values_test {
namespace {

using testing::expect_stop;

TEST(InternTable, DenseValuesInOrderOfFirstInterning) {
    InternTable<std::string> t;
    EXPECT_EQ(t.intern("a"), Value(0));
    // The explicit length keeps the trailing NUL in the key. Built from the bare literal, the
    // string would end at the NUL, equal "a" and get Value(0) again.
    EXPECT_EQ(t.intern(std::string("a\0", 2)), Value(1));
    EXPECT_EQ(t.intern("a"), Value(0));
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(t.get(Value(1)), std::string("a\0", 2));
    EXPECT_THROW(t.get(Value(2)), InternalError);

    InternTable<std::string> copy = t;
    EXPECT_TRUE(copy.shares_storage_with(t));
    // The copy adds "b" as number 2, and the original then finds it under that number instead of
    // adding its own entry.
    EXPECT_EQ(copy.intern("b"), Value(2));
    EXPECT_EQ(t.intern("b"), Value(2));

    InternTable<int64_t> one_shard(0);
    // Keys are multiples of 7, so from the second one on a key differs from its number: 21 is
    // interned fourth and gets Value(3). The second loop must find the same numbers, not append
    // new ones.
    for (int64_t i = 0; i < 1000; ++i) EXPECT_EQ(one_shard.intern(i * 7), Value(uint32_t(i)));
    for (int64_t i = 0; i < 1000; ++i) EXPECT_EQ(one_shard.intern(i * 7), Value(uint32_t(i)));
}

TEST(InternTable, FloatsShareNaNsAndSignedZeros) {
    // The two zeros compare equal but differ in their sign bit, while a NaN compares unequal even
    // to itself. Neither plain bit comparison nor plain == would therefore give one number per
    // zero and one per NaN, whatever its sign or payload.
    InternTable<double> t;
    Value zero = t.intern(0.0);
    EXPECT_EQ(t.intern(-0.0), zero);
    EXPECT_FALSE(std::signbit(t.get(zero)));
    Value nan = t.intern(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(t.intern(-std::numeric_limits<double>::quiet_NaN()), nan);
    EXPECT_EQ(t.intern(std::nan("7")), nan);
    EXPECT_NE(t.intern(1.5), zero);
}

// Round numbers have all-zero low mantissa bits; their hashes still pick
// slots (the low bits) and shards (the top four bits) across the table, and
// they are interned in order, found again, as any other floats.
TEST(InternTable, RoundFloatsSpreadOverSlotsAndShards) {
    struct Case {
        const char* name;
        // A step of 0 selects powers of two: start is then scaled by 2^(i - 512), from 2^-512 to
        // 2^511, which a double holds exactly. Otherwise value i is start + step * i, so
        // "hundreds" ends at 102300.
        double step;
        double start;
    };
    const Case cases[] = {{"integers", 1.0, 0.0},   {"hundreds", 100.0, 0.0}, {"halves", 0.5, 0.0},
                          {"negative", -1.0, -1.0}, {"powers of two", 0.0, 1.0}};
    for (const Case& c : cases) {
        std::vector<double> values;
        for (int i = 0; i < 1024; ++i)
            values.push_back(c.step == 0.0 ? std::ldexp(c.start, i - 512) : c.start + c.step * i);
        std::vector<bool> slot(1024), shard(16);
        size_t slots = 0, shards = 0;
        for (double v : values) {
            const uint64_t h = InternTraits<double>::hash(v);
            // The wrapper must hash as the plain double does, so the spread measured here holds
            // for both types.
            EXPECT_EQ(InternTraits<F64WithFinF64Ops>::hash(F64WithFinF64Ops{v}), h) << c.name;
            // The mask keeps the low ten bits (0 to 1023) and the shift leaves the top four (0 to
            // 15), so both indexes fit the bitmaps. The counters grow only at the first hit of a
            // slot or shard.
            if (!slot[h & 1023]) ++slots, slot[h & 1023] = true;
            if (!shard[h >> 60]) ++shards, shard[h >> 60] = true;
        }
        // 1 024 random hashes fill about 647 of 1 024 slots.
        EXPECT_GE(slots, 512u) << c.name;
        EXPECT_EQ(shards, 16u) << c.name;
        InternTable<double> t;
        for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(t.intern(values[i]), Value(uint32_t(i))) << c.name;
        for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(t.intern(values[i]), Value(uint32_t(i))) << c.name;
    }
}

TEST(InternTable, ConcurrentInterningGivesOneValuePerDistinctValue) {
    InternTable<int64_t> t;
    // Each thread appends only to its own inner vector, so the table is the only thing they
    // contend for. Which number a key gets depends on the race, so the checks compare the threads'
    // answers with each other and read keys back, rather than expecting Value(i).
    std::vector<std::vector<Value>> got(4);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) threads.emplace_back([&, k] {
        for (int64_t i = 0; i < 2000; ++i) got[k].push_back(t.intern(i));
    });
    for (auto& th : threads) th.join();
    EXPECT_EQ(t.size(), 2000u);
    for (int k = 1; k < 4; ++k) EXPECT_EQ(got[k], got[0]);
    for (int64_t i = 0; i < 2000; ++i) EXPECT_EQ(t.get(got[0][size_t(i)]), i);
}

TEST(BaseValues, InlineAndInternedIntegers) {
    BaseValues bv;
    EXPECT_EQ(bv.intern<int64_t>(0), Value(0));
    // 2147483647 is the largest integer that fits with the top bit clear, so it is its own Value.
    // -1 does not fit and needs the type's table, which is why it stops before registration.
    EXPECT_EQ(bv.intern<int64_t>(2147483647), Value(0x7FFFFFFF));  // no registration needed
    EXPECT_EQ(bv.unwrap<int64_t>(Value(0x7FFFFFFF)), 2147483647);
    expect_stop([&] { bv.intern<int64_t>(-1); }, "no entry found for key");
    expect_stop([&] { bv.get_ty<std::string>(); }, "no entry found for key");

    BaseValueId i64 = bv.register_type<int64_t>();
    BaseValueId str = bv.register_type<std::string>();
    EXPECT_EQ(i64, BaseValueId(0));
    EXPECT_EQ(str, BaseValueId(1));
    EXPECT_EQ(bv.register_type<int64_t>(), i64);
    // Interned integers have the top bit set and their table index below it: -1 comes first and
    // gets index 0, then 2^31, one past the inline range, gets index 1.
    EXPECT_EQ(bv.intern<int64_t>(-1), Value(0x80000000u));
    EXPECT_EQ(bv.intern<int64_t>(2147483648), Value(0x80000001u));
    EXPECT_EQ(bv.intern<int64_t>(-1), Value(0x80000000u));
    EXPECT_EQ(bv.unwrap<int64_t>(Value(0x80000000u)), -1);

    bv.register_type<bool>();
    bv.register_type<Unit>();
    EXPECT_EQ(bv.intern(true), Value(1));
    EXPECT_EQ(bv.intern(false), Value(0));
    // Unwrapping a bool does not require exactly 1.
    EXPECT_TRUE(bv.unwrap<bool>(Value(0xFFFFFFFF)));
    EXPECT_EQ(bv.intern(Unit{}), Value(0));
}

TEST(BaseValues, CopiesShareInternedValues) {
    BaseValues bv;
    bv.register_type<std::string>();
    Value hello = bv.intern<std::string>("hello");
    BaseValues copy = bv;
    Value fresh = copy.intern<std::string>("fresh");
    EXPECT_EQ(bv.intern<std::string>("fresh"), fresh);
    EXPECT_EQ(copy.unwrap<std::string>(hello), "hello");
}

TEST(BaseValues, PrintedForms) {
    BaseValues bv;
    BaseValueId i64 = bv.register_type<int64_t>();
    BaseValueId f64 = bv.register_type<double>();
    BaseValueId str = bv.register_type<std::string>();
    BaseValueId b = bv.register_type<bool>();
    BaseValueId u = bv.register_type<Unit>();
    // -1 lives in the table, so printing it needs a lookup, while Value(5) below is printed
    // straight from its bits.
    Value minus_one = bv.intern<int64_t>(-1);
    struct Case {
        BaseValueId ty;
        Value v;
        std::string text;
    };
    const Case cases[] = {
        {i64, Value(5), "5"},
        {i64, minus_one, "-1"},
        {f64, bv.intern(2.5), "2.5"},
        {f64, bv.intern(1e20), "1e20"},
        {f64, bv.intern(100.0), "100.0"},
        {f64, bv.intern(2.5e-5), "2.5e-5"},
        {str, bv.intern<std::string>("a\"b"), "\"a\\\"b\""},
        {b, Value(0), "false"},
        {b, Value(7), "true"},
        {u, Value(3), "()"},
    };
    for (const Case& c : cases) EXPECT_EQ(bv.print_value(c.ty, c.v), c.text);
    // Only one string has been interned, so number 99 has no entry to print.
    EXPECT_THROW(bv.print_value(str, Value(99)), InternalError);

    BaseValueId fin = bv.register_type<F64WithFinF64Ops>();
    struct FinCase {
        double v;
        std::string text;
    };
    for (const FinCase& c : {FinCase{2.5, "F64WithFinF64Ops(2.5)"}, FinCase{1e20, "F64WithFinF64Ops(1e20)"},
                             FinCase{100.0, "F64WithFinF64Ops(100.0)"}})
        EXPECT_EQ(bv.print_value(fin, bv.intern(F64WithFinF64Ops{c.v})), c.text);
    Value zero = bv.intern(F64WithFinF64Ops{0.0});
    EXPECT_EQ(bv.intern(F64WithFinF64Ops{-0.0}), zero);
}

}  // namespace
}  // namespace tovelin::zarnic::base_values_test
