// Structural equality of values holding functions of decision variables, and hashes that agree with it.
#include "compiler/values/value_equality.h"

#include <gtest/gtest.h>

#include "value_builders.h"

namespace tovelin::compiler::value_equality_test {
namespace {

FunctionTerm x(uint64_t id) { return FunctionTerm::variable(id); }
// Integer and float constants have separate helpers so that a test can give one numeric value in
// both representations, as 3 and 3.0.
FunctionTerm c(int64_t v) { return FunctionTerm::constant(model::Number::integer(v)); }
FunctionTerm f(double v) { return FunctionTerm::constant(model::Number::floating(v)); }
EvalValue fn(FunctionTerm t) { return EvalValue::Function{std::move(t)}; }

TEST(ValueEquality, FunctionsCompareByStructureAndNumericValue) {
    struct Case {
        const char* what;
        EvalValue a;
        EvalValue b;
        bool equal;
    };
    // Equality follows the structure of the terms, so x1 + x2 and x2 + x1 differ, but constants
    // compare by value.
    const Case cases[] = {
        {"an integer and a float coefficient of one value", fn(FunctionTerm::mul(c(3), x(1))),
         fn(FunctionTerm::mul(f(3.0), x(1))), true},
        {"other coefficients", fn(FunctionTerm::mul(c(3), x(1))), fn(FunctionTerm::mul(c(4), x(1))), false},
        {"other variables", fn(FunctionTerm::add(x(1), x(2))), fn(FunctionTerm::add(x(1), x(3))), false},
        {"the same terms in another order", fn(FunctionTerm::add(x(1), x(2))), fn(FunctionTerm::add(x(2), x(1))),
         false},
        {"other operators", fn(FunctionTerm::sub(x(1), x(2))), fn(FunctionTerm::add(x(1), x(2))), false},
        {"zero and negative zero", fn(FunctionTerm::sub(x(1), c(0))), fn(FunctionTerm::sub(x(1), f(-0.0))), true},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(values_equal(k.a, k.b), k.equal) << k.what;
        // Hashes are compared for equal pairs alone, since unequal values may collide. The pair 0
        // and -0.0 needs a hash that ignores the sign of zero.
        if (k.equal) { EXPECT_EQ(value_hash(k.a), value_hash(k.b)) << k.what; }
    }
}

TEST(ValueEquality, DeepDifferencesCompareAndHashWithoutExhaustingTheStack) {
    // The two chains are built separately, so their equality can't be settled by both sides
    // sharing one node.
    FunctionTerm a = x(0);
    FunctionTerm b = x(0);
    for (uint64_t i = 1; i <= 200'000; ++i) {
        a = FunctionTerm::sub(std::move(a), x(i));
        b = FunctionTerm::sub(std::move(b), x(i));
    }
    const EvalValue va = fn(a);
    EXPECT_TRUE(values_equal(va, fn(b)));
    EXPECT_EQ(value_hash(va), value_hash(fn(b)));
    // b is moved here, after its last copy was taken above. The extra subtraction makes this term
    // one level deeper than va.
    EXPECT_FALSE(values_equal(va, fn(FunctionTerm::sub(std::move(b), x(0)))));
}

}  // namespace
}  // namespace tovelin::compiler::value_equality_test
