// Equality and hashing of expression trees: spans ignored, IEEE floats,
// order-free dictionaries, annotations taking part.
#include <cmath>

#include <gtest/gtest.h>

#include "ast/expr.h"
#include "tree_builders.h"

namespace tovelin::ast::testing {
namespace {

TEST(ExprValue, SpansNeverTakePartAtAnyDepth) {
    EB a = bin(BinaryNumericOp::Mul, add(fv("x", span(1)), int_lit(2, span(2))), fv("y", span(3)), span(4));
    EB b = bin(BinaryNumericOp::Mul, add(fv("x", span(7)), int_lit(2)), fv("y"));
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->inner.hash(), b->inner.hash());
    EXPECT_NE(*a, *bin(BinaryNumericOp::Mul, add(fv("x"), int_lit(3)), fv("y")));
}

TEST(ExprValue, FloatZerosAreEqualAndNaNIsNotEvenItself) {
    EXPECT_EQ(*float_lit(0.0), *float_lit(-0.0));
    EXPECT_EQ(float_lit(0.0)->inner.hash(), float_lit(-0.0)->inner.hash());
    EB nan = float_lit(std::nan(""));
    EB copy = nan;  // shares the node
    EXPECT_NE(*nan, *copy);
    EXPECT_NE(*add(fv("x"), nan), *add(fv("x"), nan));
    EXPECT_EQ(*add(fv("x"), fv("y")), *add(fv("x"), fv("y")));
}

TEST(ExprValue, DictEqualityAndHashIgnoreEntryOrder) {
    EB d1 = dict({{str_lit("a"), int_lit(1)}, {str_lit("b"), int_lit(2)}});
    EB d2 = dict({{str_lit("b"), int_lit(2)}, {str_lit("a"), int_lit(1)}});
    EXPECT_EQ(*d1, *d2);
    EXPECT_EQ(d1->inner.hash(), d2->inner.hash());
    EXPECT_NE(*d1, *dict({{str_lit("a"), int_lit(1)}, {str_lit("b"), int_lit(3)}}));
    EXPECT_NE(*d1, *dict({{str_lit("a"), int_lit(1)}}));
}

TEST(ExprValue, DictKeysDifferingOnlyInSpanMerge) {
    DictMap<U> m;
    m.insert(fv("k", span(1)), int_lit(1));
    m.insert(fv("j"), int_lit(5));
    m.insert(fv("k", span(2)), int_lit(2));
    ASSERT_EQ(m.size(), 2u);
    auto it = m.begin();
    EXPECT_EQ(it->first->src_span, span(1));
    EXPECT_EQ(*it->second, *int_lit(2));
}

TEST(ExprValue, NaNKeyIsNeverFoundAgain) {
    DictMap<U> m;
    m.insert(float_lit(std::nan("")), int_lit(1));
    EXPECT_EQ(m.find(float_lit(std::nan(""))), nullptr);
}

TEST(ExprValue, MetadataTakesPart) {
    LaTeXMetadata styled;
    styled.subscript_styles = {SubscriptStyle::Sub, SubscriptStyle::Sup};
    LaTeXMetadata swapped;
    swapped.subscript_styles = {SubscriptStyle::Sup, SubscriptStyle::Sub};
    LaTeXMetadata custom;
    custom.custom_latex = LatexBox(LatexNode{LatexNode::Raw{"x"}});
    LaTeXMetadata set_style;
    set_style.set_style = SetStyle{std::nullopt, SetKind::General};
    LaTeXMetadata natural_style;
    natural_style.set_style = SetStyle{std::nullopt, SetKind::Natural};
    auto with = [](const LaTeXMetadata& m) { return box<U>(E::FVar{Symbol("x"), m}); };
    EXPECT_NE(*with(styled), *with(swapped));
    EXPECT_NE(*with(custom), *fv("x"));
    EXPECT_NE(*with(set_style), *fv("x"));
    EXPECT_NE(*with(set_style), *with(natural_style));
    EXPECT_EQ(*with(custom), *with(custom));
}

TEST(ExprValue, AbsentAxisDiffersFromEmptyAxisList) {
    auto fold = [](std::optional<std::vector<Located<uint64_t>>> axis) {
        return box<U>(E::FoldTensorLike{located(OverloadedFoldOp::Sum), fv("a"), std::move(axis), {}});
    };
    EXPECT_NE(*fold(std::nullopt), *fold(std::vector<Located<uint64_t>>{}));
    EXPECT_EQ(*fold(std::vector<Located<uint64_t>>{located<uint64_t>(1, span(1))}),
              *fold(std::vector<Located<uint64_t>>{located<uint64_t>(1)}));
}

TEST(ExprValue, DeepChainsCompareHashAndReleaseWithoutRecursion) {
    EB a = fv("x");
    EB b = fv("x");
    for (int i = 0; i < 100000; ++i) {
        a = add(a, int_lit(i));
        b = add(b, int_lit(i));
    }
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->inner.hash(), b->inner.hash());
}

}  // namespace
}  // namespace tovelin::ast::testing
