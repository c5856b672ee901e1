/*
 * Checks how typed expressions and domain types turn into engine terms. Each test builds an
 * untyped expression, passes it through typed(), which infers it against the names declared in
 * env(), converts the result and compares it by structure with a term put together from the small
 * helpers. Expressions with no term form among these cases, such as subscripts, come out as
 * strings holding their text.
 */
#include "model/problem/constraint_terms.h"

#include <gtest/gtest.h>

#include <cmath>

#include "../typing/untyped_builders.h"
#include "typing/infer.h"

namespace tovelin::model {
namespace {

namespace u = typing::untyped;
using engine::MathBinOp;
using E = engine::TVExpr<engine::PlainExt>;
using Term = engine::TVExprBox<engine::PlainExt>;

Term fvar(const char* n) { return engine::term<engine::PlainExt>(E::FVar{Symbol(n)}); }
Term num(double v) { return engine::term<engine::PlainExt>(E::Scalar{engine::finite_float(v)}); }
Term str(std::string s) { return engine::term<engine::PlainExt>(E::Str{std::move(s)}); }
Term boolean(bool b) { return engine::term<engine::PlainExt>(E::Bool{b}); }
Term bin(Term a, MathBinOp op, Term b) { return engine::term<engine::PlainExt>(E::Bin{std::move(a), op, std::move(b)}); }
Term tuple(std::vector<Term> xs) { return engine::term<engine::PlainExt>(E::Tuple{std::move(xs)}); }
Term labels(const char* name) {
    return engine::term<engine::PlainExt>(E::Call{engine::MathPrimOp::IterCategoryLabels, {str(name)}});
}

// Declares the names the cases use. Color is registered as a label set, not as a typed variable,
// so it goes in a separate collection.
typing::TypingEnv env() {
    typing::TypingEnv env;
    env.types.emplace(Symbol("x"), u::t_dyn());
    env.types.emplace(Symbol("n"), u::t_nat());
    env.types.emplace(Symbol("A"), u::t_tensor({3}, u::t_float()));
    env.category_labels.insert(Symbol("Color"));
    return env;
}

// Each call gets a fresh environment, so nothing inference stores in it can reach another case.
// The streamed error is evaluated only when the expectation fails.
TExprBox typed(const UExprBox& e) {
    typing::TypingEnv context = env();
    auto r = typing::infer(context, e);
    EXPECT_TRUE(r.ok()) << r.error().error().message();
    return std::move(r).value();
}

TEST(ConstraintTerms, PartsBecomeTerms) {
    struct Case {
        const char* name;
        UExprBox part;
        Term expected;
    };
    // Integer and float literals share one Scalar form, so 3 is expected as 3.0. A subscript
    // becomes text as a unit even below an operator: A[n] + 1 is the sum of the string "A[n]" and
    // 1.
    const Case cases[] = {
        {"integer literal", u::lit(3), num(3.0)},
        {"negative integer", u::lit(-7), num(-7.0)},
        {"float literal", u::flit(2.5), num(2.5)},
        {"infinite float", u::flit(INFINITY), num(INFINITY)},
        {"string literal", u::slit("a"), str("a")},
        {"boolean literal", u::blit(true), boolean(true)},
        {"name", u::var("x"), fvar("x")},
        {"tuple", u::tuple({u::var("n"), u::lit(1)}), tuple({fvar("n"), num(1.0)})},
        {"category labels", u::labels("Color"), labels("Color")},
        {"nested sum", u::add(u::add(u::var("x"), u::lit(1)), u::var("n")),
         bin(bin(fvar("x"), MathBinOp::Add, num(1.0)), MathBinOp::Add, fvar("n"))},
        {"maximum keeps its name", u::binop(ast::BinaryNumericOp::Max, u::var("n"), u::lit(2)),
         bin(fvar("n"), MathBinOp::Max, num(2.0))},
        {"subscript is text", u::sub(u::var("A"), {u::lit(0)}), str("A[0]")},
        {"operator over a subscript", u::add(u::sub(u::var("A"), {u::var("n")}), u::lit(1)),
         bin(str("A[n]"), MathBinOp::Add, num(1.0))},
        {"NaN literal is text", u::flit(NAN), str("NaN")},
    };
    for (const Case& c : cases) {
        Term got = constraint_part_to_term<engine::PlainExt>(typed(c.part));
        EXPECT_EQ(*got, *c.expected) << c.name;
    }
}

// Each sum takes the previous one as its left operand, giving a tree 100,000 levels deep.
// Inference, conversion and comparison must all cope with it; one call frame per level could
// exhaust the stack.
TEST(ConstraintTerms, DeepSumsConvert) {
    constexpr int kDepth = 100'000;
    UExprBox part = u::var("x");
    Term expected = fvar("x");
    for (int i = 0; i < kDepth; ++i) {
        part = u::add(std::move(part), u::lit(1));
        expected = bin(std::move(expected), MathBinOp::Add, num(1.0));
    }
    EXPECT_EQ(*constraint_part_to_term<engine::PlainExt>(typed(part)), *expected);
}

TEST(ConstraintTerms, DomainTypes) {
    const TType range_below_n(TType::RangeNat{typed(u::var("n"))});
    const TType color(TType::CategoryLabel{ast::located(Symbol("Color"))});
    auto range = domain_type_to_term<engine::PlainExt>(range_below_n);
    ASSERT_TRUE(range.has_value());
    // The first star opens the optional, the second the box. The term is the bound n itself, not a
    // range built around it.
    EXPECT_EQ(**range, *fvar("n"));
    auto labelled = domain_type_to_term<engine::PlainExt>(color);
    ASSERT_TRUE(labelled.has_value());
    EXPECT_EQ(**labelled, *labels("Color"));
    // A plain natural type carries no bound, which is reported as an empty optional.
    EXPECT_FALSE(domain_type_to_term<engine::PlainExt>(u::t_nat()).has_value());
}

}  // namespace
}  // namespace tovelin::model
