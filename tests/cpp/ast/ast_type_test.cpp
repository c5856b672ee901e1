// Types: joins and meets of scalar kinds and stages, equality, and exact texts.
#include <gtest/gtest.h>

#include "ast/placeholder_dtype.h"
#include "ast/print.h"
#include "support/tree_builders.h"

namespace tovelin::ast::testing::ast_type_test {

using namespace ::tovelin::trees;
namespace {

using K = ScalarKind;

// std::max and std::min compare the kinds with <, so this test ties join and meet to the order of
// the ScalarKind values for all sixteen ordered pairs. A new kind must take its place in that
// order, or joins with its neighbours give another result.
TEST(ScalarKinds, JoinAndMeetFollowTheOrder) {
    const K kinds[] = {K::Binary, K::Natural, K::Integer, K::Float};
    for (K a : kinds) {
        for (K b : kinds) {
            EXPECT_EQ(join(a, b), std::max(a, b));
            EXPECT_EQ(join(a, b), join(b, a));
            EXPECT_EQ(meet(a, b), std::min(a, b));
        }
    }
    // Dynamic is the upper of the two stages, so joining a static part with a dynamic one gives
    // Dynamic.
    EXPECT_EQ(join(Stage::Static, Stage::Dynamic), Stage::Dynamic);
    EXPECT_EQ(meet(Stage::Static, Stage::Dynamic), Stage::Static);
    EXPECT_TRUE(is_natural_valued(K::Binary));
    EXPECT_TRUE(is_natural_valued(K::Natural));
    EXPECT_FALSE(is_natural_valued(K::Integer));
    EXPECT_EQ(kDefaultScalarKind, K::Float);
    EXPECT_EQ(UType::Scalar{}.kind, K::Float);
    // A kind has two spellings. Type texts such as "int!" take the short one, while placeholder
    // dtypes print "integer".
    EXPECT_EQ(display_word(K::Integer), "integer");
    EXPECT_EQ(type_word(K::Integer), "int");
}

UTypeBox arrow(UTypeBox a, UTypeBox b) { return type_box<UntypedPhase>(UType::Arrow{a, b}); }
// A bare name in type position is a range type over a variable expression, which is why named("X")
// prints as just X.
UTypeBox named(const char* n) { return u_range(var(n)); }
// The inner braces build the shape and element pair that Tensor wraps. Jagged takes a pair of the
// same form, so the two differ by variant alone.
UTypeBox tensor(std::deque<DimensionSpec<UntypedPhase>> shape, UTypeBox element) { return type_box<UntypedPhase>(UType::Tensor{{std::move(shape), element}}); }
DimensionSpec<UntypedPhase> dim(const char* n) { return Specified<UntypedPhase>{named(n)}; }

TEST(TypeText, EveryVariant) {
    UTypeBox X = named("X"), Y = named("Y"), Z = named("Z");
    UTypeBox f = u_scalar(Stage::Static, K::Float);
    struct Case {
        const char* name;
        UTypeBox type;
        const char* text;
    };
    // The literal row shows that a repeated variant is dropped: a, b"c, a keeps two entries in
    // first-seen order, and the quote is escaped. The arrow rows fix where parentheses go. An
    // arrow is enclosed as a stream or array element and as the domain of another arrow, but stays
    // bare as a codomain and inside Tuple, Comparison and the dictionary types.
    const Case cases[] = {
        {"bool", type_box<UntypedPhase>(UType::Bool{}), "bool"},
        {"str", type_box<UntypedPhase>(UType::String{}), "str"},
        {"literal", type_box<UntypedPhase>(UType::LiteralString{located(Variants({Symbol("a"), Symbol("b\"c"), Symbol("a")}))}),
         "Literal[\"a\", \"b\\\"c\"]"},
        {"empty literal", type_box<UntypedPhase>(UType::LiteralString{}), "Literal[]"},
        {"label", type_box<UntypedPhase>(UType::CategoryLabel{located(Symbol("I"))}), "CategoryLabel(\"I\")"},
        {"dynamic int", u_scalar(Stage::Dynamic, K::Integer), "int!"},
        {"static float", f, "float"},
        {"binary", u_scalar(Stage::Static, K::Binary), "binary"},
        {"natural!", u_scalar(Stage::Dynamic, K::Natural), "natural!"},
        {"array", tensor({dim("N"), dim("M")}, f), "Array[N, M; float]"},
        {"inferred array", tensor({InferredFromData{}, InferredFromData{}}, f), "Array[:, :; float]"},
        {"empty shape", tensor({}, f), "Array[; float]"},
        {"jagged", type_box<UntypedPhase>(UType::Jagged{{{dim("N"), InferredFromData{}}, f}}), "JaggedArray[N, :; float]"},
        {"tuple", type_box<UntypedPhase>(UType::Tuple{{arrow(X, Y), Z}}), "Tuple[X -> Y, Z]"},
        {"empty tuple", type_box<UntypedPhase>(UType::Tuple{}), "Tuple[]"},
        {"stream of arrow", type_box<UntypedPhase>(UType::Stream{arrow(X, Y)}), "Stream[(X -> Y)]"},
        {"array of arrow", tensor({dim("N")}, arrow(X, Y)), "Array[N; (X -> Y)]"},
        {"right assoc", arrow(X, arrow(Y, Z)), "X -> Y -> Z"},
        {"arrow domain", arrow(arrow(X, Y), Z), "(X -> Y) -> Z"},
        {"comparison", type_box<UntypedPhase>(UType::Comparison{arrow(X, Y), f}), "Comparison[X -> Y, float]"},
        {"range", named("N"), "N"},
        {"range expr", u_range(add(var("N"), lit(1))), "N + 1"},
        {"element of", type_box<UntypedPhase>(UType::ElementOf{var("S")}), "ElementOf[S]"},
        {"slice", type_box<UntypedPhase>(UType::Slice{}), "Slice"},
        {"never", type_box<UntypedPhase>(UType::Bottom{}), "Never"},
        {"partial", type_box<UntypedPhase>(UType::PartialDict{arrow(X, Y), f}), "PartialDict[X -> Y; float]"},
        {"total", type_box<UntypedPhase>(UType::TotalDict{type_box<UntypedPhase>(UType::String{}), f}), "TotalDict[str; float]"},
    };
    // The case name is streamed into the failure message, since the loop reports the same source
    // line for every row.
    for (const auto& tc : cases) EXPECT_EQ(to_string(tc.type->inner), tc.text) << tc.name;
    EXPECT_EQ(to_string(dim("N")), "N");
    EXPECT_EQ(to_string(DimensionSpec<UntypedPhase>(InferredFromData{})), ":");
    // After "as" an arrow is enclosed (precedence 1).
    EXPECT_EQ(to_string(box<UntypedPhase>(UExpr::Sig{var("f"), arrow(X, Y), {}})), "f as (X -> Y)");
}

TEST(TypeValue, EqualityRules) {
    UTypeBox f = u_scalar(Stage::Static, K::Float);
    // This local lit hides the tree builder of the same name for the rest of the test and makes
    // literal string types instead of number expressions.
    auto lit = [](std::vector<Symbol> s) { return type_box<UntypedPhase>(UType::LiteralString{located(Variants(s))}); };
    EXPECT_EQ(*u_range(var("N", line_span(1))), *u_range(var("N", line_span(2))));
    // The hash must leave out spans as well, or equal types could land in different buckets of a
    // hash table.
    EXPECT_EQ(u_range(var("N", line_span(1)))->inner.hash(), u_range(var("N"))->inner.hash());
    // Variant order counts, although duplicates are merged when the set is built.
    EXPECT_NE(*lit({Symbol("a"), Symbol("b")}), *lit({Symbol("b"), Symbol("a")}));
    EXPECT_NE(*tensor({dim("N")}, f), *type_box<UntypedPhase>(UType::Jagged{{{dim("N")}, f}}));
    // A dimension inferred from data is a value of its own and no wildcard, so it does not match
    // N.
    EXPECT_NE(*tensor({InferredFromData{}, dim("M")}, f), *tensor({dim("N"), dim("M")}, f));
    EXPECT_NE(*u_scalar(Stage::Dynamic, K::Float), *f);
    // Two separately built boxes are compared here, so equality has to look at contents and not at
    // addresses.
    EXPECT_EQ(*tensor({dim("N")}, f), *tensor({dim("N")}, u_scalar(Stage::Static, K::Float)));
}

TEST(PlaceholderDTypeText, Forms) {
    using D = PlaceholderDType;
    EXPECT_EQ(to_string(D{D::Scalar{K::Integer}}), "integer");
    EXPECT_EQ(to_string(D{D::RangeNat{3}}), "RangeNat<3>");
    EXPECT_EQ(to_string(D{D::CategoryLabel{Symbol("I")}}), "I");
    EXPECT_EQ(to_string(D{D::Tuple{{D{D::Scalar{K::Natural}}, D{D::RangeNat{3}}}}}), "(natural, RangeNat<3>)");
    // A tuple of one prints without a trailing comma, so its text is the element in parentheses.
    EXPECT_EQ(to_string(D{D::Tuple{{D{D::Scalar{K::Float}}}}}), "(float)");
    EXPECT_EQ(to_string(D{D::Tuple{}}), "()");
}

}  // namespace
}  // namespace tovelin::ast::testing::ast_type_test
