// Inference of numeric operators, comparisons and subscripts through their resolvers.
#include <gtest/gtest.h>

#include "ast/debug_form.h"
#include "typing/infer.h"
#include "support/tree_builders.h"
#include "typing/typed_node.h"

namespace tovelin::typing::infer_operators_test {
namespace {

using namespace ::tovelin::trees;
using ast::BinaryNumericOp;
using ast::ComparisonOp;

// The operand kinds that the resolvers tell apart: static and dynamic scalars, a matrix, a tuple
// and a dictionary with label keys. `y` is the dynamic one and appears as `float!` in results.
TypingEnv operator_env() {
    TypingEnv env;
    env.types.emplace(Symbol("n"), t_nat());
    env.types.emplace(Symbol("x"), t_float());
    env.types.emplace(Symbol("y"), t_dyn());
    env.types.emplace(Symbol("A"), t_tensor({2, 3}, t_float()));
    env.types.emplace(Symbol("T"), t_tuple({t_int(), t_float()}));
    env.types.emplace(Symbol("D"), t_total(t_literal({"a", "b"}), t_float()));
    return env;
}

// The result type follows from the operands' kinds and stages. Negation leaves the naturals, so
// `-n` is an `int`, while `n + 2` stays `natural`. Indexing drops one dimension per index: from
// shape `[2, 3]`, one index leaves `Array[3; float]` and two leave a `float`. A comparison is a
// `bool` as long as both sides are static; with a dynamic side it keeps the types of both
// operands.
TEST(InferOperators, TypesOfOperatorNodes) {
    struct Case {
        const char* name;
        UExprBox expr;
        std::string type;
    };
    const std::vector<Case> cases = {
        {"negated natural", neg(var("n")), "int"},
        {"sum of naturals", add(var("n"), lit(2)), "natural"},
        {"dynamic sum", add(var("y"), var("x")), "float!"},
        {"array times scalar", binop(BinaryNumericOp::Mul, var("A"), lit(2)), "Array[2, 3; float]"},
        {"static comparison is a bool", cmp(ComparisonOp::Leq, var("n"), lit(3)), "bool"},
        {"dynamic comparison", cmp(ComparisonOp::Leq, var("y"), lit(3)), "Comparison[float!, natural]"},
        {"literal index", sub(var("A"), {lit(0)}), "Array[3; float]"},
        {"two indices", sub(var("A"), {lit(1), lit(2)}), "float"},
        {"tuple component", sub(var("T"), {lit(1)}), "float"},
        {"dictionary value", sub(var("D"), {slit("a")}), "float"},
        {"sum inside a lambda body", app(lam("i", add(bvar(0), var("n"))), lit(1)), "natural"},
    };
    for (const auto& c : cases) {
        TypingEnv env = operator_env();
        auto r = infer(env, c.expr);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().error().message();
        EXPECT_EQ(type_text(type_annotation(*r)), c.type) << c.name;
    }
}

// The resolver's own frames must come first, followed by the frames that inference adds. Two of
// the cases also fix the order of checks. `x[zz]` fails on the unknown index before anyone asks
// whether a float can be subscripted, so its code differs from that of `x[0]`. `(zz == 1)(1)`
// fails because a comparison is applied to an argument, before `zz` is looked up.
TEST(InferOperators, ErrorsKeepTheResolversFrames) {
    struct Case {
        const char* name;
        UExprBox expr;
        std::string code;
        std::vector<std::string> frames;
    };
    const std::vector<Case> cases = {
        {"sum of a string", add(slit("a"), lit(1)), "E-TE0015",
         {"checking if types `Literal[\"a\"]` and `binary` can be combined with numeric operator `+`",
          "inferring the type of expression `\"a\" + 1`", "inferring the type of expression `\"a\" + 1`"}},
        {"comparison of a string", cmp(ComparisonOp::Lt, slit("a"), lit(1)), "E-TE0015",
         {"checking if types `Literal[\"a\"]` and `binary` can be compared with `<`",
          "checking if types `Literal[\"a\"]` and `binary` can be compared with `<`",
          "inferring the type of expression `\"a\" < 1`", "inferring the type of expression `\"a\" < 1`"}},
        {"comparison applied to an argument", app(cmp(ComparisonOp::Eql, var("zz"), lit(1)), lit(1)), "E-TE0012",
         {"inferring the type of expression `zz == 1` under application with argument types `binary`",
          "inferring the type of expression `zz == 1(1)`", "inferring the type of expression `zz == 1(1)`"}},
        {"subscript of a scalar", sub(var("x"), {lit(0)}), "E-TE0017",
         {"checking if type `float` can be subscripted with (0): (binary)", "inferring the type of expression `x[0]`",
          "inferring the type of expression `x[0]`"}},
        {"failing subscript is reported before resolution", sub(var("x"), {var("zz")}), "E-TE0005",
         {"inferring the type of expression `zz`", "inferring the type of expression `zz`",
          "inferring the type of expression `x[zz]`", "inferring the type of expression `x[zz]`"}},
    };
    for (const auto& c : cases) {
        TypingEnv env = operator_env();
        auto r = infer(env, c.expr);
        ASSERT_FALSE(r.ok()) << c.name;
        // The code is compared and the message is just printed on a mismatch, so rewording a
        // message does not break this table.
        EXPECT_EQ(r.error().error().code().text(), c.code) << c.name << ": " << r.error().error().message();
        EXPECT_EQ(frame_texts(r.error()), c.frames) << c.name;
    }
}

}  // namespace
}  // namespace tovelin::typing::infer_operators_test

namespace tovelin::typing::infer_operators_test {
namespace {

//! The typed node's dictionary as the tree's debug form shows it.
std::string dictionary_text(const UExprBox& e) {
    TypingEnv env = operator_env();
    auto r = infer(env, e);
    // A failure comes back as text, so the caller's pattern does not match and the message appears
    // in the test output.
    if (!r.ok()) return "error: " + r.error().error().message();
    std::string text = ast::debug_string(**r);
    // The root's annotation is printed last.
    const size_t at = text.rfind("dictionary: ");
    if (at == std::string::npos) return "no dictionary in " + text;
    // The last match is taken because a dictionary can contain this marker itself, as the one for
    // a dictionary plus a scalar does. Searching forwards would cut such a text short.
    const size_t end = text.rfind(", inner: ");
    // 12 is the length of `dictionary: `, so the text starts right after the label and ends just
    // before the marker.
    return text.substr(at + 12, end - at - 12);
}

//! True when `text` matches `pattern`, in which "..." stands for any text.
bool matches(const std::string& text, const std::string& pattern) {
    // `pos` is the end of the text matched so far and `from` the start of the pattern still to be
    // used. `first` stays true until a gap has been passed.
    size_t pos = 0, from = 0;
    bool first = true;
    for (;;) {
        const size_t gap = pattern.find("...", from);
        const std::string piece = pattern.substr(from, gap == std::string::npos ? std::string::npos : gap - from);
        // The piece after the last gap must be the end of the text. Counting from `pos` keeps it
        // from reusing characters that are already matched: `ab` does not match `ab...b`, as that
        // needs three characters. A pattern without a gap must have the same length as the text,
        // which makes this a plain equality test.
        if (gap == std::string::npos) {
            return text.size() >= pos + piece.size() && text.compare(text.size() - piece.size(), piece.size(), piece) == 0 &&
                   (!first || text.size() == piece.size());
        }
        // The first piece is tied to the start of the text. Later pieces take the earliest place
        // they fit, which leaves the most text for the rest, so no earlier choice ever has to be
        // undone.
        const size_t at = first ? (text.compare(0, piece.size(), piece) == 0 ? 0 : std::string::npos) : text.find(piece, pos);
        if (at == std::string::npos) return false;
        pos = at + piece.size();
        // Steps over the three dots.
        from = gap + 3;
        first = false;
    }
}

// A dictionary records how an operator was resolved, down to the nested instance for the elements.
// An array times a scalar therefore carries a second numeric dictionary for the scalar product
// inside it.
TEST(InferOperators, NodesKeepTheWholeInstance) {
    struct Case {
        const char* name;
        UExprBox expr;
        std::string dictionary;
    };
    // The gap in the array case leaves the printed form of the shape open. `A[0]` and `A[1, 2]`
    // differ in more than length: with one index the remaining axis is filled in as `TakeAll` and
    // the result is an image, while two indices reach an element.
    const std::vector<Case> cases = {
        {"scalar sum", add(var("n"), lit(2)), "BinaryNumericDict { dict: Scalar }"},
        {"array times scalar", binop(BinaryNumericOp::Mul, var("A"), lit(2)),
         "BinaryNumericDict { dict: TensorLikeVsScalar { spec: TensorLikeSpec { spec: TensorSpec { shape: "
         "[Specified...], element: Located { inner: Scalar { mode: Static, kind: Float }, src_span: NoSrcSpan } } }, "
         "element: BinaryNumericDict { dict: Scalar } } }"},
        {"dictionary plus scalar", add(var("D"), var("x")),
         "BinaryNumericDict { dict: TotalDictVsScalar { key: Located { inner: LiteralString { variants: Located { "
         "inner: Variants { names: [\"a\", \"b\"] }, src_span: NoSrcSpan } }, src_span: NoSrcSpan }, value: Located "
         "{ inner: Scalar { mode: Static, kind: Float }, src_span: NoSrcSpan }, inner: BinaryNumericDict { dict: "
         "Scalar } } }"},
        {"static comparison", cmp(ComparisonOp::Leq, var("n"), lit(3)),
         "ComparisonDict { dict: Static { instance: StaticComparisonInstance { instance: Scalar { kind: Natural } } } }"},
        {"dynamic comparison", cmp(ComparisonOp::Leq, var("y"), lit(3)),
         "ComparisonDict { dict: Dynamic { instance: DynamicComparisonInstance { instance: Scalar { type: Scalar { "
         "mode: Dynamic, kind: Float } } } } }"},
        {"two indices", sub(var("A"), {lit(1), lit(2)}),
         "SubscriptDict { dict: Tensor { dict: ArraySubscriptDict { dict: IntoElement { axes: [AxisSubscript { axis: "
         "SingleIndex { index: NaturalIndex } }, AxisSubscript { axis: SingleIndex { index: NaturalIndex } }] } } } }"},
        {"one index", sub(var("A"), {lit(0)}),
         "SubscriptDict { dict: Tensor { dict: ArraySubscriptDict { dict: TakingImage { axes: [AxisSubscript { axis: "
         "SingleIndex { index: NaturalIndex } }, AxisSubscript { axis: TakeAll }] } } } }"},
        {"tuple component", sub(var("T"), {lit(1)}), "SubscriptDict { dict: Tuple }"},
        {"dictionary value", sub(var("D"), {slit("a")}), "SubscriptDict { dict: Dict }"},
    };
    // No assertion has to guard the match, because the helper returns readable text for a failed
    // inference too.
    for (const auto& c : cases) {
        const std::string text = dictionary_text(c.expr);
        EXPECT_TRUE(matches(text, c.dictionary)) << c.name << ": " << text;
    }
}

}  // namespace
}  // namespace tovelin::typing::infer_operators_test
