// A tree holding every node variant, in both phases: erasure gives back the
// untyped tree, both phases print the same text, and binders round-trip.
#include <gtest/gtest.h>

#include "ast/binders.h"
#include "ast/erase.h"
#include "ast/phase_counterpart.h"
#include "ast/print.h"
#include "tree_builders.h"

namespace tovelin::ast::testing {
namespace {

const Rc<TT>& float_type() {
    static const Rc<TT> t(TT(TT::Scalar{Stage::Static, ScalarKind::Float}));
    return t;
}

TEB lift(const EB& e);
TypeBox<Ty> lift(const TB& t);
Located<Pattern<Ty>> lift(const Located<Pat>& p);

// Gives every node the type float, the default overload instance and its own metadata.
struct Lift {
    template <typename SV, typename DV>
    void variant(const SV& src, DV& dst) {
        std::visit(
            [&](const auto& s) {
                Counterpart<std::decay_t<decltype(s)>, SV, DV> d;
                zip_fields(s, d, *this);
                dst = std::move(d);
            },
            src);
    }
    void field(const EB& s, TEB& d) { d = lift(s); }
    void field(const std::vector<EB>& s, std::vector<TEB>& d) {
        for (const auto& x : s) d.push_back(lift(x));
    }
    void field(const std::optional<EB>& s, std::optional<TEB>& d) {
        if (s) d = lift(*s);
    }
    void field(const Located<std::vector<EB>>& s, Located<std::vector<TEB>>& d) {
        field(s.inner, d.inner);
        d.src_span = s.src_span;
    }
    void field(const DictMap<U>& s, DictMap<Ty>& d) {
        for (const auto& [k, v] : s) d.insert(lift(k), lift(v));
    }
    void field(const Located<SliceSpec<U>>& s, Located<SliceSpec<Ty>>& d) { zip_fields(s.inner, d.inner, *this); }
    void field(const RangeSpec<U>& s, RangeSpec<Ty>& d) { variant(s.spec, d.spec); }
    void field(const Comparison<U>& s, Comparison<Ty>& d) { zip_fields(s, d, *this); }
    void field(const LaTeXMetadata& s, WithType& d) { d = WithType{float_type(), Rc<LaTeXMetadata>(s)}; }
    template <typename D>
    void field(const LaTeXMetadata& s, WithTypeAndDictionary<D>& d) {
        d = WithTypeAndDictionary<D>{float_type(), Rc<D>(D{}), Rc<LaTeXMetadata>(s)};
    }
    void field(const Located<AstLiteral<U>>& s, Located<AstLiteral<Ty>>& d) {
        typename AstLiteral<Ty>::Node node;
        variant(s.inner.node(), node);
        d = located(AstLiteral<Ty>(std::move(node)), s.src_span);
    }
    void field(const TB& s, TypeBox<Ty>& d) { d = lift(s); }
    void field(const std::optional<TB>& s, std::optional<TypeBox<Ty>>& d) {
        if (s) d = lift(*s);
    }
    void field(const Located<Pat>& s, Located<Pattern<Ty>>& d) { d = lift(s); }
    template <typename X>
    void field(const X& s, X& d) {
        d = s;
    }
};

TEB lift(const EB& e) {
    return std::visit(
        [&](const auto& s) {
            Counterpart<std::decay_t<decltype(s)>, E::Node, TE::Node> d;
            Lift lift_fields;
            zip_fields(s, d, lift_fields);
            return box<Ty>(TE(std::move(d)), e->src_span);
        },
        e->inner.node());
}

// Only the types the test tree uses: scalars and natural ranges.
TypeBox<Ty> lift(const TB& t) {
    if (auto* r = t->inner.get_if<T::RangeNat>()) return type_box<Ty>(TT(TT::RangeNat{lift(r->upper_bound)}), t->src_span);
    auto s = std::get<T::Scalar>(t->inner.node());
    return type_box<Ty>(TT(TT::Scalar{s.mode, s.kind}), t->src_span);
}

Located<Pattern<Ty>> lift(const Located<Pat>& p) {
    using TP = Pattern<Ty>;
    WithType w{float_type(), Rc<LaTeXMetadata>(LaTeXMetadata{})};
    if (auto* b = p.inner.get_if<Pat::BVar>()) return located(TP(TP::BVar{b->var_offset, b->name_hint, w}), p.src_span);
    if (auto* f = p.inner.get_if<Pat::FVar>()) return located(TP(TP::FVar{f->var, w}), p.src_span);
    TP::Tuple out{{}, w};
    for (const auto& c : std::get<Pat::Tuple>(p.inner.node()).patterns) out.patterns.emplace_back(lift(*c));
    return located(TP(std::move(out)), p.src_span);
}

EB every_variant() {
    EB a = fv("a", span(1));
    EB i = bv(0, 0);
    auto r = [](RangeSpec<U> s) { return box<U>(E::Range{std::move(s), {}}); };
    std::vector<EB> nodes = {
        int_lit(-2), float_lit(0.5), str_lit("s"), bool_lit(true), a,
        box<U>(E::Sig{a, range_t(fv("N")), {}}),
        tuple({a}), list({a, a}), dict({{str_lit("k"), a}}),
        box<U>(E::Slice{located(SliceSpec<U>{a, std::nullopt, int_lit(2)}), {}}),
        lam(ptuple({pvar(0, "i"), pvar(1)}), add(i, bv(0, 1)), scalar_t(ScalarKind::Integer)),
        app(fv("f"), a),
        box<U>(E::IterCategoryLabels{Symbol("I"), {}}), box<U>(E::CategoryLabelCount{Symbol("I"), {}}),
        box<U>(E::OverloadedShapeOp{located(ShapeOp::len_at(1)), a, {}}),
        unary(UnaryNumericOp::Exp, a), lnot(a), logic(BinaryLogicalOp::And, a, a),
        bin(BinaryNumericOp::Rem, a, int_lit(3)), cmp(ComparisonOp::Geq, a, int_lit(0)),
        box<U>(E::OverloadedNumericFold{located(OverloadedFoldOp::Prod), a, {}}),
        box<U>(E::FoldTensorLike{located(OverloadedFoldOp::Min), a, std::vector<Located<uint64_t>>{located<uint64_t>(1)}, {}}),
        box<U>(E::Map{lam(pvar(0), i), a, {}}), box<U>(E::Roll{a, int_lit(1), 0, {}}),
        box<U>(E::Filter{lam(pvar(0), i), a, {}}), box<U>(E::FlatMap{lam(pvar(0), i), a, {}}),
        box<U>(E::Rows{a, {}}), box<U>(E::Indices{a, {}}), box<U>(E::Enumerate{a, {}}), box<U>(E::NDEnumerate{a, {}}),
        subscript(a, {a, int_lit(0)}), box<U>(E::ToStream{a, {}}), box<U>(E::Unique{a, {}}),
        box<U>(E::DictOp{located(DictOpKind::Items), a, {}}),
        r({typename RangeSpec<U>::To{a}}), r({typename RangeSpec<U>::FromTo{a, a}}),
        r({typename RangeSpec<U>::FromToStep{a, a, int_lit(2)}}),
        box<U>(E::GenArray{lam(pvar(0), i), {a, fv("m")}, {}}), box<U>(E::GenDict{a, lam(pvar(0), i), {}}),
    };
    return list(nodes);
}

TEST(EveryVariant, BothPhasesAgree) {
    EB untyped = every_variant();
    TEB typed = lift(untyped);
    const char* text =
        "[-2, 0.5, \"s\", true, a, a as N, (a, ), [a, a], {\"k\": a}, a::2, lambda ((i, x): int): i + x, f(a), I, "
        "I.count(), a.len_at(1), exp(a), ! a, a && a, a % 3, a >= 0, prod(a), a.min(1), a.map(lambda x: x), "
        "a.roll(1, axis=0), a.filter(lambda x: x), a.flat_map(lambda x: x), a.rows(), a.indices(), a.enumerate(), "
        "a.ndenumerate(), a[a, 0], stream(a), unique(a), a.items(), range(a), range(a, a), range(a, a, 2), "
        "genarray(lambda x: x, (a, m)), gendict(lambda x: x, (a))]";
    EXPECT_EQ(to_string(untyped), text);
    EXPECT_EQ(to_string(typed), text);
    EXPECT_EQ(*erase_types(typed), *untyped);
    std::vector<std::string> typed_names, untyped_names, others;
    for (const auto& v : collect_free_vars(typed->inner)) typed_names.emplace_back(v.name.str());
    for (const auto& v : collect_free_vars(untyped->inner)) untyped_names.emplace_back(v.name.str());
    EXPECT_EQ(typed_names, untyped_names);
    for (const auto& n : typed_names)
        if (n != "a") others.push_back(n);
    EXPECT_EQ(others, (std::vector<std::string>{"f", "m"}));  // N sits in a type and is not reported
    std::vector<Symbol> closing{Symbol("a")};
    TEB closed = abstract_vars<Ty>(typed, 0, std::span<const Symbol>(closing));
    std::vector<TEB> args{lift(fv("a"))};
    EXPECT_EQ(*instantiate<Ty>(closed, 0, std::span<const TEB>(args)), *typed);
    EXPECT_EQ(*erase_types(closed), *abstract_vars<U>(untyped, 0, std::span<const Symbol>(closing)));
}

}  // namespace
}  // namespace tovelin::ast::testing
