// The detection types: their codecs against hand-built terms (exact errors,
// round trips), the order and set semantics of constraint sources, and the
// total order of expression terms that the sources rely on.
#include "engine_rules/detection/hint_types.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine_rules/terms/expr_codec.h"
#include "engine_rules/terms/term_order.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/frontend/parser.h"
#include "zarnic/frontend/print_command.h"

namespace tovelin::engine::hint_types_test {
namespace {

using zarnic::TermDag;
using zarnic::TermId;
using DE = DetectionExpr;

// Parses the text and adds the result to `dag`, so the returned id has meaning only together with
// that same dag. A text that doesn't parse throws at once, which keeps a typo in a test from being
// taken for a decoding error.
TermId term_of(TermDag& dag, std::string_view text) {
    zarnic::Parser parser;
    auto e = parser.parse_expr_text(std::nullopt, text);
    if (!e.ok()) throw std::runtime_error("bad test term: " + std::string(text));
    return dag.expr_to_term(e.value());
}

//! "ok" followed by the value's encoding (when the type has an encoder), or
//! the error's debug text.
template <typename T>
std::string decode(std::string_view text) {
    // One dag serves both the building of the term and its decoding, since from_term follows ids
    // inside the dag it is given.
    TermDag dag;
    auto value = from_term<T>(dag, term_of(dag, text));
    if (!value.ok()) return value.error().debug();
    // Settled at compile time for each T. Where TermCodec<T> has no to_expr the encoding branch is
    // discarded uninstantiated, so such a type still compiles and yields a bare "ok"; that is why
    // the hint and variable rows expect no text after it.
    if constexpr (requires { TermCodec<T>::to_expr(*value); }) {
        return "ok " + zarnic::expr_text(to_expr(*value));
    } else {
        return "ok";
    }
}

// These fixtures are spelled just as the printer writes them, with single spaces and "1.0" rather
// than "1". The rows can therefore use one string both as input and as expected encoding.
const std::string kSingleA = R"~((MkConstraintSource "a" (Single)))~";
const std::string kSingleB = R"~((MkConstraintSource "b" (Single)))~";
const std::string kX = R"~((VarsVar "x" (NilExprs)))~";
const std::string kOne = "(Scalar (f64_with_fin_f64_ops 1.0))";
const std::string kTwo = "(Scalar (f64_with_fin_f64_ops 2.0))";
const std::string kInstance = R"~((MkConstraintInstance "m" (NilExprs)))~";

// std::function hides the type parameter of decode, so rows for seven different types fit in one
// table.
struct Row {
    std::function<std::string(std::string_view)> decode;
    std::string text;
    std::string expected;
};

// Results are compared as whole strings, so a row fixes the error's kind, its fields and the point
// where decoding stopped. An arity error names the node without the prefix of its head:
// `(ConstrsEmpty x)` reports "Empty", and `(MkConstraintSource "n")` reports "ConstraintSource".
// The short name isn't accepted as a head, so `(Empty)` is an unexpected term.
TEST(DetectionCodecs, DecodingTable) {
    const auto hint = decode<ConstraintHint>;
    const auto sources = decode<ConstraintSources>;
    const auto source = decode<ConstraintSource>;
    const auto domain = decode<ConstraintDomain>;
    const auto instance = decode<ConstraintInstance>;
    const auto instances = decode<ConstraintInstances>;
    const auto variables = decode<Variables>;
    // Where two children are bad, the row shows which one is reported. In `(VarsUnion (VarsStream
    // 1) (VarsStream))` the left child has a wrong literal and the right one a wrong arity; the
    // expected error is the left one's, so decoding goes from left to right and ends at the first
    // failure.
    const std::vector<Row> rows = {
        // Hints.
        {hint, "(OneHot (set-of) " + kX + ")", "ok"},
        {hint, "(Sos1 (set-of " + kSingleA + ") (ConstrsEmpty) " + kX + ")", "ok"},
        {hint, "(OneHot (set-of))", R"~(ArityMismatch { node: "OneHot", expected: 2, actual: 1 })~"},
        {hint, "(Sos1 (set-of) (ConstrsEmpty))", R"~(ArityMismatch { node: "Sos1", expected: 3, actual: 2 })~"},
        {hint, "(Foo 1 2)", R"~(UnexpectedTerm { expected: "ConstraintHint", actual: "(Foo 1 2)" })~"},
        {hint, "7", R"~(UnexpectedTerm { expected: "ConstraintHint", actual: "7" })~"},
        // The sources fail first; the variables are not looked at.
        {hint, "(OneHot 1 2)", R"~(UnexpectedTerm { expected: "(set-of ...) or (set-empty)", actual: "1" })~"},
        // Source sets: ascending, duplicates dropped, both empty forms.
        {sources, "(set-of " + kSingleB + " " + kSingleA + " " + kSingleB + ")",
         "ok (set-of " + kSingleA + " " + kSingleB + ")"},
        {sources, "(set-of)", "ok (set-of)"},
        {sources, "(set-empty)", "ok (set-of)"},
        {sources, "(set-empty " + kSingleA + ")",
         R"~(UnexpectedTerm { expected: "(set-of ...) or (set-empty)", actual: "(set-empty (MkConstraintSource \"a\" (Single)))" })~"},
        {sources, "(set-of " + kSingleA + " (Single))",
         R"~(UnexpectedTerm { expected: "ConstraintSource", actual: "(Single)" })~"},
        // Sources and domains.
        {source, R"~((MkConstraintSource "n"))~", R"~(ArityMismatch { node: "ConstraintSource", expected: 2, actual: 1 })~"},
        {source, "(MkConstraintSource 3 (Single))", R"~(UnexpectedTerm { expected: "string literal", actual: "3" })~"},
        {source, R"~((MkConstraintSourceX "n" (Single)))~",
         R"~(UnexpectedTerm { expected: "ConstraintSource", actual: "(MkConstraintSourceX \"n\" (Single))" })~"},
        {domain, "(Single 1)", R"~(ArityMismatch { node: "Single", expected: 0, actual: 1 })~"},
        {domain, "(Instantiated)", R"~(ArityMismatch { node: "Instantiated", expected: 1, actual: 0 })~"},
        {domain, "(Instantiated (NilExprs))", "ok (Instantiated (NilExprs))"},
        {domain, "(Instantiated (ConsExprs " + kOne + " (ConsExprs " + kTwo + " (NilExprs))))",
         "ok (Instantiated (ConsExprs " + kOne + " (ConsExprs " + kTwo + " (NilExprs))))"},
        {domain, R"~((Family (FVar "N") (Var (MkVar "i" 0 (MkNonce 3)))))~",
         R"~(ok (Family (FVar "N") (Var (MkVar "i" 0 (MkNonce 3)))))~"},
        {domain, "(Instantiated (NilExprs 1))", R"~(ArityMismatch { node: "NilExprs", expected: 0, actual: 1 })~"},
        {domain, "(Instantiated (MkTypes (vec-empty)))",
         R"~(UnexpectedTerm { expected: "Exprs", actual: "(MkTypes (vec-empty))" })~"},
        {domain, "(Sing)", R"~(UnexpectedTerm { expected: "ConstraintDomain", actual: "(Sing)" })~"},
        // Instances.
        {instance, kInstance, "ok " + kInstance},
        {instance, R"~((MkConstraintInstance "m" (NilExprs) 1))~",
         R"~(ArityMismatch { node: "ConstraintInstance", expected: 2, actual: 3 })~"},
        {instances, "(ConstrsEmpty)", "ok (ConstrsEmpty)"},
        {instances, "(ConstrsEmpty x)", R"~(ArityMismatch { node: "Empty", expected: 0, actual: 1 })~"},
        {instances, "(ConstrsInstance)", R"~(ArityMismatch { node: "Instance", expected: 1, actual: 0 })~"},
        {instances, "(Empty)", R"~(UnexpectedTerm { expected: "ConstraintInstances", actual: "(Empty)" })~"},
        {instances, "(Instance " + kInstance + ")",
         R"~(UnexpectedTerm { expected: "ConstraintInstances", actual: "(Instance (MkConstraintInstance \"m\" (NilExprs)))" })~"},
        {instances, "(ConstrsFamily (NilConditions) (ConstrsInstance " + kInstance + "))",
         "ok (ConstrsFamily (NilConditions) (ConstrsInstance " + kInstance + "))"},
        {instances, "(ConstrsFamily 1 (ConstrsEmpty))", R"~(UnexpectedTerm { expected: "Conditions", actual: "1" })~"},
        // Variable sets.
        {variables, R"~((VarsStream "x"))~", "ok"},
        {variables, "(VarsStream 1)", R"~(UnexpectedTerm { expected: "string literal", actual: "1" })~"},
        {variables, "(VarsStream)", R"~(ArityMismatch { node: "Stream", expected: 1, actual: 0 })~"},
        {variables, R"~((Var "x" (NilExprs)))~",
         R"~(UnexpectedTerm { expected: "Variables", actual: "(Var \"x\" (NilExprs))" })~"},
        {variables, "(VarsUnion (VarsStream 1) (VarsStream))", R"~(UnexpectedTerm { expected: "string literal", actual: "1" })~"},
        {variables, "(VarsFamily (NilConditions) " + kX + ")", "ok"},
        {variables, R"~((VarsVar "x"))~", R"~(ArityMismatch { node: "Var", expected: 2, actual: 1 })~"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the streamed text tells which row
    // failed.
    for (const Row& row : rows) EXPECT_EQ(row.decode(row.text), row.expected) << row.text;
}

// ConstraintHint has no encoder, so a successful decode in the table shows only "ok". Here the
// fields are read one by one, to catch children that land in the wrong place.
TEST(DetectionCodecs, DecodedValuesHoldTheirFields) {
    TermDag dag;
    // The last parenthesis of each raw piece belongs to its `)~"` delimiter, not to the term.
    // Joined, the pieces give a Sos1 of one source "a", a union of instance "m" with the empty
    // set, and a union of variable "x" at subscript 1.0 with stream "y".
    const std::string text = "(Sos1 (set-of " + kSingleA + R"~() (ConstrsUnion (ConstrsInstance )~" + kInstance +
                             R"~() (ConstrsEmpty)) (VarsUnion (VarsVar "x" (ConsExprs )~" + kOne +
                             R"~( (NilExprs))) (VarsStream "y"))))~";
    auto hint = from_term<ConstraintHint>(dag, term_of(dag, text));
    // Must stop the test on failure, because the lines below dereference the decoded value.
    ASSERT_TRUE(hint.ok()) << hint.error().debug();
    EXPECT_EQ(hint->kind(), HintKind::Sos1);
    // std::get throws if the node holds another alternative, so a wrong variant ends the test here
    // instead of being read as a Sos1.
    const auto& sos1 = std::get<ConstraintHint::Sos1>(hint->node);
    // The size is asserted before items()[0] is read, as an empty set has no first element.
    ASSERT_EQ(sos1.binary_var_source.size(), 1u);
    EXPECT_EQ(sos1.binary_var_source.items()[0].name, "a");
    // The operands of a union are held behind pointers, and left and right keep the order of the
    // term: the instance was written first, so it is on the left.
    const auto& big_m = std::get<ConstraintInstances::Union>(sos1.big_m_source.node);
    EXPECT_EQ(std::get<ConstraintInstances::Instance>(big_m.left->node).instance.name, "m");
    const auto& vars = std::get<Variables::Union>(sos1.variables.node);
    const auto& x = std::get<Variables::Var>(vars.left->node);
    EXPECT_EQ(x.var, Symbol("x"));
    ASSERT_EQ(x.subs.size(), 1u);
    EXPECT_EQ(std::get<Variables::Stream>(vars.right->node).body, Symbol("y"));
}

//! Nested unions come back as they went in.
TEST(DetectionCodecs, InstanceUnionsRoundTrip) {
    // The right operand is itself a union whose left side is empty. Equal text shows that decoding
    // neither drops the empty operand nor regroups the nesting, as a simplifying union would.
    const std::string i = "(ConstrsInstance " + kInstance + ")";
    const std::string j = R"~((ConstrsInstance (MkConstraintInstance "k" (ConsExprs )~" + kOne + " (NilExprs))))";
    const std::string text = "(ConstrsUnion " + i + " (ConstrsUnion (ConstrsEmpty) " + j + "))";
    EXPECT_EQ(decode<ConstraintInstances>(text), "ok " + text);
}

//! A union chain as deep as a sum of many variables decodes without running
//! out of stack.
TEST(DetectionCodecs, DeepUnionChainsDecode) {
    // The nesting runs down the right operand. With a depth of 2 the text would be `(VarsUnion
    // (VarsStream "x") (VarsUnion (VarsStream "x") (VarsStream "y")))`. Parsing, building the
    // term, decoding and destroying the nested value all happen within decode, so a step that
    // recursed too heavily on any of them would show up here.
    std::string text;
    const int depth = 20000;
    for (int k = 0; k < depth; ++k) text += R"~((VarsUnion (VarsStream "x") )~";
    text += R"~((VarsStream "y"))~";
    // Closes the opened unions, one parenthesis for each; the innermost stream has already closed
    // its own.
    text += std::string(depth, ')');
    EXPECT_EQ(decode<Variables>(text), "ok");
}

ConstraintSource single(const char* name) { return ConstraintSource{name, ConstraintDomain{ConstraintDomain::Single{}}}; }

// Keeps the subscripts in the order given, each as a Scalar term of its own. The terms are built
// anew on each call, so two calls with equal numbers make separately built sources.
ConstraintSource instantiated(const char* name, std::vector<double> subscripts) {
    ConstraintDomain::Instantiated d;
    for (double s : subscripts) d.subscripts.push_back(term<ConstraintDetection>(DE::Scalar{finite_float(s)}));
    return ConstraintSource{name, ConstraintDomain{std::move(d)}};
}

// The index is the same FVar "i" each time, so two families from this helper can differ only in
// their name and domain.
ConstraintSource family(const char* name, const char* domain) {
    return ConstraintSource{name, ConstraintDomain{ConstraintDomain::Family{
                                      term<ConstraintDetection>(DE::FVar{Symbol(domain)}),
                                      term<ConstraintDetection>(DE::FVar{Symbol("i")})}}};
}

// Prints the sources in the order the set holds them, which makes the text a check of the ordering
// as well as of the contents.
std::string encoded(const ConstraintSources& s) { return zarnic::expr_text(to_expr(s)); }

TEST(DetectionSources, OrderedByNameThenDomain) {
    // Names byte-wise, a proper prefix first, whatever the insertion order.
    EXPECT_EQ(encoded(ConstraintSources({single("b"), single("a"), single("ab")})),
              R"~((set-of (MkConstraintSource "a" (Single)) (MkConstraintSource "ab" (Single)) (MkConstraintSource "b" (Single))))~");
    // One name: Single, then Family, then Instantiated; instances by their
    // subscripts, a proper prefix first.
    ConstraintSources set;
    // The insertions run nearly backwards to the expected order, so a set that merely kept
    // insertion order would fail below.
    EXPECT_TRUE(set.insert(instantiated("c", {2})));
    EXPECT_TRUE(set.insert(instantiated("c", {1, 5})));
    EXPECT_TRUE(set.insert(instantiated("c", {1})));
    EXPECT_TRUE(set.insert(family("c", "N")));
    EXPECT_TRUE(set.insert(single("c")));
    // These sources are built afresh, and insert still returns false: a duplicate is recognised by
    // its name and domain, not by being the same object.
    EXPECT_FALSE(set.insert(instantiated("c", {1})));
    EXPECT_FALSE(set.insert(single("c")));
    std::vector<std::string> domains;
    // The sources all have the name "c", so the domain alone tells them apart.
    for (const ConstraintSource& s : set) domains.push_back(zarnic::expr_text(to_expr(s.domain)));
    const std::string one = "(Scalar (f64_with_fin_f64_ops 1.0))";
    // Subscripts are compared one position at a time before length counts. {1} comes before {1, 5}
    // as its prefix, and {1, 5} comes before {2} because 1 < 2 settles the first position, though
    // it is the longer list.
    EXPECT_EQ(domains, (std::vector<std::string>{
                           "(Single)", R"~((Family (FVar "N") (FVar "i")))~", "(Instantiated (ConsExprs " + one + " (NilExprs)))",
                           "(Instantiated (ConsExprs " + one + " (ConsExprs (Scalar (f64_with_fin_f64_ops 5.0)) (NilExprs))))",
                           "(Instantiated (ConsExprs (Scalar (f64_with_fin_f64_ops 2.0)) (NilExprs)))"}));
    // A default-constructed set encodes as `(set-of)`; the `(set-empty)` form is accepted on
    // decoding but isn't what the encoder writes.
    EXPECT_EQ(encoded(ConstraintSources()), "(set-of)");
}

// Only the sign of term_order's result is tested, in the usual three-way manner: below zero for
// before, zero for equal, above zero for after.
TEST(DetectionSources, TermOrderFollowsVariantsThenFields) {
    auto t = [](DE::Node n) { return DE(std::move(n)); };
    // The order of these two declarations matters, since creating a Symbol for a new text gives it
    // the next index. Neither text may be interned earlier in the same process, or the
    // expectations on `first` and `second` would depend on that earlier order.
    const Symbol first("term_order_first");
    const Symbol second("term_order_second");  // interned later: ordered after `first`
    // Variants in declaration order: Var < FVar < Scalar.
    EXPECT_TRUE(term_order(t(DE::Var{Var{second, 0, Nonce{0}}}), t(DE::FVar{first})) < 0);
    // The variant decides before any field is looked at, so even a negative scalar comes after a
    // free variable.
    EXPECT_TRUE(term_order(t(DE::FVar{second}), t(DE::Scalar{finite_float(-1)})) < 0);
    // Names by their interning index, not their text.
    EXPECT_TRUE(term_order(t(DE::FVar{first}), t(DE::FVar{second})) < 0);
    // Interned in reverse alphabetical order on purpose: a comparison by text would put
    // "aa_term_order" first and fail the check that follows.
    const Symbol zz("zz_term_order");
    const Symbol aa("aa_term_order");
    EXPECT_TRUE(term_order(t(DE::FVar{zz}), t(DE::FVar{aa})) < 0);
    // Floats by value, 0.0 and -0.0 alike, as == has them.
    EXPECT_TRUE(term_order(t(DE::Scalar{finite_float(1)}), t(DE::Scalar{finite_float(-2)})) > 0);
    // The result is exactly zero, so order and equality agree on the two zeros; if they didn't, a
    // sorted set could hold both of two terms that compare equal with ==.
    EXPECT_TRUE(term_order(t(DE::Scalar{finite_float(0.0)}), t(DE::Scalar{finite_float(-0.0)})) == 0);
    // Fields in order: the left operand decides before the operator.
    auto bin = [&](double l, MathBinOp op) {
        // The right operand is the same in each term, which leaves the left operand and the
        // operator as the only possible differences.
        return t(DE::Bin{term<ConstraintDetection>(DE::Scalar{finite_float(l)}), op,
                         term<ConstraintDetection>(DE::FVar{first})});
    };
    // Add comes before Mul, so the operators alone would give the opposite answer; 1 < 2 on the
    // left settles it first.
    EXPECT_TRUE(term_order(bin(1, MathBinOp::Mul), bin(2, MathBinOp::Add)) < 0);
    // With equal left operands the comparison moves on to the operator.
    EXPECT_TRUE(term_order(bin(1, MathBinOp::Add), bin(1, MathBinOp::Mul)) < 0);
    // The two terms are built separately, so zero here means that operands are compared by content
    // and not by address.
    EXPECT_TRUE(term_order(bin(1, MathBinOp::Add), bin(1, MathBinOp::Add)) == 0);
}

// The spelling is fixed to the letter, lower case with a hyphen for one and capitals for the
// other, so a change to either text must be made here too.
TEST(DetectionSources, HintKindNames) {
    EXPECT_EQ(hint_kind_name(HintKind::OneHot), "one-hot");
    EXPECT_EQ(hint_kind_name(HintKind::Sos1), "SOS1");
}

}  // namespace
}  // namespace tovelin::engine::hint_types_test
