// A tree holding every node variant, in both phases: erasure gives back the
// untyped tree, both phases print the same text, and binders round-trip.
#include <gtest/gtest.h>

#include "ast/binders.h"
#include "ast/erase.h"
#include "ast/phase_counterpart.h"
#include "ast/print.h"
#include "support/tree_builders.h"

namespace tovelin::ast::testing::every_variant_test {

using namespace ::tovelin::trees;
namespace {

// Built on the first call and then shared by every annotation, so lifting a large tree makes one
// type node instead of one per expression.
const Rc<TType>& float_type() {
    static const Rc<TType> t(TType(TType::Scalar{Stage::Static, ScalarKind::Float}));
    return t;
}

// Declared ahead because the recursion is mutual: the field overloads of Lift call these
// functions, and the functions use Lift to fill the fields of a node.
TExprBox lift(const UExprBox& e);
TypeBox<TypedPhase> lift(const UTypeBox& t);
Located<Pattern<TypedPhase>> lift(const Located<UPattern>& p);

// Gives every node the type float, the default overload instance and its own metadata.
struct Lift {
    // Visits the alternative held by the source, default-constructs the matching typed
    // alternative, fills it field by field and only then stores it in dst. Counterpart picks the
    // match at compile time, so both variants need corresponding alternatives.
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
    void field(const UExprBox& s, TExprBox& d) { d = lift(s); }
    // Appends without clearing, so the destination must start empty. It does, since each typed
    // node is default-constructed just before its fields are filled.
    void field(const std::vector<UExprBox>& s, std::vector<TExprBox>& d) {
        for (const auto& x : s) d.push_back(lift(x));
    }
    // An absent expression needs no action: the destination optional starts out empty and stays
    // so.
    void field(const std::optional<UExprBox>& s, std::optional<TExprBox>& d) {
        if (s) d = lift(*s);
    }
    void field(const Located<std::vector<UExprBox>>& s, Located<std::vector<TExprBox>>& d) {
        field(s.inner, d.inner);
        d.source_span = s.source_span;
    }
    // Keys and values change type between the phases, so the map is rebuilt through insert, which
    // files each entry under its lifted key.
    void field(const DictMap<UntypedPhase>& s, DictMap<TypedPhase>& d) {
        for (const auto& [k, v] : s) d.insert(lift(k), lift(v));
    }
    void field(const Located<SliceSpec<UntypedPhase>>& s, Located<SliceSpec<TypedPhase>>& d) { zip_fields(s.inner, d.inner, *this); }
    void field(const RangeSpec<UntypedPhase>& s, RangeSpec<TypedPhase>& d) { variant(s.spec, d.spec); }
    void field(const Comparison<UntypedPhase>& s, Comparison<TypedPhase>& d) { zip_fields(s, d, *this); }
    // The annotation field is plain metadata in the untyped phase and a richer record in the typed
    // one. The metadata is carried over unchanged, which is what lets erasure give the same tree
    // back.
    void field(const LaTeXMetadata& s, WithType& d) { d = WithType{float_type(), Rc<LaTeXMetadata>(s)}; }
    // Serves every node whose typed form names an overload instance. The instance is just D's
    // default value, not one that fits the operands, which is enough because erasure discards it.
    template <typename D>
    void field(const LaTeXMetadata& s, WithTypeAndDictionary<D>& d) {
        d = WithTypeAndDictionary<D>{float_type(), Rc<D>(D{}), Rc<LaTeXMetadata>(s)};
    }
    void field(const Located<AstLiteral<UntypedPhase>>& s, Located<AstLiteral<TypedPhase>>& d) {
        // The alternative is chosen at run time, so it is filled into a local node first and the
        // literal is then built from that together with the source span.
        typename AstLiteral<TypedPhase>::Node node;
        variant(s.inner.node(), node);
        d = located(AstLiteral<TypedPhase>(std::move(node)), s.source_span);
    }
    void field(const UTypeBox& s, TypeBox<TypedPhase>& d) { d = lift(s); }
    void field(const std::optional<UTypeBox>& s, std::optional<TypeBox<TypedPhase>>& d) {
        if (s) d = lift(*s);
    }
    void field(const Located<UPattern>& s, Located<Pattern<TypedPhase>>& d) { d = lift(s); }
    // Catches fields that have the same type in both phases, such as symbols, operators and axis
    // numbers. Since source and destination must share the type X, a field that depends on the
    // phase and has no overload above fails to compile instead of being copied wrongly.
    template <typename X>
    void field(const X& s, X& d) {
        d = s;
    }
};

// Does for a whole expression what variant does for a nested choice, then boxes the result with
// the span of the source. It calls itself for each level of the tree, so it suits shallow trees
// like the one here, not the deep chains of other tests.
TExprBox lift(const UExprBox& e) {
    return std::visit(
        [&](const auto& s) {
            Counterpart<std::decay_t<decltype(s)>, UExpr::Node, TExpr::Node> d;
            Lift lift_fields;
            zip_fields(s, d, lift_fields);
            return box<TypedPhase>(TExpr(std::move(d)), e->source_span);
        },
        e->inner.node());
}

// Only the types the test tree uses: scalars and natural ranges.
TypeBox<TypedPhase> lift(const UTypeBox& t) {
    // The bound of a natural range is itself an expression, so it goes back through the expression
    // overload. Anything but a range or a scalar makes the std::get below throw.
    if (auto* r = t->inner.get_if<UType::RangeNat>()) return type_box<TypedPhase>(TType(TType::RangeNat{lift(r->upper_bound)}), t->source_span);
    auto s = std::get<UType::Scalar>(t->inner.node());
    return type_box<TypedPhase>(TType(TType::Scalar{s.mode, s.kind}), t->source_span);
}

Located<Pattern<TypedPhase>> lift(const Located<UPattern>& p) {
    using TP = Pattern<TypedPhase>;
    // The same annotation is used for every node of the pattern. It holds empty metadata, so
    // metadata set on an untyped pattern would not be carried over.
    WithType w{float_type(), Rc<LaTeXMetadata>(LaTeXMetadata{})};
    if (auto* b = p.inner.get_if<UPattern::BVar>()) return located(TP(TP::BVar{b->var_offset, b->name_hint, w}), p.source_span);
    if (auto* f = p.inner.get_if<UPattern::FVar>()) return located(TP(TP::FVar{f->var, w}), p.source_span);
    // What is neither a bound nor a free variable must be a tuple. Its parts are lifted in order,
    // each with its own offsets, and an empty tuple gives an empty tuple.
    TP::Tuple out{{}, w};
    for (const auto& c : std::get<UPattern::Tuple>(p.inner.node()).patterns) out.patterns.emplace_back(lift(*c));
    return located(TP(std::move(out)), p.source_span);
}

UExprBox every_variant() {
    UExprBox a = var("a", line_span(1));
    // An open variable that means nothing by itself. It is shared by several lambdas below and in
    // each refers to that lambda's first slot, because every use sits directly under one binder.
    UExprBox i = bvar(0, 0);
    auto r = [](RangeSpec<UntypedPhase> s) { return box<UntypedPhase>(UExpr::Range{std::move(s), {}}); };
    // One entry or more for each node variant. The nested ones are kept small, so that a wrong
    // piece of the expected text points at one entry. The tuple pattern has two slots, of which
    // only the first has a hint; the other prints with the default name x.
    std::vector<UExprBox> nodes = {
        lit(-2), flit(0.5), slit("s"), blit(true), a,
        box<UntypedPhase>(UExpr::Sig{a, u_range(var("N")), {}}),
        tuple({a}), list({a, a}), dict({{slit("k"), a}}),
        box<UntypedPhase>(UExpr::Slice{located(SliceSpec<UntypedPhase>{a, std::nullopt, lit(2)}), {}}),
        lam(ptuple({pvar(0, "i"), pvar(1)}), add(i, bvar(0, 1)), u_scalar(Stage::Static, ScalarKind::Integer)),
        app(var("f"), a),
        box<UntypedPhase>(UExpr::IterCategoryLabels{Symbol("I"), {}}), box<UntypedPhase>(UExpr::CategoryLabelCount{Symbol("I"), {}}),
        box<UntypedPhase>(UExpr::OverloadedShapeOp{located(ShapeOp::len_at(1)), a, {}}),
        unary(UnaryNumericOp::Exp, a), not_(a), logic(BinaryLogicalOp::And, a, a),
        binop(BinaryNumericOp::Rem, a, lit(3)), cmp(ComparisonOp::Geq, a, lit(0)),
        box<UntypedPhase>(UExpr::OverloadedNumericFold{located(OverloadedFoldOp::Prod), a, {}}),
        box<UntypedPhase>(UExpr::FoldTensorLike{located(OverloadedFoldOp::Min), a, std::vector<Located<uint64_t>>{located<uint64_t>(1)}, {}}),
        box<UntypedPhase>(UExpr::Map{lam(pvar(0), i), a, {}}), box<UntypedPhase>(UExpr::Roll{a, lit(1), 0, {}}),
        box<UntypedPhase>(UExpr::Filter{lam(pvar(0), i), a, {}}), box<UntypedPhase>(UExpr::FlatMap{lam(pvar(0), i), a, {}}),
        box<UntypedPhase>(UExpr::Rows{a, {}}), box<UntypedPhase>(UExpr::Indices{a, {}}), box<UntypedPhase>(UExpr::Enumerate{a, {}}), box<UntypedPhase>(UExpr::NDEnumerate{a, {}}),
        sub(a, {a, lit(0)}), box<UntypedPhase>(UExpr::ToStream{a, {}}), box<UntypedPhase>(UExpr::Unique{a, {}}),
        box<UntypedPhase>(UExpr::DictOp{located(DictOpKind::Items), a, {}}),
        r({typename RangeSpec<UntypedPhase>::To{a}}), r({typename RangeSpec<UntypedPhase>::FromTo{a, a}}),
        r({typename RangeSpec<UntypedPhase>::FromToStep{a, a, lit(2)}}),
        box<UntypedPhase>(UExpr::GenArray{lam(pvar(0), i), {a, var("m")}, {}}), box<UntypedPhase>(UExpr::GenDict{a, lam(pvar(0), i), {}}),
    };
    return list(nodes);
}

TEST(EveryVariant, BothPhasesAgree) {
    UExprBox untyped = every_variant();
    // Everything the typed tree holds comes from the untyped one, apart from types and overload
    // instances, so any disagreement below lies in printing, erasure or binder handling, or in the
    // lifting itself.
    TExprBox typed = lift(untyped);
    const char* text =
        "[-2, 0.5, \"s\", true, a, a as N, (a, ), [a, a], {\"k\": a}, a::2, lambda ((i, x): int): i + x, f(a), I, "
        "I.count(), a.len_at(1), exp(a), ! a, a && a, a % 3, a >= 0, prod(a), a.min(1), a.map(lambda x: x), "
        "a.roll(1, axis=0), a.filter(lambda x: x), a.flat_map(lambda x: x), a.rows(), a.indices(), a.enumerate(), "
        "a.ndenumerate(), a[a, 0], stream(a), unique(a), a.items(), range(a), range(a, a), range(a, a, 2), "
        "genarray(lambda x: x, (a, m)), gendict(lambda x: x, (a))]";
    // Both phases are held against the same literal and not just against each other, since an
    // error common to both printers would otherwise pass.
    EXPECT_EQ(to_string(untyped), text);
    EXPECT_EQ(to_string(typed), text);
    EXPECT_EQ(*erase_types(typed), *untyped);
    std::vector<std::string> typed_names, untyped_names, others;
    for (const auto& v : collect_free_vars(typed->inner)) typed_names.emplace_back(v.name.str());
    for (const auto& v : collect_free_vars(untyped->inner)) untyped_names.emplace_back(v.name.str());
    EXPECT_EQ(typed_names, untyped_names);
    // The name a occurs nearly everywhere, so it is filtered out and the rare names are left in
    // the order they were reported: f from the application, m from the array shape.
    for (const auto& n : typed_names)
        if (n != "a") others.push_back(n);
    EXPECT_EQ(others, (std::vector<std::string>{"f", "m"}));  // N sits in a type and is not reported
    std::vector<Symbol> closing{Symbol("a")};
    // Closing turns each free a into a bound variable, and instantiating at the same depth 0 puts
    // the argument back in its place, so the two steps must cancel out.
    TExprBox closed = abstract_vars<TypedPhase>(typed, 0, std::span<const Symbol>(closing));
    // The argument is lifted like the tree itself, so its type and empty metadata match those of
    // the variables it replaces. With another annotation the typed comparison below would fail.
    std::vector<TExprBox> args{lift(var("a"))};
    EXPECT_EQ(*instantiate<TypedPhase>(closed, 0, std::span<const TExprBox>(args)), *typed);
    // Erasing and closing can be done in either order: closing must not depend on the annotations,
    // and erasure must leave bound indices as they are.
    EXPECT_EQ(*erase_types(closed), *abstract_vars<UntypedPhase>(untyped, 0, std::span<const Symbol>(closing)));
}

}  // namespace
}  // namespace tovelin::ast::testing::every_variant_test
