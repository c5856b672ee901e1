// Type erasure, and the typed phase's equality and printing.
#include <gtest/gtest.h>

#include "ast/erase.h"
#include "ast/print.h"
#include "tree_builders.h"

namespace tovelin::ast::testing {
namespace {

Rc<TT> scalar(ScalarKind k) { return Rc<TT>(TT(TT::Scalar{Stage::Static, k})); }
WithType wt(ScalarKind k, LaTeXMetadata m = {}) { return WithType{scalar(k), Rc<LaTeXMetadata>(std::move(m))}; }
template <typename D>
WithTypeAndDictionary<D> wtd(ScalarKind k, D d, LaTeXMetadata m = {}) {
    return WithTypeAndDictionary<D>{scalar(k), Rc<D>(std::move(d)), Rc<LaTeXMetadata>(std::move(m))};
}

LaTeXMetadata custom(const char* raw) {
    LaTeXMetadata m;
    m.custom_latex = LatexBox(LatexNode{LatexNode::Raw{raw}});
    m.subscript_styles = {SubscriptStyle::Parens};
    return m;
}

TEB tfv(const char* n, ScalarKind k, SrcSpan s = {}) { return box<Ty>(TE::FVar{Symbol(n), wt(k)}, s); }
TEB tint(int64_t v) {
    return box<Ty>(TE::Literal{located(AstLiteral<Ty>(AstLiteral<Ty>::Integer{located(v, span(2)), wt(ScalarKind::Natural)})),
                               wt(ScalarKind::Natural)});
}
TEB tadd(TEB a, TEB b, ScalarKind k, LaTeXMetadata m = {}) {
    return box<Ty>(TE::OverloadedBinaryNumeric{located(BinaryNumericOp::Add, span(7)), a, b,
                                               wtd(k, BinaryNumericDict{}, std::move(m))},
                   span(8));
}

// The typed tree: lambda (i: int): i + x, applied over a range, plus a slice and a dict.
TEB typed_tree() {
    using TP = Pattern<Ty>;
    Located<TP> pat = located(TP(TP::BVar{0, located(IrrelevantName{Symbol("i")}), wt(ScalarKind::Integer)}), span(3));
    TypeBox<Ty> hint = type_box<Ty>(TT(TT::Scalar{Stage::Static, ScalarKind::Integer}), span(4));
    TEB body = tadd(box<Ty>(TE::BVar{{0, 0}, wt(ScalarKind::Integer)}), tfv("x", ScalarKind::Float), ScalarKind::Float,
                    custom("\\alpha"));
    TEB lam = box<Ty>(TE::Lam{pat, hint, body, wtd(ScalarKind::Float, LamDict{LamDict::Discard{}})});
    TEB range = box<Ty>(TE::Range{RangeSpec<Ty>{typename RangeSpec<Ty>::To{tfv("n", ScalarKind::Natural)}}, wt(ScalarKind::Natural)});
    TEB map = box<Ty>(TE::Map{lam, range, wtd(ScalarKind::Float, MapDict{MapDict::TotalDict{}})});
    TEB slice = box<Ty>(TE::Slice{located(SliceSpec<Ty>{std::nullopt, tint(3), std::nullopt}, span(5)), wt(ScalarKind::Natural)});
    TEB sub = box<Ty>(TE::Subscript{tfv("a", ScalarKind::Float), located(std::vector<TEB>{slice}, span(6)),
                                    wtd(ScalarKind::Float, SubscriptDict{SubscriptDict::Tensor{}})});
    DictMap<Ty> entries;
    entries.insert(tint(1), sub);
    TEB d = box<Ty>(TE::Dict{std::move(entries), wt(ScalarKind::Float)});
    return box<Ty>(TE::Tuple{{map, d}, wt(ScalarKind::Float)}, span(9));
}

EB untyped_tree() {
    EB body = bin(BinaryNumericOp::Add, bv(0, 0), fv("x"));
    EB custom_body = box<U>(E::OverloadedBinaryNumeric{located(BinaryNumericOp::Add),
                                                       std::get<E::OverloadedBinaryNumeric>(body->inner.node()).lhs,
                                                       fv("x"), custom("\\alpha")});
    EB l = lam(pvar(0, "i"), custom_body, scalar_t(ScalarKind::Integer));
    EB range = box<U>(E::Range{RangeSpec<U>{typename RangeSpec<U>::To{fv("n")}}, {}});
    EB slice = box<U>(E::Slice{located(SliceSpec<U>{std::nullopt, int_lit(3), std::nullopt}), {}});
    return tuple({box<U>(E::Map{l, range, {}}), dict({{int_lit(1), subscript(fv("a"), {slice})}})});
}

TEST(Erase, KeepsShapeSpansAndMetadata) {
    TEB typed = typed_tree();
    EB erased = erase_types(typed);
    EXPECT_EQ(*erased, *untyped_tree());
    EXPECT_EQ(erased->src_span, span(9));
    const auto& map = std::get<E::Map>(std::get<E::Tuple>(erased->inner.node()).components[0]->inner.node());
    const auto& lam = std::get<E::Lam>(map.func->inner.node());
    EXPECT_EQ(lam.pattern.src_span, span(3));
    EXPECT_EQ((*lam.type_hint)->src_span, span(4));
    const auto& pat = std::get<Pat::BVar>(lam.pattern.inner.node());
    ASSERT_TRUE(pat.name_hint);
    EXPECT_EQ(pat.name_hint->inner.name, Symbol("i"));
    const auto& add = std::get<E::OverloadedBinaryNumeric>(lam.body->inner.node());
    EXPECT_EQ(add.ext, custom("\\alpha"));
    EXPECT_EQ(add.op.src_span, span(7));
    EXPECT_EQ(lam.body->src_span, span(8));
    EXPECT_EQ(to_string(typed), to_string(erased));
    EXPECT_EQ(to_string(erased), "(range(n).map(lambda (i: int): i + x), {1: a[:3]})");
    // The typed input is untouched and erases again to the same tree.
    EXPECT_EQ(*erase_types(typed), *erased);
}

TEST(Erase, EmptyPartsStayEmptyAndDeepChainsSurvive) {
    TEB empty = box<Ty>(TE::Tuple{{}, wt(ScalarKind::Float)});
    EXPECT_EQ(*erase_types(empty), *tuple({}));
    TEB chain = tfv("x", ScalarKind::Float);
    for (int i = 0; i < 100000; ++i) chain = tadd(chain, tint(1), ScalarKind::Float);
    EB erased = erase_types(chain);
    EXPECT_EQ(to_string(erased).size(), 1 + 4 * 100000u);
}

TEST(Erase, TypesKeepTheirVariantsAndSpans) {
    using TD = DimensionSpec<Ty>;
    TypeBox<Ty> n = type_box<Ty>(TT(TT::RangeNat{tfv("N", ScalarKind::Natural, span(1))}), span(2));
    TypeBox<Ty> f = type_box<Ty>(TT(TT::Scalar{Stage::Dynamic, ScalarKind::Float}), span(3));
    TT arr(TT::Tensor{{std::deque<TD>{TD(Specified<Ty>{n}), TD(InferredFromData{})}, f}});
    TT fn(TT::Arrow{type_box<Ty>(arr), type_box<Ty>(TT(TT::Tuple{{f, n}}))});
    AstType<U> erased = erase_types(fn);
    EXPECT_EQ(to_string(erased), "Array[N, :; float!] -> Tuple[float!, N]");
    const auto& domain = std::get<T::Tensor>(std::get<T::Arrow>(erased.node()).domain->inner.node());
    EXPECT_EQ(domain.spec.element->src_span, span(3));
    EXPECT_EQ(std::get<Specified<U>>(domain.spec.shape[0]).type->src_span, span(2));
    EXPECT_EQ(erased, type_box<U>(T::Arrow{
                          type_box<U>(T::Tensor{{{Specified<U>{range_t(fv("N"))}, InferredFromData{}},
                                                 scalar_t(ScalarKind::Float, Stage::Dynamic)}}),
                          type_box<U>(T::Tuple{{scalar_t(ScalarKind::Float, Stage::Dynamic), range_t(fv("N"))}})})->inner);
}

TEST(Erase, DeepTypesWithoutRecursion) {
    const int depth = 100000;
    TypeBox<Ty> typed = type_box<Ty>(TT(TT::Scalar{}));
    TB untyped = scalar_t(ScalarKind::Float);
    for (int i = 0; i < depth; ++i) {
        typed = type_box<Ty>(TT(TT::Stream{typed}));
        untyped = type_box<U>(T::Stream{untyped});
    }
    AstType<U> erased = erase_types(typed->inner);
    EXPECT_EQ(erased, untyped->inner);
    std::string text = to_string(erased);
    EXPECT_EQ(text.size(), 8u * depth + 5);
    EXPECT_EQ(text.substr(7u * depth, 6), "float]");
}

TEST(TypedValue, AnnotationsTakePart) {
    TEB a = tadd(tfv("x", ScalarKind::Float), tint(1), ScalarKind::Float);
    TEB b = tadd(tfv("x", ScalarKind::Float), tint(1), ScalarKind::Integer);
    TEB c = tadd(tfv("x", ScalarKind::Float), tint(1), ScalarKind::Float, custom("y"));
    EXPECT_EQ(*a, *tadd(tfv("x", ScalarKind::Float, span(1)), tint(1), ScalarKind::Float));
    EXPECT_NE(*a, *b);
    EXPECT_NE(*a, *c);
    EXPECT_EQ(*erase_types(a), *erase_types(b));
    auto with_dict = [](BinaryNumericDict d) {
        return box<Ty>(TE::OverloadedBinaryNumeric{located(BinaryNumericOp::Add), tint(1), tint(2),
                                                   wtd(ScalarKind::Natural, d)});
    };
    EXPECT_NE(*with_dict({BinaryNumericDict::Scalar{}}), *with_dict({BinaryNumericDict::TensorLikeVsScalar{}}));
}

}  // namespace
}  // namespace tovelin::ast::testing
