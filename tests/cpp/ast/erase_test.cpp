// Type erasure, and the typed phase's equality and printing.
#include <gtest/gtest.h>

#include "ast/erase.h"
#include "ast/print.h"
#include "support/tree_builders.h"

namespace tovelin::ast::testing::erase_test {

using namespace ::tovelin::trees;
namespace {

// Typed scalars made here are at the static stage; the test for types builds its dynamic ones by
// hand.
Rc<TType> scalar(ScalarKind k) { return Rc<TType>(TType(TType::Scalar{Stage::Static, k})); }
WithType wt(ScalarKind k, LaTeXMetadata m = {}) { return WithType{scalar(k), Rc<LaTeXMetadata>(std::move(m))}; }
// Builds the annotation of nodes that also carry an overload instance. Type, instance and metadata
// each go into a counted pointer of their own, and the metadata defaults to empty.
template <typename D>
WithTypeAndDictionary<D> wtd(ScalarKind k, D d, LaTeXMetadata m = {}) {
    return WithTypeAndDictionary<D>{scalar(k), Rc<D>(std::move(d)), Rc<LaTeXMetadata>(std::move(m))};
}

// Sets both a LaTeX override and a subscript style, so an erasure that dropped either field would
// fail the comparison with the same metadata on the untyped side.
LaTeXMetadata custom(const char* raw) {
    LaTeXMetadata m;
    m.custom_latex = LatexBox(LatexNode{LatexNode::Raw{raw}});
    m.subscript_styles = {SubscriptStyle::Parens};
    return m;
}

TExprBox tfv(const char* n, ScalarKind k, SourceSpan s = {}) { return box<TypedPhase>(TExpr::FVar{Symbol(n), wt(k)}, s); }
// A typed literal is annotated twice, once on the literal value and once on the expression around
// it, and both say Natural. Only the number itself has a real span.
TExprBox tint(int64_t v) {
    return box<TypedPhase>(TExpr::Literal{located(AstLiteral<TypedPhase>(AstLiteral<TypedPhase>::Integer{located(v, line_span(2)), wt(ScalarKind::Natural)})),
                               wt(ScalarKind::Natural)});
}
// Operator and node get different spans, 7 and 8, so a test can tell if erasure mixed them up or
// copied one to both. The metadata is the only part of the annotation that outlives erasure.
TExprBox tadd(TExprBox a, TExprBox b, ScalarKind k, LaTeXMetadata m = {}) {
    return box<TypedPhase>(TExpr::OverloadedBinaryNumeric{located(BinaryNumericOp::Add, line_span(7)), a, b,
                                               wtd(k, BinaryNumericDict{}, std::move(m))},
                   line_span(8));
}

// The typed tree: lambda (i: int): i + x, applied over a range, plus a slice and a dict.
TExprBox typed_tree() {
    using TP = Pattern<TypedPhase>;
    // Pattern, type hint, slice, subscript list and root use different line numbers from 3 to 9,
    // which makes each checked span traceable to the one part it was set on.
    Located<TP> pat = located(TP(TP::BVar{0, located(IrrelevantName{Symbol("i")}), wt(ScalarKind::Integer)}), line_span(3));
    TypeBox<TypedPhase> hint = type_box<TypedPhase>(TType(TType::Scalar{Stage::Static, ScalarKind::Integer}), line_span(4));
    // The index {0, 0} means the first slot of the nearest binder, so it stands for i only once
    // this body is placed under the lambda below.
    TExprBox body = tadd(box<TypedPhase>(TExpr::BVar{{0, 0}, wt(ScalarKind::Integer)}), tfv("x", ScalarKind::Float), ScalarKind::Float,
                    custom("\\alpha"));
    TExprBox lam = box<TypedPhase>(TExpr::Lam{pat, hint, body, wtd(ScalarKind::Float, LamDict{LamDict::Discard{}})});
    TExprBox range = box<TypedPhase>(TExpr::Range{RangeSpec<TypedPhase>{typename RangeSpec<TypedPhase>::To{tfv("n", ScalarKind::Natural)}}, wt(ScalarKind::Natural)});
    TExprBox map = box<TypedPhase>(TExpr::Map{lam, range, wtd(ScalarKind::Float, MapDict{MapDict::TotalDict{}})});
    // Only the middle bound is set, which is the upper one: the slice prints as :3.
    TExprBox slice = box<TypedPhase>(TExpr::Slice{located(SliceSpec<TypedPhase>{std::nullopt, tint(3), std::nullopt}, line_span(5)), wt(ScalarKind::Natural)});
    TExprBox sub = box<TypedPhase>(TExpr::Subscript{tfv("a", ScalarKind::Float), located(std::vector<TExprBox>{slice}, line_span(6)),
                                    wtd(ScalarKind::Float, SubscriptDict{SubscriptDict::Tensor{}})});
    DictMap<TypedPhase> entries;
    entries.insert(tint(1), sub);
    TExprBox d = box<TypedPhase>(TExpr::Dict{std::move(entries), wt(ScalarKind::Float)});
    return box<TypedPhase>(TExpr::Tuple{{map, d}, wt(ScalarKind::Float)}, line_span(9));
}

// The expected result of erasing typed_tree, built by hand. It sets no spans because equality
// ignores them, but it must repeat the custom metadata, which equality does compare.
UExprBox untyped_tree() {
    UExprBox body = binop(BinaryNumericOp::Add, bvar(0, 0), var("x"));
    // Only custom_body goes into the lambda. The plain sum above just supplies its left operand,
    // the bound variable, while the node is written out here so that it can carry the metadata.
    UExprBox custom_body = box<UntypedPhase>(UExpr::OverloadedBinaryNumeric{located(BinaryNumericOp::Add),
                                                       std::get<UExpr::OverloadedBinaryNumeric>(body->inner.node()).lhs,
                                                       var("x"), custom("\\alpha")});
    UExprBox l = lam(pvar(0, "i"), custom_body, u_scalar(Stage::Static, ScalarKind::Integer));
    UExprBox range = box<UntypedPhase>(UExpr::Range{RangeSpec<UntypedPhase>{typename RangeSpec<UntypedPhase>::To{var("n")}}, {}});
    UExprBox slice = box<UntypedPhase>(UExpr::Slice{located(SliceSpec<UntypedPhase>{std::nullopt, lit(3), std::nullopt}), {}});
    return tuple({box<UntypedPhase>(UExpr::Map{l, range, {}}), dict({{lit(1), sub(var("a"), {slice})}})});
}

TEST(Erase, KeepsShapeSpansAndMetadata) {
    TExprBox typed = typed_tree();
    UExprBox erased = erase_types(typed);
    // This covers shape and metadata alone. Spans take no part in equality, so the checks that
    // follow read them one by one.
    EXPECT_EQ(*erased, *untyped_tree());
    EXPECT_EQ(erased->source_span, line_span(9));
    // Component 0 of the tuple is the map call and component 1 the dictionary; std::get throws if
    // erasure changed a variant on the way down.
    const auto& map = std::get<UExpr::Map>(std::get<UExpr::Tuple>(erased->inner.node()).components[0]->inner.node());
    const auto& lam = std::get<UExpr::Lam>(map.func->inner.node());
    EXPECT_EQ(lam.pattern.source_span, line_span(3));
    EXPECT_EQ((*lam.type_hint)->source_span, line_span(4));
    const auto& pat = std::get<UPattern::BVar>(lam.pattern.inner.node());
    ASSERT_TRUE(pat.name_hint);
    EXPECT_EQ(pat.name_hint->inner.name, Symbol("i"));
    const auto& add = std::get<UExpr::OverloadedBinaryNumeric>(lam.body->inner.node());
    EXPECT_EQ(add.ext, custom("\\alpha"));
    EXPECT_EQ(add.op.source_span, line_span(7));
    EXPECT_EQ(lam.body->source_span, line_span(8));
    EXPECT_EQ(to_string(typed), to_string(erased));
    // The LaTeX override on the sum does not show in this text, which still reads i + x.
    EXPECT_EQ(to_string(erased), "(range(n).map(lambda (i: int): i + x), {1: a[:3]})");
    // The typed input is untouched and erases again to the same tree.
    EXPECT_EQ(*erase_types(typed), *erased);
}

TEST(Erase, EmptyPartsStayEmptyAndDeepChainsSurvive) {
    TExprBox empty = box<TypedPhase>(TExpr::Tuple{{}, wt(ScalarKind::Float)});
    EXPECT_EQ(*erase_types(empty), *tuple({}));
    TExprBox chain = tfv("x", ScalarKind::Float);
    // The chain grows to the left, 100000 additions deep, so erasing, printing and releasing it
    // must not use a stack frame per level.
    for (int i = 0; i < 100000; ++i) chain = tadd(chain, tint(1), ScalarKind::Float);
    UExprBox erased = erase_types(chain);
    // The text is x followed by " + 1" for each addition: 1 + 4 * 100000 = 400001 characters, with
    // no parentheses for left nesting.
    EXPECT_EQ(to_string(erased).size(), 1 + 4 * 100000u);
}

TEST(Erase, TypesKeepTheirVariantsAndSpans) {
    using TD = DimensionSpec<TypedPhase>;
    // The bound N has span 1 and the range type around it span 2, so the check on the shape below
    // proves that the type's own span was kept and not the one of its bound.
    TypeBox<TypedPhase> n = type_box<TypedPhase>(TType(TType::RangeNat{tfv("N", ScalarKind::Natural, line_span(1))}), line_span(2));
    TypeBox<TypedPhase> f = type_box<TypedPhase>(TType(TType::Scalar{Stage::Dynamic, ScalarKind::Float}), line_span(3));
    // The shape mixes a given dimension with one inferred from data, which prints as a colon. Both
    // f and n are used again in the codomain, so the input shares nodes.
    TType arr(TType::Tensor{{std::deque<TD>{TD(Specified<TypedPhase>{n}), TD(InferredFromData{})}, f}});
    TType fn(TType::Arrow{type_box<TypedPhase>(arr), type_box<TypedPhase>(TType(TType::Tuple{{f, n}}))});
    AstType<UntypedPhase> erased = erase_types(fn);
    // The exclamation mark comes from the dynamic stage; a static scalar prints without it, as int
    // does in the lambda above.
    EXPECT_EQ(to_string(erased), "Array[N, :; float!] -> Tuple[float!, N]");
    const auto& domain = std::get<UType::Tensor>(std::get<UType::Arrow>(erased.node()).domain->inner.node());
    EXPECT_EQ(domain.spec.element->source_span, line_span(3));
    EXPECT_EQ(std::get<Specified<UntypedPhase>>(domain.spec.shape[0]).type->source_span, line_span(2));
    // The expected type is built from fresh boxes without spans, which shows that neither sharing
    // nor spans affect type equality.
    EXPECT_EQ(erased, type_box<UntypedPhase>(UType::Arrow{
                          type_box<UntypedPhase>(UType::Tensor{{{Specified<UntypedPhase>{u_range(var("N"))}, InferredFromData{}},
                                                 u_scalar(Stage::Dynamic, ScalarKind::Float)}}),
                          type_box<UntypedPhase>(UType::Tuple{{u_scalar(Stage::Dynamic, ScalarKind::Float), u_range(var("N"))}})})->inner);
}

TEST(Erase, DeepTypesWithoutRecursion) {
    const int depth = 100000;
    // A default-constructed scalar has to match the static float on the next line, or the equality
    // after the loop would fail at the innermost level.
    TypeBox<TypedPhase> typed = type_box<TypedPhase>(TType(TType::Scalar{}));
    UTypeBox untyped = u_scalar(Stage::Static, ScalarKind::Float);
    for (int i = 0; i < depth; ++i) {
        typed = type_box<TypedPhase>(TType(TType::Stream{typed}));
        untyped = type_box<UntypedPhase>(UType::Stream{untyped});
    }
    AstType<UntypedPhase> erased = erase_types(typed->inner);
    EXPECT_EQ(erased, untyped->inner);
    std::string text = to_string(erased);
    // Each stream level adds eight characters, seven before its element and one after it, and the
    // innermost float adds five.
    EXPECT_EQ(text.size(), 8u * depth + 5);
    // All opening parts come first, so the scalar starts at offset 7 * depth and the first closing
    // bracket follows it directly.
    EXPECT_EQ(text.substr(7u * depth, 6), "float]");
}

// Changes one part of the sum at a time: b has another result type, c other metadata, and the
// fourth tree only another span on x. The first two must differ from a, the last must not.
TEST(TypedValue, AnnotationsTakePart) {
    TExprBox a = tadd(tfv("x", ScalarKind::Float), tint(1), ScalarKind::Float);
    TExprBox b = tadd(tfv("x", ScalarKind::Float), tint(1), ScalarKind::Integer);
    TExprBox c = tadd(tfv("x", ScalarKind::Float), tint(1), ScalarKind::Float, custom("y"));
    EXPECT_EQ(*a, *tadd(tfv("x", ScalarKind::Float, line_span(1)), tint(1), ScalarKind::Float));
    EXPECT_NE(*a, *b);
    EXPECT_NE(*a, *c);
    // The trees differed only in the type on the sum, and erasure removes exactly that.
    EXPECT_EQ(*erase_types(a), *erase_types(b));
    // Type, operands and metadata are the same for both calls, leaving the overload instance as
    // the only thing that can make the two nodes unequal.
    auto with_dict = [](BinaryNumericDict d) {
        return box<TypedPhase>(TExpr::OverloadedBinaryNumeric{located(BinaryNumericOp::Add), tint(1), tint(2),
                                                   wtd(ScalarKind::Natural, d)});
    };
    EXPECT_NE(*with_dict({BinaryNumericDict::Scalar{}}), *with_dict({BinaryNumericDict::TensorLikeVsScalar{}}));
}

}  // namespace
}  // namespace tovelin::ast::testing::erase_test
