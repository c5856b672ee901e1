// Equality and hashing of expression trees: spans ignored, IEEE floats,
// order-free dictionaries, annotations taking part.
#include <cmath>

#include <gtest/gtest.h>

#include "ast/expr.h"
#include "support/tree_builders.h"

namespace tovelin::ast::testing::expr_test {

using namespace ::tovelin::trees;
namespace {

TEST(ExprValue, SpansNeverTakePartAtAnyDepth) {
    UExprBox a = binop(BinaryNumericOp::Mul, add(var("x", line_span(1)), lit(2, line_span(2))), var("y", line_span(3)), line_span(4));
    // Some spans are changed and others are missing altogether, so a real span must also compare
    // equal to an absent one.
    UExprBox b = binop(BinaryNumericOp::Mul, add(var("x", line_span(7)), lit(2)), var("y"));
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->inner.hash(), b->inner.hash());
    // A different literal at the same depth is noticed, which rules out a comparison that stops
    // early.
    EXPECT_NE(*a, *binop(BinaryNumericOp::Mul, add(var("x"), lit(3)), var("y")));
}

TEST(ExprValue, FloatZerosAreEqualAndNaNIsNotEvenItself) {
    EXPECT_EQ(*flit(0.0), *flit(-0.0));
    // The two zeros differ in their sign bit, so hashing the raw bits would give equal values
    // different hashes and break lookups in hashed containers.
    EXPECT_EQ(flit(0.0)->inner.hash(), flit(-0.0)->inner.hash());
    UExprBox nan = flit(std::nan(""));
    UExprBox copy = nan;  // shares the node
    // Both handles point at one node. Equality therefore can't take the shortcut that the same
    // address means equal, at least not for a tree that contains a NaN.
    EXPECT_NE(*nan, *copy);
    // The NaN makes every tree above it unequal too, even when it is the same shared node on both
    // sides.
    EXPECT_NE(*add(var("x"), nan), *add(var("x"), nan));
    EXPECT_EQ(*add(var("x"), var("y")), *add(var("x"), var("y")));
}

TEST(ExprValue, DictEqualityAndHashIgnoreEntryOrder) {
    UExprBox d1 = dict({{slit("a"), lit(1)}, {slit("b"), lit(2)}});
    UExprBox d2 = dict({{slit("b"), lit(2)}, {slit("a"), lit(1)}});
    EXPECT_EQ(*d1, *d2);
    EXPECT_EQ(d1->inner.hash(), d2->inner.hash());
    EXPECT_NE(*d1, *dict({{slit("a"), lit(1)}, {slit("b"), lit(3)}}));
    // A dictionary with fewer entries is unequal although all of its entries occur in the larger
    // one.
    EXPECT_NE(*d1, *dict({{slit("a"), lit(1)}}));
}

TEST(ExprValue, DictKeysDifferingOnlyInSpanMerge) {
    DictMap<UntypedPhase> m;
    m.insert(var("k", line_span(1)), lit(1));
    m.insert(var("j"), lit(5));
    m.insert(var("k", line_span(2)), lit(2));
    ASSERT_EQ(m.size(), 2u);
    auto it = m.begin();
    // A repeated key keeps the key that was inserted first, along with its span and its place
    // ahead of j, while the value is replaced by the later one.
    EXPECT_EQ(it->first->source_span, line_span(1));
    EXPECT_EQ(*it->second, *lit(2));
}

TEST(ExprValue, NaNKeyIsNeverFoundAgain) {
    DictMap<UntypedPhase> m;
    m.insert(flit(std::nan("")), lit(1));
    // Lookup ends in a key comparison, and a NaN key is equal to no key, so the result is null
    // even though an entry was inserted.
    EXPECT_EQ(m.find(flit(std::nan(""))), nullptr);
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
    auto with = [](const LaTeXMetadata& m) { return box<UntypedPhase>(UExpr::FVar{Symbol("x"), m}); };
    // The same two styles in another order make a different node: the list is compared position by
    // position.
    EXPECT_NE(*with(styled), *with(swapped));
    EXPECT_NE(*with(custom), *var("x"));
    EXPECT_NE(*with(set_style), *var("x"));
    EXPECT_NE(*with(set_style), *with(natural_style));
    // Each call boxes a new node, so this equality comes from comparing the LaTeX contents.
    EXPECT_EQ(*with(custom), *with(custom));
}

TEST(ExprValue, AbsentAxisDiffersFromEmptyAxisList) {
    // A missing axis argument and an empty list are both valid and mean different trees, so the
    // optional must not be collapsed into a plain vector.
    auto fold = [](std::optional<std::vector<Located<uint64_t>>> axis) {
        return box<UntypedPhase>(UExpr::FoldTensorLike{located(OverloadedFoldOp::Sum), var("a"), std::move(axis), {}});
    };
    EXPECT_NE(*fold(std::nullopt), *fold(std::vector<Located<uint64_t>>{}));
    EXPECT_EQ(*fold(std::vector<Located<uint64_t>>{located<uint64_t>(1, line_span(1))}),
              *fold(std::vector<Located<uint64_t>>{located<uint64_t>(1)}));
}

TEST(ExprValue, DeepChainsCompareHashAndReleaseWithoutRecursion) {
    UExprBox a = var("x");
    UExprBox b = var("x");
    // The two chains share no node, so each of the 100000 levels really has to be compared.
    // Leaving the test then releases both chains, which must not recurse either.
    for (int i = 0; i < 100000; ++i) {
        a = add(a, lit(i));
        b = add(b, lit(i));
    }
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->inner.hash(), b->inner.hash());
}

// A node doubled n times: `e + e` with both operands the same box.
UExprBox doubled(UExprBox leaf, int times) {
    // Each pass adds one node and doubles the leaves it stands for: three passes give 4 nodes for
    // 8 leaves. Walking such a tree leaf by leaf is hopeless at 60 passes.
    for (int i = 0; i < times; ++i) leaf = add(leaf, leaf);
    return leaf;
}

TEST(ExprValue, SharedSubTreesCompareOncePerPairOfNodes) {
    // Two trees built apart, each standing for 2^60 leaves: every pair of nodes is compared once.
    EXPECT_EQ(*doubled(var("x"), 60), *doubled(var("x"), 60));
    EXPECT_NE(*doubled(var("x"), 60), *doubled(var("y"), 60));
    // Hashing needs the same care as equality and has to visit a shared node once, or it would
    // take 2^60 steps.
    EXPECT_EQ(doubled(var("x"), 60)->inner.hash(), doubled(var("x"), 60)->inner.hash());
    // A difference beside a shared part, past the pairs compared without a memo.
    UExprBox left = add(doubled(var("x"), 60), lit(1));
    UExprBox right = add(doubled(var("x"), 60), lit(2));
    EXPECT_NE(*left, *right);
    // The tree doubled 300 times stands for more leaves than a 64-bit count can hold, so the
    // comparison can't rest on counting them. The left operand is reused on one side and rebuilt
    // on the other.
    EXPECT_EQ(*add(left, doubled(lit(1), 300)), *add(add(doubled(var("x"), 60), lit(1)), doubled(lit(1), 300)));
}

}  // namespace
}  // namespace tovelin::ast::testing::expr_test
