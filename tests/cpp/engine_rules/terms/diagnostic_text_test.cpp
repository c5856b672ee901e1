// The one-line diagnostic text of engine terms, types and their names.
#include "engine_rules/terms/diagnostic_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tovelin::engine::diagnostic_text_test {
namespace {

using X = PlainExt;
using E = TVExpr<X>;
using Box = TVExprBox<X>;
using T = TVType<X>;
using TBox = TVTypeBox<X>;
using C = Condition<X>;

Box fvar(const char* name) { return term<X>(E::FVar{Symbol(name)}); }
Box num(double v) { return term<X>(E::Scalar{finite_float(v)}); }
// Builds a bound variable, as opposed to the free one from fvar. Suffix and nonce default to 0,
// but the text still prints them, so even a plain `i` shows all three fields.
Box bound(const char* name, uint64_t suffix = 0, int64_t nonce = 0) {
    return term<X>(E::Var{Var{Symbol(name), suffix, Nonce{nonce}}});
}
// Shorthand for scalar types only; other types are wrapped in T and TBox where they are used.
TBox type(T::Scalar s) { return TBox(T{s}); }
ast::Rc<ast::NoExt> no_ext() { return ast::Rc<ast::NoExt>(ast::NoExt{}); }

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(DiagnosticText, Expressions) {
    // Shared by the Lam hint and the Sig case, which print it differently: the hint is wrapped in
    // OptionalTVType(Some(...)), while the signature shows the type directly.
    const TBox float_dynamic = type({ast::ScalarKind::Float, ast::Stage::Dynamic});
    struct Case {
        Box expr;
        std::string text;
    };
    const std::vector<Case> cases = {
        {term<X>(E::Nothing{}), "Nothing"},
        {term<X>(E::Ext{}), "Ext(NoExt)"},
        {num(3), "Scalar(F64WithFinF64Ops(3.0))"},
        {num(1e16), "Scalar(F64WithFinF64Ops(1e16))"},
        {num(0.00001), "Scalar(F64WithFinF64Ops(1e-5))"},
        {num(0.000015), "Scalar(F64WithFinF64Ops(1.5e-5))"},
        {num(0.0001), "Scalar(F64WithFinF64Ops(0.0001))"},
        {num(-0.0), "Scalar(F64WithFinF64Ops(-0.0))"},
        {num(kInf), "Scalar(F64WithFinF64Ops(inf))"},
        {num(-kInf), "Scalar(F64WithFinF64Ops(-inf))"},
        {bound("i"), "Var(Var { name: \"i\", suffix: 0, nonce: Nonce(0) })"},
        {bound("j", 2, -7), "Var(Var { name: \"j\", suffix: 2, nonce: Nonce(-7) })"},
        {fvar("N"), "FVar(\"N\")"},
        {term<X>(E::Str{"say \"hi\"\nbye\t\\"}), "Str(\"say \\\"hi\\\"\\nbye\\t\\\\\")"},
        {term<X>(E::Str{std::string("a\x01" "b")}), "Str(\"a\\u{1}b\")"},
        {term<X>(E::Bool{true}), "Bool(true)"},
        {term<X>(E::Tuple{{fvar("a"), term<X>(E::Bool{false})}}), "Tuple([FVar(\"a\"), Bool(false)])"},
        {term<X>(E::List{{}}), "List([])"},
        {term<X>(E::Dict{{TVExprPair<X>{term<X>(E::Str{"k"}), num(1)}}}),
         "Dict([TVExprPair { key: Str(\"k\"), value: Scalar(F64WithFinF64Ops(1.0)) }])"},
        {term<X>(E::Call{MathPrimOp::Range, {}}), "Call { function: Range, args: [] }"},
        {term<X>(E::Call{MathPrimOp::DictItems, {fvar("d")}}), "Call { function: DictItems, args: [FVar(\"d\")] }"},
        {term<X>(E::Bin{fvar("x"), MathBinOp::Intersect, fvar("y")}),
         "Bin { lhs: FVar(\"x\"), operator: Intersect, rhs: FVar(\"y\") }"},
        {term<X>(E::Lam{bound("i"), bound("i"), std::nullopt}),
         "Lam { pattern: Var(Var { name: \"i\", suffix: 0, nonce: Nonce(0) }), body: Var(Var { name: \"i\", suffix: 0, "
         "nonce: Nonce(0) }), type_hint: OptionalTVType(None) }"},
        {term<X>(E::Lam{fvar("p"), fvar("b"), float_dynamic}),
         "Lam { pattern: FVar(\"p\"), body: FVar(\"b\"), type_hint: OptionalTVType(Some(Scalar { kind: Float, mode: "
         "Dynamic })) }"},
        {term<X>(E::Fold{ast::OverloadedFoldOp::Sum, {C{C::BelongTo{bound("i"), fvar("S"), no_ext()}}}, bound("i"),
                         no_ext()}),
         "Fold { operator: Sum, conditions: [BelongTo { element: Var(Var { name: \"i\", suffix: 0, nonce: Nonce(0) "
         "}), set: FVar(\"S\"), ext: NoExt }], body: Var(Var { name: \"i\", suffix: 0, nonce: Nonce(0) }), ext: NoExt "
         "}"},
        {term<X>(E::TensorFold{ast::OverloadedFoldOp::Max, fvar("a"), {num(0)}, no_ext()}),
         "TensorFold { operator: Max, operand: FVar(\"a\"), axis: [Scalar(F64WithFinF64Ops(0.0))], ext: NoExt }"},
        {term<X>(E::SetComprehension{fvar("t"), {C{C::Let{fvar("a"), fvar("b")}}, C{C::SuchThat{fvar("c")}}}}),
         "SetComprehension { term: FVar(\"t\"), conditions: [Let { lhs: FVar(\"a\"), rhs: FVar(\"b\") }, "
         "SuchThat(FVar(\"c\"))] }"},
        {term<X>(E::Slice{term<X>(E::Nothing{}), fvar("n"), term<X>(E::Nothing{})}),
         "Slice { start: Nothing, end: FVar(\"n\"), step: Nothing }"},
        {term<X>(E::App{fvar("f"), fvar("x")}), "App { function: FVar(\"f\"), arg: FVar(\"x\") }"},
        {term<X>(E::Subscript{fvar("a"), {fvar("i"), fvar("j")}, no_ext()}),
         "Subscript { base: FVar(\"a\"), subscripts: [FVar(\"i\"), FVar(\"j\")], ext: NoExt }"},
        {term<X>(E::Sig{float_dynamic, fvar("x")}),
         "Sig { sig: Scalar { kind: Float, mode: Dynamic }, body: FVar(\"x\") }"},
    };
    // The dereference matters: the text is that of the term itself and not of the box holding it.
    for (const Case& c : cases) EXPECT_EQ(debug_text(*c.expr), c.text);
}

TEST(DiagnosticText, Types) {
    // `nat` and `boolean` are reused as operands throughout the table. As they print differently,
    // a swapped pair of fields shows up in the text, for example in the two dictionary cases.
    const TBox nat = type({ast::ScalarKind::Natural, ast::Stage::Static});
    const TBox boolean = TBox(T{T::Bool{}});
    using D = ArrayDim<X>;
    struct Case {
        TBox type;
        std::string text;
    };
    // Types follow the same layout as expressions. Dictionaries print the element type before the
    // key type, in the order in which they are built: TotalDict{boolean, nat} gives element Bool
    // and keys Natural. The array case holds all three forms of dimension at once, so their order
    // in the shape is checked too. Names print without the "Ty" ending that type heads carry in
    // the engine's own terms, and literal strings are quoted and escaped one by one.
    const std::vector<Case> cases = {
        {boolean, "Bool"},
        {TBox(T{T::String{}}), "String"},
        {TBox(T{T::LiteralString{{"a", "b\""}}}), "LiteralString([\"a\", \"b\\\"\"])"},
        {TBox(T{T::LiteralString{{}}}), "LiteralString([])"},
        {TBox(T{T::CategoryLabel{"Color"}}), "CategoryLabel(\"Color\")"},
        {nat, "Scalar { kind: Natural, mode: Static }"},
        {TBox(T{T::RangeNat{fvar("N")}}), "RangeNat(FVar(\"N\"))"},
        {TBox(T{T::ElementOf{fvar("S")}}), "ElementOf(FVar(\"S\"))"},
        {TBox(T{T::ArrayLike{nat, {D{D::InferredFromData{}}, D{D::Fixed{TBox(T{T::RangeNat{fvar("N")}})}}, D{D::AtMost{nat}}},
                             true}}),
         "ArrayLike { element: Scalar { kind: Natural, mode: Static }, shape: [InferredFromData, "
         "Fixed(RangeNat(FVar(\"N\"))), AtMost(Scalar { kind: Natural, mode: Static })], jagged: true }"},
        {TBox(T{T::TotalDict{boolean, nat}}),
         "TotalDict { element: Bool, keys: Scalar { kind: Natural, mode: Static } }"},
        {TBox(T{T::PartialDict{nat, boolean}}),
         "PartialDict { element: Scalar { kind: Natural, mode: Static }, keys: Bool }"},
        {TBox(T{T::Tuple{{boolean, boolean}}}), "Tuple([Bool, Bool])"},
        {TBox(T{T::Stream{boolean}}), "Stream(Bool)"},
        {TBox(T{T::Arrow{nat, boolean}}), "Arrow { domain: Scalar { kind: Natural, mode: Static }, codomain: Bool }"},
        {TBox(T{T::Comparison{boolean, boolean}}), "Comparison { lhs: Bool, rhs: Bool }"},
        {TBox(T{T::Bottom{}}), "Bottom"},
        {TBox(T{T::Slice{}}), "Slice"},
        {TBox(T{T::Other{"?"}}), "Other(\"?\")"},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_text(*c.type), c.text);
}

// Calls the overloads for the smaller pieces directly. In larger terms they appear only as part of
// a longer text, where a mistake is harder to place.
TEST(DiagnosticText, SmallerTypesAndNames) {
    EXPECT_EQ(debug_text(ArrayDim<X>{ArrayDim<X>::InferredFromData{}}), "InferredFromData");
    EXPECT_EQ(debug_text(TVExprPair<X>{fvar("k"), fvar("v")}), "TVExprPair { key: FVar(\"k\"), value: FVar(\"v\") }");
    // A default-constructed hint is empty and prints None inside its wrapper, just as it does
    // within a Lam.
    EXPECT_EQ(debug_text(OptionalTVType<X>{}), "OptionalTVType(None)");
    EXPECT_EQ(debug_text(Condition<X>{C::SuchThat{fvar("c")}}), "SuchThat(FVar(\"c\"))");
    EXPECT_EQ(debug_text(Var{Symbol("x"), 1, Nonce{-2}}), "Var { name: \"x\", suffix: 1, nonce: Nonce(-2) }");
    // The lowest 64-bit value is an edge case: its magnitude, 9223372036854775808, does not fit
    // the signed type, so printing it by negating first would overflow.
    EXPECT_EQ(debug_text(Nonce{std::numeric_limits<int64_t>::min()}), "Nonce(-9223372036854775808)");
    EXPECT_EQ(debug_text(F64WithFinF64Ops{2.5}), "F64WithFinF64Ops(2.5)");
    EXPECT_EQ(debug_text(ast::NoExt{}), "NoExt");
    // Bare variant names, without parentheses or quotes.
    EXPECT_EQ(debug_text(MathBinOp::Intersect), "Intersect");
    EXPECT_EQ(debug_text(MathBinOp::Geq), "Geq");
    EXPECT_EQ(debug_text(MathPrimOp::Shape), "Shape");
    EXPECT_EQ(debug_text(MathPrimOp::NDEnumerate), "NDEnumerate");
    EXPECT_EQ(debug_text(MathPrimOp::DictItems), "DictItems");
    EXPECT_EQ(debug_text(ast::OverloadedFoldOp::Max), "Max");
    EXPECT_EQ(debug_text(ast::ScalarKind::Binary), "Binary");
    EXPECT_EQ(debug_text(ast::Stage::Static), "Static");
}

TEST(DiagnosticText, AppendsToTheBuffer) {
    std::string out = "got ";
    // The overload taking a buffer adds to the end and keeps what is already there, so a message
    // can be put together in one string.
    debug_text(out, *fvar("x"));
    EXPECT_EQ(out, "got FVar(\"x\")");
}

// A term nested far deeper than any model writes is cut off, not walked to the bottom.
TEST(DiagnosticText, DeepTermsAreCutOff) {
    Box acc = fvar("x");
    // Each step puts the previous term on the left-hand side, which leaves `x` at the very bottom,
    // under 100,000 operators.
    for (int i = 0; i < 100'000; ++i) acc = term<X>(E::Bin{std::move(acc), MathBinOp::Add, num(1)});
    const std::string text = debug_text(*acc);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the outermost levels must still be printed in full.
    EXPECT_EQ(text.rfind("Bin { lhs: Bin { lhs: ", 0), 0u);
    EXPECT_NE(text.find("..."), std::string::npos);
    // The innermost variable must not appear, because reaching it would mean walking the whole
    // depth.
    EXPECT_EQ(text.find("FVar(\"x\")"), std::string::npos);
    // Written out in full, every level would cost at least the 11 characters of "Bin { lhs: ",
    // over 1.1 million in all. A limit of 100,000 therefore fails if the text still grows with the
    // full depth.
    EXPECT_LT(text.size(), 100'000u);
}

}  // namespace
}  // namespace tovelin::engine::diagnostic_text_test
