#include "engine_rules/terms/constraint_terms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ast/print.h"

#include "support/tree_builders.h"
#include "typing/typed_node.h"
#include "typing/infer.h"

namespace tovelin::engine::constraint_terms_test {
namespace {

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

typing::TypingEnv env() {
    typing::TypingEnv env;
    env.types.emplace(Symbol("x"), trees::t_dyn());
    env.types.emplace(Symbol("n"), trees::t_nat());
    env.types.emplace(Symbol("A"), trees::t_tensor({3}, trees::t_float()));
    env.category_labels.insert(Symbol("Color"));
    return env;
}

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
    const Case cases[] = {
        {"integer literal", trees::lit(3), num(3.0)},
        {"negative integer", trees::lit(-7), num(-7.0)},
        {"float literal", trees::flit(2.5), num(2.5)},
        {"infinite float", trees::flit(INFINITY), num(INFINITY)},
        {"string literal", trees::slit("a"), str("a")},
        {"boolean literal", trees::blit(true), boolean(true)},
        {"name", trees::var("x"), fvar("x")},
        {"tuple", trees::tuple({trees::var("n"), trees::lit(1)}), tuple({fvar("n"), num(1.0)})},
        {"category labels", trees::labels("Color"), labels("Color")},
        {"nested sum", trees::add(trees::add(trees::var("x"), trees::lit(1)), trees::var("n")),
         bin(bin(fvar("x"), MathBinOp::Add, num(1.0)), MathBinOp::Add, fvar("n"))},
        {"maximum keeps its name", trees::binop(ast::BinaryNumericOp::Max, trees::var("n"), trees::lit(2)),
         bin(fvar("n"), MathBinOp::Max, num(2.0))},
        {"subscript is text", trees::sub(trees::var("A"), {trees::lit(0)}), str("A[0]")},
        {"operator over a subscript", trees::add(trees::sub(trees::var("A"), {trees::var("n")}), trees::lit(1)),
         bin(str("A[n]"), MathBinOp::Add, num(1.0))},
        {"NaN literal is text", trees::flit(NAN), str("NaN")},
    };
    for (const Case& c : cases) {
        Term got = constraint_part_to_term<engine::PlainExt>(typed(c.part));
        EXPECT_EQ(*got, *c.expected) << c.name;
    }
}

TEST(ConstraintTerms, DeepSumsConvert) {
    constexpr int kDepth = 100'000;
    UExprBox part = trees::var("x");
    Term expected = fvar("x");
    for (int i = 0; i < kDepth; ++i) {
        part = trees::add(std::move(part), trees::lit(1));
        expected = bin(std::move(expected), MathBinOp::Add, num(1.0));
    }
    EXPECT_EQ(*constraint_part_to_term<engine::PlainExt>(typed(part)), *expected);
}

TEST(ConstraintTerms, DomainTypes) {
    const TType range_below_n(TType::RangeNat{typed(trees::var("n"))});
    const TType color(TType::CategoryLabel{ast::located(Symbol("Color"))});
    auto range = domain_type_to_term<engine::PlainExt>(range_below_n);
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(**range, *fvar("n"));
    auto labelled = domain_type_to_term<engine::PlainExt>(color);
    ASSERT_TRUE(labelled.has_value());
    EXPECT_EQ(**labelled, *labels("Color"));
    EXPECT_FALSE(domain_type_to_term<engine::PlainExt>(trees::t_nat()).has_value());

    // A caller may convert the bound its own way; a label set is the same either way.
    std::vector<std::string> bounds;
    auto as_text = [&](const TExprBox& bound) {
        bounds.push_back(ast::to_string(bound));
        return str("bound");
    };
    auto given = domain_type_to_term<engine::PlainExt>(range_below_n, as_text);
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(**given, *str("bound"));
    auto labels_given = domain_type_to_term<engine::PlainExt>(color, as_text);
    ASSERT_TRUE(labels_given.has_value());
    EXPECT_EQ(**labels_given, *labels("Color"));
    EXPECT_FALSE(domain_type_to_term<engine::PlainExt>(trees::t_nat(), as_text).has_value());
    EXPECT_EQ(bounds, std::vector<std::string>{"n"});
}

}  // namespace
}  // namespace tovelin::engine::constraint_terms_test
