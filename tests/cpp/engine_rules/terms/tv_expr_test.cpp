#include "engine_rules/terms/tv_expr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovelin::engine::tv_expr_test {
namespace {

using E = TVExpr<PlainExt>;
using Box = TVExprBox<PlainExt>;

Box fvar(const char* name) { return term<PlainExt>(E::FVar{Symbol(name)}); }
Box num(double v) { return term<PlainExt>(E::Scalar{finite_float(v)}); }
Box sum(Box a, Box b) { return term<PlainExt>(E::Bin{std::move(a), MathBinOp::Add, std::move(b)}); }

//! x0 + x1 + ... + x(n-1), nested to the left, ending in `last`.
Box chain(size_t n, Box last) {
    Box acc = fvar("x");
    for (size_t i = 1; i < n; ++i) acc = sum(std::move(acc), num(static_cast<double>(i)));
    return sum(std::move(acc), std::move(last));
}

TEST(TVExpr, EqualityIsStructural) {
    EXPECT_EQ(*sum(fvar("x"), num(1)), *sum(fvar("x"), num(1)));
    EXPECT_FALSE(*sum(fvar("x"), num(1)) == *sum(num(1), fvar("x")));
    EXPECT_FALSE(*sum(fvar("x"), num(1)) == *fvar("x"));
    // -0.0 and 0.0 are one number for the engine.
    EXPECT_EQ(*num(-0.0), *num(0.0));
    Var a{Symbol("i"), 1, Nonce{3}};
    Var b{Symbol("i"), 1, Nonce{4}};
    EXPECT_FALSE(*term<PlainExt>(E::Var{a}) == *term<PlainExt>(E::Var{b}));
}

TEST(TVExpr, DeepTermsCompareAndReleaseWithoutExhaustingTheStack) {
    constexpr size_t kDepth = 200'000;
    Box a = chain(kDepth, fvar("end"));
    Box b = chain(kDepth, fvar("end"));
    Box c = chain(kDepth, fvar("other"));
    EXPECT_EQ(*a, *b);
    EXPECT_FALSE(*a == *c);
    // A shared subterm survives the release of one of its parents.
    Box shared = a;
    a = Box();
    EXPECT_EQ(*shared, *b);
}

TEST(TVExpr, ChainsThroughConditionsAndEntriesReleaseWithoutExhaustingTheStack) {
    constexpr size_t kDepth = 200'000;
    Box through_conditions = fvar("x"), through_entries = fvar("x");
    for (size_t i = 0; i < kDepth; ++i) {
        through_conditions = term<PlainExt>(E::SetComprehension{
            num(1), {Condition<PlainExt>{Condition<PlainExt>::Let{fvar("i"), through_conditions}}}});
        through_entries = term<PlainExt>(E::Dict{{TVExprPair<PlainExt>{through_entries, num(2)}}});
    }
    EXPECT_FALSE(*through_conditions == *through_entries);
    through_conditions = Box();
    through_entries = Box();
}

TEST(TVExpr, FiniteFloatsKeepInfinitiesAndRefuseNaN) {
    EXPECT_EQ(finite_float(std::numeric_limits<double>::infinity()).value, std::numeric_limits<double>::infinity());
    try {
        (void)finite_float(std::nan(""));
        FAIL();
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "float literal in a rule must not be NaN");
    }
}

}  // namespace
}  // namespace tovelin::engine::tv_expr_test
