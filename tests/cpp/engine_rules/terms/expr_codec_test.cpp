// Expression, condition, pair and type terms through their codecs: random
// trees of both plain extensions round-trip through a term store and through a
// model engine, the encodings have the vocabulary's shapes, malformed terms are
// refused with the errors of the first failing place, and deep chains go both
// ways without exhausting the stack.
#include "engine_rules/terms/expr_codec.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine_rules/model_egraph.h"
#include "support/random_terms.h"
#include "zarnic/experimental/interface.h"
#include "zarnic/frontend/parser.h"

namespace tovelin::engine::expr_codec_test {
namespace {

using ZCE = ZarnicConversionError;
using zarnic::TermDag;
using zarnic::TermId;

//! The payloads of the plain extensions: none anywhere.
struct PlainPayloads {
    static constexpr bool has_ext = false;
    template <typename G>
    static ast::Rc<ast::NoExt> fold(G&) {
        return ast::Rc<ast::NoExt>(ast::NoExt{});
    }
    template <typename G>
    static ast::Rc<ast::NoExt> subscript(G&) {
        return ast::Rc<ast::NoExt>(ast::NoExt{});
    }
    template <typename G>
    static ast::Rc<ast::NoExt> belong_to(G&) {
        return ast::Rc<ast::NoExt>(ast::NoExt{});
    }
};

TermId term_of(TermDag& dag, std::string_view text) {
    zarnic::Parser parser;
    auto e = parser.parse_expr_text(std::nullopt, text);
    if (!e.ok()) throw std::runtime_error("bad test term: " + std::string(text));
    return dag.expr_to_term(*e);
}

template <typename T>
std::string error_of(const std::string& text) {
    TermDag dag;
    auto r = from_term<T>(dag, term_of(dag, text));
    return r.ok() ? "decoded" : r.error().debug();
}

std::string arity(const std::string& node, uint64_t expected, uint64_t actual) {
    return ZCE(ZCE::ArityMismatch{node, expected, actual}).debug();
}
std::string unexpected(const char* expected, const char* actual) {
    return ZCE(ZCE::UnexpectedTerm{expected, actual}).debug();
}

// ---------------------------------------------------------------------------
// Round trips.

//! Encodes, interns and decodes `trees` random expressions of extension X,
//! and their types, conditions and dimensions on the way.
template <typename X>
void round_trip_random_trees(uint64_t seed, int trees) {
    test::RandomTerms<X, PlainPayloads> gen(seed);
    for (int i = 0; i < trees; ++i) {
        TVExprBox<X> e = gen.expr(4);
        TermDag dag;
        zarnic::Expr encoded = to_expr(*e);
        auto back = from_term<TVExpr<X>>(dag, dag.expr_to_term(encoded));
        ASSERT_TRUE(back.ok()) << zarnic::expr_text(encoded) << "\n" << back.error().debug();
        EXPECT_EQ(*back, *e) << zarnic::expr_text(encoded);
        // Encoding the decoded value gives the same expression.
        EXPECT_EQ(to_expr(*back), encoded);

        TVTypeBox<X> t = gen.type(3);
        auto type_back = from_term<TVType<X>>(dag, dag.expr_to_term(to_expr(*t)));
        ASSERT_TRUE(type_back.ok()) << type_back.error().debug();
        EXPECT_EQ(*type_back, *t) << zarnic::expr_text(to_expr(*t));

        Condition<X> c = gen.condition(2);
        auto cond_back = from_term<Condition<X>>(dag, dag.expr_to_term(to_expr(c)));
        ASSERT_TRUE(cond_back.ok()) << cond_back.error().debug();
        EXPECT_EQ(*cond_back, c);

        TVExprPair<X> p{gen.expr(2), gen.expr(2)};
        auto pair_back = from_term<TVExprPair<X>>(dag, dag.expr_to_term(to_expr(p)));
        ASSERT_TRUE(pair_back.ok()) << pair_back.error().debug();
        EXPECT_EQ(*pair_back, p);

        OptionalTVType<X> hint;
        if (gen.coin()) hint = gen.type(2);
        auto hint_back = from_term<OptionalTVType<X>>(dag, dag.expr_to_term(to_expr(hint)));
        ASSERT_TRUE(hint_back.ok()) << hint_back.error().debug();
        EXPECT_EQ(*hint_back, hint);
    }
    // Every variant came up at least once (Ext has no values here).
    EXPECT_EQ(gen.expr_variants.size(), 19u);
    EXPECT_EQ(gen.condition_variants.size(), 3u);
    EXPECT_EQ(gen.type_variants.size(), 17u);
    EXPECT_EQ(gen.dim_variants.size(), 3u);
}

TEST(ExprCodec, RandomPlainTreesRoundTrip) { round_trip_random_trees<PlainExt>(0x5eed, 300); }

TEST(ExprCodec, RandomDetectionTreesRoundTrip) { round_trip_random_trees<ConstraintDetection>(0xdec0de, 300); }

//! The encoder that stores each node once writes every kind of node (those
//! whose conditions or pairs hold sub-expressions too) as the codec writes the
//! whole expression: the same stored term, in a store shared by many trees.
TEST(ExprCodec, StoredEncodingIsTheWrittenOutOne) {
    test::RandomTerms<ConstraintDetection, PlainPayloads> gen(0x570ed);
    zarnic::core::TermActions batch(RuleSpan::host(__FILE__, __LINE__, 0));
    StoredExprEncoder<ConstraintDetection> encoder(batch);
    for (int i = 0; i < 300; ++i) {
        TVExprBox<ConstraintDetection> e = gen.expr(4);
        const TermId stored = encoder.encode(e);
        const zarnic::Expr written = to_expr(*e);
        EXPECT_EQ(stored, batch.expr(written)) << zarnic::expr_text(written);
        // A tree met again gives the term it gave.
        EXPECT_EQ(encoder.encode(e), stored);
    }
    EXPECT_EQ(gen.expr_variants.size(), 19u);
}

//! Numbers every other box it is asked about, on the first asking, from 0.
class EveryOtherBox final : public BoxNumbering<ConstraintDetection> {
public:
    std::optional<uint32_t> number(const TVExpr<ConstraintDetection>* node) const override {
        auto [it, fresh] = m_numbers.try_emplace(node, std::nullopt);
        if (fresh && m_asked++ % 2 == 0) it->second = m_next++;
        return it->second;
    }

private:
    mutable std::map<const TVExpr<ConstraintDetection>*, std::optional<uint32_t>> m_numbers;
    mutable uint32_t m_asked = 0;
    mutable uint32_t m_next = 0;
};

// An encoder that keeps some boxes' terms by number writes the store that
// one keeping them all by address writes, term for term, a box met again
// (by itself or by its number) and an equal tree in other boxes included.
TEST(ExprCodec, StoredEncodingThroughANumberingIsTheOneByAddress) {
    for (const bool room : {false, true}) {
        test::RandomTerms<ConstraintDetection, PlainPayloads> gen(0xb0c5);
        zarnic::core::TermActions by_address(RuleSpan::host(__FILE__, __LINE__, 0));
        zarnic::core::TermActions by_number(RuleSpan::host(__FILE__, __LINE__, 0));
        EveryOtherBox numbering;
        StoredExprEncoder<ConstraintDetection> plain(by_address);
        StoredExprEncoder<ConstraintDetection> numbered(by_number, &numbering);
        if (room) numbered.reserve(64, 64);
        std::vector<TVExprBox<ConstraintDetection>> met;
        for (int i = 0; i < 200; ++i) {
            TVExprBox<ConstraintDetection> e = gen.expr(4);
            // A copy is an equal tree in boxes of its own.
            const TVExprBox<ConstraintDetection> copy{TVExpr<ConstraintDetection>(*e)};
            for (const TVExprBox<ConstraintDetection>& box : std::vector{e, copy, e}) {
                const TermId want = plain.encode(box);
                ASSERT_EQ(numbered.encode(box), want) << i;
                ASSERT_EQ(by_number.dag().size(), by_address.dag().size()) << i;
            }
            met.push_back(e);
        }
        for (size_t i = 0; i < met.size(); ++i) {
            const std::optional<uint32_t> number = numbering.number(met[i].get());
            if (number) {
                EXPECT_EQ(numbered.encode_numbered(met[i], *number), plain.encode(met[i])) << i;
            }
        }
        EXPECT_EQ(by_number.dag().size(), by_address.dag().size());
    }
}

//! Numbers no box while closed; once opened, every box it is asked about
//! from then on, from 0, a box keeping its number.
class NumberedWhenOpen final : public BoxNumbering<ConstraintDetection> {
public:
    bool open = false;
    std::optional<uint32_t> number(const TVExpr<ConstraintDetection>* node) const override {
        if (auto it = m_numbers.find(node); it != m_numbers.end()) return it->second;
        if (!open) return std::nullopt;
        const uint32_t n = static_cast<uint32_t>(m_numbers.size());
        m_numbers.emplace(node, n);
        return n;
    }

private:
    mutable std::map<const TVExpr<ConstraintDetection>*, uint32_t> m_numbers;
};

// Boxes encoded before their numbering numbers them (kept by address then)
// and met again once numbered give the terms they gave, and the store grows
// by no term; so do their equal copies and a number asked for ahead of the
// box's encoding.
TEST(ExprCodec, BoxesNumberedAfterTheirEncodingKeepTheirTerms) {
    test::RandomTerms<ConstraintDetection, PlainPayloads> gen(0x5107);
    zarnic::core::TermActions by_address(RuleSpan::host(__FILE__, __LINE__, 0));
    zarnic::core::TermActions by_number(RuleSpan::host(__FILE__, __LINE__, 0));
    NumberedWhenOpen numbering;
    StoredExprEncoder<ConstraintDetection> plain(by_address);
    StoredExprEncoder<ConstraintDetection> numbered(by_number, &numbering);
    std::vector<TVExprBox<ConstraintDetection>> met;
    for (int i = 0; i < 300; ++i) {
        met.push_back(gen.expr(4));
        const TVExprBox<ConstraintDetection> copy{TVExpr<ConstraintDetection>(*met.back())};
        // Closed, open, closed by turns: some boxes are numbered on their
        // first encoding, others on a later one.
        numbering.open = i % 3 == 1;
        for (const TVExprBox<ConstraintDetection>& box : {met.back(), copy}) {
            ASSERT_EQ(numbered.encode(box), plain.encode(box)) << i;
            ASSERT_EQ(by_number.dag().size(), by_address.dag().size()) << i;
        }
        // An earlier box, numbered now if not yet, encoded again.
        numbering.open = true;
        const TVExprBox<ConstraintDetection>& earlier = met[(i * 7) % met.size()];
        const size_t stored = by_number.dag().size();
        const std::optional<uint32_t> number = numbering.number(earlier.get());
        ASSERT_TRUE(number.has_value());
        ASSERT_EQ(numbered.encode_numbered(earlier, *number), plain.encode(earlier)) << i;
        ASSERT_EQ(numbered.encode(earlier), plain.encode(earlier)) << i;
        ASSERT_EQ(by_number.dag().size(), stored) << i;
    }
    EXPECT_EQ(by_number.dag().size(), by_address.dag().size());
}

TEST(ExprCodec, PlainAndDetectionTermsEncodeAlike) {
    test::RandomTerms<PlainExt, PlainPayloads> plain(7);
    test::RandomTerms<ConstraintDetection, PlainPayloads> detection(7);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(to_expr(*plain.expr(4)), to_expr(*detection.expr(4)));
}

//! Random trees go into a model engine of the detection vocabulary, which
//! checks every head, arity and sort against what it declared, and come back
//! by extraction.
TEST(ExprCodec, RandomTreesRoundTripThroughAModelEngine) {
    auto made = new_model_egraph(Vocabulary::ConstraintDetection);
    ASSERT_TRUE(made.ok()) << made.error().debug();
    zarnic::core::OwnedEGraph egraph_owned = std::move(made).value();
    zarnic::core::EGraph& egraph = *egraph_owned;
    test::RandomTerms<PlainExt, PlainPayloads> gen(99);
    for (int i = 0; i < 60; ++i) {
        TVExprBox<PlainExt> e = gen.expr(3);
        zarnic::Expr encoded = to_expr(*e);
        auto value = zarnic::core::eval_expr(egraph, encoded);
        ASSERT_TRUE(value.ok()) << zarnic::expr_text(encoded) << "\n" << value.error().display();
        auto extracted = zarnic::core::extract_by_cost_tables(egraph, value->first, value->second);
        ASSERT_TRUE(extracted.ok()) << extracted.error().display();
        auto back = from_term<TVExpr<PlainExt>>(extracted->dag, extracted->term);
        ASSERT_TRUE(back.ok()) << extracted->dag.to_string(extracted->term) << "\n" << back.error().debug();
        EXPECT_EQ(*back, *e) << zarnic::expr_text(encoded);
    }
}

// ---------------------------------------------------------------------------
// Shapes of the encodings.

using PE = TVExpr<PlainExt>;
using PT = TVType<PlainExt>;
TVExprBox<PlainExt> nothing() { return term<PlainExt>(PE::Nothing{}); }
TVExprBox<PlainExt> yes() { return term<PlainExt>(PE::Bool{true}); }
TVTypeBox<PlainExt> type(PT t) { return TVTypeBox<PlainExt>(std::move(t)); }

TEST(ExprCodec, EncodingsHaveTheVocabularysShapes) {
    const ast::Rc<ast::NoExt> no_ext(ast::NoExt{});
    const Condition<PlainExt> such_that{Condition<PlainExt>::SuchThat{yes()}};
    struct Case {
        zarnic::Expr encoded;
        const char* text;
    };
    const std::vector<Case> cases = {
        {to_expr(PE(PE::Nothing{})), "(Nothing)"},
        {to_expr(PE(PE::Var{Var{Symbol("i"), 2, Nonce{-5}}})), "(Var (MkVar \"i\" 2 (MkNonce -5)))"},
        {to_expr(PE(PE::FVar{Symbol("N")})), "(FVar \"N\")"},
        {to_expr(PE(PE::Scalar{finite_float(1.5)})), "(Scalar (f64_with_fin_f64_ops 1.5))"},
        // Lists: the first element outermost; an empty one is the bare Nil.
        {to_expr(PE(PE::Tuple{{nothing(), yes()}})), "(Tuple (ConsExprs (Nothing) (ConsExprs (Bool true) (NilExprs))))"},
        {to_expr(PE(PE::List{{}})), "(List (NilExprs))"},
        {to_expr(PE(PE::Dict{{}})), "(Dict (MkExprPairs (vec-empty)))"},
        {to_expr(PE(PE::Dict{{TVExprPair<PlainExt>{nothing(), yes()}}})),
         "(Dict (MkExprPairs (vec-of (MkTVExprPair (Nothing) (Bool true)))))"},
        {to_expr(PE(PE::Call{MathPrimOp::LenAt, {}})), "(Call (PLenAt) (NilExprs))"},
        {to_expr(PE(PE::Fold{ast::OverloadedFoldOp::Sum, {such_that}, nothing(), no_ext})),
         "(Fold (Sum) (ConsConditions (SuchThat (Bool true)) (NilConditions)) (Nothing) (MkNoExt))"},
        {to_expr(PE(PE::TensorFold{ast::OverloadedFoldOp::Max, nothing(), {yes()}, no_ext})),
         "(TensorFold (Max) (Nothing) (ConsExprs (Bool true) (NilExprs)) (MkNoExt))"},
        {to_expr(PE(PE::Bin{nothing(), MathBinOp::Pow, yes()})), "(Bin (Nothing) (BPow) (Bool true))"},
        {to_expr(PE(PE::Lam{nothing(), yes(), std::nullopt})), "(Lam (Nothing) (Bool true) (OptionalType_none))"},
        {to_expr(PE(PE::Lam{nothing(), yes(), type(PT{PT::Bool{}})})),
         "(Lam (Nothing) (Bool true) (OptionalType_some (BoolTy)))"},
        {to_expr(PE(PE::Subscript{nothing(), {}, no_ext})), "(Subscript (Nothing) (NilExprs) (MkNoExt))"},
        {to_expr(PE(PE::Sig{type(PT{PT::Slice{}}), nothing()})), "(Sig (SliceTy) (Nothing))"},
        {to_expr(Condition<PlainExt>{Condition<PlainExt>::BelongTo{nothing(), yes(), no_ext}}),
         "(BelongTo (Nothing) (Bool true) (MkNoExt))"},
        {to_expr(PT{PT::Tuple{{}}}), "(TupleTy (MkTypes (vec-empty)))"},
        {to_expr(PT{PT::Scalar{ast::ScalarKind::Binary, ast::Stage::Static}}), "(ScalarTy (Binary) (Static))"},
        {to_expr(PT{PT::LiteralString{{"a", "b"}}}), "(LiteralStringTy (MkStrs (vec-of \"a\" \"b\")))"},
        {to_expr(PT{PT::ArrayLike{type(PT{PT::Bool{}}), {ArrayDim<PlainExt>{ArrayDim<PlainExt>::InferredFromData{}}}, true}}),
         "(ArrayLikeTy (BoolTy) (MkArrayDims (vec-of (InferredFromData))) true)"},
        // Dictionaries keep the value type first.
        {to_expr(PT{PT::TotalDict{type(PT{PT::Bool{}}), type(PT{PT::String{}})}}), "(TotalDictTy (BoolTy) (StringTy))"},
        {to_expr(PT{PT::RangeNat{nothing()}}), "(RangeNatTy (Nothing))"},
        {to_expr(ArrayDim<PlainExt>{ArrayDim<PlainExt>::AtMost{type(PT{PT::Bottom{}})}}), "(AtMost (BottomTy))"},
        {array_dims_to_expr<PlainExt>(std::vector<ArrayDim<PlainExt>>{}), "(MkArrayDims (vec-empty))"},
        // An expression operand stands as it is.
        {array_dims_to_expr<PlainExt>(zarnic::Expr::var(RuleSpan(), "shape")), "shape"},
    };
    for (const Case& c : cases) EXPECT_EQ(zarnic::expr_text(c.encoded), c.text);
}

TEST(ExprCodec, VariablesKeepEveryBitOfSuffixAndNonce) {
    const Var v{Symbol("k"), std::numeric_limits<uint64_t>::max(), Nonce{std::numeric_limits<int64_t>::min()}};
    const zarnic::Expr encoded = to_expr(v);
    // The suffix is written as the signed literal of the same bits.
    EXPECT_EQ(zarnic::expr_text(encoded), "(MkVar \"k\" -1 (MkNonce -9223372036854775808))");
    TermDag dag;
    auto back = from_term<Var>(dag, dag.expr_to_term(encoded));
    ASSERT_TRUE(back.ok()) << back.error().debug();
    EXPECT_EQ(*back, v);
}

// ---------------------------------------------------------------------------
// Decoding errors: the first failing place, with its own texts.

struct ErrorCase {
    const char* term;
    std::string error;
};

TEST(ExprCodec, ExpressionDecodingErrors) {
    const std::vector<ErrorCase> cases = {
        // Not an application, or an unknown head: the whole term is shown.
        {"1.5", unexpected("TVExpr", "1.5")},
        {"x", unexpected("TVExpr", "x")},
        {"(var \"x\")", unexpected("TVExpr", "(var \"x\")")},
        {"(Expr (Nothing))", unexpected("TVExpr", "(Expr (Nothing))")},
        // A known head with another number of children, before any child is read.
        {"(Nothing (Nothing))", arity("Nothing", 0, 1)},
        {"(Var)", arity("Var", 1, 0)},
        {"(Bin (Nothing) (BAdd) (Nothing) (Nothing))", arity("Bin", 3, 4)},
        {"(Bin 1 2)", arity("Bin", 3, 2)},
        {"(Fold (Sum) (NilConditions) (Nothing))", arity("Fold", 4, 3)},
        {"(SetComprehension (Nothing))", arity("SetComprehension", 2, 1)},
        {"(Sig (BoolTy))", arity("Sig", 2, 1)},
        {"(Ext 1 2)", arity("Ext", 1, 2)},
        // A child's error comes back unchanged.
        {"(App (Nothing) (Bool \"yes\"))", unexpected("bool literal", "\"yes\"")},
        {"(Var (MkVar \"i\" 0))", arity("Var", 3, 2)},
        {"(Var (MkVar 1 0 (MkNonce 0)))", unexpected("string literal", "1")},
        {"(Var (MkVar \"i\" 0 (MkNonce 0 1)))", arity("Nonce", 1, 2)},
        {"(Var (MkVar \"i\" 0 (Nonce 0)))", unexpected("Nonce", "(Nonce 0)")},
        {"(Var x)", unexpected("Var", "x")},
        {"(Bin (Nothing) (Add) (Nothing))", unexpected("MathBinOp", "(Add)")},
        {"(Call (PLenAt) (MkExprs (vec-empty)))", unexpected("Exprs", "(MkExprs (vec-empty))")},
        {"(Tuple (ConsExprs (Nothing) (Foo)))", unexpected("Exprs", "(Foo)")},
        {"(Tuple (ConsExprs (Nothing)))", arity("ConsExprs", 2, 1)},
        {"(Dict (MkExprPairs (vec-of (ExprPair (Nothing) (Nothing)))))",
         unexpected("TVExprPair", "(ExprPair (Nothing) (Nothing))")},
        {"(Dict (MkExprPairs (vec-of (MkTVExprPair (Nothing)))))", arity("TVExprPair", 2, 1)},
        {"(Dict (ConsExprPairs))", unexpected("Vec", "(ConsExprPairs)")},
        {"(Fold (Sum) (MkConditions (vec-empty)) (Nothing) (MkNoExt))",
         unexpected("Conditions", "(MkConditions (vec-empty))")},
        {"(Fold (Sum) (NilConditions) (Nothing) (NoExt))", unexpected("NoExt", "(NoExt)")},
        {"(Lam (Nothing) (Nothing) (OptionalType_some))", unexpected("Option<TVType>", "(OptionalType_some)")},
        {"(Lam (Nothing) (Nothing) (OptionalType_none (BoolTy)))",
         unexpected("Option<TVType>", "(OptionalType_none (BoolTy))")},
        {"(Sig (Bool) (Nothing))", unexpected("TVType", "(Bool)")},
        // No values: every payload is refused, whatever it is.
        {"(Ext (Nothing))", unexpected("VarCantHappen", "some term")},
        // The first failing place in child order wins ...
        {"(Bin (Bool 1) (Add) (Nothing))", unexpected("bool literal", "1")},
        {"(Bin (Nothing) (Add) (Bool 1))", unexpected("MathBinOp", "(Add)")},
        {"(Slice (Nothing) (Foo) (Bar))", unexpected("TVExpr", "(Foo)")},
        // ... an element before the malformed end of its list ...
        {"(List (ConsExprs (Bad) (Foo)))", unexpected("TVExpr", "(Bad)")},
        {"(List (ConsExprs (Nothing) (ConsExprs (Nothing) (NilExprs 1))))", arity("NilExprs", 0, 1)},
        // ... and a nested condition's own checks come in their turn.
        {"(SetComprehension (Nothing) (ConsConditions (BelongTo (Nothing) (Nothing)) (NilConditions)))",
         arity("BelongTo", 3, 2)},
        {"(SetComprehension (Nothing) (ConsConditions (Where (Nothing)) (NilConditions)))",
         unexpected("Condition", "(Where (Nothing))")},
        {"(SetComprehension (Foo) (ConsConditions (Where (Nothing)) (NilConditions)))", unexpected("TVExpr", "(Foo)")},
    };
    for (const ErrorCase& c : cases) EXPECT_EQ(error_of<PE>(c.term), c.error) << c.term;
}

//! "(head (Nothing) ...)" with `children` children.
std::string application(const std::string& head, size_t children) {
    std::string text = "(" + head;
    for (size_t i = 0; i < children; ++i) text += " (Nothing)";
    return text + ")";
}

TEST(ExprCodec, EveryConstructorChecksItsArityFirst) {
    struct Row {
        const char* node;
        uint64_t arity;
    };
    const Row exprs[] = {{"Var", 1}, {"FVar", 1}, {"Scalar", 1}, {"Str", 1}, {"Bool", 1}, {"Nothing", 0},
                         {"Tuple", 1}, {"List", 1}, {"Dict", 1}, {"SetComprehension", 2}, {"Slice", 3},
                         {"Call", 2}, {"Fold", 4}, {"TensorFold", 4}, {"Bin", 3}, {"Lam", 3}, {"App", 2},
                         {"Subscript", 3}, {"Sig", 2}, {"Ext", 1}};
    const Row conditions[] = {{"Let", 2}, {"BelongTo", 3}, {"SuchThat", 1}};
    // A type's arity error names the variant without "Ty".
    const Row types[] = {{"Bool", 0}, {"String", 0}, {"LiteralString", 1}, {"CategoryLabel", 1}, {"Scalar", 2},
                         {"RangeNat", 1}, {"ElementOf", 1}, {"ArrayLike", 3}, {"TotalDict", 2}, {"PartialDict", 2},
                         {"Tuple", 1}, {"Stream", 1}, {"Arrow", 2}, {"Comparison", 2}, {"Bottom", 0}, {"Slice", 0},
                         {"Other", 1}};
    const Row dims[] = {{"InferredFromData", 0}, {"Fixed", 1}, {"AtMost", 1}};
    // One child too many; for those with children also one too few. The
    // children would not decode, so the count is checked before them.
    auto check = [](const Row& r, const std::string& head, auto decode) {
        EXPECT_EQ(decode(application(head, r.arity + 1)), arity(r.node, r.arity, r.arity + 1)) << head;
        if (r.arity > 0) {
            EXPECT_EQ(decode(application(head, r.arity - 1)), arity(r.node, r.arity, r.arity - 1)) << head;
        }
    };
    for (const Row& r : exprs) check(r, r.node, error_of<PE>);
    for (const Row& r : conditions) check(r, r.node, error_of<Condition<PlainExt>>);
    for (const Row& r : types) check(r, std::string(r.node) + "Ty", error_of<TVType<PlainExt>>);
    for (const Row& r : dims) check(r, r.node, error_of<ArrayDim<PlainExt>>);
}

TEST(ExprCodec, ConditionAndPairDecodingErrors) {
    const std::vector<ErrorCase> cases = {
        {"(Let (Nothing))", arity("Let", 2, 1)},
        {"(SuchThat)", arity("SuchThat", 1, 0)},
        {"(BelongTo (Nothing) (Nothing) (MkNoExt) (Nothing))", arity("BelongTo", 3, 4)},
        {"(Nothing)", unexpected("Condition", "(Nothing)")},
        {"true", unexpected("Condition", "true")},
        {"(Let (Nothing) (Foo))", unexpected("TVExpr", "(Foo)")},
    };
    for (const ErrorCase& c : cases) EXPECT_EQ(error_of<Condition<PlainExt>>(c.term), c.error) << c.term;
    EXPECT_EQ(error_of<TVExprPair<PlainExt>>("(MkTVExprPair (Nothing))"), arity("TVExprPair", 2, 1));
    EXPECT_EQ(error_of<TVExprPair<PlainExt>>("(ExprPair (Nothing) (Nothing))"),
              unexpected("TVExprPair", "(ExprPair (Nothing) (Nothing))"));
}

TEST(ExprCodec, TypeDecodingErrors) {
    const std::vector<ErrorCase> cases = {
        {"(BoolTy (StringTy))", arity("Bool", 0, 1)},
        {"(ScalarTy (Integer))", arity("Scalar", 2, 1)},
        {"(ArrayLikeTy (BoolTy) (MkArrayDims (vec-empty)))", arity("ArrayLike", 3, 2)},
        {"(TupleTy)", arity("Tuple", 1, 0)},
        {"(OtherTy \"a\" \"b\")", arity("Other", 1, 2)},
        {"(Bool)", unexpected("TVType", "(Bool)")},
        {"(boolTy)", unexpected("TVType", "(boolTy)")},
        {"3", unexpected("TVType", "3")},
        {"t", unexpected("TVType", "t")},
        {"(ScalarTy (Static) (Integer))", unexpected("ScalarKind", "(Static)")},
        {"(ScalarTy (Integer) (Bogus))", unexpected("Stage", "(Bogus)")},
        {"(ArrayLikeTy (BoolTy) (MkTypes (vec-empty)) false)", unexpected("Vec", "(MkTypes (vec-empty))")},
        {"(ArrayLikeTy (BoolTy) (MkArrayDims (vec-empty x)) false)", unexpected("Vec", "(MkArrayDims (vec-empty x))")},
        {"(ArrayLikeTy (BoolTy) (MkArrayDims (vec-of (Fixed))) false)", arity("Fixed", 1, 0)},
        {"(ArrayLikeTy (BoolTy) (MkArrayDims (vec-of (InferredFromData (BoolTy)))) false)",
         arity("InferredFromData", 0, 1)},
        {"(ArrayLikeTy (BoolTy) (MkArrayDims (vec-of (Dim))) false)", unexpected("ArrayDim", "(Dim)")},
        {"(ArrayLikeTy (BoolTy) (MkArrayDims (vec-empty)) 1)", unexpected("bool literal", "1")},
        {"(RangeNatTy (Foo))", unexpected("TVExpr", "(Foo)")},
        {"(CategoryLabelTy 1)", unexpected("string literal", "1")},
    };
    for (const ErrorCase& c : cases) EXPECT_EQ(error_of<PT>(c.term), c.error) << c.term;
}

// ---------------------------------------------------------------------------
// Depth and sharing.

TEST(ExprCodec, DeepChainsGoBothWays) {
    constexpr size_t kDepth = 100'000;
    // Nested to the left and to the right, through conditions and dictionary
    // entries, and a long tuple.
    TVExprBox<PlainExt> left = nothing(), right = nothing(), through_conditions = nothing(), through_pairs = nothing();
    std::vector<TVExprBox<PlainExt>> items;
    for (size_t i = 0; i < kDepth; ++i) {
        left = term<PlainExt>(PE::Bin{left, MathBinOp::Add, yes()});
        right = term<PlainExt>(PE::App{yes(), right});
        through_conditions = term<PlainExt>(
            PE::SetComprehension{yes(), {Condition<PlainExt>{Condition<PlainExt>::SuchThat{through_conditions}}}});
        through_pairs = term<PlainExt>(PE::Dict{{TVExprPair<PlainExt>{yes(), through_pairs}}});
        items.push_back(yes());
    }
    for (const TVExprBox<PlainExt>& e :
         {left, right, through_conditions, through_pairs, term<PlainExt>(PE::Tuple{std::move(items)})}) {
        TermDag dag;
        const TermId t = dag.expr_to_term(to_expr(*e));
        auto back = from_term<PE>(dag, t);
        ASSERT_TRUE(back.ok()) << back.error().debug();
        EXPECT_EQ(*back, *e);
    }
}

TEST(ExprCodec, SharedSubtermsAreDecodedOnce) {
    // e = e + e, 64 times: a tree of 2^64 leaves in a store of 64 terms.
    TermDag dag;
    TermId e = term_of(dag, "(Nothing)");
    const TermId add = term_of(dag, "(BAdd)");
    for (int i = 0; i < 64; ++i) e = dag.app("Bin", {e, add, e});
    auto back = from_term<PE>(dag, e);
    ASSERT_TRUE(back.ok()) << back.error().debug();
    const PE* node = &*back;
    for (int i = 0; i < 64; ++i) {
        const auto* bin = node->get_if<PE::Bin>();
        ASSERT_NE(bin, nullptr);
        EXPECT_EQ(bin->lhs.get(), bin->rhs.get());
        node = bin->lhs.get();
    }
    EXPECT_NE(node->get_if<PE::Nothing>(), nullptr);
}

// One decoder reading many terms of a store, failures among them (one that
// fails after some of its children were decoded, lists that fail at an
// element or at their end): each term gives what a decoding of its own gives,
// and a term met again gives the box it gave before.
TEST(ExprCodec, ADecoderSharedByManyTermsGivesWhatEachGivesAlone) {
    using DE = TVExpr<ConstraintDetection>;
    TermDag dag;
    const std::vector<std::pair<std::string, bool>> terms = {
        // (text, whether it is read as a list of expressions)
        {"(Bin (Scalar 1.0) (BAdd) (Scalar 2.0))", false},
        {"(Bin (Scalar 1.0) (Add) (Scalar 2.0))", false},
        {"(Bin (Scalar 2.0) (BAdd) (Bin (Scalar 1.0) (BAdd) (Scalar 2.0)))", false},
        {"(ConsExprs (Scalar 1.0) (ConsExprs (Scalar 3.0) (NilExprs)))", true},
        {"(ConsExprs (Scalar 3.0) (ConsExprs (Bad) (NilExprs)))", true},
        {"(ConsExprs (Scalar 4.0) (NilExprs 1))", true},
        {"(Tuple (ConsExprs (Scalar 4.0) (ConsExprs (Scalar 3.0) (NilExprs))))", false},
        {"(NilExprs)", true},
        {"(Scalar 3.0)", true},
        {"(Scalar 3.0)", false},
    };
    auto shown = [](const auto& r) { return r.ok() ? std::string("decoded") : r.error().debug(); };
    StoredExprDecoder<ConstraintDetection> shared(dag);
    std::vector<TVExprBox<ConstraintDetection>> first;  // the box of each term read, in order
    for (const auto& [text, list] : terms) {
        SCOPED_TRACE(text);
        const TermId t = term_of(dag, text);
        if (list) {
            auto alone = TermCodec<std::vector<TVExprBox<ConstraintDetection>>>::from_term(dag, t);
            auto together = shared.decode_list(t);
            ASSERT_EQ(shown(together), shown(alone));
            if (!alone.ok()) continue;
            ASSERT_EQ(together->size(), alone->size());
            for (size_t i = 0; i < alone->size(); ++i) EXPECT_EQ(*(*together)[i], *(*alone)[i]);
            continue;
        }
        auto alone = TermCodec<DE>::boxed_from_term(dag, t);
        auto together = shared.decode(t);
        ASSERT_EQ(shown(together), shown(alone));
        if (!alone.ok()) continue;
        EXPECT_EQ(**together, **alone);
        first.push_back(*together);
    }
    // (Scalar 3.0) was met inside a list before it was read by itself.
    auto again = shared.decode(term_of(dag, "(Scalar 3.0)"));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->get(), first.back().get());
    const auto* sum = first[1]->get_if<DE::Bin>();
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->rhs.get(), first[0].get());
}

}  // namespace
}  // namespace tovelin::engine::expr_codec_test
