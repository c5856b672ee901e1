// Exact numbers as base values: storage, copies and interning.
#include <gtest/gtest.h>

#include <climits>
#include <utility>

#include "zarnic/relations/number_values.h"

namespace tovelin::zarnic::number_values_test {
namespace {

TEST(NumberValues, BigIntsKeepTheirMagnitudeThroughCopiesAndMoves) {
    const uint64_t two_limbs[] = {5, 7, 0, 0};  // high zero limbs are dropped
    // Cases 3 and 4 are checked again below the loop: four limbs and three limbs given, both with
    // the magnitude 7 * 2^64 + 5, but with opposite signs.
    const BigInt cases[] = {BigInt(), BigInt(INT64_MIN), BigInt(-1), BigInt(true, two_limbs),
                            BigInt(false, {two_limbs, 3})};
    for (const BigInt& v : cases) {
        SCOPED_TRACE(v.to_string());
        BigInt copy(v);
        EXPECT_EQ(copy, v);
        BigInt moved(std::move(copy));
        EXPECT_EQ(moved, v);
        EXPECT_TRUE(copy.is_zero());  // a moved-from integer is zero
        // Starting from a non-zero number gives the copy assignment old contents to replace.
        BigInt assigned(42);
        assigned = moved;
        EXPECT_EQ(assigned, v);
        assigned = std::move(moved);
        EXPECT_EQ(assigned, v);
    }
    // INT64_MIN has no positive counterpart in int64_t, so its magnitude 2^63 cannot be had by
    // negating the signed value.
    EXPECT_EQ(cases[1].to_string(), "-9223372036854775808");
    EXPECT_EQ(cases[3].to_string(), "-129127208515966861317");  // -(7 * 2^64 + 5)
    EXPECT_EQ(cases[3].limbs().size(), 2u);
    EXPECT_EQ(cases[0].to_string(), "0");
    // Zero has one form: a negative sign given with no limbs is dropped.
    EXPECT_FALSE(BigInt(true, {}).is_negative());
    EXPECT_NE(cases[3], cases[4]);
    EXPECT_NE(BigInt(-1), BigInt(1));
}

TEST(NumberValues, EqualNumbersInternToOneValue) {
    BaseValues values;
    values.register_type<BigInt>();
    values.register_type<BigRat>();
    values.register_type<Rational>();
    const uint64_t limbs[] = {1, 1};
    // Limbs run from the lowest up, so {1, 1} is 2^64 + 1, the number printed below.
    const Value big = values.intern(BigInt(false, limbs));
    EXPECT_EQ(values.intern(BigInt(false, limbs)), big);
    EXPECT_NE(values.intern(BigInt(true, limbs)), big);
    EXPECT_EQ(values.unwrap<BigInt>(big), BigInt(false, limbs));
    EXPECT_EQ(values.print_value(values.get_ty<BigInt>(), big), "18446744073709551617");

    const Value half = values.intern(BigRat{BigInt(1), BigInt(2)});
    EXPECT_EQ(values.intern(BigRat{BigInt(1), BigInt(2)}), half);
    EXPECT_NE(values.intern(BigRat{BigInt(-1), BigInt(2)}), half);
    EXPECT_EQ(values.print_value(values.get_ty<BigRat>(), half), "1/2");

    const Value third = values.intern(Rational{-1, 3});
    EXPECT_EQ(values.intern(Rational{-1, 3}), third);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(values.unwrap<Rational>(third), (Rational{-1, 3}));
    EXPECT_EQ(values.print_value(values.get_ty<Rational>(), third), "-1/3");
}

}  // namespace
}  // namespace tovelin::zarnic::number_values_test
