// Types: joins and meets of scalar kinds and stages, equality, and exact texts.
#include <gtest/gtest.h>

#include "ast/placeholder_dtype.h"
#include "ast/print.h"
#include "tree_builders.h"

namespace tovelin::ast::testing {
namespace {

using K = ScalarKind;

TEST(ScalarKinds, JoinAndMeetFollowTheOrder) {
    const K kinds[] = {K::Binary, K::Natural, K::Integer, K::Float};
    for (K a : kinds) {
        for (K b : kinds) {
            EXPECT_EQ(join(a, b), std::max(a, b));
            EXPECT_EQ(join(a, b), join(b, a));
            EXPECT_EQ(meet(a, b), std::min(a, b));
        }
    }
    EXPECT_EQ(join(Stage::Static, Stage::Dynamic), Stage::Dynamic);
    EXPECT_EQ(meet(Stage::Static, Stage::Dynamic), Stage::Static);
    EXPECT_TRUE(is_natural_valued(K::Binary));
    EXPECT_TRUE(is_natural_valued(K::Natural));
    EXPECT_FALSE(is_natural_valued(K::Integer));
    EXPECT_EQ(kDefaultScalarKind, K::Float);
    EXPECT_EQ(T::Scalar{}.kind, K::Float);
    EXPECT_EQ(display_word(K::Integer), "integer");
    EXPECT_EQ(type_word(K::Integer), "int");
}

TB arrow(TB a, TB b) { return type_box<U>(T::Arrow{a, b}); }
TB named(const char* n) { return range_t(fv(n)); }
TB tensor(std::deque<DimensionSpec<U>> shape, TB element) { return type_box<U>(T::Tensor{{std::move(shape), element}}); }
DimensionSpec<U> dim(const char* n) { return Specified<U>{named(n)}; }

TEST(TypeText, EveryVariant) {
    TB X = named("X"), Y = named("Y"), Z = named("Z");
    TB f = scalar_t(K::Float);
    struct Case {
        const char* name;
        TB type;
        const char* text;
    };
    const Case cases[] = {
        {"bool", type_box<U>(T::Bool{}), "bool"},
        {"str", type_box<U>(T::String{}), "str"},
        {"literal", type_box<U>(T::LiteralString{located(Variants({Symbol("a"), Symbol("b\"c"), Symbol("a")}))}),
         "Literal[\"a\", \"b\\\"c\"]"},
        {"empty literal", type_box<U>(T::LiteralString{}), "Literal[]"},
        {"label", type_box<U>(T::CategoryLabel{located(Symbol("I"))}), "CategoryLabel(\"I\")"},
        {"dynamic int", scalar_t(K::Integer, Stage::Dynamic), "int!"},
        {"static float", f, "float"},
        {"binary", scalar_t(K::Binary), "binary"},
        {"natural!", scalar_t(K::Natural, Stage::Dynamic), "natural!"},
        {"array", tensor({dim("N"), dim("M")}, f), "Array[N, M; float]"},
        {"inferred array", tensor({InferredFromData{}, InferredFromData{}}, f), "Array[:, :; float]"},
        {"empty shape", tensor({}, f), "Array[; float]"},
        {"jagged", type_box<U>(T::Jagged{{{dim("N"), InferredFromData{}}, f}}), "JaggedArray[N, :; float]"},
        {"tuple", type_box<U>(T::Tuple{{arrow(X, Y), Z}}), "Tuple[X -> Y, Z]"},
        {"empty tuple", type_box<U>(T::Tuple{}), "Tuple[]"},
        {"stream of arrow", type_box<U>(T::Stream{arrow(X, Y)}), "Stream[(X -> Y)]"},
        {"array of arrow", tensor({dim("N")}, arrow(X, Y)), "Array[N; (X -> Y)]"},
        {"right assoc", arrow(X, arrow(Y, Z)), "X -> Y -> Z"},
        {"arrow domain", arrow(arrow(X, Y), Z), "(X -> Y) -> Z"},
        {"comparison", type_box<U>(T::Comparison{arrow(X, Y), f}), "Comparison[X -> Y, float]"},
        {"range", named("N"), "N"},
        {"range expr", range_t(add(fv("N"), int_lit(1))), "N + 1"},
        {"element of", type_box<U>(T::ElementOf{fv("S")}), "ElementOf[S]"},
        {"slice", type_box<U>(T::Slice{}), "Slice"},
        {"never", type_box<U>(T::Bottom{}), "Never"},
        {"partial", type_box<U>(T::PartialDict{arrow(X, Y), f}), "PartialDict[X -> Y; float]"},
        {"total", type_box<U>(T::TotalDict{type_box<U>(T::String{}), f}), "TotalDict[str; float]"},
    };
    for (const auto& tc : cases) EXPECT_EQ(to_string(tc.type->inner), tc.text) << tc.name;
    EXPECT_EQ(to_string(dim("N")), "N");
    EXPECT_EQ(to_string(DimensionSpec<U>(InferredFromData{})), ":");
    // After "as" an arrow is enclosed (precedence 1).
    EXPECT_EQ(to_string(box<U>(E::Sig{fv("f"), arrow(X, Y), {}})), "f as (X -> Y)");
}

TEST(TypeValue, EqualityRules) {
    TB f = scalar_t(K::Float);
    auto lit = [](std::vector<Symbol> s) { return type_box<U>(T::LiteralString{located(Variants(s))}); };
    EXPECT_EQ(*range_t(fv("N", span(1))), *range_t(fv("N", span(2))));
    EXPECT_EQ(range_t(fv("N", span(1)))->inner.hash(), range_t(fv("N"))->inner.hash());
    EXPECT_NE(*lit({Symbol("a"), Symbol("b")}), *lit({Symbol("b"), Symbol("a")}));
    EXPECT_NE(*tensor({dim("N")}, f), *type_box<U>(T::Jagged{{{dim("N")}, f}}));
    EXPECT_NE(*tensor({InferredFromData{}, dim("M")}, f), *tensor({dim("N"), dim("M")}, f));
    EXPECT_NE(*scalar_t(K::Float, Stage::Dynamic), *f);
    EXPECT_EQ(*tensor({dim("N")}, f), *tensor({dim("N")}, scalar_t(K::Float)));
}

TEST(PlaceholderDTypeText, Forms) {
    using D = PlaceholderDType;
    EXPECT_EQ(to_string(D{D::Scalar{K::Integer}}), "integer");
    EXPECT_EQ(to_string(D{D::RangeNat{3}}), "RangeNat<3>");
    EXPECT_EQ(to_string(D{D::CategoryLabel{Symbol("I")}}), "I");
    EXPECT_EQ(to_string(D{D::Tuple{{D{D::Scalar{K::Natural}}, D{D::RangeNat{3}}}}}), "(natural, RangeNat<3>)");
    EXPECT_EQ(to_string(D{D::Tuple{{D{D::Scalar{K::Float}}}}}), "(float)");
    EXPECT_EQ(to_string(D{D::Tuple{}}), "()");
}

}  // namespace
}  // namespace tovelin::ast::testing
