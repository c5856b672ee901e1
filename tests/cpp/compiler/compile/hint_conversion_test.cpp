/*
 * Checks the conversion of detected one-hot and SOS1 hints into the `vesk::ConstraintHints` of a
 * compiled model. Small builder functions write engine terms, sources and hints by hand, and
 * `Model::make` declares the variables and registers the constraints they refer to. Each
 * conversion result is flattened to rows of plain ids, which are compared with rows built from the
 * ids the same `Model` reports. Later tests run one list through several routes (alone, together,
 * in parts, with kept forms) and expect equal rows or the same failure. The last groups look below
 * the conversion, at the typing of family sums, the streams of source instances and the wrapping
 * of detection errors.
 */
#include "compiler/compile/hint_conversion.h"

#include <gtest/gtest.h>

#include <string>

#include "compiler/compile/compiler.h"
#include "compiler/compile/constraint_sources.h"
#include "compiler/compile/hint_sums.h"
#include "compiler/values/value_debug.h"
#include "model/problem/checker_typing.h"
#include "support/tree_builders.h"

namespace tovelin::compiler::hint_conversion_test {
namespace {

using namespace ::tovelin::trees;
using engine::ConstraintDetection;
using engine::ConstraintHint;
using engine::ConstraintInstances;
using engine::Variables;
using DTerm = engine::TVExpr<ConstraintDetection>;
using DBox = engine::TVExprBox<ConstraintDetection>;
using DCond = engine::Condition<ConstraintDetection>;
using model::DecisionVarKind;

// ---- engine terms -----------------------------------------------------------------------------

DBox num(double x) { return engine::term<ConstraintDetection>(DTerm::Scalar{engine::finite_float(x)}); }
//! The detection variable `n` (suffix and nonce 0).
engine::Var evar(const char* n) { return engine::Var{Symbol(n), 0, engine::Nonce{}}; }
// A name used twice gives equal variables, since `evar` adds a constant suffix and nonce. That is
// how `var("k")` in a family's body meets the `var("k")` of its condition.
DBox var(const char* n) { return engine::term<ConstraintDetection>(DTerm::Var{evar(n)}); }
// A free name of the problem rather than a variable of detection. The failure table uses it for a
// domain `N` that the model does not declare.
DBox name(const char* n) { return engine::term<ConstraintDetection>(DTerm::FVar{Symbol(n)}); }
// Counts from zero and leaves `n` out: `range(3)` yields 0, 1, 2, which matches the members
// f[0..2].
DBox range(double n) {
    return engine::term<ConstraintDetection>(DTerm::Call{engine::MathPrimOp::Range, {num(n)}});
}
DBox tuple(std::vector<DBox> items) { return engine::term<ConstraintDetection>(DTerm::Tuple{std::move(items)}); }
DBox list(std::vector<DBox> items) { return engine::term<ConstraintDetection>(DTerm::List{std::move(items)}); }
DCond belongs(DBox element, DBox set) {
    return DCond{DCond::BelongTo{std::move(element), std::move(set), ast::Rc<ast::NoExt>(ast::NoExt{})}};
}

// One element of the variable at the given subscripts. With an empty list it names a scalar such
// as z as an element, which converts differently from `whole` once z is fixed.
Variables element(const char* v, std::vector<DBox> subs) { return Variables{Variables::Var{Symbol(v), std::move(subs)}}; }
// The whole variable as a stream of its elements, without subscripts: `whole("x")` converts to the
// four ids of x.
Variables whole(const char* v) { return Variables{Variables::Stream{Symbol(v)}}; }
Variables either(Variables l, Variables r) {
    return Variables{Variables::Union{ast::Rc<Variables>(std::move(l)), ast::Rc<Variables>(std::move(r))}};
}
//! The sum over k in range(n) of `body`.
Variables sum_over(const char* k, double n, Variables body) {
    // The bound variable is spelled by name only, so `body` has to use `var(k)` with the same
    // string to refer to it.
    return Variables{Variables::Family{{belongs(var(k), range(n))}, ast::Rc<Variables>(std::move(body))}};
}

// A source with exactly one instance and no variables to bind, so nothing in the hint can be
// subscripted by the source.
engine::ConstraintSources single(const char* c) {
    return engine::ConstraintSources({engine::ConstraintSource{c, {engine::ConstraintDomain::Single{}}}});
}
// `elements` is the pattern each item of `domain` is matched against, so their forms must agree:
// pairs such as (0, 1) take `tuple({var("i"), var("j")})`, while plain numbers take `var("i")`.
engine::ConstraintSources family(const char* c, DBox domain, DBox elements) {
    return engine::ConstraintSources(
        {engine::ConstraintSource{c, {engine::ConstraintDomain::Family{std::move(domain), std::move(elements)}}}});
}
ConstraintHint one_hot(engine::ConstraintSources s, Variables v) {
    return ConstraintHint{ConstraintHint::OneHot{std::move(s), std::move(v)}};
}
// `big_m` lists the constraints that go with the SOS1 set. `ConstraintInstances::Empty` states
// that there are none, which is not the same as naming one that is not registered: the first
// converts, the second drops the hint.
ConstraintHint sos1(engine::ConstraintSources s, ConstraintInstances big_m, Variables v) {
    return ConstraintHint{ConstraintHint::Sos1{std::move(s), std::move(big_m), std::move(v)}};
}
ConstraintInstances instance(const char* c, std::vector<DBox> subs) {
    return ConstraintInstances{ConstraintInstances::Instance{engine::ConstraintInstance{c, std::move(subs)}}};
}

// ---- the compiled model -------------------------------------------------------------------------

model::DecisionVariable binary(const char* n, std::vector<int64_t> dims) {
    // Empty `dims` leave the shape empty, which is how the scalar z is declared. The bounds are
    // the scalars 0.0 and 1.0 for the whole array.
    std::vector<TExprBox> shape;
    for (int64_t d : dims) shape.push_back(typed_int(d));
    return model::DecisionVariable{Symbol(n),
                                   model::DecisionVarRepr{model::DecisionVarRepr::Array{{std::move(shape), {}}}},
                                   DecisionVarKind::Binary,
                                   {model::DecisionVarBound::Kind::Scalar, typed_float(0.0)},
                                   {model::DecisionVarBound::Kind::Scalar, typed_float(1.0)},
                                   {},
                                   {}};
}

ConstraintSubscript ints(std::vector<int64_t> v) {
    ConstraintSubscript out;
    for (int64_t i : v) out.push_back(SubscriptItem{model::Number::integer(i)});
    return out;
}

//! Binaries x[4], w[2, 2] and a fixed scalar z; constraints c (single),
//! f[0..2], p[(0, 1)], p[(1, 0)] and big[0], big[1] registered directly.
//! `other` makes the compiler of the same declarations with other values:
//! z not fixed, and the constraints registered in the reverse order.
struct Model {
    Compiler compiler;

    static Model make(bool other = false) {
        // The declarations are the same for both values of `other`, so forms kept from one
        // compiler can be used for the other. Only the fixed values and the constraint ids differ.
        model::Namespace ns;
        EXPECT_TRUE(ns.add_decision_variable(ast::located(binary("x", {4}))).ok());
        EXPECT_TRUE(ns.add_decision_variable(ast::located(binary("w", {2, 2}))).ok());
        EXPECT_TRUE(ns.add_decision_variable(ast::located(binary("z", {}))).ok());
        FixedVariables fixed;
        if (!other) fixed.emplace(Symbol("z"), FixedValues{1.0});
        auto c = Compiler::create(ns, {}, std::move(fixed));
        // EXPECT instead of ASSERT, because a fatal assertion returns from its function without a
        // value and `make` has to return a `Model`.
        EXPECT_TRUE(c.ok()) << c.error().error().message();
        Model m{std::move(c).value()};
        auto origin = std::make_shared<const ConstraintOrigin>(ConstraintOrigin{ConstraintOrigin::Other{"test"}});
        auto& names = m.compiler.constraint_namespace();
        // Each entry is a name with its list of subscripts. `c` has one member whose subscript is
        // empty, which is why it is looked up later with `{}`.
        const std::vector<std::pair<const char*, std::vector<ConstraintSubscript>>> constraints = {
            {"c", {{}}},
            {"f", {ints({0}), ints({1}), ints({2})}},
            {"p", {ints({0, 1}), ints({1, 0})}},
            {"big", {ints({0}), ints({1})}}};
        for (size_t k = 0; k < constraints.size(); ++k) {
            // With `other` the index runs backwards: k = 0 takes entry 3 (`big`) and k = 3 takes
            // entry 0 (`c`). The same constraints are thereby defined in another order.
            const auto& [name, subscripts] = constraints[other ? constraints.size() - 1 - k : k];
            EXPECT_TRUE(names.define(name, subscripts, origin).ok());
        }
        return m;
    }

    // Id of one element by its flat position, with the last subscript running fastest: in w[2, 2],
    // w[0, 1] is position 1, w[1, 0] is 2 and w[1, 1] is 3. The name must be a declared variable.
    uint64_t id(const char* var, uint64_t position) const {
        return (*compiler.state().dvar_namespace->get_entry(Symbol(var)))->id_start + position;
    }
    // The pair must be registered, since the result is dereferenced directly. Tests therefore ask
    // for members such as f[2] but not f[3].
    uint64_t constraint(const char* c, ConstraintSubscript s) const {
        return *compiler.constraint_namespace().find_id(c, s);
    }
};

// Rows hold bare ids so that whole results compare with one EXPECT_EQ. The order of `variables`
// counts in the comparison, so the tests also pin that ids come out ascending: a hint on x[3] and
// x[2] is expected as {x2, x3}.
struct OneHotRow {
    uint64_t constraint;
    std::vector<uint64_t> variables;
    friend bool operator==(const OneHotRow&, const OneHotRow&) = default;
};
struct Sos1Row {
    uint64_t constraint;
    std::vector<uint64_t> big_m;
    std::vector<uint64_t> variables;
    friend bool operator==(const Sos1Row&, const Sos1Row&) = default;
};
// GoogleTest finds these printers by argument-dependent lookup, so they have to stay in the
// namespace of the row types. Without them a failed comparison would not show the ids in readable
// form.
void PrintTo(const OneHotRow& r, std::ostream* os) {
    *os << "{" << r.constraint << ":";
    for (uint64_t v : r.variables) *os << " " << v;
    *os << "}";
}
void PrintTo(const Sos1Row& r, std::ostream* os) {
    *os << "{" << r.constraint << " big-M:";
    for (uint64_t v : r.big_m) *os << " " << v;
    *os << " vars:";
    for (uint64_t v : r.variables) *os << " " << v;
    *os << "}";
}

// Keeps the order of the converted list, because the tests check the order of hints and of
// instances as well as their contents.
std::vector<OneHotRow> one_hot_rows(const vesk::ConstraintHints& h) {
    std::vector<OneHotRow> out;
    for (const auto& o : h.one_hot_constraints) {
        std::vector<uint64_t> vars;
        for (const auto& v : o.decision_variables) vars.push_back(v.value);
        out.push_back({o.constraint_id.value, vars});
    }
    return out;
}
std::vector<Sos1Row> sos1_rows(const vesk::ConstraintHints& h) {
    std::vector<Sos1Row> out;
    for (const auto& s : h.sos1_constraints) {
        std::vector<uint64_t> big_m, vars;
        for (const auto& c : s.big_m_constraint_ids) big_m.push_back(c.value);
        for (const auto& v : s.decision_variables) vars.push_back(v.value);
        out.push_back({s.binary_constraint_id.value, big_m, vars});
    }
    return out;
}

// ---- conversion ---------------------------------------------------------------------------------

TEST(ConstraintHintConversion, OneHintPerInstanceOfTheSourceInDomainOrder) {
    Model m = Model::make();
    // The rows must follow the order of this list, and within a family the order of its domain. A
    // single hint may give several rows, or none for some members.
    std::vector<ConstraintHint> hints;
    // c: x.sum(); f[i] for i in range(3): x[i] + x[1] (for i = 1 that is 2 * x[1]: no hint);
    // p[i, j] over the pairs: w[i, j]; c: the sum over k in range(4) of x[k].
    hints.push_back(one_hot(single("c"), whole("x")));
    hints.push_back(one_hot(family("f", range(3), var("i")), either(element("x", {var("i")}), element("x", {num(1)}))));
    // The pairs pick one element each: (0, 1) gives w[0, 1], position 1, and (1, 0) gives w[1, 0],
    // position 2.
    hints.push_back(one_hot(family("p", list({tuple({num(0), num(1)}), tuple({num(1), num(0)})}), tuple({var("i"), var("j")})),
                            element("w", {var("i"), var("j")})));
    // Spells the sum of the first hint as a family over k. Its row must be equal to the first one,
    // and it is not merged with it although both belong to `c`.
    hints.push_back(one_hot(single("c"), sum_over("k", 4, element("x", {var("k")}))));
    auto converted = eval_constraint_hints(m.compiler, hints);
    ASSERT_TRUE(converted.ok()) << converted.error().error().message();
    const uint64_t x0 = m.id("x", 0), x1 = m.id("x", 1), x2 = m.id("x", 2), x3 = m.id("x", 3);
    // Six rows from four hints: 1 from the stream, 2 from f (f[1] has none), 2 from p and 1 from
    // the sum over k.
    const std::vector<OneHotRow> expected = {
        {m.constraint("c", {}), {x0, x1, x2, x3}},
        {m.constraint("f", ints({0})), {x0, x1}},
        {m.constraint("f", ints({2})), {x1, x2}},
        {m.constraint("p", ints({0, 1})), {m.id("w", 1)}},
        {m.constraint("p", ints({1, 0})), {m.id("w", 2)}},
        {m.constraint("c", {}), {x0, x1, x2, x3}},
    };
    EXPECT_EQ(one_hot_rows(*converted), expected);
    EXPECT_TRUE(converted->sos1_constraints.empty());

    // An empty list is a success with empty results, not a failure.
    auto none = eval_constraint_hints(m.compiler, {});
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->one_hot_constraints.empty());
    EXPECT_TRUE(none->sos1_constraints.empty());
}

TEST(ConstraintHintConversion, HintsAlikeButForTheirSubscriptsGiveWhatEachGivesByItself) {
    Model m = Model::make();
    // Names one member of f by a literal subscript, with no domain and no variable. Hints built
    // this way differ only in their numbers, which is what lets several of them share one shape.
    auto member = [](double i) {
        return engine::ConstraintSources(
            {engine::ConstraintSource{"f", {engine::ConstraintDomain::Instantiated{{num(i)}}}}});
    };
    auto pair = [](double i, double j) { return either(element("x", {num(i)}), element("x", {num(j)})); };
    const ConstraintInstances no_big_m{ConstraintInstances::Empty{}};
    const uint64_t x0 = m.id("x", 0), x1 = m.id("x", 1), x2 = m.id("x", 2), x3 = m.id("x", 3);
    const uint64_t c = m.constraint("c", {}), f0 = m.constraint("f", ints({0})), f1 = m.constraint("f", ints({1})),
                   f2 = m.constraint("f", ints({2}));
    const uint64_t big0 = m.constraint("big", ints({0})), big1 = m.constraint("big", ints({1}));
    // One-hot and SOS1 rows are held apart, so a case checks the order within each kind but not
    // how the two kinds interleave.
    struct Case {
        const char* what;
        std::vector<ConstraintHint> hints;
        std::vector<OneHotRow> one_hot;
        std::vector<Sos1Row> sos1;
    };
    // Subscripts 0 and 1 type apart from larger ones: pairs alike in that share their forms.
    const std::vector<Case> cases = {
        {"members of two shapes",
         {one_hot(member(0), pair(2, 3)), one_hot(member(1), pair(3, 2)), one_hot(member(2), pair(0, 1)),
          one_hot(member(0), pair(1, 0)), one_hot(member(2), pair(2, 3))},
         {{f0, {x2, x3}}, {f1, {x2, x3}}, {f2, {x0, x1}}, {f0, {x0, x1}}, {f2, {x2, x3}}},
         {}},
        {"shapes interleaved: elements of two variables, a whole variable, SOS1 with and without big-M",
         {sos1(member(0), instance("big", {num(0)}), pair(0, 1)), one_hot(single("c"), element("w", {num(1), num(0)})),
          sos1(member(1), instance("big", {num(1)}), pair(1, 0)), one_hot(single("c"), whole("x")),
          sos1(member(2), no_big_m, pair(2, 3)), one_hot(single("c"), element("w", {num(0), num(1)})),
          sos1(member(0), no_big_m, pair(3, 2))},
         {{c, {m.id("w", 2)}}, {c, {x0, x1, x2, x3}}, {c, {m.id("w", 1)}}},
         {{f0, {big0}, {x0, x1}}, {f1, {big1}, {x0, x1}}, {f2, {}, {x2, x3}}, {f0, {}, {x2, x3}}}},
        {"hints of a shape that do not convert: a repeated variable, a missing big-M constraint, a fixed variable",
         {one_hot(member(0), pair(2, 3)), one_hot(member(1), pair(3, 3)), one_hot(member(2), pair(3, 2)),
          sos1(member(0), instance("f", {num(2)}), pair(2, 3)), sos1(member(1), instance("f", {num(3)}), pair(3, 2)),
          one_hot(single("c"), either(element("x", {num(0)}), element("z", {}))),
          one_hot(single("c"), either(element("x", {num(1)}), element("z", {})))},
         {{f0, {x2, x3}}, {f2, {x2, x3}}},
         {{f0, {f2}, {x2, x3}}}},
    };
    // Each list is converted twice, first as a whole and then hint by hint. Both must give the
    // expected rows, so sharing a form between hints can neither change a result nor move it to a
    // neighbour. In the last case, big-M f[2] exists and its hint converts, while f[3] does not
    // and its hint is left out without an error.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto together = eval_constraint_hints(m.compiler, k.hints);
        ASSERT_TRUE(together.ok()) << together.error().error().message();
        EXPECT_EQ(one_hot_rows(*together), k.one_hot);
        EXPECT_EQ(sos1_rows(*together), k.sos1);
        std::vector<OneHotRow> one_hot_alone;
        std::vector<Sos1Row> sos1_alone;
        for (const ConstraintHint& h : k.hints) {
            // A span of length one over the hint in place. A hint that does not convert on its own
            // is still a success here, with no rows to add.
            auto alone = eval_constraint_hints(m.compiler, std::span<const ConstraintHint>(&h, 1));
            ASSERT_TRUE(alone.ok()) << alone.error().error().message();
            for (OneHotRow& r : one_hot_rows(*alone)) one_hot_alone.push_back(std::move(r));
            for (Sos1Row& r : sos1_rows(*alone)) sos1_alone.push_back(std::move(r));
        }
        EXPECT_EQ(one_hot_alone, k.one_hot);
        EXPECT_EQ(sos1_alone, k.sos1);
    }
    // A hint of a shared shape that fails fails the call as it fails by itself.
    std::vector<ConstraintHint> failing{one_hot(member(0), pair(2, 3)), one_hot(member(1), pair(3, 7))};
    // x has four elements, so the subscript 7 of the second hint cannot be read. The first hint is
    // good and has the same form, which makes the failing one go through the shared path.
    auto together = eval_constraint_hints(m.compiler, failing);
    auto alone = eval_constraint_hints(m.compiler, std::span<const ConstraintHint>(&failing[1], 1));
    ASSERT_FALSE(together.ok());
    ASSERT_FALSE(alone.ok());
    // The texts must be equal, so sharing a form cannot blur which subscript was at fault.
    EXPECT_EQ(together.error().error().message(), alone.error().error().message());
    // f has only the members 0 to 2. A source member that is not registered fails the whole call,
    // unlike a big-M constraint that is not registered, which only costs its own hint.
    std::vector<ConstraintHint> missing{one_hot(member(0), pair(2, 3)), one_hot(member(5), pair(3, 2))};
    auto out_of_domain = eval_constraint_hints(m.compiler, missing);
    ASSERT_FALSE(out_of_domain.ok());
    EXPECT_EQ(out_of_domain.error().error().variant_name(), "ConstraintDetectionError");
}

// Hints whose subscripts are not all natural-number literals, next to hints
// of the shape they would share: only natural literals are read as values of
// a shared shape (-0.0 is zero); a fraction, a negative number, a number past
// 2^63 or a term that is no literal gives what it gives by itself (here, the
// typing failure of its subscript, or a big-M constraint left out).
TEST(ConstraintHintConversion, SubscriptsThatAreNoNaturalLiteralsConvertAsByThemselves) {
    Model m = Model::make();
    auto member = [](double i) {
        return engine::ConstraintSources(
            {engine::ConstraintSource{"f", {engine::ConstraintDomain::Instantiated{{num(i)}}}}});
    };
    // Takes terms instead of numbers, so that a case can put `range(3)` where a subscript is
    // expected.
    auto pair = [](DBox a, DBox b) { return either(element("x", {std::move(a)}), element("x", {std::move(b)})); };
    const uint64_t x0 = m.id("x", 0), x1 = m.id("x", 1);
    const uint64_t f0 = m.constraint("f", ints({0})), f1 = m.constraint("f", ints({1})),
                   f2 = m.constraint("f", ints({2})), big0 = m.constraint("big", ints({0}));
    struct Case {
        const char* what;
        std::vector<ConstraintHint> hints;
        std::vector<OneHotRow> one_hot;
        std::vector<Sos1Row> sos1;
        // Null means that the call must succeed and the rows are compared. Otherwise the rows stay
        // empty and only this part of the message is looked for.
        const char* error = nullptr;  //!< part of the failure's message, when the call fails
    };
    // In each failing case a good hint on x[2] and x[3] comes first, so there is a shape the odd
    // hint could wrongly be read with. The large number is 1e19, above 2^63 (about 9.22e18), and
    // must appear in full in the message. A fraction fails as a subscript of x, but as a subscript
    // of `big` it just names no constraint: big[0.5] leaves f[2] without a row.
    const std::vector<Case> cases = {
        {"zero of either sign",
         {one_hot(member(0), pair(num(0), num(1))), one_hot(member(1), pair(num(-0.0), num(1))),
          one_hot(member(2), pair(num(1), num(-0.0)))},
         {{f0, {x0, x1}}, {f1, {x0, x1}}, {f2, {x0, x1}}},
         {}},
        {"a fraction", {one_hot(member(0), pair(num(2), num(3))), one_hot(member(1), pair(num(2.5), num(3)))}, {}, {},
         "on an expression `2.5`"},
        {"a negative number", {one_hot(member(0), pair(num(2), num(3))), one_hot(member(1), pair(num(-2), num(3)))},
         {}, {}, "on an expression `-2`"},
        {"a number past 2^63", {one_hot(member(0), pair(num(2), num(3))), one_hot(member(1), pair(num(2), num(1e19)))},
         {}, {}, "on an expression `10000000000000000000`"},
        {"a term that is no literal",
         {one_hot(member(0), pair(num(2), num(3))), one_hot(member(1), pair(num(2), range(3)))}, {}, {},
         "from stream to Constant"},
        {"big-M subscripts of either sign of zero and a fraction",
         {sos1(member(0), instance("big", {num(0)}), pair(num(0), num(1))),
          sos1(member(1), instance("big", {num(-0.0)}), pair(num(1), num(0))),
          sos1(member(2), instance("big", {num(0.5)}), pair(num(2), num(3)))},
         {},
         {{f0, {big0}, {x0, x1}}, {f1, {big0}, {x0, x1}}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto converted = eval_constraint_hints(m.compiler, k.hints);
        // A failed call has no hints to read, so the loop goes on to the next case before the rows
        // are touched.
        if (k.error != nullptr) {
            ASSERT_FALSE(converted.ok());
            EXPECT_NE(converted.error().error().message().find(k.error), std::string::npos)
                << converted.error().error().message();
            continue;
        }
        ASSERT_TRUE(converted.ok()) << converted.error().error().message();
        EXPECT_EQ(one_hot_rows(*converted), k.one_hot);
        EXPECT_EQ(sos1_rows(*converted), k.sos1);
    }
}

TEST(ConstraintHintConversion, Sos1InstancesWithoutTheirBigMConstraintsAreSkipped) {
    Model m = Model::make();
    std::vector<ConstraintHint> hints;
    // f[i] with big[i]: big[2] does not exist, so f[2] gets no hint.
    hints.push_back(sos1(family("f", range(3), var("i")), instance("big", {var("i")}), element("x", {var("i")})));
    // big[0], big[0] and big[1] through a family over range(2): the ids once each.
    ConstraintInstances both{ConstraintInstances::Family{{belongs(var("k"), range(2))},
                                                         ast::Rc<ConstraintInstances>(instance("big", {var("k")}))}};
    // Names big[0] directly and once more through the family, which yields big[0] and big[1]. The
    // converted row must hold {big0, big1}, not three ids.
    ConstraintInstances twice{ConstraintInstances::Union{ast::Rc<ConstraintInstances>(instance("big", {num(0)})),
                                                         ast::Rc<ConstraintInstances>(std::move(both))}};
    hints.push_back(sos1(single("c"), std::move(twice), whole("w")));
    // No big-M constraints at all is a valid hint: it gives a row with an empty list, where a
    // missing constraint would give no row.
    hints.push_back(sos1(single("c"), ConstraintInstances{ConstraintInstances::Empty{}}, element("x", {num(3)})));
    auto converted = eval_constraint_hints(m.compiler, hints);
    ASSERT_TRUE(converted.ok()) << converted.error().error().message();
    const uint64_t big0 = m.constraint("big", ints({0})), big1 = m.constraint("big", ints({1}));
    // Four rows: two from the family, since f[2] falls out for lack of big[2], and one from each
    // hint on `c`.
    const std::vector<Sos1Row> expected = {
        {m.constraint("f", ints({0})), {big0}, {m.id("x", 0)}},
        {m.constraint("f", ints({1})), {big1}, {m.id("x", 1)}},
        {m.constraint("c", {}), {big0, big1}, {m.id("w", 0), m.id("w", 1), m.id("w", 2), m.id("w", 3)}},
        {m.constraint("c", {}), {}, {m.id("x", 3)}},
    };
    EXPECT_EQ(sos1_rows(*converted), expected);
}

TEST(ConstraintHintConversion, SumsOverASharedDomainAndOverOneOfTheMembersOwn) {
    Model m = Model::make();
    // f[i] for i in range(3): x[i] and w[k, k] for k in range(2), a domain every
    // member shares; then x[3] and x[k] for k in range(i), one of each member's own.
    Variables diagonal{Variables::Family{{belongs(var("k"), range(2))},
                                         ast::Rc<Variables>(element("w", {var("k"), var("k")}))}};
    // The domain reads the source's variable i, so its length changes from member to member and it
    // cannot be worked out once for the family.
    DBox own_range = engine::term<ConstraintDetection>(DTerm::Call{engine::MathPrimOp::Range, {var("i")}});
    // For i = 0 the range is empty and the sum adds nothing, for i = 1 it adds x[0], and for i = 2
    // it adds x[0] and x[1].
    Variables below{Variables::Family{{belongs(var("k"), std::move(own_range))},
                                      ast::Rc<Variables>(element("x", {var("k")}))}};
    // The big-M constraints big[k] for k in range(3): big[2] is missing for every member.
    ConstraintInstances all_big{ConstraintInstances::Family{
        {belongs(var("k"), range(3))}, ast::Rc<ConstraintInstances>(instance("big", {var("k")}))}};
    // The third hint needs big[0], big[1] and big[2] for each member. As big[2] is not registered,
    // f[0], f[1] and f[2] all lose their hint and no SOS1 row is left.
    std::vector<ConstraintHint> hints{
        one_hot(family("f", range(3), var("i")), either(element("x", {var("i")}), std::move(diagonal))),
        one_hot(family("f", range(3), var("i")), either(element("x", {num(3)}), std::move(below))),
        sos1(family("f", range(3), var("i")), std::move(all_big), element("x", {var("i")}))};
    auto converted = eval_constraint_hints(m.compiler, hints);
    ASSERT_TRUE(converted.ok()) << converted.error().error().message();
    const uint64_t x0 = m.id("x", 0), x1 = m.id("x", 1), x2 = m.id("x", 2), x3 = m.id("x", 3);
    // w is 2 by 2, so the diagonal elements w[0, 0] and w[1, 1] sit at positions 0 and 1 * 2 + 1 =
    // 3.
    const uint64_t w00 = m.id("w", 0), w11 = m.id("w", 3);
    const uint64_t f0 = m.constraint("f", ints({0})), f1 = m.constraint("f", ints({1})), f2 = m.constraint("f", ints({2}));
    // The second group shows the own ranges: f[0] keeps only x[3], which comes from outside the
    // sum. Ids are sorted here too, so x[3] ends up last although the hint names it first.
    const std::vector<OneHotRow> expected = {
        {f0, {x0, w00, w11}}, {f1, {x1, w00, w11}}, {f2, {x2, w00, w11}},
        {f0, {x3}},           {f1, {x0, x3}},       {f2, {x0, x1, x3}},
    };
    EXPECT_EQ(one_hot_rows(*converted), expected);
    EXPECT_TRUE(converted->sos1_constraints.empty());
}

TEST(ConstraintHintConversion, FamilySumsSubscriptedByTheSourcesVariablesAndTheirOwn) {
    Model m = Model::make();
    // p[i, j] over the pairs (0, 1) and (1, 0), with sums over k in range(2)
    // of w at subscripts that mix the member's variables and k in each order.
    auto pairs = [] {
        return family("p", list({tuple({num(0), num(1)}), tuple({num(1), num(0)})}), tuple({var("i"), var("j")}));
    };
    struct Case {
        const char* what;
        Variables body;
        std::vector<uint64_t> first, second;  //!< positions in w of the members' ids
    };
    // For the member (0, 1), w[i, k] fixes the row 0 and gives positions 0 and 1, while w[k, j]
    // fixes the column 1 and gives 1 and 3. The member (1, 0) swaps i and j, so mixing up the two
    // variables or the two subscripts changes the expected positions.
    const std::vector<Case> cases = {
        {"w[i, k]", element("w", {var("i"), var("k")}), {0, 1}, {2, 3}},
        {"w[k, j]", element("w", {var("k"), var("j")}), {1, 3}, {0, 2}},
        {"w[j, k]", element("w", {var("j"), var("k")}), {2, 3}, {0, 1}},
        {"w[k, i]", element("w", {var("k"), var("i")}), {0, 2}, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<ConstraintHint> hints{one_hot(pairs(), sum_over("k", 2, c.body))};
        auto converted = eval_constraint_hints(m.compiler, hints);
        ASSERT_TRUE(converted.ok()) << converted.error().error().message();
        // Turns positions into ids only after the model exists, so the table above does not depend
        // on where the ids of w start.
        auto ids = [&](const std::vector<uint64_t>& positions) {
            std::vector<uint64_t> out;
            for (uint64_t p : positions) out.push_back(m.id("w", p));
            return out;
        };
        const std::vector<OneHotRow> expected = {{m.constraint("p", ints({0, 1})), ids(c.first)},
                                                 {m.constraint("p", ints({1, 0})), ids(c.second)}};
        EXPECT_EQ(one_hot_rows(*converted), expected);
    }
}

TEST(ConstraintHintConversion, AFixedElementDropsTheHintOfItsInstanceOnly) {
    Model m = Model::make();
    // The first two hints name the same fixed z, once as a stream and once as an element without
    // subscripts. The third reads no fixed variable and shows that a dropped hint does not stop
    // the ones after it.
    std::vector<ConstraintHint> hints{one_hot(single("c"), either(element("x", {num(0)}), whole("z"))),
                                      one_hot(single("c"), either(element("x", {num(0)}),
                                                                  Variables{Variables::Var{Symbol("z"), {}}})),
                                      one_hot(single("c"), element("x", {num(2)}))};
    auto converted = eval_constraint_hints(m.compiler, hints);
    ASSERT_TRUE(converted.ok()) << converted.error().error().message();
    // x.sum() style streams take every id, fixed or not; a fixed element by name gives no hint.
    const std::vector<OneHotRow> expected = {{m.constraint("c", {}), {m.id("x", 0), m.id("z", 0)}},
                                             {m.constraint("c", {}), {m.id("x", 2)}}};
    EXPECT_EQ(one_hot_rows(*converted), expected);
}

// The forms one conversion keeps serve later conversions for compilers of the
// same declarations: each gives the hints that converting anew gives it, with
// its own ids and fixed variables.
TEST(ConstraintHintConversion, KeptFormsGiveTheHintsOfAConversionAnew) {
    // `first` has z fixed to 1.0. `other` leaves it free and has its constraints defined in
    // reverse, so a form that wrongly carried over an id or a fixed value would show in the rows.
    const Model first = Model::make(), other = Model::make(true);
    auto hints = [] {
        std::vector<ConstraintHint> out;
        // Depends on whether z is fixed: it gives no row for `first` and the row {x0, z} for
        // `other`. A kept form therefore may not decide once and for all that the hint is dropped.
        out.push_back(one_hot(single("c"), either(element("x", {num(0)}), Variables{Variables::Var{Symbol("z"), {}}})));
        out.push_back(one_hot(family("f", range(3), var("i")), either(element("x", {var("i")}), element("x", {num(3)}))));
        out.push_back(one_hot(family("p", list({tuple({num(0), num(1)}), tuple({num(1), num(0)})}),
                                     tuple({var("i"), var("j")})),
                              sum_over("k", 2, element("w", {var("i"), var("k")}))));
        // big[2] is not registered, so this gives two rows, which is the count asserted below.
        out.push_back(sos1(family("f", range(3), var("i")), instance("big", {var("i")}), element("x", {var("i")})));
        return out;
    }();
    // A null `kept` means that nothing is carried over from an earlier call. On failure it reports
    // and returns empty rows, as a fatal assertion cannot be used in a lambda that returns a
    // value.
    auto rows = [&](const Model& m, PreparedHints* kept) {
        auto converted = eval_constraint_hints(m.compiler, hints, kept);
        EXPECT_TRUE(converted.ok()) << converted.error().error().message();
        return converted.ok() ? std::pair(one_hot_rows(*converted), sos1_rows(*converted))
                              : std::pair<std::vector<OneHotRow>, std::vector<Sos1Row>>();
    };
    // Converted without kept forms, these serve as the reference for the runs below.
    const auto anew = rows(first, nullptr), anew_other = rows(other, nullptr);
    // The two compilers' hints differ (ids, and the fixed z drops the first hint).
    ASSERT_NE(anew, anew_other);
    ASSERT_EQ(anew.second.size(), 2u);
    PreparedHints kept(hints.size());
    // The first run fills `kept` and must already give the same rows as a run without it.
    EXPECT_EQ(rows(first, &kept), anew);
    // The declared names and the families' typing are made once and then
    // only read; a source without variables keeps no typing.
    const auto declared = kept.declared();
    const auto family_typing = kept.source_typing(1);
    ASSERT_NE(declared, nullptr);
    ASSERT_NE(family_typing, nullptr);
    // Hint 0 has the source `c`, which binds no variable, so there is no typing to keep. Hint 1 is
    // the family over f and does have one.
    EXPECT_EQ(kept.source_typing(0), nullptr);
    // Alternates between the compilers, so each one reads the forms right after the other has used
    // them. The second round shows that using them leaves them unchanged.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(rows(other, &kept), anew_other);
        EXPECT_EQ(rows(first, &kept), anew);
    }
    // Equality with the pointers taken earlier shows that the later runs did not make these parts
    // again.
    EXPECT_EQ(kept.declared(), declared);
    EXPECT_EQ(kept.source_typing(1), family_typing);
}

TEST(ConstraintHintConversion, FailuresEndTheCallWithTheHintCountAsLastFrame) {
    Model m = Model::make();
    struct Case {
        const char* what;
        ConstraintHint failing;
        const char* variant;
        std::string message;  //!< empty: not compared
    };
    // The family over range(4) fails at its last member, since f ends at 2. In the big-M case the
    // constraints use i but the element uses j, which nothing binds, so it is a failure. If the
    // element used i as well, the hint would only be dropped.
    const std::vector<Case> cases = {
        {"an unregistered single constraint", one_hot(single("nope"), whole("x")), "ConstraintDetectionError",
         "Internal error: the subscript `` for constraint `nope` is out of domain."},
        {"a family member that was not compiled", one_hot(family("f", range(4), var("i")), element("x", {var("i")})),
         "ConstraintDetectionError", "Internal error: the subscript `3` for constraint `f` is out of domain."},
        {"a variable the problem does not declare", one_hot(single("c"), element("q", {num(0)})), "TypeError", ""},
        {"a stream over an unknown name", one_hot(single("c"), whole("q")), "DVarNamespaceError", ""},
        {"a family domain with an undeclared name", one_hot(family("f", name("N"), var("i")), whole("x")),
         "TypeError", ""},
        {"a name the big-M constraints do not bind",
         sos1(single("c"), instance("f", {var("i")}), element("x", {var("j")})), "TypeError", ""},
        {"a sum with a term without model form",
         one_hot(single("c"), element("x", {engine::term<ConstraintDetection>(DTerm::Nothing{})})),
         "ConstraintDetectionError", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The failing hint third of five: nothing of the first two survives.
        std::vector<ConstraintHint> hints{one_hot(single("c"), whole("x")), one_hot(single("c"), whole("w")), c.failing,
                                          one_hot(single("c"), whole("x")), one_hot(single("c"), whole("x"))};
        auto converted = eval_constraint_hints(m.compiler, hints);
        ASSERT_FALSE(converted.ok());
        EXPECT_EQ(converted.error().error().variant_name(), c.variant) << converted.error().error().message();
        if (!c.message.empty()) {
            EXPECT_EQ(converted.error().error().message(), c.message);
        }
        // The frames are ordered from the inside out, so the one the conversion adds is at the
        // back.
        const auto& frames = converted.error().call_stack();
        ASSERT_FALSE(frames.empty());
        const auto* last = std::get_if<model::CompilerFrame::EvalConstraintHints>(&frames.back().item);
        ASSERT_NE(last, nullptr);
        // The count is that of the whole list, 5, and not the position of the hint that failed.
        EXPECT_EQ(last->hints, 5u);
    }
}

// A single constraint whose SOS1 hint takes the members of family f at f's own
// variable i for its big-M constraints (as `z[i] <= 0` reads as
// `z[i] <= 0 * x[0]`): c binds no i, so the hint stands for nothing and is
// dropped; the hints around it convert. A name that nothing binds outside
// the big-M constraints is still a failure (the table above).
TEST(ConstraintHintConversion, ABigMConstraintAtAnotherFamilysVariablesGivesNoHint) {
    Model m = Model::make();
    const uint64_t c = m.constraint("c", {});
    // In the second SOS1 hint only one half of the big-M union and one half of the variables use
    // i. That is enough to drop the whole hint: big[0] and x[0] are not kept as a smaller one.
    const std::vector<ConstraintHint> hints{
        one_hot(single("c"), whole("x")),
        sos1(single("c"), instance("f", {var("i")}), element("x", {var("i")})),
        sos1(single("c"),
             ConstraintInstances{ConstraintInstances::Union{ast::Rc<ConstraintInstances>(instance("big", {num(0)})),
                                                            ast::Rc<ConstraintInstances>(instance("f", {var("i")}))}},
             either(element("x", {num(0)}), element("x", {var("i")}))),
        one_hot(single("c"), element("w", {num(0), num(1)}))};
    auto converted = eval_constraint_hints(m.compiler, hints);
    ASSERT_TRUE(converted.ok()) << converted.error().error().message();
    const std::vector<OneHotRow> one_hot = {{c, {m.id("x", 0), m.id("x", 1), m.id("x", 2), m.id("x", 3)}},
                                            {c, {m.id("w", 1)}}};
    EXPECT_EQ(one_hot_rows(*converted), one_hot);
    EXPECT_TRUE(sos1_rows(*converted).empty());
}

// A list converted a part at a time, as the detection step converts the
// hints a search hands over while it reads out the rest: every way of
// cutting it gives the hints of the whole list, with and without kept forms
// (a fresh PreparedHints makes room as hints come), and a failure in any part
// is the whole list's failure, its last frame counting the whole list.
TEST(ConstraintHintConversion, AListConvertedAPartAtATimeGivesWhatTheWholeListGives) {
    Model m = Model::make();
    // Again literal members of f, so that hints sharing a shape can fall into different parts of
    // the list.
    auto member = [](double i) {
        return engine::ConstraintSources(
            {engine::ConstraintSource{"f", {engine::ConstraintDomain::Instantiated{{num(i)}}}}});
    };
    auto pair = [](double i, double j) { return either(element("x", {num(i)}), element("x", {num(j)})); };
    // Eight hints giving seven one-hot rows: the family over f gives three, four other hints give
    // one each, and the last names x[3] twice and gives none. The two SOS1 hints are counted
    // apart.
    const std::vector<ConstraintHint> hints{
        one_hot(member(0), pair(2, 3)), sos1(member(0), instance("big", {num(0)}), pair(0, 1)),
        one_hot(single("c"), whole("x")), one_hot(member(1), pair(3, 2)),
        one_hot(family("f", range(3), var("i")), either(element("x", {var("i")}), element("x", {num(3)}))),
        sos1(member(1), instance("big", {num(1)}), pair(1, 0)), one_hot(member(2), pair(0, 1)),
        one_hot(member(1), pair(3, 3))};
    auto at_once = eval_constraint_hints(m.compiler, hints);
    ASSERT_TRUE(at_once.ok()) << at_once.error().error().message();
    ASSERT_EQ(one_hot_rows(*at_once).size(), 7u);
    // `add` takes the list from its start up to the new end, not just the new hints. With 8 hints
    // and parts of 3 it sees prefixes of length 0, 3 and 6, and `finish` takes the full list and
    // converts the remaining two. The empty first prefix must do no harm.
    auto in_parts = [&](std::span<const ConstraintHint> list, size_t part, PreparedHints* prepared) {
        HintConversion conversion(m.compiler, prepared);
        for (size_t end = 0; end < list.size(); end += part) conversion.add(list.first(end));
        return conversion.finish(list);
    };
    for (size_t part : {1, 2, 3, 7}) {
        for (bool kept : {false, true}) {
            SCOPED_TRACE(std::to_string(part) + (kept ? " kept" : ""));
            // Starts with no room for any hint and is new for each run, so no run can profit from
            // forms that another one left behind.
            PreparedHints prepared(0);
            auto converted = in_parts(hints, part, kept ? &prepared : nullptr);
            ASSERT_TRUE(converted.ok()) << converted.error().error().message();
            EXPECT_EQ(one_hot_rows(converted->hints()), one_hot_rows(*at_once));
            EXPECT_EQ(sos1_rows(converted->hints()), sos1_rows(*at_once));
            if (kept) {
                // Hint 4 is the family over f. Its typing can be there only if `prepared` grew
                // while the hints were added.
                EXPECT_NE(prepared.source_typing(4), nullptr);
            }
        }
    }
    std::vector<ConstraintHint> failing = hints;
    // Puts the bad hint at index 3 of nine. With parts of 1, 2 or 4 it is reached in an `add` and
    // more prefixes follow, so a conversion that has already failed must take further calls and
    // still report the first failure from `finish`.
    failing.insert(failing.begin() + 3, one_hot(single("nope"), whole("x")));
    auto whole_failure = eval_constraint_hints(m.compiler, failing);
    ASSERT_FALSE(whole_failure.ok());
    for (size_t part : {1, 2, 4}) {
        SCOPED_TRACE(part);
        auto converted = in_parts(failing, part, nullptr);
        ASSERT_FALSE(converted.ok());
        EXPECT_EQ(converted.error().error().message(), whole_failure.error().error().message());
        const auto& frames = converted.error().call_stack();
        ASSERT_FALSE(frames.empty());
        const auto* last = std::get_if<model::CompilerFrame::EvalConstraintHints>(&frames.back().item);
        ASSERT_NE(last, nullptr);
        // The frame counts all nine hints, although the conversion failed before it was handed the
        // last ones.
        EXPECT_EQ(last->hints, failing.size());
    }
}

// The constraints' layout that a conversion kept for later compiles is
// compared by may be worked out while the hints still come (ready_ahead,
// told how many hints are sure to come, at any point or never): the
// conversion is kept exactly when it is with the layout read at the end,
// gives the same hints, and a later compiler of the same constraints takes
// it while one of other constraints does not. `loose` more constraints
// q[(i, i + 1)], written out one by one, make the layout too long to work
// out after the first hint (30), after any of them (100), or to keep at all
// (1000).
TEST(ConstraintHintConversion, TheLayoutReadyAheadKeepsWhatReadingItAtTheEndKeeps) {
    // Four hints that give six one-hot rows (1 for c, 3 for f, 2 for p) and two SOS1 rows, since
    // big[2] is not registered.
    const std::vector<ConstraintHint> hints{
        one_hot(single("c"), either(element("x", {num(0)}), element("x", {num(1)}))),
        one_hot(family("f", range(3), var("i")), either(element("x", {var("i")}), element("x", {num(3)}))),
        one_hot(family("p", list({tuple({num(0), num(1)}), tuple({num(1), num(0)})}), tuple({var("i"), var("j")})),
                sum_over("k", 2, element("w", {var("i"), var("k")}))),
        sos1(family("f", range(3), var("i")), instance("big", {var("i")}), element("x", {var("i")}))};
    // No variable fixed (a conversion reading a fixed one is never kept).
    auto make = [](size_t loose) {
        Model m = Model::make(true);
        auto origin = std::make_shared<const ConstraintOrigin>(ConstraintOrigin{ConstraintOrigin::Other{"test"}});
        std::vector<ConstraintSubscript> subscripts;
        for (size_t i = 0; i < loose; ++i) subscripts.push_back(ints({int64_t(i), int64_t(i) + 1}));
        // With no extra constraints q is not defined at all, so the model keeps just the
        // constraints that `Model::make` registers.
        if (loose != 0) {
            EXPECT_TRUE(m.compiler.constraint_namespace().define("q", subscripts, origin).ok());
        }
        return m;
    };
    // ready_ahead after the first `after` hints (0: never), told that `sure`
    // hints will come (0: those added so far); `every`: after each hint.
    struct Ahead {
        size_t after;
        size_t sure;
        bool every;
    };
    // Adds one hint at a time and may call `ready_ahead` in between. `Ahead{0, 0, false}` never
    // calls it, as `end` starts at 1, and that gives the reference run.
    auto convert = [&](const Model& m, PreparedHints& prepared, Ahead ahead) {
        HintConversion conversion(m.compiler, &prepared);
        for (size_t end = 1; end <= hints.size(); ++end) {
            conversion.add(std::span(hints).first(end));
            if (end == ahead.after || ahead.every) conversion.ready_ahead(ahead.sure != 0 ? ahead.sure : end);
        }
        return conversion.finish(hints);
    };
    // Calls after the first hint with either 1 or 4 hints announced, after the second, after the
    // last, and after each one. This covers a layout asked for too early as well as one asked for
    // again and again.
    const std::vector<Ahead> aheads{
        {1, 0, false}, {1, hints.size(), false}, {2, 0, false}, {hints.size(), 0, false}, {0, 0, true}};
    for (const auto& [loose, kept] : {std::pair<size_t, bool>{0, true}, {30, true}, {100, true}, {1000, false}}) {
        // `later` has the same constraints as `first` but is another compiler. `other` has one
        // more member of q, which is enough to make the layout different; with no loose
        // constraints it has q[(0, 1)] where `first` has no q.
        const Model first = make(loose), later = make(loose), other = make(loose + 1);
        PreparedHints reference(0);
        auto at_end = convert(first, reference, Ahead{0, 0, false});
        ASSERT_TRUE(at_end.ok()) << at_end.error().error().message();
        // Settles on the reference run whether a layout of this length is kept, so the loop below
        // only has to compare with it.
        ASSERT_EQ(at_end->kept != nullptr, kept) << loose;
        ASSERT_EQ(one_hot_rows(at_end->hints()).size(), 6u);
        ASSERT_EQ(sos1_rows(at_end->hints()).size(), 2u);
        for (const Ahead& ahead : aheads) {
            SCOPED_TRACE(std::to_string(loose) + " loose, ahead after " + std::to_string(ahead.after) + " of " +
                         std::to_string(ahead.sure) + (ahead.every ? ", every hint" : ""));
            PreparedHints prepared(0);
            auto read = convert(first, prepared, ahead);
            ASSERT_TRUE(read.ok()) << read.error().error().message();
            EXPECT_EQ(read->kept != nullptr, kept);
            EXPECT_EQ(one_hot_rows(read->hints()), one_hot_rows(at_end->hints()));
            EXPECT_EQ(sos1_rows(read->hints()), sos1_rows(at_end->hints()));
            // Taken by a compile of the same constraints exactly when kept...
            const uint64_t taken = reused_hint_conversions();
            // Uses the `prepared` that the run above filled. The counter of reused conversions is
            // shared by all calls, so only its growth across this one call is compared: 1 when
            // taken over, 0 when converted anew.
            auto again = convert_constraint_hints(later.compiler, hints, &prepared);
            ASSERT_TRUE(again.ok()) << again.error().error().message();
            EXPECT_EQ(reused_hint_conversions() - taken, kept ? 1u : 0u);
            // The null check matters: when nothing is kept both pointers are null, and they would
            // otherwise pass for one shared conversion.
            EXPECT_EQ(again->kept != nullptr && again->kept == read->kept, kept);
            EXPECT_EQ(one_hot_rows(again->hints()), one_hot_rows(at_end->hints()));
            EXPECT_EQ(sos1_rows(again->hints()), sos1_rows(at_end->hints()));
            // ...and never by one whose constraints are laid out otherwise.
            const uint64_t before_other = reused_hint_conversions();
            auto elsewhere = convert_constraint_hints(other.compiler, hints, &prepared);
            ASSERT_TRUE(elsewhere.ok()) << elsewhere.error().error().message();
            EXPECT_EQ(reused_hint_conversions(), before_other);
            // The other compiler may keep nothing or keep a conversion of its own, but it may not
            // hand out the one made for `first`.
            EXPECT_TRUE(elsewhere->kept == nullptr || elsewhere->kept != read->kept);
        }
    }
}

// ---- scopes of family conditions ---------------------------------------------------------------

TEST(HintFamilyScopes, TypingAFamilyGivesItsNamesTheirEarlierEntriesBack) {
    Model m = Model::make();
    // The sum over k in range(3) of x[k], typed in names where k's own name has
    // an entry (which the family hides while its body is typed) or has none.
    auto sum = binary_sum_from_variables(sum_over("k", 3, element("x", {var("k")})));
    ASSERT_TRUE(sum.ok());
    // Reads the name from the converted sum instead of writing `Symbol("k")`, so that the entry
    // placed in the names is exactly the one the family will hide.
    const Symbol k = std::get<BinarySumExpr::Family>(sum->node).comprehension.names.at(0);
    // A type that the numbers of range(3) do not have. If the family left its own entry behind,
    // the comparison at the end would see it.
    const TType hidden(TType::Bool{});
    for (bool shadowed : {false, true}) {
        SCOPED_TRACE(shadowed ? "k had an entry" : "k had none");
        typing::TypingEnv env = model::typing_env_of(*m.compiler.state().ns);
        if (shadowed) env.types.insert_or_assign(k, hidden);
        // Taken after the optional insert, so the same check covers both rounds: typing may
        // neither add a name nor lose one.
        const size_t before = env.types.size();
        auto typed = infer_binary_sum(*sum, env);
        ASSERT_TRUE(typed.ok());
        EXPECT_EQ(env.types.size(), before);
        EXPECT_EQ(env.types.contains(k), shadowed);
        if (shadowed) {
            EXPECT_EQ(env.types.at(k), hidden);
        }
        // The body's element reads k as the family's own bound variable.
        const auto& family = std::get<ir::TypedVariableSet::Family>(typed->node);
        const auto& body = std::get<ir::TypedVariableSet::SubscriptedVar>(family.body->node);
        ASSERT_EQ(body.subscripts.size(), 1u);
        const auto* bound = body.subscripts[0]->inner.get_if<TExpr::BVar>();
        ASSERT_NE(bound, nullptr);
        // Only one family encloses the element, so index 0 refers to it. In the round where k had
        // an entry, this also shows that the body did not read the outer k.
        EXPECT_EQ(bound->index.binder_index, 0u);
    }
}

// ---- source instances ---------------------------------------------------------------------------

TEST(ConstraintSourceInstances, FamiliesBindTheirElementsAndGoOnAfterAnUnregisteredOne) {
    Model m = Model::make();
    // Over [2, 7, 0]: f[7] is not registered.
    engine::ConstraintSource source{"f", {engine::ConstraintDomain::Family{list({num(2), num(7), num(0)}), var("i")}}};
    // Opening the stream succeeds even though f[7] is not registered. The members are looked up as
    // they are pulled, so the error appears in its place in the sequence.
    auto stream = iter_constraint_source_instances(m.compiler, source);
    ASSERT_TRUE(stream.ok()) << stream.error().error().message();
    // `next` has three outcomes: no value at the end, a value holding an error for a bad member,
    // and a value holding an instance. Both levels are checked before the instance is read.
    auto first = (*stream)->next();
    ASSERT_TRUE(first && first->ok());
    EXPECT_EQ(first->value().constraint_id, m.constraint("f", ints({2})));
    ASSERT_TRUE(first->value().binding.has_value());
    ASSERT_EQ(first->value().binding->values.size(), 1u);
    const auto* bound = first->value().binding->values[0].get_if<EvalValue::Constant>();
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->value, model::Number::integer(2));
    // The source's variable is typed in the instance's names.
    EXPECT_TRUE(first->value().context->types.contains(first->value().binding->names[0]));
    auto second = (*stream)->next();
    ASSERT_TRUE(second && !second->ok());
    EXPECT_EQ(second->error().error().message(), "Internal error: the subscript `7` for constraint `f` is out of domain.");
    auto third = (*stream)->next();
    ASSERT_TRUE(third && third->ok());
    EXPECT_EQ(third->value().constraint_id, m.constraint("f", ints({0})));
    // After the end of the domain there is no value, neither an instance nor an error.
    EXPECT_FALSE((*stream)->next().has_value());

    // Pulled into one reused record, the same instances, the failing one in between.
    auto again = iter_constraint_source_instances(m.compiler, source);
    ASSERT_TRUE(again.ok());
    // Starts without a binding or context, so whatever is read from it below was put there by
    // `next_into`.
    ConstraintSourceInstance reused{std::nullopt, EvalValue(EvalValue::Tuple{}), nullptr, 0};
    std::vector<std::pair<uint64_t, model::Number>> pulled;
    size_t failures = 0;
    while (true) {
        // A failed result is a bad member and the stream can be pulled further, so the loop goes
        // on. A good result tells whether the record was filled: false means the end, and the
        // record may not be read then.
        auto r = (*again)->next_into(reused);
        if (!r.ok()) {
            ++failures;
            continue;
        }
        if (!*r) break;
        ASSERT_TRUE(reused.binding.has_value());
        ASSERT_EQ(reused.binding->values.size(), 1u);
        // The second stream must bind the very names that the first one gave.
        EXPECT_EQ(reused.binding->names, first->value().binding->names);
        pulled.emplace_back(reused.constraint_id, reused.binding->values[0].get_if<EvalValue::Constant>()->value);
    }
    EXPECT_EQ(failures, 1u);
    EXPECT_EQ(pulled, (std::vector<std::pair<uint64_t, model::Number>>{
                          {m.constraint("f", ints({2})), model::Number::integer(2)},
                          {m.constraint("f", ints({0})), model::Number::integer(0)}}));

    // A source without variables: no binding, the empty tuple as its value.
    auto one = iter_constraint_source_instances(m.compiler, engine::ConstraintSource{"c", {engine::ConstraintDomain::Single{}}});
    ASSERT_TRUE(one.ok());
    auto only = (*one)->next();
    ASSERT_TRUE(only && only->ok());
    EXPECT_FALSE(only->value().binding.has_value());
    const auto* empty = only->value().subscript_value.get_if<EvalValue::Tuple>();
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->items.empty());
    // The single instance has been taken, so none of the 5 steps can be made. The return value is
    // the number of steps left over, not the number made.
    EXPECT_EQ((*one)->advance_by(5), 5u);

    // Over an empty domain the stream ends at once.
    auto none = iter_constraint_source_instances(
        m.compiler, engine::ConstraintSource{"f", {engine::ConstraintDomain::Family{range(0), var("i")}}});
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE((*none)->next().has_value());
}

TEST(ConstraintSourceInstances, AMembersValueIsItsSubscriptConvertedBack) {
    Model m = Model::make();
    struct Case {
        const char* what;
        engine::ConstraintSource source;
        const char* value;        //!< the first member's value
        const char* first_bound;  //!< the value its pattern gives the first variable
    };
    auto over = [](const char* c, DBox domain, DBox elements) {
        return engine::ConstraintSource{c, {engine::ConstraintDomain::Family{std::move(domain), std::move(elements)}}};
    };
    // The value covers the whole subscript and the bound value covers only the first variable: for
    // the pair they are (0, 1) and 0. The one-component tuple (2) still finds the member f[2], but
    // both the value and i remain a tuple.
    const std::vector<Case> cases = {
        {"a number", over("f", list({num(2)}), var("i")), "Constant(Integer(2))", "Constant(Integer(2))"},
        {"a pair", over("p", list({tuple({num(0), num(1)})}), tuple({var("i"), var("j")})),
         "Tuple(Tuple([Constant(Integer(0)), Constant(Integer(1))]))", "Constant(Integer(0))"},
        // A one-component tuple stays a tuple: its pattern was matched against one.
        {"a one-component tuple", over("f", list({tuple({num(2)})}), var("i")),
         "Tuple(Tuple([Constant(Integer(2))]))", "Tuple(Tuple([Constant(Integer(2))]))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto stream = iter_constraint_source_instances(m.compiler, c.source);
        ASSERT_TRUE(stream.ok()) << stream.error().error().message();
        auto first = (*stream)->next();
        ASSERT_TRUE(first && first->ok()) << (first ? first->error().error().message() : "no member");
        EXPECT_EQ(value_debug(first->value().subscript_value), c.value);
        ASSERT_TRUE(first->value().binding.has_value());
        EXPECT_EQ(value_debug(first->value().binding->values.at(0)), c.first_bound);
    }
}

TEST(ConstraintSourceInstances, AMemberNamedByDetectionsOwnVariableHasNoInstances) {
    Model m = Model::make();
    auto member = [](DBox subscript) {
        return engine::ConstraintSource{"f", {engine::ConstraintDomain::Instantiated{{std::move(subscript)}}}};
    };
    // The counterpart with a literal subscript: exactly one instance, f[1], and then the end.
    auto one = iter_constraint_source_instances(m.compiler, member(num(1)));
    ASSERT_TRUE(one.ok()) << one.error().error().message();
    auto first = (*one)->next();
    ASSERT_TRUE(first && first->ok());
    EXPECT_EQ(first->value().constraint_id, m.constraint("f", ints({1})));
    EXPECT_FALSE((*one)->next().has_value());
    // f[l] with l bound by some comprehension of detection: no member, no error; its hints are left out.
    auto none = iter_constraint_source_instances(m.compiler, member(var("l")));
    ASSERT_TRUE(none.ok()) << none.error().error().message();
    // The stream opens without an error and ends at once, so a caller cannot mistake the unbound
    // subscript for an unregistered member, which would be reported as an error.
    EXPECT_FALSE((*none)->next().has_value());
    // The same l stands in the source and in the variables. With no instance to convert for, the
    // hint gives no row and the call still succeeds.
    std::vector<ConstraintHint> hints{one_hot(engine::ConstraintSources({member(var("l"))}), element("x", {var("l")}))};
    auto converted = eval_constraint_hints(m.compiler, hints);
    ASSERT_TRUE(converted.ok()) << converted.error().error().message();
    EXPECT_TRUE(converted->one_hot_constraints.empty());
}

// ---- detection errors as compiler errors --------------------------------------------------------

TEST(DetectionErrorsInTheCompiler, KeepTheirTextCodeAndClassAndTheirFramesInOrder) {
    using D = detection::ConstraintDetectionErrorMessage;
    struct Case {
        CompilerErrorMessage error;
        D inner;
        ExceptionKind kind;
    };
    // Each case builds the inner error twice, once wrapped as a compiler error and once bare, so
    // that the loop can compare the two. The expected class depends on the inner error: the term
    // without model form is a CompileError, the other two are ModelingErrors.
    const Case cases[] = {
        {CompilerErrorMessage(D(D::ConstraintOutOfDomain{"cap", "3, 4"})), D(D::ConstraintOutOfDomain{"cap", "3, 4"}),
         ExceptionKind::ModelingError},
        // An engine term without model form, as the conversions report it.
        {CompilerErrorMessage(engine::ZarnicConversionError(engine::ZarnicConversionError::NothingOnNonOptional{})),
         D(engine::ZarnicConversionError(engine::ZarnicConversionError::NothingOnNonOptional{})),
         ExceptionKind::CompileError},
        {CompilerErrorMessage(D(model::ModelErrorMessage(model::ModelErrorMessage::NestedConstraintNotSupported{}))),
         D(model::ModelErrorMessage(model::ModelErrorMessage::NestedConstraintNotSupported{})),
         ExceptionKind::ModelingError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.inner.variant_name()));
        // Only the variant name belongs to the wrapper. Code, text and the internal flag are those
        // of the inner error.
        EXPECT_EQ(c.error.variant_name(), "ConstraintDetectionError");
        EXPECT_EQ(c.error.code().text(), c.inner.code().text());
        EXPECT_EQ(c.error.message(), c.inner.message());
        EXPECT_EQ(c.error.is_internal(), c.inner.is_internal());
        EXPECT_EQ(c.error.exception_kind(), c.kind);
    }
    EXPECT_EQ(cases[0].error.code().text(), "E-CE0400");

    detection::ConstraintDetectionError detected(D(D::ConstraintOutOfDomain{"cap", ""}));
    detected.push_frame(model::ConstraintDetectionFrame::RegisterConstraint{"first", {}});
    detected.push_frame(model::ConstraintDetectionFrame::RegisterConstraint{"second", {}});
    // Consumes the detection error and carries its frames over. The frame pushed next must come
    // after them, so the count is 2 + 1 = 3.
    CompilerError converted = from_detection_error(std::move(detected));
    converted.push_frame(model::CompilerFrame{model::CompilerFrame::EvalConstraintHints{2, {}}});
    const auto& frames = converted.call_stack();
    ASSERT_EQ(frames.size(), 3u);
    std::vector<std::string> names;
    // The first two frames are still detection frames, now held inside compiler frames. Their
    // names are read back to show that the conversion keeps the order in which they were pushed.
    for (size_t i = 0; i < 2; ++i) {
        const auto* f = std::get_if<model::ConstraintDetectionFrame>(&frames[i].item);
        ASSERT_NE(f, nullptr);
        names.push_back(std::get<model::ConstraintDetectionFrame::RegisterConstraint>(f->frame).name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(std::holds_alternative<model::CompilerFrame::EvalConstraintHints>(frames[2].item));
}

}  // namespace
}  // namespace tovelin::compiler::hint_conversion_test
