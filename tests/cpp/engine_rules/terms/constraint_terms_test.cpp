/*
 * Checks how typed syntax parts and domain types become engine terms, and which types are recorded
 * on the way. Each part is built with the tree builders, typed by inference in one fixed
 * environment, converted under a seeded naming environment and compared by value with a term built
 * by hand. The type table belongs to the caller and is filled through a pointer, which may be null
 * when only the term is wanted. Entries can be looked up with a separately built equal term, and
 * the tests rely on this to inspect inner nodes.
 */
#include "engine_rules/terms/constraint_terms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/term_text.h"
#include "support/tree_builders.h"
#include "typing/infer.h"
#include "typing/typed_node.h"

namespace tovelin::engine::constraint_terms_test {
namespace {

using engine::MathBinOp;
using E = engine::TVExpr<engine::PlainExt>;
using Term = engine::TVExprBox<engine::PlainExt>;
using Table = engine::TypeTable<engine::PlainExt>;

Term fvar(const char* n) { return engine::term<engine::PlainExt>(E::FVar{Symbol(n)}); }
Term num(double v) { return engine::term<engine::PlainExt>(E::Scalar{engine::finite_float(v)}); }
Term str(std::string s) { return engine::term<engine::PlainExt>(E::Str{std::move(s)}); }
Term boolean(bool b) { return engine::term<engine::PlainExt>(E::Bool{b}); }
Term bin(Term a, MathBinOp op, Term b) { return engine::term<engine::PlainExt>(E::Bin{std::move(a), op, std::move(b)}); }
Term tuple(std::vector<Term> xs) { return engine::term<engine::PlainExt>(E::Tuple{std::move(xs)}); }
// The category name is passed as a string argument, not as a free variable.
Term labels(const char* name) {
    return engine::term<engine::PlainExt>(E::Call{engine::MathPrimOp::IterCategoryLabels, {str(name)}});
}
Term subscript(Term base, std::vector<Term> subs) {
    return engine::term<engine::PlainExt>(
        E::Subscript{std::move(base), std::move(subs), ast::Rc<ast::NoExt>(ast::NoExt{})});
}
// The axis is a double because number literals in terms are floats: axis 0 is the scalar 0.0.
Term len_at(Term x, double axis) {
    return engine::term<engine::PlainExt>(E::Call{engine::MathPrimOp::LenAt, {std::move(x), num(axis)}});
}

// Each call starts again from the same seed, so separate conversions begin in the same naming
// state and their results can be compared.
NamingEnv seeded() { return NamingEnv::with_generator(Xoshiro256({0x1234567, 0x89abcdef, 0xdeadbeef, 0x42})); }

// Every name used by a part below has to be bound here, or inference fails before the conversion
// is reached. Category labels are kept in a set of their own, apart from the variable types.
typing::TypingEnv env() {
    typing::TypingEnv env;
    env.types.emplace(Symbol("x"), trees::t_dyn());
    env.types.emplace(Symbol("n"), trees::t_nat());
    env.types.emplace(Symbol("A"), trees::t_tensor({3}, trees::t_float()));
    env.types.emplace(Symbol("W"), trees::t_tensor({3}, trees::t_float()));
    env.category_labels.insert(Symbol("Color"));
    return env;
}

// Inference runs on a new environment each time, so no part depends on one typed before it. The
// part must be well typed under env(), since the value is taken after the check either way.
TExprBox typed(const UExprBox& e) {
    typing::TypingEnv context = env();
    auto r = typing::infer(context, e);
    EXPECT_TRUE(r.ok()) << r.error().error().message();
    return std::move(r).value();
}

//! The type the table recorded for `t`, as text; empty when it holds none.
std::string recorded(Table& table, const Term& t) {
    const engine::TypeTableEntry<engine::PlainExt>* entry = table.find(t);
    return entry == nullptr ? std::string() : test::term_text(*entry->type_term);
}

TEST(ConstraintTerms, PartsBecomeTheConstraintsOwnTerms) {
    struct Case {
        const char* name;
        UExprBox part;
        Term expected;
    };
    // Integers and floats both turn into float scalars, so 3 becomes 3.0, and an infinite literal
    // is kept. Nesting is preserved: (x + 1) + n becomes a Bin whose left side is the Bin for x +
    // 1.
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
        // An element of a placeholder array is the subscript a constraint over it holds.
        {"subscript", trees::sub(trees::var("A"), {trees::lit(0)}), subscript(fvar("A"), {num(0.0)})},
        {"operator over a subscript", trees::add(trees::sub(trees::var("A"), {trees::var("n")}), trees::lit(1)),
         bin(subscript(fvar("A"), {fvar("n")}), MathBinOp::Add, num(1.0))},
        {"axis length", trees::len_at(trees::var("W"), 0), len_at(fvar("W"), 0.0)},
    };
    for (const Case& c : cases) {
        // A new table per case means that an entry found for `got` can only come from this
        // conversion.
        Table table;
        Term got = constraint_part_to_term<engine::PlainExt>(typed(c.part), seeded(), &table);
        EXPECT_EQ(*got, *c.expected) << c.name;
        // The part's own type is recorded against its term.
        EXPECT_FALSE(recorded(table, got).empty()) << c.name;
    }
}

TEST(ConstraintTerms, PartsRecordTheTypesOfTheirNodes) {
    Table table;
    const Term got = constraint_part_to_term<engine::PlainExt>(
        typed(trees::add(trees::len_at(trees::var("W"), 0), trees::lit(1))), seeded(), &table);
    EXPECT_EQ(recorded(table, len_at(fvar("W"), 0.0)), "(ScalarTy (Natural) (Static))");
    // The tensor's shape {3} is recorded as one Fixed dimension holding a range type, with the
    // scalar 3.0 as its bound.
    EXPECT_EQ(recorded(table, fvar("W")),
              "(ArrayLikeTy (ScalarTy (Float) (Static)) (MkArrayDims (vec-of (Fixed (RangeNatTy (Scalar "
              "(f64_with_fin_f64_ops 3.0)))))) false)");
    EXPECT_EQ(recorded(table, got), "(ScalarTy (Natural) (Static))");
    // Without a table the term is the same.
    EXPECT_EQ(*constraint_part_to_term<engine::PlainExt>(
                  typed(trees::add(trees::len_at(trees::var("W"), 0), trees::lit(1))), seeded(), nullptr),
              *got);
}

TEST(ConstraintTerms, DeepSumsConvert) {
    // The sum leans left, with 100,000 levels above `x`. Inference, conversion, type recording and
    // comparison all go through it, and a walk using a stack frame per level could run out of
    // stack.
    constexpr int kDepth = 100'000;
    UExprBox part = trees::var("x");
    Term expected = fvar("x");
    for (int i = 0; i < kDepth; ++i) {
        part = trees::add(std::move(part), trees::lit(1));
        expected = bin(std::move(expected), MathBinOp::Add, num(1.0));
    }
    Table table;
    EXPECT_EQ(*constraint_part_to_term<engine::PlainExt>(typed(part), seeded(), &table), *expected);
}

TEST(ConstraintTerms, DomainTypes) {
    const TType range_below_len(TType::RangeNat{typed(trees::len_at(trees::var("W"), 0))});
    const TType color(TType::CategoryLabel{ast::located(Symbol("Color"))});
    Table table;
    auto range = domain_type_to_term<engine::PlainExt>(range_below_len, seeded(), &table);
    ASSERT_TRUE(range.has_value());
    // The range is represented by its bound alone, the length of W's axis 0, with no range node
    // around it.
    EXPECT_EQ(**range, *len_at(fvar("W"), 0.0));
    // The bound's type goes into the caller's table: the rules read the set as a natural range.
    EXPECT_EQ(recorded(table, *range), "(ScalarTy (Natural) (Static))");
    // The size is taken here so that the last check covers both later conversions: neither the
    // category label nor the plain natural may add an entry.
    const size_t typed_terms = table.size();
    auto labelled = domain_type_to_term<engine::PlainExt>(color, seeded(), &table);
    ASSERT_TRUE(labelled.has_value());
    EXPECT_EQ(**labelled, *labels("Color"));
    // A plain natural type has no term as a domain, and the empty optional reports that.
    EXPECT_FALSE(domain_type_to_term<engine::PlainExt>(trees::t_nat(), seeded(), &table).has_value());
    EXPECT_EQ(table.size(), typed_terms);
}

}  // namespace
}  // namespace tovelin::engine::constraint_terms_test
