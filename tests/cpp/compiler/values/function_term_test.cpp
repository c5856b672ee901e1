// Building function terms: flat sums and products, constant folding, normal forms of comparisons.
#include "compiler/values/function_term.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tovelin::compiler::function_term_test {
namespace {

using F = FunctionTerm;
using model::Number;

F var(uint64_t id) { return F::variable(id); }
F c(int64_t v) { return F::constant(Number::integer(v)); }
F cf(double v) { return F::constant(Number::floating(v)); }

TEST(FunctionTerm, Building) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        F term;
        const char* debug;
    };
    const std::vector<Case> cases = {
        {"two variables", F::add(var(1), var(2)), "AssocOp(Add, [DecVar(1), DecVar(2)])"},
        {"a third joins the list", F::add(F::add(var(1), var(2)), var(3)), "AssocOp(Add, [DecVar(1), DecVar(2), DecVar(3)])"},
        {"two sums merge", F::add(F::add(var(1), var(2)), F::add(var(3), var(4))),
         "AssocOp(Add, [DecVar(1), DecVar(2), DecVar(3), DecVar(4)])"},
        {"no flattening across kinds", F::add(F::mul(var(1), var(2)), var(3)),
         "AssocOp(Add, [AssocOp(Mul, [DecVar(1), DecVar(2)]), DecVar(3)])"},
        {"subtraction never flattens", F::sub(F::sub(var(1), var(2)), var(3)),
         "NonAssocBinary(Sub, NonAssocBinary(Sub, DecVar(1), DecVar(2)), DecVar(3))"},
        {"power", F::assoc(ast::BinaryNumericOp::Pow, var(1), c(2)), "NonAssocBinary(Pow, DecVar(1), Constant(Integer(2)))"},
        {"integer constants fold", F::add(c(2), c(3)), "Constant(Integer(5))"},
        {"mixed constants fold to a float", F::add(c(2), cf(0.5)), "Constant(Float(2.5))"},
        {"overflow folds to a float", F::mul(c(std::numeric_limits<int64_t>::max()), c(2)),
         "Constant(Float(18446744073709552000.0))"},
        {"NaN is not folded", F::add(cf(inf), cf(-inf)), "AssocOp(Add, [Constant(Float(inf)), Constant(Float(-inf))])"},
        {"min keeps the left operand on a tie", F::min(c(3), cf(3.0)), "Constant(Integer(3))"},
        {"max of an integer and a float", F::max(c(2), cf(2.5)), "Constant(Float(2.5))"},
        {"min with a variable", F::min(var(1), c(0)), "AssocOp(Min, [DecVar(1), Constant(Integer(0))])"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.term.debug(), c.debug) << c.name;
}

TEST(FunctionTerm, ComparisonNormalForm) {
    auto [ineq, term] = comparison_normal_form(ast::ConstraintSense::GreaterThanEq, var(1), c(5));
    EXPECT_TRUE(ineq);
    EXPECT_EQ(term.debug(), "NonAssocBinary(Sub, Constant(Integer(5)), DecVar(1))");
    auto [eq, zero] = comparison_normal_form(ast::ConstraintSense::Equal, c(2), c(2));
    EXPECT_FALSE(eq);
    EXPECT_EQ(zero.debug(), "Constant(Integer(0))");
    auto [leq, diff] = comparison_normal_form(ast::ConstraintSense::LessThanEq, var(1), var(2));
    EXPECT_TRUE(leq);
    EXPECT_EQ(diff.debug(), "NonAssocBinary(Sub, DecVar(1), DecVar(2))");
}

TEST(FunctionTerm, KindNames) {
    EXPECT_STREQ(var(1).kind_name(), "DecisionVar");
    EXPECT_STREQ(c(1).kind_name(), "Constant");
    EXPECT_STREQ(F(F::Unary{ast::UnaryNumericOp::Neg, std::make_shared<const F>(var(1))}).kind_name(), "Unary operator");
    EXPECT_STREQ(F::sub(var(1), var(2)).kind_name(), "binary operator");
    EXPECT_STREQ(F::add(var(1), var(2)).kind_name(), "associative operation");
}

TEST(FunctionTerm, LongSumsAndDeepDifferences) {
    // p += x[i] a million times: one flat list.
    F sum = var(0);
    for (uint64_t i = 1; i < 1000000; ++i) sum = F::add(std::move(sum), var(i));
    ASSERT_NE(sum.get_if<F::AssocOp>(), nullptr);
    EXPECT_EQ(sum.get_if<F::AssocOp>()->terms.size(), 1000000u);
    // p -= x[i] in a loop nests one Sub per step; releasing it must not recurse.
    F diff = var(0);
    for (uint64_t i = 1; i < 200000; ++i) diff = F::sub(std::move(diff), var(i));
    EXPECT_STREQ(diff.kind_name(), "binary operator");
}

TEST(FunctionTerm, ExtendingASumWithManySumsGrowsItLinearly) {
    // Each appended sum used to double the list's capacity, so a few dozen
    // appends exhausted memory; a sum of 10^4 two-term sums must simply grow.
    F acc = F::add(var(0), var(1));
    for (uint64_t k = 1; k < 10000; ++k) ASSERT_TRUE(acc.extend_assoc(AssocOpKind::Add, F::add(var(2 * k), var(2 * k + 1))));
    const auto& list = std::get<F::AssocOp>(acc.node());
    ASSERT_EQ(list.terms.size(), 20000u);
    EXPECT_LT(list.terms.capacity(), 2 * 20000u);
    EXPECT_FALSE(F::variable(1).extend_assoc(AssocOpKind::Add, var(2)));
}

TEST(FunctionTerm, SharedTermsAreLookedThrough) {
    // Leaves and Shared nodes are not wrapped again; a compound term is.
    EXPECT_NE(F::share(var(1)).get_if<F::DecVar>(), nullptr);
    EXPECT_NE(F::share(c(2)).get_if<F::Constant>(), nullptr);
    F shared = F::share(F::add(var(1), c(2)));
    ASSERT_NE(shared.get_if<F::Shared>(), nullptr);
    EXPECT_EQ(F::share(shared).get_if<F::Shared>()->term, shared.get_if<F::Shared>()->term);
    // Kind name, debug text and equality are those of the term it holds.
    EXPECT_STREQ(shared.kind_name(), "associative operation");
    EXPECT_EQ(shared.debug(), "AssocOp(Add, [DecVar(1), Constant(Integer(2))])");
    EXPECT_EQ(shared, F::add(var(1), c(2)));
    EXPECT_EQ(F::add(var(1), c(2)), shared);
    EXPECT_FALSE(shared == F::add(var(1), c(3)));
    // An operator nests a Shared operand instead of taking over its entries.
    const std::string inner = "AssocOp(Add, [DecVar(1), Constant(Integer(2))])";
    EXPECT_EQ(F::add(shared, shared).debug(), "AssocOp(Add, [" + inner + ", " + inner + "])");
}

TEST(FunctionTerm, DoubledSharedTermsCompareInLinearTime) {
    // Two separately built sums of x1 doubled 64 times: 2^64 leaves each as
    // written, 65 nodes each as stored.
    auto doubled = [](uint64_t last) {
        F e = F::share(F::add(var(1), var(last)));
        for (int i = 0; i < 64; ++i) e = F::share(F::add(e, e));
        return e;
    };
    EXPECT_EQ(doubled(2), doubled(2));
    EXPECT_FALSE(doubled(2) == doubled(3));
}

}  // namespace
}  // namespace tovelin::compiler::function_term_test
