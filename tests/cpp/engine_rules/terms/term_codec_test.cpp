// Leaf and list codecs of engine terms: the expressions they write, the values
// they read back from a term store, and their errors with exact texts.
#include "engine_rules/terms/term_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ast/annotations.h"
#include "ast/latex_node.h"
#include "ast/operators.h"
#include "ast/scalar.h"
#include "common/internal_error.h"
#include "engine_rules/terms/math_ops.h"
#include "engine_rules/terms/term_codec_impl.h"
#include "engine_rules/terms/tv_expr.h"
#include "engine_rules/vocabulary/sort_tables.h"
#include "zarnic/core/prelude.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/frontend/parser.h"
#include "zarnic/frontend/print_command.h"

namespace tovelin::engine {
namespace term_codec_test {
namespace {

//! An element type of a cons-form list for these tests: a word held as a
//! string literal, in the list sort of expressions.
struct Word {
    // The whole value; the codec below writes it exactly as it would write the string itself.
    std::string text;
    // Needed by the tests that compare whole decoded lists with the words they started from.
    friend bool operator==(const Word&, const Word&) = default;
};

}  // namespace
}  // namespace term_codec_test

using term_codec_test::Word;

// A specialisation has to be declared in a namespace that encloses its template, so the test
// namespace is closed for this one and the next, and opened again afterwards. The
// using-declaration above brings `Word` into reach.
template <>
struct TermCodec<Word> {
    // The `engine::` qualifier is needed: inside this struct the plain name `to_expr` finds the
    // member being defined, which takes a `Word` and hides the free function.
    static zarnic::Expr to_expr(const Word& w) { return engine::to_expr(w.text); }
    static Result<Word, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term) {
        auto text = engine::from_term<std::string>(dag, term);
        // The string codec's error is passed on unchanged, so a bad word in a list is reported as
        // a missing string literal and does not mention `Word`.
        if (!text.ok()) return Err(std::move(text).error());
        return Word{std::move(text).value()};
    }
};

// Inherits both the sort name and the cons names of expression lists, so a list of words is
// written with `ConsExprs` and `NilExprs`. The cons decoder can then be tested with plain strings
// as elements.
template <>
struct ListSort<Word> : ListSort<zarnic::Expr> {};

}  // namespace tovelin::engine

namespace tovelin::engine::term_codec_test {
namespace {

using ZCE = ZarnicConversionError;
using zarnic::Expr;
using zarnic::TermDag;
using zarnic::TermId;

// Prints an expression in the rule language, the same syntax that `term` below parses.
std::string text_of(const Expr& e) { return zarnic::expr_to_string(e); }

//! The term of a rule-language text, interned in `dag`.
TermId term(TermDag& dag, std::string_view text) {
    // Parses the text as one expression and interns it, so a test can state its input the way a
    // rule would.
    zarnic::Parser parser;
    auto e = parser.parse_expr_text(std::nullopt, text);
    // A typing mistake in a test's text throws here, so it cannot be taken for a decoding error
    // that the test expects.
    if (!e.ok()) throw std::runtime_error("bad test term: " + std::string(text));
    return dag.expr_to_term(e.value());
}

//! Writes `value`, checks the text, interns the expression and reads it back.
template <typename T>
void expect_round_trip(const T& value, std::string_view text) {
    // Adds the expected text to every failure below, which is needed because most calls come from
    // loops where the line number alone does not tell the values apart.
    SCOPED_TRACE(std::string(text));
    Expr e = to_expr(value);
    EXPECT_EQ(text_of(e), text);
    TermDag dag;
    // Decoding starts from the interned term and not from the expression, so the trip covers
    // encoding, interning and reading back.
    auto back = from_term<T>(dag, dag.expr_to_term(e));
    // An ASSERT in a helper leaves only the helper. It protects the dereference below, and the
    // calling test goes on with its next value.
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_TRUE(*back == value);
}

// Each value is checked in both directions. The text is compared as well as the value, because an
// encoder and a decoder that shared the same wrong name would still agree with each other.
TEST(LeafCodecs, EveryLeafValueRoundTrips) {
    for (int64_t v : {int64_t{0}, int64_t{-5}, std::numeric_limits<int64_t>::min(),
                      std::numeric_limits<int64_t>::max()})
        expect_round_trip(v, std::to_string(v));
    // Sizes keep their 64-bit pattern, without a range check.
    expect_round_trip(uint64_t{7}, "7");
    // Only the top bit is set. Read as a signed 64-bit number that is the smallest one,
    // -9223372036854775808, which is what gets written.
    expect_round_trip(uint64_t{1} << 63, "-9223372036854775808");
    // All 64 bits are set, which is -1 when read as signed.
    expect_round_trip(std::numeric_limits<uint64_t>::max(), "-1");
    expect_round_trip(true, "true");
    expect_round_trip(false, "false");
    expect_round_trip(std::string(), "\"\"");
    expect_round_trip(std::string("a b"), "\"a b\"");
    // A symbol is written just like a string, so the term does not tell them apart; the type asked
    // for when decoding decides which one comes back.
    expect_round_trip(Symbol("x_1"), "\"x_1\"");
    expect_round_trip(ast::NoExt{}, "(MkNoExt)");

    // The loops below turn an index into an enumerator, so each table must list its names in the
    // order of the enumerators' values. Reordering an enumeration makes its loop fail.
    const char* folds[] = {"(Sum)", "(Prod)", "(Min)", "(Max)"};
    for (int i = 0; i < 4; ++i) expect_round_trip(static_cast<ast::OverloadedFoldOp>(i), folds[i]);
    const char* kinds[] = {"(Binary)", "(Natural)", "(Integer)", "(Float)"};
    for (int i = 0; i < 4; ++i) expect_round_trip(static_cast<ast::ScalarKind>(i), kinds[i]);
    expect_round_trip(ast::Stage::Static, "(Static)");
    expect_round_trip(ast::Stage::Dynamic, "(Dynamic)");
    expect_round_trip(ast::SetKind::General, "(SGeneral)");
    expect_round_trip(ast::SetKind::Natural, "(SNatural)");
    const char* styles[] = {"(Sub)", "(Sup)", "(Bracket)", "(Parens)"};
    for (int i = 0; i < 4; ++i) expect_round_trip(static_cast<ast::SubscriptStyle>(i), styles[i]);

    // Every primitive operation, in declaration order; rule sets name them by index.
    const char* prims[] = {"Shape", "LenAt", "Sum", "Prod", "Roll", "Rows", "Indices", "Max", "Min", "Neg", "Abs",
                           "Sqrt", "Sin", "Cos", "Tan", "Asin", "Acos", "Atan", "Sinh", "Cosh", "Tanh", "Asinh",
                           "Acosh", "Atanh", "Exp", "Ln", "Log10", "Log2", "Ceil", "Floor", "Not",
                           "IterCategoryLabels", "CategoryLabelCount", "Stream", "Unique", "Enumerate", "NDEnumerate",
                           "Map", "FlatMap", "Filter", "GenArray", "GenDict", "Range", "DictKeys", "DictValues",
                           "DictItems"};
    // Ties the table to the loop bound below, which is a literal. A name added to or removed from
    // the table stops the build, so the loop can neither skip a name nor read past the end.
    static_assert(std::size(prims) == 46);
    // The names are written with a leading `P`, so index 1 gives `(PLenAt)`. The prefix keeps
    // `(PMax)` apart from the fold operation `(Max)` and the binary operation `(BMax)`.
    for (int i = 0; i < 46; ++i)
        expect_round_trip(static_cast<MathPrimOp>(i), "(P" + std::string(prims[i]) + ")");
    // Every binary operation, in declaration order.
    const char* bins[] = {"Add", "Sub", "Mul",  "Div",       "Rem",   "Pow", "Max", "Min", "And", "Or",
                          "Xor", "Diff", "Intersect", "Union", "Eql", "Neq", "Lt",  "Leq", "Gt",  "Geq"};
    // Here the prefix is `B`, which also keeps subtraction, `(BSub)`, apart from the subscript
    // style `(Sub)`.
    for (int i = 0; i < 20; ++i)
        expect_round_trip(static_cast<MathBinOp>(i), "(B" + std::string(bins[i]) + ")");
}

// Reads terms written by hand, without the encoder, to pin down what the decoder alone does with
// them.
TEST(LeafCodecs, DecodingPeculiarities) {
    TermDag dag;
    // The reverse of the size encoding above: a negative literal is accepted and its bits are
    // kept, so -1 becomes the largest 64-bit size.
    auto size = from_term<uint64_t>(dag, term(dag, "-1"));
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(*size, std::numeric_limits<uint64_t>::max());
    // Equal texts give one symbol.
    const TermId s = term(dag, "\"name\"");
    // Decodes one term twice and then compares with a symbol built directly from the text, so
    // equality does not depend on where a symbol came from.
    EXPECT_EQ(from_term<Symbol>(dag, s).value(), from_term<Symbol>(dag, s).value());
    EXPECT_EQ(from_term<Symbol>(dag, s).value(), Symbol("name"));
}

//! The error of decoding a term as T, or none when it decodes.
template <typename T>
std::function<std::optional<ZCE>(const TermDag&, TermId)> error_as() {
    // Hides the decoded type behind one function signature, so decoders of different types can sit
    // in one table of cases.
    return [](const TermDag& dag, TermId t) -> std::optional<ZCE> {
        auto r = from_term<T>(dag, t);
        // Success becomes an empty optional, which the loop over the cases reports as a failure,
        // since each case there must be refused.
        if (r.ok()) return std::nullopt;
        return std::move(r).error();
    };
}

// Two kinds of error are told apart. A known constructor with children is an arity mismatch; any
// other term is an unexpected term, shown in full.
TEST(LeafCodecs, ErrorsNameTheExpectedFormAndTheTerm) {
    struct Case {
        const char* term;
        std::function<std::optional<ZCE>(const TermDag&, TermId)> decode;
        ZCE error;
    };
    using U = ZCE::UnexpectedTerm;
    using A = ZCE::ArityMismatch;
    // An arity error gives the name without its prefix: `(BPow 1 2)` yields `Pow`, 0 expected, 2
    // found. The name is judged before the children are counted, so `(BFoo x)` is an unexpected
    // term although it has a child too.
    const std::vector<Case> cases = {
        {"x", error_as<int64_t>(), U{"int literal", "x"}},
        {"1.5", error_as<uint64_t>(), U{"int literal", "1.5"}},
        {"(f 1)", error_as<int64_t>(), U{"int literal", "(f 1)"}},
        {"3", error_as<bool>(), U{"bool literal", "3"}},
        {"true", error_as<std::string>(), U{"string literal", "true"}},
        {"x", error_as<Symbol>(), U{"string literal", "x"}},
        // Enumerations: the variant's name with children, the type's name otherwise.
        {"(Sum 1)", error_as<ast::OverloadedFoldOp>(), A{"Sum", 0, 1}},
        {"(sum)", error_as<ast::OverloadedFoldOp>(), U{"OverloadedFoldOp", "(sum)"}},
        {"x", error_as<ast::ScalarKind>(), U{"ScalarKind", "x"}},
        {"(Static)", error_as<ast::ScalarKind>(), U{"ScalarKind", "(Static)"}},
        {"(Dynamic 1 2)", error_as<ast::Stage>(), A{"Dynamic", 0, 2}},
        {"\"Static\"", error_as<ast::Stage>(), U{"Stage", "\"Static\""}},
        {"(MkNoExt 1)", error_as<ast::NoExt>(), A{"NoExt", 0, 1}},
        {"(NoExt)", error_as<ast::NoExt>(), U{"NoExt", "(NoExt)"}},
        {"(SGeneral (f))", error_as<ast::SetKind>(), A{"General", 0, 1}},
        {"(General)", error_as<ast::SetKind>(), U{"SetKind", "(General)"}},
        {"(S)", error_as<ast::SetKind>(), U{"SetKind", "(S)"}},
        {"(Sup 1)", error_as<ast::SubscriptStyle>(), A{"Sup", 0, 1}},
        {"(sub)", error_as<ast::SubscriptStyle>(), U{"SubscriptStyle", "(sub)"}},
        {"\"Sub\"", error_as<ast::SubscriptStyle>(), U{"SubscriptStyle", "\"Sub\""}},
        {"(PLenAt x)", error_as<MathPrimOp>(), A{"LenAt", 0, 1}},
        {"(LenAt)", error_as<MathPrimOp>(), U{"MathPrimOp", "(LenAt)"}},
        {"(P)", error_as<MathPrimOp>(), U{"MathPrimOp", "(P)"}},
        {"(BPow 1 2)", error_as<MathBinOp>(), A{"Pow", 0, 2}},
        {"(BFoo)", error_as<MathBinOp>(), U{"MathBinOp", "(BFoo)"}},
        {"(PAdd)", error_as<MathBinOp>(), U{"MathBinOp", "(PAdd)"}},
        {"(BAdd x)", error_as<MathBinOp>(), A{"Add", 0, 1}},
        {"(BFoo x)", error_as<MathBinOp>(), U{"MathBinOp", "(BFoo x)"}},
        {"(Add)", error_as<MathBinOp>(), U{"MathBinOp", "(Add)"}},
        {"(badd)", error_as<MathBinOp>(), U{"MathBinOp", "(badd)"}},
        {"(PMax)", error_as<MathBinOp>(), U{"MathBinOp", "(PMax)"}},
        {"(BAdd)", error_as<MathPrimOp>(), U{"MathPrimOp", "(BAdd)"}},
        {"x", error_as<MathBinOp>(), U{"MathBinOp", "x"}},
        {"2.5", error_as<MathPrimOp>(), U{"MathPrimOp", "2.5"}},
        {"(MkNoExt)", error_as<VarCantHappen>(), U{"VarCantHappen", "some term"}},
    };
    for (const Case& c : cases) {
        // A new store for each case, so no case depends on terms interned by an earlier one.
        TermDag dag;
        // The store is passed by reference and `term` runs before the decoder is entered, so the
        // decoder sees the store with the new term already in it.
        const std::optional<ZCE> error = c.decode(dag, term(dag, c.term));
        ASSERT_TRUE(error.has_value()) << c.term;
        // Compares the error's kind and fields; the wording is checked separately after the loop.
        EXPECT_EQ(*error, c.error) << c.term << ": " << error->debug();
    }
    // The messages show the fields.
    TermDag dag;
    // One message for each kind of error, written out in full, so a change of wording shows up
    // here even when the fields stay the same.
    EXPECT_EQ(from_term<ast::OverloadedFoldOp>(dag, term(dag, "(sum)")).error().message(),
              "Internal error: unexpected term in the e-graph engine: expected OverloadedFoldOp, got `(sum)`.");
    EXPECT_EQ(from_term<ast::NoExt>(dag, term(dag, "(MkNoExt 1)")).error().message(),
              "Internal error: arity mismatch in the e-graph engine: term `NoExt` expects 0 arguments, got 1.");
}

TEST(LeafCodecs, ValuesWithoutValuesAreNeverEncoded) {
    // No VarCantHappen exists; the encoder is reached only through a broken invariant.
    alignas(VarCantHappen) unsigned char storage[sizeof(VarCantHappen)] = {};
    // Encoding has no error result to return, so it throws. Decoding to the same type, tested
    // above, returns an ordinary unexpected-term error instead.
    EXPECT_THROW((void)to_expr(*reinterpret_cast<const VarCantHappen*>(storage)), InternalError);
}

// ---------------------------------------------------------------------------
// List encoding.

std::vector<Expr> exprs(std::initializer_list<const char*> names) {
    // Turns each name into a variable, in the order given, so the list cases show their items by
    // name.
    std::vector<Expr> out;
    for (const char* n : names) out.push_back(zarnic::core::expr_var(n));
    return out;
}

TEST(ListEncoding, ShapesOfBothForms) {
    // The representation chooses the form: a pair of names gives the cons form, `std::nullopt` the
    // vector form. Being constexpr, this line also requires the choice to be known at compile
    // time.
    constexpr ListRepresentation cons = ListSort<Expr>::representation;
    struct Case {
        Expr list;
        const char* text;
    };
    // These named vectors are the borrowed inputs, passed with an explicit element type. The cases
    // that leave the element type out hand over a temporary vector, which the encoder owns.
    const std::vector<std::string> no_strings;
    // Unsorted and with a repeated item, so an encoder that sorted the list or dropped duplicates
    // would be noticed.
    const std::vector<std::string> strings = {"b", "a", "b"};
    const std::vector<ast::SubscriptStyle> styles = {ast::SubscriptStyle::Parens, ast::SubscriptStyle::Sub};
    const std::vector<Expr> none;
    const std::vector<Expr> one = exprs({"x"});
    const std::vector<Expr> three = exprs({"x", "y", "z"});
    const std::vector<Case> cases = {
        // The vector form always has its wrapper, around (vec-empty) when empty.
        {list_to_expr<std::string>(no_strings), "(MkStrs (vec-empty))"},
        {list_to_expr<std::string>(strings), "(MkStrs (vec-of \"b\" \"a\" \"b\"))"},
        {list_to_expr<ast::SubscriptStyle>(styles), "(MkSubscriptStyles (vec-of (Parens) (Sub)))"},
        {TermCodec<std::vector<std::string>>::to_expr(strings), "(MkStrs (vec-of \"b\" \"a\" \"b\"))"},
        // The cons form is the bare Nil when empty, the first item outermost.
        {slice_to_expr<Expr>("Exprs", cons, none), "(NilExprs)"},
        {slice_to_expr<Expr>("Exprs", cons, one), "(ConsExprs x (NilExprs))"},
        {slice_to_expr<Expr>("Exprs", cons, three), "(ConsExprs x (ConsExprs y (ConsExprs z (NilExprs))))"},
        // Owned expressions are taken over unchanged.
        {slice_to_expr("Exprs", cons, exprs({"x", "y", "z"})), "(ConsExprs x (ConsExprs y (ConsExprs z (NilExprs))))"},
        {slice_to_expr("Exprs", cons, std::vector<Expr>{}), "(NilExprs)"},
        // The list sort names only the vector form's wrapper; the cons form uses its two names.
        {slice_to_expr<Expr>("Ignored", ConsNames{"E", "C"}, one), "(C x (E))"},
        {slice_to_expr<Expr>("Exprs", std::nullopt, three), "(MkExprs (vec-of x y z))"},
        // Caller-chosen encoders, over borrowed values and over owned ones.
        {slice_to_expr<std::string>("Exprs", cons, strings,
                                    [](const std::string& s) { return zarnic::core::expr_var(s); }),
         "(ConsExprs b (ConsExprs a (ConsExprs b (NilExprs))))"},
        {slice_to_expr("Exprs", cons, std::vector<Symbol>{Symbol("i"), Symbol("j")},
                       [](Symbol&& s) { return zarnic::core::expr_var(s.str()); }),
         "(ConsExprs i (ConsExprs j (NilExprs)))"},
    };
    // Compares printed texts, so a failure shows the nesting of the list.
    for (const Case& c : cases) EXPECT_EQ(text_of(c.list), c.text);
}

// The encoder passed in is called once for each item, but the order of the calls depends on the
// form. This matters to a caller whose encoder changes some state as it runs.
TEST(ListEncoding, EncodesEachItemOnceInFormOrder) {
    std::vector<int64_t> order;
    // Notes each value before encoding it, so `order` ends up as the sequence of calls.
    auto record = [&order](const int64_t& v) {
        order.push_back(v);
        return to_expr(v);
    };
    const std::vector<int64_t> items = {1, 2, 3};
    (void)slice_to_expr<int64_t>("Ints", std::nullopt, items, record);
    // The vector form encodes from first to last.
    EXPECT_EQ(order, (std::vector<int64_t>{1, 2, 3}));
    // Without this the second run would add to the first and the comparison would see six values.
    order.clear();
    (void)slice_to_expr<int64_t>("Ints", ConsNames{"NilInts", "ConsInts"}, items, record);
    // The cons form is built from its end: 3 is encoded first and joined to the Nil, then 2 and 1
    // are wrapped around it. The list itself still reads 1, 2, 3.
    EXPECT_EQ(order, (std::vector<int64_t>{3, 2, 1}));
}

// The list names exist twice, in the vocabulary's table and in the `ListSort` traits that the
// codecs use. This test fails when only one of the two is changed.
TEST(ListEncoding, ListSortsAgreeWithTheVocabulary) {
    for (Vocabulary v : {Vocabulary::ConstraintDetection, Vocabulary::Latex})
        EXPECT_EQ(list_sort_name(v, EngineType::String), ListSort<std::string>::name);
    EXPECT_EQ(list_sort_name(Vocabulary::Latex, EngineType::SubscriptStyle), ListSort<ast::SubscriptStyle>::name);
    EXPECT_EQ(list_sort_name(Vocabulary::Latex, EngineType::TVExpr), ListSort<Expr>::name);
    // The lines below dereference the optional, so the test has to stop here if it is empty.
    ASSERT_TRUE(ListSort<Expr>::representation.has_value());
    // The cons names are the sort's name behind `Nil` and `Cons`: `Exprs` gives `NilExprs` and
    // `ConsExprs`.
    EXPECT_EQ(ListSort<Expr>::representation->nil, "Nil" + std::string(ListSort<Expr>::name));
    EXPECT_EQ(ListSort<Expr>::representation->cons, "Cons" + std::string(ListSort<Expr>::name));
}

// ---------------------------------------------------------------------------
// List decoding.

const char* const kArity0 = "Internal error: arity mismatch in the e-graph engine: term `NilExprs` expects 0 arguments, got 1.";

// Spells the message out by hand and does not ask the error type for it, so the cases check the
// wording as well as the fields.
std::string unexpected(std::string_view expected, std::string_view actual) {
    return "Internal error: unexpected term in the e-graph engine: expected " + std::string(expected) + ", got `" +
           std::string(actual) + "`.";
}

// The same for a wrong number of arguments: `arity("Sub", 0, 1)` says that `Sub` expects 0
// arguments and got 1.
std::string arity(std::string_view node, int expected, int actual) {
    return "Internal error: arity mismatch in the e-graph engine: term `" + std::string(node) + "` expects " +
           std::to_string(expected) + " arguments, got " + std::to_string(actual) + ".";
}

//! The decoded texts, or the error's message.
template <typename T, typename R>
std::variant<std::vector<std::string>, std::string> outcome(R&& r) {
    // A failed result becomes its message. The variant keeps that apart from a list that decoded
    // to no elements, which a bare vector could not do.
    if (!r.ok()) return r.error().message();
    // Copies the elements into one common type, whatever container the decoder returned, so the
    // same expected value serves each decoder.
    std::vector<std::string> out;
    for (const T& v : r.value()) {
        if constexpr (std::is_same_v<T, Word>)
            out.push_back(v.text);
        else
            out.push_back(v);
    }
    // Reached only on success; the vector becomes the first alternative of the variant.
    return out;
}

using Outcome = std::variant<std::vector<std::string>, std::string>;
using Words = std::vector<std::string>;

// Each case goes through three ways of reading a cons list, which must agree on both the elements
// and the error.
TEST(ListDecoding, ConsForm) {
    struct Case {
        const char* term;
        Outcome expected;
    };
    // A cell needs exactly two children and the Nil none. The vector form `(MkExprs ...)` is
    // refused here, although the encoder can write it for the same sort, because the element type
    // settles which form is read.
    const std::vector<Case> cases = {
        {"(NilExprs)", Words{}},
        {"(ConsExprs \"a\" (ConsExprs \"b\" (NilExprs)))", Words{"a", "b"}},
        {"(ConsExprs \"a\" (ConsExprs \"a\" (NilExprs)))", Words{"a", "a"}},
        {"(NilExprs x)", kArity0},
        {"(ConsExprs \"a\")", arity("ConsExprs", 2, 1)},
        {"(ConsExprs \"a\" (NilExprs) (NilExprs))", arity("ConsExprs", 2, 3)},
        {"(ConsExprs \"a\" (ConsExprs \"b\" (NilExprs 1)))", kArity0},
        // Only the malformed rest is shown, once the elements before it are read.
        {"(ConsExprs \"a\" (Foo))", unexpected("Exprs", "(Foo)")},
        // An element is read before the rest of the chain is looked at.
        {"(ConsExprs 1 (Foo))", unexpected("string literal", "1")},
        {"(ConsExprs \"a\" (ConsExprs 2 (NilExprs 1)))", unexpected("string literal", "2")},
        {"(MkExprs (vec-of \"a\"))", unexpected("Exprs", "(MkExprs (vec-of \"a\"))")},
        {"(nilExprs)", unexpected("Exprs", "(nilExprs)")},
        {"x", unexpected("Exprs", "x")},
        {"3", unexpected("Exprs", "3")},
    };
    // The case's text is added to each check, since the three decoders share one expected outcome.
    for (const Case& c : cases) {
        TermDag dag;
        const TermId t = term(dag, c.term);
        EXPECT_EQ(outcome<Word>(list_from_term<Word>("NilExprs", "ConsExprs", dag, t)), c.expected) << c.term;
        EXPECT_EQ(outcome<Word>(list_vec_from_term<Word>("NilExprs", "ConsExprs", dag, t)), c.expected) << c.term;
        // The codec of the whole vector must pick the cons form by itself from the element's list
        // sort; the two calls above are given the names.
        EXPECT_EQ(outcome<Word>(TermCodec<std::vector<Word>>::from_term(dag, t)), c.expected) << c.term;
    }
}

// The wrapper's name must fit the element type even when the list is empty, which is why `(MkTypes
// (vec-of))` is refused for strings.
TEST(ListDecoding, VectorForm) {
    struct Case {
        const char* term;
        Outcome expected;
    };
    // An empty list is read from both `(vec-empty)` and `(vec-of)`, though the encoder writes the
    // first. Unlike in the cons form, a wrong number of children is not an arity mismatch here.
    const std::vector<Case> cases = {
        {"(MkStrs (vec-empty))", Words{}},
        {"(MkStrs (vec-of))", Words{}},
        {"(MkStrs (vec-of \"b\" \"a\" \"b\"))", Words{"b", "a", "b"}},
        // A wrong count at either level is an unexpected term, shown whole.
        {"(MkStrs (vec-empty \"a\"))", unexpected("Vec", "(MkStrs (vec-empty \"a\"))")},
        {"(MkStrs)", unexpected("Vec", "(MkStrs)")},
        {"(MkStrs (vec-of) (vec-of))", unexpected("Vec", "(MkStrs (vec-of) (vec-of))")},
        {"(MkStrs \"a\")", unexpected("Vec", "(MkStrs \"a\")")},
        {"(MkStrs (set-of \"a\"))", unexpected("Vec", "(MkStrs (set-of \"a\"))")},
        {"(MkTypes (vec-of))", unexpected("Vec", "(MkTypes (vec-of))")},
        {"(MkStr (vec-of))", unexpected("Vec", "(MkStr (vec-of))")},
        {"(ConsExprs \"a\" (NilExprs))", unexpected("Vec", "(ConsExprs \"a\" (NilExprs))")},
        {"\"a\"", unexpected("Vec", "\"a\"")},
        // The first bad element decides; those after it are not read.
        {"(MkStrs (vec-of \"a\" 1 2.5))", unexpected("string literal", "1")},
    };
    for (const Case& c : cases) {
        TermDag dag;
        const TermId t = term(dag, c.term);
        // The direct decoder and, below it, the codec of the whole vector must give the same
        // outcome.
        EXPECT_EQ(outcome<std::string>(vec_of_from_term<std::string>(dag, t)), c.expected) << c.term;
        EXPECT_EQ(outcome<std::string>(TermCodec<std::vector<std::string>>::from_term(dag, t)), c.expected)
            << c.term;
    }
    TermDag dag;
    // A second element type, with a wrapper name of its own, shows that the name comes from the
    // element type.
    auto styles = vec_of_from_term<ast::SubscriptStyle>(dag, term(dag, "(MkSubscriptStyles (vec-of (Sup) (Sub)))"));
    ASSERT_TRUE(styles.ok());
    EXPECT_EQ(*styles, (std::vector<ast::SubscriptStyle>{ast::SubscriptStyle::Sup, ast::SubscriptStyle::Sub}));
    // The wrapper and the vector are well formed here; only the element is wrong. Its error comes
    // back as it is, naming `Sub` and not the list.
    auto bad = vec_of_from_term<ast::SubscriptStyle>(dag, term(dag, "(MkSubscriptStyles (vec-of (Sub 1)))"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), arity("Sub", 0, 1));
}

// Counts the calls to the element decoder, because the returned error alone would not show whether
// later elements were still read.
TEST(ListDecoding, ElementsStopAtTheFirstFailure) {
    TermDag dag;
    const TermId a = term(dag, "\"a\"");
    const TermId bad = term(dag, "1");
    size_t calls = 0;
    // Wraps the ordinary string decoder, so results and errors stay the same and only the count is
    // added.
    auto counting = [&calls](const TermDag& d, TermId t) {
        ++calls;
        return from_term<std::string>(d, t);
    };
    // With no ids the result is an empty list, and the decoder is not called.
    auto empty = collect_from_terms<std::string>(dag, {}, counting);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(calls, 0u);

    // The first bad id is the third of five. Decoding makes two good calls and one failing call,
    // then stops, so the count is 3 and the last two ids are not read.
    const TermId ids[] = {a, a, bad, a, bad};
    auto failed = collect_from_terms<std::string>(dag, ids, counting);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), ZCE(ZCE::UnexpectedTerm{"string literal", "1"}));
    EXPECT_EQ(calls, 3u);

    const TermId good[] = {a, a};
    // Takes no decoder from the caller; the element type alone selects the codec.
    auto both = decode_list_elements<std::string>(dag, good);
    ASSERT_TRUE(both.ok());
    EXPECT_EQ(*both, (std::vector<std::string>{"a", "a"}));
}

// Strings and styles take the vector form, words the cons form, so both forms are read back from
// what the encoder really writes.
TEST(ListDecoding, EncodedListsReadBackInOrder) {
    TermDag dag;
    const std::vector<std::string> strings = {"x", "", "x y"};
    auto s = from_term<std::vector<std::string>>(dag, dag.expr_to_term(to_expr(strings)));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, strings);
    const std::vector<ast::SubscriptStyle> styles = {ast::SubscriptStyle::Bracket, ast::SubscriptStyle::Sup};
    auto st = from_term<std::vector<ast::SubscriptStyle>>(dag, dag.expr_to_term(to_expr(styles)));
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(*st, styles);
    // The cons encoder works from the last item and the decoder from the first, so a slip in
    // either would reverse this list. The repeated word must survive as well.
    const std::vector<Word> words = {{"p"}, {"q"}, {"p"}};
    auto w = from_term<std::vector<Word>>(dag, dag.expr_to_term(to_expr(words)));
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(*w, words);
}

// A cons list is as deep as it is long. One call per cell would need 200000 nested calls, so
// encoding, interning and decoding all have to get along without that.
TEST(ListDecoding, LongConsChainsNeedNoDeepStack) {
    constexpr size_t n = 200000;
    std::vector<Word> words;
    words.reserve(n);
    // The texts repeat after 1000 items. Item 0 is "0", and the last one, 199999, leaves 999,
    // which explains the two ends checked below.
    for (size_t i = 0; i < n; ++i) words.push_back(Word{std::to_string(i % 1000)});
    Expr list = to_expr(words);
    TermDag dag;
    const TermId t = dag.expr_to_term(list);
    auto queue = list_from_term<Word>("NilExprs", "ConsExprs", dag, t);
    ASSERT_TRUE(queue.ok());
    // The size is checked before the two ends are read, as `front` and `back` need a list that is
    // not empty.
    ASSERT_EQ(queue->size(), n);
    EXPECT_EQ(queue->front().text, "0");
    EXPECT_EQ(queue->back().text, "999");
    auto vec = list_vec_from_term<Word>("NilExprs", "ConsExprs", dag, t);
    ASSERT_TRUE(vec.ok());
    // Compares all the items, so an error in the middle that the check of the two ends would miss
    // is found here.
    EXPECT_TRUE(*vec == words);

    // A bad end far down the chain is still reported, with only that end shown.
    TermId rest = dag.app("Foo", std::span<const TermId>());
    // One element term is shared by all the cells; only the cells themselves differ.
    const TermId element = dag.lit(zarnic::Literal::string("e"));
    // Builds from the inside out, each turn wrapping the chain made so far, so `(Foo)` ends up
    // below 200000 cells and the decoder meets it last.
    for (size_t i = 0; i < n; ++i) rest = dag.app("ConsExprs", {element, rest});
    auto bad = list_vec_from_term<Word>("NilExprs", "ConsExprs", dag, rest);
    ASSERT_FALSE(bad.ok());
    // The elements before the bad end are valid and are not part of the message, which therefore
    // stays short however long the chain is.
    EXPECT_EQ(bad.error().message(), unexpected("Exprs", "(Foo)"));
}

// ---------------------------------------------------------------------------
// Boxed fields.

TEST(BoxedFields, DecodeThenBox) {
    // The first star opens the result and the second the box, so `**kind` is the decoded value
    // itself.
    TermDag dag;
    auto kind = decode_boxed<ast::SetKind>(dag, term(dag, "(SGeneral)"));
    ASSERT_TRUE(kind.ok());
    EXPECT_EQ(**kind, ast::SetKind::General);
    auto styles = decode_boxed<std::vector<ast::SubscriptStyle>>(dag, term(dag, "(MkSubscriptStyles (vec-of (Sub)))"));
    ASSERT_TRUE(styles.ok());
    EXPECT_EQ(**styles, std::vector<ast::SubscriptStyle>{ast::SubscriptStyle::Sub});
    // A boxed value is written as the value.
    EXPECT_EQ(text_of(to_expr(ast::Rc<ast::SetKind>(ast::SetKind::Natural))), "(SNatural)");

    // Boxing adds nothing to a failure: the error is the one the value's own codec gives.
    auto malformed = decode_boxed<ast::SetKind>(dag, term(dag, "(SGeneral 1)"));
    ASSERT_FALSE(malformed.ok());
    EXPECT_EQ(malformed.error(), ZCE(ZCE::ArityMismatch{"General", 0, 1}));
    // Asking for the boxed type through `from_term` behaves like `decode_boxed`. `(Sub)` is a
    // proper subscript style, but the type asked for is a set kind, so it is refused.
    auto other = from_term<ast::Rc<ast::SetKind>>(dag, term(dag, "(Sub)"));
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error(), ZCE(ZCE::UnexpectedTerm{"SetKind", "(Sub)"}));
}

}  // namespace
}  // namespace tovelin::engine::term_codec_test
