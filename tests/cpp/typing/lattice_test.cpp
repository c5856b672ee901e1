// The type order over every pair of type constructors, then the rules that
// single pairs depend on.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ast/print.h"
#include "type_fixtures.h"
#include "typing/subtyping.h"

namespace tovelin::typing {
namespace {

using namespace fixtures;

// Spells out an absent type, so that a failure message can tell a missing join or meet from a
// wrong one.
std::string show(const std::optional<TType>& t) { return t ? ast::to_string(*t) : std::string("<none>"); }

::testing::AssertionResult same_type(const std::optional<TType>& got, const std::optional<TType>& want) {
    // Compares by equivalence, not by equality, so a result may differ in form from the wanted
    // type, such as literal strings in another order. Presence is compared first: once the first
    // test passes, a value in `got` means there is one in `want` as well, and both can be
    // dereferenced.
    if (got.has_value() != want.has_value() || (got && !equiv(*got, *want))) {
        return ::testing::AssertionFailure() << "got " << show(got) << ", want " << show(want);
    }
    return ::testing::AssertionSuccess();
}

// One representative of each type constructor (two for literal strings: the
// empty one behaves like Bottom).
struct Rep {
    // Serves as the key that links a representative to its rows in related_pairs, so renaming one
    // here means renaming it there too. A name that map::at no longer finds throws, while a stale
    // name in a row's first two columns just stops that row from matching.
    const char* name;
    TType type;
};

// The representatives are chosen to touch each other: the scalar is natural, and so are the
// elements of the stream, the range and the element-of set. The rows in related_pairs depend on
// these choices; with an integer scalar, for example, the expected join with the range would have
// to be worked out again.
std::vector<Rep> representatives() {
    TExprBox n = var("n", nat());
    TExprBox naturals = var("naturals", stream(nat()));
    return {
        {"Bool", boolean()},
        {"String", string()},
        {"LiteralString", literal({"a", "b"})},
        {"EmptyLiteral", literal({})},
        {"CategoryLabel", label("L")},
        {"Scalar", nat()},
        {"Tensor", tensor({given(range(n))}, flt())},
        {"Jagged", jagged({open_dim()}, flt())},
        {"Tuple", tuple({nat(), string()})},
        {"Stream", stream(nat())},
        {"Arrow", arrow(nat(), boolean())},
        {"Comparison", comparison(dyn_float(), dyn_float())},
        {"RangeNat", range(n)},
        {"ElementOf", element_of(naturals)},
        {"Slice", slice()},
        {"Bottom", bottom()},
        {"PartialDict", partial(string(), integer())},
        {"TotalDict", total(string(), nat())},
    };
}

// Holds the expected results for one unordered pair, written in one direction only. The names are
// borrowed pointers, some of them into the keys of the map given to related_pairs, so that map
// must outlive the rows.
struct PairCase {
    const char* a;
    const char* b;
    std::optional<TType> join;
    std::optional<TType> meet;
    // -1 means below, 0 equivalent, 1 above and -2 not ordered. A pair at -2 can still have a
    // join, as ElementOf and RangeNat do.
    int8_t compare;  // of a against b
};

// Every pair of distinct constructors that the order relates; all other pairs
// have neither join nor meet and compare as -2. Bottom is below everything,
// element-of types included.
std::vector<PairCase> related_pairs(const std::map<std::string, TType>& t) {
    std::vector<PairCase> cases;
    for (const auto& [name, type] : t) {
        // A type paired with itself never reaches the table; the test handles equal names in a
        // separate branch.
        if (name == "Bottom") continue;
        // Bottom and the empty literal string are equivalent.
        cases.push_back({"Bottom", name.c_str(), type, bottom(), static_cast<int8_t>(name == "EmptyLiteral" ? 0 : -1)});
    }
    for (const auto& [name, type] : t) {
        // Bottom is skipped because the first loop already added that pair with compare 0. Slice
        // is skipped because it has no relation to the empty literal, so the default of no join,
        // no meet and -2 applies. ElementOf gets its own row below.
        if (name == "Bottom" || name == "EmptyLiteral" || name == "Slice" || name == "ElementOf") continue;
        cases.push_back({"EmptyLiteral", name.c_str(), type, literal({}), -1});
    }
    // Here the empty literal differs from Bottom although the two are equivalent: joining it with
    // an element-of type falls back to the element type, and there is no meet. One cannot replace
    // the other in every operation.
    cases.push_back({"EmptyLiteral", "ElementOf", nat(), std::nullopt, -2});
    cases.push_back({"LiteralString", "String", string(), t.at("LiteralString"), -1});
    cases.push_back({"Scalar", "RangeNat", nat(), t.at("RangeNat"), 1});
    cases.push_back({"ElementOf", "Scalar", nat(), t.at("ElementOf"), -1});
    cases.push_back({"ElementOf", "RangeNat", nat(), std::nullopt, -2});
    // Both results are the stream type, even though the range compares below it, so this meet is
    // not simply the smaller operand.
    cases.push_back({"Stream", "RangeNat", stream(nat()), stream(nat()), 1});
    // A total dict is below a partial one when its keys and values fit. The join takes the partial
    // form with the wider values, natural with integer giving integer, and the meet takes the
    // total form with the narrower ones.
    cases.push_back({"TotalDict", "PartialDict", partial(string(), integer()), total(string(), nat()), -1});
    return cases;
}

TEST(TypeOrder, EveryPairOfConstructors) {
    const std::vector<Rep> reps = representatives();
    std::map<std::string, TType> by_name;
    for (const Rep& r : reps) by_name.emplace(r.name, r.type);
    const std::vector<PairCase> cases = related_pairs(by_name);

    // Looks a pair up in either direction and reports whether the row was written the other way
    // round. A null row means the pair is unrelated. The pointer refers into `cases`, which is
    // constant and outlives the loops. The name comparison is by content, because one side is a
    // std::string.
    auto find = [&](const std::string& a, const std::string& b) -> std::pair<const PairCase*, bool> {
        for (const PairCase& c : cases) {
            if (c.a == a && c.b == b) return {&c, false};
            if (c.a == b && c.b == a) return {&c, true};
        }
        return {nullptr, false};
    };

    // Runs over ordered pairs, so every two distinct constructors are checked both ways and join
    // and meet must agree in both directions up to equivalence.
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
                // Without this, a type compared with itself would find no row and be expected to
                // be unrelated.
                continue;
            }
            auto [c, swapped] = find(a.name, b.name);
            std::optional<TType> want_join = c ? c->join : std::nullopt;
            std::optional<TType> want_meet = c ? c->meet : std::nullopt;
            int8_t want_compare = c ? c->compare : -2;
            // Only 1 and -1 change sign when the operands are swapped. String against
            // LiteralString finds the row written the other way with -1, so 1 is expected.
            // Negating -2 would give 2, which is not a result of the order.
            if (swapped && (want_compare == 1 || want_compare == -1)) want_compare = static_cast<int8_t>(-want_compare);
            EXPECT_TRUE(same_type(join(a.type, b.type), want_join)) << "join";
            EXPECT_TRUE(same_type(meet(a.type, b.type), want_meet)) << "meet";
            EXPECT_EQ(compare(a.type, b.type), want_compare);
            // Ties equiv to compare: of the distinct constructors, only Bottom and the empty
            // literal may be equivalent.
            EXPECT_EQ(equiv(a.type, b.type), want_compare == 0);
        }
    }
}

TEST(TypeOrder, ScalarsOrderByStageAndKind) {
    struct Case {
        TType a, b;
        int8_t compare;
        TType join, meet;
    };
    const TType dyn_int = sc(Stage::Dynamic, ScalarKind::Integer);
    const TType dyn_bin = sc(Stage::Dynamic, ScalarKind::Binary);
    // Stage and kind are ordered separately. A dynamic integer is above a plain float in stage but
    // below it in kind, so the two compare as -2. They still combine part by part: the join takes
    // the higher of each, dynamic float, and the meet the lower of each, plain integer.
    const Case cases[] = {
        {nat(), integer(), -1, integer(), nat()},
        {integer(), nat(), 1, integer(), nat()},
        {integer(), integer(), 0, integer(), integer()},
        {dyn_int, flt(), -2, dyn_float(), integer()},
        {nat(), dyn_bin, -2, sc(Stage::Dynamic, ScalarKind::Natural), binary()},
        {dyn_float(), nat(), 1, dyn_float(), nat()},
        {dyn_int, dyn_bin, 1, dyn_int, dyn_bin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ast::to_string(c.a) + " vs " + ast::to_string(c.b));
        EXPECT_EQ(compare(c.a, c.b), c.compare);
        // Uses equality, which is stricter than the equivalence in same_type. An absent result
        // fails too, because an empty optional never equals a type.
        EXPECT_EQ(join(c.a, c.b), c.join);
        EXPECT_EQ(meet(c.a, c.b), c.meet);
    }
}

TEST(TypeOrder, NormalisationMakesTypesEquivalent) {
    TExprBox n = var("n", nat());
    const ast::ToStreamDict from_natural{ast::ToStreamDict::FromNatural{}};
    struct Case {
        const char* what;
        TType a, b;
        bool equivalent;
    };
    // A range below 2 holds just 0 and 1 and so equals binary, while a range below 3 also holds 2.
    // The dict cases turn on what must exist: a total dict with keys but no possible values cannot
    // be built, with no keys it can still be the empty dict, and a partial dict may leave out
    // every key.
    const Case cases[] = {
        {"range below 2 is binary", range(int_lit(2)), binary(), true},
        {"range below 1 + 1 is binary", range(binop(ast::BinaryNumericOp::Add, int_lit(1), int_lit(1))), binary(), true},
        {"range below 3 is not binary", range(int_lit(3)), binary(), false},
        {"element of a label set is the label", element_of(label_set("L")), label("L"), true},
        {"element of the naturals below n is the range", element_of(to_stream(n, stream(nat()), from_natural)),
         range(n), true},
        {"range and element of the same to-stream operand", range(var("k", integer())),
         element_of(to_stream(var("k", integer()), stream(nat()), from_natural)), true},
        {"ranges with different bounds", range(n), range(var("m", nat())), false},
        {"literal strings ignore order", literal({"a", "b"}), literal({"b", "a"}), true},
        {"literal strings with one string", literal({"a"}), bottom(), false},
        {"total dict without values is empty", total(string(), bottom()), bottom(), true},
        {"total dict without keys is not empty", total(bottom(), bottom()), bottom(), false},
        {"partial dict without values is not empty", partial(string(), bottom()), bottom(), false},
        {"array of arrays flattens", tensor({given(range(n))}, tensor({given(range(var("m", nat())))}, flt())),
         tensor({given(range(n)), given(range(var("m", nat())))}, flt()), true},
        {"open and given dimensions differ", tensor({open_dim()}, flt()), tensor({given(range(n))}, flt()), false},
        {"tensor is never jagged", tensor({open_dim()}, flt()), jagged({open_dim()}, flt()), false},
        {"stream conversions of streams are peeled",
         element_of(to_stream(var("s", stream(nat())), stream(nat()),
                              ast::ToStreamDict{ast::ToStreamDict::Stream{boxed(nat())}})),
         element_of(var("s", stream(nat()))), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(equiv(c.a, c.b), c.equivalent);
        // Checks the swapped operands as well, so a normalisation applied to only one side would
        // show up.
        EXPECT_EQ(equiv(c.b, c.a), c.equivalent);
    }
}

TEST(TypeOrder, JoinAndMeetOfStructuredTypes) {
    TExprBox n = var("n", nat());
    TExprBox m = var("m", nat());
    struct Case {
        const char* what;
        TType a, b;
        std::optional<TType> join, meet;
    };
    // Arrows reverse their domain: the join of `int -> bool` and `string -> bool` meets the
    // domains, which gives Bottom, while their meet would need a join of integer and string and so
    // does not exist. Integer and string have no meet as plain types, but inside a stream, array,
    // comparison or arrow domain the missing meet becomes Bottom and the outer type survives. Dict
    // keys do not get this treatment. A range below 2 is treated as binary before it is combined,
    // so its join with a range below 3 is natural and not another range.
    const Case cases[] = {
        {"literal union keeps the first operand's order", literal({"a", "b"}), literal({"b", "c"}),
         literal({"a", "b", "c"}), literal({"b"})},
        {"disjoint literal strings meet to the empty one", literal({"a"}), literal({"b"}), literal({"a", "b"}),
         literal({})},
        {"literal with label", literal({"a"}), label("L"), std::nullopt, std::nullopt},
        {"labels of different names", label("L"), label("M"), std::nullopt, std::nullopt},
        {"arrows: domain met, codomain joined", arrow(integer(), boolean()), arrow(string(), boolean()),
         arrow(bottom(), boolean()), std::nullopt},
        {"arrows whose codomains have no join", arrow(string(), integer()), arrow(string(), boolean()),
         std::nullopt, arrow(string(), bottom())},
        {"dicts whose keys have no meet", total(string(), nat()), total(nat(), nat()), std::nullopt, std::nullopt},
        {"tuples of different lengths", tuple({nat()}), tuple({nat(), nat()}), std::nullopt, std::nullopt},
        {"tuples join componentwise", tuple({nat(), string()}), tuple({integer(), string()}),
         tuple({integer(), string()}), tuple({nat(), string()})},
        {"streams without element meet", stream(integer()), stream(string()), std::nullopt, stream(bottom())},
        {"comparisons always meet", comparison(string(), nat()), comparison(boolean(), integer()), std::nullopt,
         comparison(bottom(), nat())},
        {"open dimension gives way in a join only", tensor({open_dim()}, flt()), tensor({given(range(n))}, nat()),
         tensor({given(range(n))}, flt()), std::nullopt},
        {"equal shapes, elements without meet", tensor({given(range(n))}, string()), tensor({given(range(n))}, nat()),
         std::nullopt, tensor({given(range(n))}, bottom())},
        {"shapes of different lengths", tensor({open_dim()}, flt()), tensor({open_dim(), open_dim()}, flt()),
         std::nullopt, std::nullopt},
        {"equivalent nested and flat arrays still differ in shape length",
         tensor({given(range(n))}, tensor({given(range(m))}, flt())), tensor({given(range(n)), given(range(m))}, flt()),
         std::nullopt, std::nullopt},
        {"scalar and tensor", nat(), tensor({}, nat()), std::nullopt, std::nullopt},
        {"scalar with a range whose bound is an integer", integer(), range(var("k", integer())), std::nullopt,
         std::nullopt},
        {"dynamic integer with a natural range", sc(Stage::Dynamic, ScalarKind::Integer), range(n),
         sc(Stage::Dynamic, ScalarKind::Integer), range(n)},
        {"binary scalar with a natural range", binary(), range(n), nat(), range(n)},
        {"range below 2 combines as binary", range(int_lit(2)), range(int_lit(3)), nat(), range(int_lit(3))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Compared up to equivalence and in the written operand order only, since some rows name
        // the first operand's order.
        EXPECT_TRUE(same_type(join(c.a, c.b), c.join)) << "join";
        EXPECT_TRUE(same_type(meet(c.a, c.b), c.meet)) << "meet";
    }
}

TEST(TypeOrder, ElementOfTypesCombineTheirSets) {
    // The sets have different element types, so the type on the combined node shows which of them
    // was used.
    TExprBox s = var("s", stream(nat()));
    TExprBox t = var("t", stream(integer()));
    const TType es = element_of(s);
    const TType et = element_of(t);

    std::optional<TType> j = join(es, et);
    ASSERT_TRUE(j.has_value());
    const auto* je = j->get_if<TType::ElementOf>();
    ASSERT_NE(je, nullptr);
    // The join does not pick one of the sets but builds a new expression node for their union, so
    // the test inspects the node's operator, type and dictionary.
    const auto* union_node = je->set->inner.get_if<TExpr::OverloadedBinaryLogical>();
    ASSERT_NE(union_node, nullptr);
    EXPECT_EQ(union_node->op.inner, ast::BinaryLogicalOp::Or);
    EXPECT_EQ(*union_node->ext.type_, stream(integer()));
    EXPECT_TRUE(std::holds_alternative<ast::BinaryLogicalDict::Stream>(union_node->ext.dictionary->dict));
    // The union appears nowhere in the source text, so its node must not claim a real position.
    EXPECT_FALSE(je->set->src_span.is_real());

    std::optional<TType> m = meet(es, et);
    ASSERT_TRUE(m.has_value());
    const auto* inter = m->get_if<TType::ElementOf>()->set->inner.get_if<TExpr::OverloadedBinaryLogical>();
    ASSERT_NE(inter, nullptr);
    EXPECT_EQ(inter->op.inner, ast::BinaryLogicalOp::And);
    // The intersection is typed with the join of the set types.
    EXPECT_EQ(*inter->ext.type_, stream(integer()));

    // An element-of type is kept by a meet with a supertype of its elements
    // and dropped to its element type by a join.
    EXPECT_EQ(meet(es, dyn_float()), es);
    // A type that does not cover the elements gives no meet at all, rather than Bottom.
    EXPECT_EQ(meet(es, string()), std::nullopt);
    EXPECT_EQ(join(es, dyn_float()), dyn_float());
    // The element type itself counts as a supertype here, matching the ElementOf and Scalar row of
    // the pair table.
    EXPECT_EQ(meet(es, nat()), es);
}

TEST(TypeOrder, LiteralStringsKeepTheFirstOperandsOrder) {
    // Deliberate: equivalent either way, but the strings keep a fixed order.
    EXPECT_EQ(join(literal({"a", "b"}), literal({"b", "c"})), literal({"a", "b", "c"}));
    // A join lists the first operand's strings and then those that only the second one has: b and
    // c, then a.
    EXPECT_EQ(join(literal({"b", "c"}), literal({"a", "b"})), literal({"b", "c", "a"}));
    // A meet filters the first operand and keeps its order: from c, a, b only c and b also occur
    // in the second, so c stays in front.
    EXPECT_EQ(meet(literal({"c", "a", "b"}), literal({"b", "c"})), literal({"c", "b"}));
    EXPECT_EQ(meet(literal({"a", "b", "c"}), literal({"c", "a"})), literal({"a", "c"}));
    EXPECT_EQ(meet(literal({"a"}), string()), literal({"a"}));
    EXPECT_EQ(meet(string(), literal({"a"})), literal({"a"}));
}

TEST(TypeOrder, BottomIsBelowElementOfTypes) {
    const TType e = element_of(var("s", stream(nat())));
    // Bottom leaves the element-of type as it is, whereas a join with a scalar above it drops to
    // the element type. Both operand orders are checked, because the case must be recognised on
    // either side.
    EXPECT_EQ(join(e, bottom()), e);
    EXPECT_EQ(join(bottom(), e), e);
    EXPECT_EQ(meet(e, bottom()), bottom());
    EXPECT_EQ(meet(bottom(), e), bottom());
    EXPECT_EQ(compare(bottom(), e), -1);
    EXPECT_EQ(compare(e, bottom()), 1);
}

TEST(TypeOrder, RangesCombineTheirBounds) {
    TExprBox n = var("n", nat());
    TExprBox m = var("m", nat());
    // Returns the bound as a binary numeric node, or null if the bound is some other expression
    // such as a plain variable. The argument must hold a range type.
    auto bound = [](const std::optional<TType>& t) -> const TExpr::OverloadedBinaryNumeric* {
        return t->get_if<TType::RangeNat>()->upper_bound->inner.get_if<TExpr::OverloadedBinaryNumeric>();
    };
    std::optional<TType> j = join(range(n), range(m));
    ASSERT_TRUE(j.has_value());
    ASSERT_NE(bound(j), nullptr);
    // A number below n or below m is below the larger of the two, so the join's bound is max(n,
    // m). The meet needs both conditions and uses min(n, m).
    EXPECT_EQ(bound(j)->op.inner, ast::BinaryNumericOp::Max);
    // The operands keep the order of the join's arguments, first on the left.
    EXPECT_EQ(bound(j)->lhs, n);
    EXPECT_EQ(bound(j)->rhs, m);
    std::optional<TType> mt = meet(range(n), range(m));
    ASSERT_TRUE(mt.has_value());
    EXPECT_EQ(bound(mt)->op.inner, ast::BinaryNumericOp::Min);
    // The new bound carries its own type and dictionary, so it is a complete typed expression like
    // one that came from inference.
    EXPECT_EQ(*bound(mt)->ext.type_, nat());
    EXPECT_TRUE(std::holds_alternative<ast::BinaryNumericDict::Scalar>(bound(mt)->ext.dictionary->dict));
}

TEST(TypeOrder, DimensionsAndLists) {
    TExprBox n = var("n", nat());
    EXPECT_EQ(meet_dim(open_dim(), given(range(n))), std::nullopt);
    // An open dimension says nothing about the size, so a join takes the given one, in either
    // operand order. A meet accepts the open dimension only next to another open one.
    EXPECT_EQ(join_dim(open_dim(), given(range(n))), given(range(n)));
    EXPECT_EQ(join_dim(given(range(n)), open_dim()), given(range(n)));
    EXPECT_EQ(meet_dim(open_dim(), open_dim()), open_dim());
    // Differs from joining the range types themselves: as dimensions, ranges below n and below m
    // are not merged into one below max(n, m).
    EXPECT_EQ(join_dim(given(range(n)), given(range(var("m", nat())))), std::nullopt);
    // Lists of different lengths have no meet even when the common prefix meets.
    EXPECT_EQ(meet_type_lists({boxed(nat())}, {boxed(nat()), boxed(nat())}), std::nullopt);
}

TEST(TypeOrder, FloatValuedExpressions) {
    struct Case {
        TType type;
        bool float_valued;
    };
    // Scalars of any kind count, binary included, and so do total dicts and tensors over numbers.
    // A partial dict or a jagged array does not, even with float elements.
    const Case cases[] = {
        {binary(), true},
        {dyn_float(), true},
        {total(string(), integer()), true},
        {tensor({open_dim()}, nat()), true},
        {string(), false},
        {partial(string(), flt()), false},
        {jagged({open_dim()}, flt()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ast::to_string(c.type));
        // The function takes an expression and not a type, so each type is wrapped in a variable
        // that has it.
        EXPECT_EQ(is_float_valued(var("x", c.type)->inner), c.float_valued);
    }
}

TEST(TypeOrder, DecisionVariablesInTypes) {
    struct Case {
        TType type;
        bool contains;
    };
    // One dynamic scalar at any depth is enough: in a tensor's elements, a dict's values, a
    // comparison inside an arrow's codomain, or the set expression of an element-of type. The
    // range is false because its bound `n` is a plain natural.
    const Case cases[] = {
        {dyn_float(), true},
        {tensor({open_dim()}, sc(Stage::Dynamic, ScalarKind::Binary)), true},
        {total(string(), dyn_float()), true},
        {arrow(nat(), comparison(nat(), dyn_float())), true},
        {element_of(var("s", stream(dyn_float()))), true},
        {tuple({}), false},
        {range(var("n", nat())), false},
        {tuple({nat(), stream(string())}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ast::to_string(c.type));
        EXPECT_EQ(contains_decision_variables(c.type), c.contains);
    }
}

TEST(TypeOrder, DeeplyNestedTypes) {
    // Deep types do not exhaust the stack of the order operations.
    TType a = nat();
    TType b = integer();
    // Both types gain the same 5000 stream layers and differ only in the innermost scalar, so no
    // operation can decide the answer from the outer layers.
    for (int i = 0; i < 5000; ++i) {
        a = stream(std::move(a));
        b = stream(std::move(b));
    }
    // Natural is below integer and streams keep the direction of their elements, so the result at
    // the core carries through all layers unchanged.
    EXPECT_EQ(compare(a, b), -1);
    EXPECT_TRUE(equiv(a, a));
    EXPECT_EQ(join(a, b), b);
    EXPECT_EQ(meet(a, b), a);
}

TEST(TypeOrder, BrokenElementOfIsAnInternalError) {
    // The set expression is a variable of type natural, not a stream, so there is no element type
    // to find when the join with string needs one.
    const TType broken = element_of(var("s", nat()));
    try {
        (void)join(broken, string());
        // Reached only if the join returns normally. FAIL records the failure and returns from the
        // test without throwing, so the handler below does not see it.
        FAIL() << "expected an internal error";
    } catch (const InternalError& e) {
        // The whole text is fixed, including the printed set expression `s` and the type found in
        // place of a set type.
        EXPECT_STREQ(e.what(),
                     "internal error: entered unreachable code: ElementOf[s] must wrap a set type, but got: natural");
    }
}

}  // namespace
}  // namespace tovelin::typing
