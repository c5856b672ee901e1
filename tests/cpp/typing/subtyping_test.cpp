// The type order over every pair of type constructors, then the rules that
// single pairs depend on.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ast/print.h"
#include "support/tree_builders.h"
#include "typing/typed.h"
#include "typing/subtyping.h"

namespace tovelin::typing::subtyping_test {
namespace {

using namespace ::tovelin::trees;

std::string show(const std::optional<TType>& t) { return t ? ast::to_string(*t) : std::string("<none>"); }

::testing::AssertionResult same_type(const std::optional<TType>& got, const std::optional<TType>& want) {
    // Two absent types count as the same; one absent and one present do not. Present types are
    // compared with equiv rather than ==, so a type that is merely built differently, such as a
    // range below 2 against binary, still passes.
    if (got.has_value() != want.has_value() || (got && !equiv(*got, *want))) {
        return ::testing::AssertionFailure() << "got " << show(got) << ", want " << show(want);
    }
    return ::testing::AssertionSuccess();
}

// One representative of each type constructor (two for literal strings: the
// empty one behaves like Bottom).
struct Rep {
    // Also the key by which PairCase rows refer to this type. A row whose name matches no
    // representative is never found, and the pair it was meant for is then expected to be
    // unrelated.
    const char* name;
    TType type;
};

// RangeNat is bounded by the variable n, so it cannot collapse to binary as a range below 2 does.
// A new type constructor needs an entry here to be covered, and rows in related_pairs if the order
// relates it to others.
std::vector<Rep> representatives() {
    TExprBox n = typed_var("n", t_nat());
    TExprBox naturals = typed_var("naturals", t_stream(t_nat()));
    return {
        {"Bool", t_bool()},
        {"String", t_string()},
        {"LiteralString", t_literal({"a", "b"})},
        {"EmptyLiteral", t_literal({})},
        {"CategoryLabel", t_label("L")},
        {"Scalar", t_nat()},
        {"Tensor", t_tensor_dims({given(t_range(n))}, t_float())},
        {"Jagged", t_jagged_dims({open_dim()}, t_float())},
        {"Tuple", t_tuple({t_nat(), t_string()})},
        {"Stream", t_stream(t_nat())},
        {"Arrow", t_arrow(t_nat(), t_bool())},
        {"Comparison", t_comparison(t_dyn(), t_dyn())},
        {"RangeNat", t_range(n)},
        {"ElementOf", t_element_of(naturals)},
        {"Slice", t_slice()},
        {"Bottom", bottom()},
        {"PartialDict", t_partial(t_string(), t_int())},
        {"TotalDict", t_total(t_string(), t_nat())},
    };
}

// The expected results for one pair, written for the order a, b. An empty join or meet means that
// none exists; compare is -1 when a is below b, 1 when above, 0 when equivalent and -2 when
// unrelated. A pair can have a join and still be unrelated, as ElementOf and RangeNat do.
struct PairCase {
    // Both names are borrowed. Some point into the keys of the map given to related_pairs, so that
    // map must outlive the cases.
    const char* a;
    const char* b;
    std::optional<TType> join;
    std::optional<TType> meet;
    int8_t compare;  // of a against b
};

// Every pair of distinct constructors that the order relates; all other pairs
// have neither join nor meet and compare as -2. Bottom is below everything,
// element-of types included.
std::vector<PairCase> related_pairs(const std::map<std::string, TType>& t) {
    std::vector<PairCase> cases;
    for (const auto& [name, type] : t) {
        if (name == "Bottom") continue;
        // Bottom and the empty literal string are equivalent.
        cases.push_back({"Bottom", name.c_str(), type, bottom(), static_cast<int8_t>(name == "EmptyLiteral" ? 0 : -1)});
    }
    // The empty literal joins to the other type and meets to itself, as Bottom does. Bottom
    // already has its row, ElementOf gets a different one below, and Slice has none, so it is
    // expected to be unrelated to the empty literal.
    for (const auto& [name, type] : t) {
        if (name == "Bottom" || name == "EmptyLiteral" || name == "Slice" || name == "ElementOf") continue;
        cases.push_back({"EmptyLiteral", name.c_str(), type, t_literal({}), -1});
    }
    // Here the empty literal differs from Bottom: it is not below an element-of type. The join
    // falls back to the element type, natural, and there is no meet.
    cases.push_back({"EmptyLiteral", "ElementOf", t_nat(), std::nullopt, -2});
    cases.push_back({"LiteralString", "String", t_string(), t.at("LiteralString"), -1});
    cases.push_back({"Scalar", "RangeNat", t_nat(), t.at("RangeNat"), 1});
    cases.push_back({"ElementOf", "Scalar", t_nat(), t.at("ElementOf"), -1});
    // Both lie below natural and so join there, but neither is below the other and no meet is
    // expected.
    cases.push_back({"ElementOf", "RangeNat", t_nat(), std::nullopt, -2});
    cases.push_back({"Stream", "RangeNat", t_stream(t_nat()), t_stream(t_nat()), 1});
    // The join takes the partial form with the wider value type, int, and the meet takes the total
    // form with the narrower one, natural.
    cases.push_back({"TotalDict", "PartialDict", t_partial(t_string(), t_int()), t_total(t_string(), t_nat()), -1});
    return cases;
}

TEST(TypeOrder, EveryPairOfConstructors) {
    const std::vector<Rep> reps = representatives();
    std::map<std::string, TType> by_name;
    for (const Rep& r : reps) by_name.emplace(r.name, r.type);
    const std::vector<PairCase> cases = related_pairs(by_name);

    // Looks a pair up in either order. The flag is true when the row is stored the other way
    // round, and a null row stands for an unrelated pair. The pointer refers into cases.
    auto find = [&](const std::string& a, const std::string& b) -> std::pair<const PairCase*, bool> {
        for (const PairCase& c : cases) {
            if (c.a == a && c.b == b) return {&c, false};
            if (c.a == b && c.b == a) return {&c, true};
        }
        return {nullptr, false};
    };

    // Walks ordered pairs, 18 by 18, so two distinct types are tried both ways and join and meet
    // are held to be symmetric up to equivalence.
    for (const Rep& a : reps) {
        for (const Rep& b : reps) {
            SCOPED_TRACE(std::string(a.name) + " vs " + b.name);
            if (std::string(a.name) == b.name) {
                EXPECT_TRUE(equiv(a.type, b.type));
                EXPECT_EQ(compare(a.type, b.type), 0);
                // Deliberate: two element-of types join to the union of their
                // sets and two ranges to the range below the larger bound,
                // new expressions that are not structurally the operands.
                if (std::string(a.name) != "ElementOf" && std::string(a.name) != "RangeNat") {
                    EXPECT_TRUE(same_type(join(a.type, b.type), a.type));
                    EXPECT_TRUE(same_type(meet(a.type, b.type), a.type));
                }
                continue;
            }
            auto [c, swapped] = find(a.name, b.name);
            std::optional<TType> want_join = c ? c->join : std::nullopt;
            std::optional<TType> want_meet = c ? c->meet : std::nullopt;
            int8_t want_compare = c ? c->compare : -2;
            // Only -1 and 1 depend on direction: RangeNat against Scalar finds the row stored as
            // Scalar, RangeNat with 1 and expects -1. Equivalent (0) and unrelated (-2) read the
            // same from both sides.
            if (swapped && (want_compare == 1 || want_compare == -1)) want_compare = static_cast<int8_t>(-want_compare);
            EXPECT_TRUE(same_type(join(a.type, b.type), want_join)) << "join";
            EXPECT_TRUE(same_type(meet(a.type, b.type), want_meet)) << "meet";
            EXPECT_EQ(compare(a.type, b.type), want_compare);
            EXPECT_EQ(equiv(a.type, b.type), want_compare == 0);
        }
    }
}

// Scalars vary on two axes, stage and kind. One is below another when it is no higher on either
// axis. When the axes disagree the pair is unrelated, but it still has a join, the higher of each
// axis, and a meet, the lower of each.
TEST(TypeOrder, ScalarsOrderByStageAndKind) {
    struct Case {
        TType a, b;
        int8_t compare;
        TType join, meet;
    };
    const TType dyn_int = t_scalar(Stage::Dynamic, ScalarKind::Integer);
    const TType dyn_bin = t_scalar(Stage::Dynamic, ScalarKind::Binary);
    // In the fourth row dynamic int is higher by stage and float by kind, so compare is -2, the
    // join is dynamic float and the meet is plain int. In the fifth, natural and dynamic binary
    // join to dynamic natural and meet to plain binary.
    const Case cases[] = {
        {t_nat(), t_int(), -1, t_int(), t_nat()},
        {t_int(), t_nat(), 1, t_int(), t_nat()},
        {t_int(), t_int(), 0, t_int(), t_int()},
        {dyn_int, t_float(), -2, t_dyn(), t_int()},
        {t_nat(), dyn_bin, -2, t_scalar(Stage::Dynamic, ScalarKind::Natural), t_binary()},
        {t_dyn(), t_nat(), 1, t_dyn(), t_nat()},
        {dyn_int, dyn_bin, 1, dyn_int, dyn_bin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ast::to_string(c.a) + " vs " + ast::to_string(c.b));
        EXPECT_EQ(compare(c.a, c.b), c.compare);
        EXPECT_EQ(join(c.a, c.b), c.join);
        EXPECT_EQ(meet(c.a, c.b), c.meet);
    }
}

TEST(TypeOrder, NormalisationMakesTypesEquivalent) {
    TExprBox n = typed_var("n", t_nat());
    // Marks a to-stream conversion whose operand is a number, so that n stands for the set of
    // naturals below n. This is why an element of such a set can equal the range below n.
    const ast::ToStreamDict from_natural{ast::ToStreamDict::FromNatural{}};
    struct Case {
        const char* what;
        TType a, b;
        bool equivalent;
    };
    // A total dict needs a value for each key, so with string keys and no possible value it is
    // empty, while with no keys the empty dict still fits. A partial dict may leave keys out, so
    // lack of values does not make it empty. Bounds are compared after evaluation, 1 + 1 like 2,
    // while the variables n and m stay different.
    const Case cases[] = {
        {"range below 2 is binary", t_range(typed_int(2)), t_binary(), true},
        {"range below 1 + 1 is binary", t_range(typed_binop(ast::BinaryNumericOp::Add, typed_int(1), typed_int(1))), t_binary(), true},
        {"range below 3 is not binary", t_range(typed_int(3)), t_binary(), false},
        {"element of a label set is the label", t_element_of(typed_label_set("L")), t_label("L"), true},
        {"element of the naturals below n is the range", t_element_of(typed_to_stream(n, t_stream(t_nat()), from_natural)),
         t_range(n), true},
        {"range and element of the same to-stream operand", t_range(typed_var("k", t_int())),
         t_element_of(typed_to_stream(typed_var("k", t_int()), t_stream(t_nat()), from_natural)), true},
        {"ranges with different bounds", t_range(n), t_range(typed_var("m", t_nat())), false},
        {"literal strings ignore order", t_literal({"a", "b"}), t_literal({"b", "a"}), true},
        {"literal strings with one string", t_literal({"a"}), bottom(), false},
        {"total dict without values is empty", t_total(t_string(), bottom()), bottom(), true},
        {"total dict without keys is not empty", t_total(bottom(), bottom()), bottom(), false},
        {"partial dict without values is not empty", t_partial(t_string(), bottom()), bottom(), false},
        {"array of arrays flattens", t_tensor_dims({given(t_range(n))}, t_tensor_dims({given(t_range(typed_var("m", t_nat())))}, t_float())),
         t_tensor_dims({given(t_range(n)), given(t_range(typed_var("m", t_nat())))}, t_float()), true},
        {"open and given dimensions differ", t_tensor_dims({open_dim()}, t_float()), t_tensor_dims({given(t_range(n))}, t_float()), false},
        {"tensor is never jagged", t_tensor_dims({open_dim()}, t_float()), t_jagged_dims({open_dim()}, t_float()), false},
        {"stream conversions of streams are peeled",
         t_element_of(typed_to_stream(typed_var("s", t_stream(t_nat())), t_stream(t_nat()),
                              ast::ToStreamDict{ast::ToStreamDict::Stream{boxed(t_nat())}})),
         t_element_of(typed_var("s", t_stream(t_nat()))), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(equiv(c.a, c.b), c.equivalent);
        EXPECT_EQ(equiv(c.b, c.a), c.equivalent);
    }
}

TEST(TypeOrder, JoinAndMeetOfStructuredTypes) {
    TExprBox n = typed_var("n", t_nat());
    TExprBox m = typed_var("m", t_nat());
    struct Case {
        const char* what;
        TType a, b;
        std::optional<TType> join, meet;
    };
    // An arrow's domain goes the opposite way: joining int -> bool with string -> bool meets int
    // and string. That meet does not exist and becomes Bottom inside the arrow; stream elements,
    // array elements and comparison operands do the same. Dict keys do not, so dicts whose keys
    // have no meet have neither result. In these rows a missing component join empties the whole
    // join.
    const Case cases[] = {
        {"literal union keeps the first operand's order", t_literal({"a", "b"}), t_literal({"b", "c"}),
         t_literal({"a", "b", "c"}), t_literal({"b"})},
        {"disjoint literal strings meet to the empty one", t_literal({"a"}), t_literal({"b"}), t_literal({"a", "b"}),
         t_literal({})},
        {"literal with label", t_literal({"a"}), t_label("L"), std::nullopt, std::nullopt},
        {"labels of different names", t_label("L"), t_label("M"), std::nullopt, std::nullopt},
        {"arrows: domain met, codomain joined", t_arrow(t_int(), t_bool()), t_arrow(t_string(), t_bool()),
         t_arrow(bottom(), t_bool()), std::nullopt},
        {"arrows whose codomains have no join", t_arrow(t_string(), t_int()), t_arrow(t_string(), t_bool()),
         std::nullopt, t_arrow(t_string(), bottom())},
        {"dicts whose keys have no meet", t_total(t_string(), t_nat()), t_total(t_nat(), t_nat()), std::nullopt, std::nullopt},
        {"tuples of different lengths", t_tuple({t_nat()}), t_tuple({t_nat(), t_nat()}), std::nullopt, std::nullopt},
        {"tuples join componentwise", t_tuple({t_nat(), t_string()}), t_tuple({t_int(), t_string()}),
         t_tuple({t_int(), t_string()}), t_tuple({t_nat(), t_string()})},
        {"streams without element meet", t_stream(t_int()), t_stream(t_string()), std::nullopt, t_stream(bottom())},
        {"comparisons always meet", t_comparison(t_string(), t_nat()), t_comparison(t_bool(), t_int()), std::nullopt,
         t_comparison(bottom(), t_nat())},
        {"open dimension gives way in a join only", t_tensor_dims({open_dim()}, t_float()), t_tensor_dims({given(t_range(n))}, t_nat()),
         t_tensor_dims({given(t_range(n))}, t_float()), std::nullopt},
        {"equal shapes, elements without meet", t_tensor_dims({given(t_range(n))}, t_string()), t_tensor_dims({given(t_range(n))}, t_nat()),
         std::nullopt, t_tensor_dims({given(t_range(n))}, bottom())},
        {"shapes of different lengths", t_tensor_dims({open_dim()}, t_float()), t_tensor_dims({open_dim(), open_dim()}, t_float()),
         std::nullopt, std::nullopt},
        {"equivalent nested and flat arrays still differ in shape length",
         t_tensor_dims({given(t_range(n))}, t_tensor_dims({given(t_range(m))}, t_float())), t_tensor_dims({given(t_range(n)), given(t_range(m))}, t_float()),
         std::nullopt, std::nullopt},
        {"scalar and tensor", t_nat(), t_tensor_dims({}, t_nat()), std::nullopt, std::nullopt},
        {"scalar with a range whose bound is an integer", t_int(), t_range(typed_var("k", t_int())), std::nullopt,
         std::nullopt},
        {"dynamic integer with a natural range", t_scalar(Stage::Dynamic, ScalarKind::Integer), t_range(n),
         t_scalar(Stage::Dynamic, ScalarKind::Integer), t_range(n)},
        {"binary scalar with a natural range", t_binary(), t_range(n), t_nat(), t_range(n)},
        {"range below 2 combines as binary", t_range(typed_int(2)), t_range(typed_int(3)), t_nat(), t_range(typed_int(3))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(same_type(join(c.a, c.b), c.join)) << "join";
        EXPECT_TRUE(same_type(meet(c.a, c.b), c.meet)) << "meet";
    }
}

// Joining two element-of types gives elements of a new set expression, the union of s and t, and
// meeting them gives the intersection. Neither is one of the operands, so the test takes the new
// node apart.
TEST(TypeOrder, ElementOfTypesCombineTheirSets) {
    TExprBox s = typed_var("s", t_stream(t_nat()));
    TExprBox t = typed_var("t", t_stream(t_int()));
    const TType es = t_element_of(s);
    const TType et = t_element_of(t);

    std::optional<TType> j = join(es, et);
    ASSERT_TRUE(j.has_value());
    const auto* je = j->get_if<TType::ElementOf>();
    ASSERT_NE(je, nullptr);
    const auto* union_node = je->set->inner.get_if<TExpr::OverloadedBinaryLogical>();
    ASSERT_NE(union_node, nullptr);
    EXPECT_EQ(union_node->op.inner, ast::BinaryLogicalOp::Or);
    // One set holds naturals and the other ints, so the union is typed with the join of the two
    // set types, a stream of int.
    EXPECT_EQ(*union_node->ext.type_, t_stream(t_int()));
    EXPECT_TRUE(std::holds_alternative<ast::BinaryLogicalDict::Stream>(union_node->ext.dictionary->dict));
    EXPECT_FALSE(je->set->source_span.is_real());

    std::optional<TType> m = meet(es, et);
    ASSERT_TRUE(m.has_value());
    const auto* inter = m->get_if<TType::ElementOf>()->set->inner.get_if<TExpr::OverloadedBinaryLogical>();
    ASSERT_NE(inter, nullptr);
    EXPECT_EQ(inter->op.inner, ast::BinaryLogicalOp::And);
    // The intersection is typed with the join of the set types.
    EXPECT_EQ(*inter->ext.type_, t_stream(t_int()));

    // An element-of type is kept by a meet with a supertype of its elements
    // and dropped to its element type by a join.
    EXPECT_EQ(meet(es, t_dyn()), es);
    // Natural is not below string, so the meet is absent rather than an element-of type over an
    // empty set.
    EXPECT_EQ(meet(es, t_string()), std::nullopt);
    EXPECT_EQ(join(es, t_dyn()), t_dyn());
    EXPECT_EQ(meet(es, t_nat()), es);
}

TEST(TypeOrder, LiteralStringsKeepTheFirstOperandsOrder) {
    // Deliberate: equivalent either way, but the strings keep a fixed order.
    EXPECT_EQ(join(t_literal({"a", "b"}), t_literal({"b", "c"})), t_literal({"a", "b", "c"}));
    EXPECT_EQ(join(t_literal({"b", "c"}), t_literal({"a", "b"})), t_literal({"b", "c", "a"}));
    // A meet filters the first operand: c, a, b loses a and keeps c before b, although the second
    // operand lists b first. The check uses == because equivalence would ignore the order.
    EXPECT_EQ(meet(t_literal({"c", "a", "b"}), t_literal({"b", "c"})), t_literal({"c", "b"}));
    EXPECT_EQ(meet(t_literal({"a", "b", "c"}), t_literal({"c", "a"})), t_literal({"a", "c"}));
    EXPECT_EQ(meet(t_literal({"a"}), t_string()), t_literal({"a"}));
    EXPECT_EQ(meet(t_string(), t_literal({"a"})), t_literal({"a"}));
}

TEST(TypeOrder, BottomIsBelowElementOfTypes) {
    const TType e = t_element_of(typed_var("s", t_stream(t_nat())));
    // Joining with Bottom gives back the element-of type itself, where a join with a scalar would
    // drop it to its element type.
    EXPECT_EQ(join(e, bottom()), e);
    EXPECT_EQ(join(bottom(), e), e);
    EXPECT_EQ(meet(e, bottom()), bottom());
    EXPECT_EQ(meet(bottom(), e), bottom());
    EXPECT_EQ(compare(bottom(), e), -1);
    EXPECT_EQ(compare(e, bottom()), 1);
}

TEST(TypeOrder, RangesCombineTheirBounds) {
    TExprBox n = typed_var("n", t_nat());
    TExprBox m = typed_var("m", t_nat());
    auto bound = [](const std::optional<TType>& t) -> const TExpr::OverloadedBinaryNumeric* {
        return t->get_if<TType::RangeNat>()->upper_bound->inner.get_if<TExpr::OverloadedBinaryNumeric>();
    };
    std::optional<TType> j = join(t_range(n), t_range(m));
    ASSERT_TRUE(j.has_value());
    ASSERT_NE(bound(j), nullptr);
    // The larger bound covers both ranges and the smaller one their overlap: with n = 3 and m = 5
    // the join is the range below 5 and the meet the range below 3.
    EXPECT_EQ(bound(j)->op.inner, ast::BinaryNumericOp::Max);
    EXPECT_EQ(bound(j)->lhs, n);
    EXPECT_EQ(bound(j)->rhs, m);
    std::optional<TType> mt = meet(t_range(n), t_range(m));
    ASSERT_TRUE(mt.has_value());
    EXPECT_EQ(bound(mt)->op.inner, ast::BinaryNumericOp::Min);
    EXPECT_EQ(*bound(mt)->ext.type_, t_nat());
    EXPECT_TRUE(std::holds_alternative<ast::BinaryNumericDict::Scalar>(bound(mt)->ext.dictionary->dict));
}

TEST(TypeOrder, DimensionsAndLists) {
    TExprBox n = typed_var("n", t_nat());
    EXPECT_EQ(meet_dim(open_dim(), given(t_range(n))), std::nullopt);
    // An open dimension states no length, so the join takes the given one from either side, while
    // a meet of open and given is absent.
    EXPECT_EQ(join_dim(open_dim(), given(t_range(n))), given(t_range(n)));
    EXPECT_EQ(join_dim(given(t_range(n)), open_dim()), given(t_range(n)));
    EXPECT_EQ(meet_dim(open_dim(), open_dim()), open_dim());
    // Two range types would join below the larger bound, but as given dimensions n and m must
    // match, so there is no join.
    EXPECT_EQ(join_dim(given(t_range(n)), given(t_range(typed_var("m", t_nat())))), std::nullopt);
    // Lists of different lengths have no meet even when the common prefix meets.
    EXPECT_EQ(meet_type_lists({boxed(t_nat())}, {boxed(t_nat()), boxed(t_nat())}), std::nullopt);
}

TEST(TypeOrder, FloatValuedExpressions) {
    struct Case {
        TType type;
        bool float_valued;
    };
    // A total dict counts through its value type and a tensor through its element type. A partial
    // dict and a jagged array do not count, even over floats.
    const Case cases[] = {
        {t_binary(), true},
        {t_dyn(), true},
        {t_total(t_string(), t_int()), true},
        {t_tensor_dims({open_dim()}, t_nat()), true},
        {t_string(), false},
        {t_partial(t_string(), t_float()), false},
        {t_jagged_dims({open_dim()}, t_float()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ast::to_string(c.type));
        EXPECT_EQ(is_float_valued(typed_var("x", c.type)->inner), c.float_valued);
    }
}

TEST(TypeOrder, DecisionVariablesInTypes) {
    struct Case {
        TType type;
        bool contains;
    };
    // The search goes below the surface: into array elements, dict values, a comparison inside an
    // arrow's codomain, and the type of the set behind an element-of. A range below a natural n
    // has none.
    const Case cases[] = {
        {t_dyn(), true},
        {t_tensor_dims({open_dim()}, t_scalar(Stage::Dynamic, ScalarKind::Binary)), true},
        {t_total(t_string(), t_dyn()), true},
        {t_arrow(t_nat(), t_comparison(t_nat(), t_dyn())), true},
        {t_element_of(typed_var("s", t_stream(t_dyn()))), true},
        {t_tuple({}), false},
        {t_range(typed_var("n", t_nat())), false},
        {t_tuple({t_nat(), t_stream(t_string())}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ast::to_string(c.type));
        EXPECT_EQ(contains_decision_variables(c.type), c.contains);
    }
}

TEST(TypeOrder, DeeplyNestedTypes) {
    // Deep types do not exhaust the stack of the order operations.
    TType a = t_nat();
    TType b = t_int();
    // Moving hands the nest built so far to the new layer instead of copying it. The two types
    // differ only in the innermost element, natural against int, so the order has to be decided
    // 5000 levels down.
    for (int i = 0; i < 5000; ++i) {
        a = t_stream(std::move(a));
        b = t_stream(std::move(b));
    }
    EXPECT_EQ(compare(a, b), -1);
    EXPECT_TRUE(equiv(a, a));
    EXPECT_EQ(join(a, b), b);
    EXPECT_EQ(meet(a, b), a);
}

TEST(TypeOrder, BrokenElementOfIsAnInternalError) {
    const TType broken = t_element_of(typed_var("s", t_nat()));
    try {
        (void)join(broken, t_string());
        FAIL() << "expected an internal error";
    } catch (const InternalError& e) {
        // A malformed element-of type, here over s typed as natural instead of a stream, raises an
        // exception. An empty optional would read as an ordinary missing join.
        EXPECT_STREQ(e.what(),
                     "internal error: entered unreachable code: ElementOf[s] must wrap a set type, but got: natural");
    }
}

}  // namespace
}  // namespace tovelin::typing::subtyping_test
