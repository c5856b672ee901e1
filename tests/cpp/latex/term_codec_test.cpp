// LaTeX-extension terms through their codecs: random trees with every payload
// round-trip through a term store and through a model engine of the LaTeX
// vocabulary, the payloads have their own shapes and errors, and ready-made
// LaTeX comes back as raw text that renders the same.
#include "latex/term_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast/latex_text.h"
#include "engine_rules/model_egraph.h"
#include "latex/builders.h"
#include "support/open_variables.h"
#include "support/random_terms.h"
#include "zarnic/experimental/interface.h"
#include "zarnic/frontend/parser.h"

namespace tovelin::latex::term_codec_test {
namespace {

using engine::ZarnicConversionError;
using ZCE = ZarnicConversionError;
using zarnic::TermDag;
using zarnic::TermId;

// Draws the payloads that LatexExt adds to the term trees, and is handed to RandomTerms as a
// template argument. What it draws must survive encoding and decoding unchanged, or the equality
// checks below fail.
struct LatexPayloads {
    static constexpr bool has_ext = true;
    template <typename G>
    static ast::Rc<FoldRangeHint> fold(G& g) {
        FoldRangeHint hint;
        if (g.coin()) hint.dims = g.dims(1);
        return ast::Rc<FoldRangeHint>(std::move(hint));
    }
    template <typename G>
    static ast::Rc<std::vector<ast::SubscriptStyle>> subscript(G& g) {
        std::vector<ast::SubscriptStyle> styles;
        // The length is drawn once, in the initialiser, and then one style per step, so a style
        // can repeat. The cast relies on SubscriptStyle having an enumerator for each number
        // below(4) can give.
        for (size_t i = g.below(4); i > 0; --i) styles.push_back(static_cast<ast::SubscriptStyle>(g.below(4)));
        return ast::Rc<std::vector<ast::SubscriptStyle>>(std::move(styles));
    }
    template <typename G>
    static ast::Rc<ast::SetKind> belong_to(G& g) {
        return ast::Rc<ast::SetKind>(g.coin() ? ast::SetKind::General : ast::SetKind::Natural);
    }
    //! Raw text, which comes back as it went in.
    template <typename G>
    static ast::Rc<RawLatex> ext(G& g) {
        // The node is a Raw one because decoding yields Raw; another node kind would come back
        // with equal text but a different structure, and the tree comparison would fail.
        return ast::Rc<RawLatex>(RawLatex{ast::LatexNode::Raw{g.pick({"\\alpha", "x_{i}", ""})}});
    }
};

using Gen = test::RandomTerms<LatexExt, LatexPayloads>;

// The id returned belongs to the dag passed in and means nothing in another. Text that does not
// parse throws, so a typo in a table row ends the test instead of passing for a decoding error.
TermId term_of(TermDag& dag, std::string_view text) {
    zarnic::Parser parser;
    auto e = parser.parse_expr_text(std::nullopt, text);
    if (!e.ok()) throw std::runtime_error("bad test term: " + std::string(text));
    return dag.expr_to_term(*e);
}

// Expected errors are built as real error values and printed with debug(), so the tables do not
// repeat the wording of that text.
std::string arity(const char* node, uint64_t expected, uint64_t actual) {
    return ZCE(ZCE::ArityMismatch{node, expected, actual}).debug();
}
std::string unexpected(const char* expected, const char* actual) {
    return ZCE(ZCE::UnexpectedTerm{expected, actual}).debug();
}

TEST(LatexTermCodec, RandomTreesRoundTrip) {
    Gen gen(0x1a7e);
    for (int i = 0; i < 300; ++i) {
        ExprTermBox e = gen.expr(4);
        TermDag dag;
        zarnic::Expr encoded = engine::to_expr(*e);
        auto back = engine::from_term<ExprTerm>(dag, dag.expr_to_term(encoded));
        ASSERT_TRUE(back.ok()) << zarnic::expr_text(encoded) << "\n" << back.error().debug();
        EXPECT_EQ(*back, *e) << zarnic::expr_text(encoded);

        TypeTermBox t = gen.type(3);
        auto type_back = engine::from_term<TypeTerm>(dag, dag.expr_to_term(engine::to_expr(*t)));
        ASSERT_TRUE(type_back.ok()) << type_back.error().debug();
        EXPECT_EQ(*type_back, *t);

        CondTerm c = gen.condition(2);
        auto cond_back = engine::from_term<CondTerm>(dag, dag.expr_to_term(engine::to_expr(c)));
        ASSERT_TRUE(cond_back.ok()) << cond_back.error().debug();
        EXPECT_EQ(*cond_back, c);

        const FoldRangeHint hint = *LatexPayloads::fold(gen);
        auto hint_back = engine::from_term<FoldRangeHint>(dag, dag.expr_to_term(engine::to_expr(hint)));
        ASSERT_TRUE(hint_back.ok()) << hint_back.error().debug();
        EXPECT_EQ(*hint_back, hint);
    }
    // Coverage over all 300 rounds: equal trees prove nothing about a variant that was never
    // drawn. A variant added to the generator changes these counts.
    EXPECT_EQ(gen.expr_variants.size(), 20u);
    EXPECT_EQ(gen.condition_variants.size(), 3u);
    EXPECT_EQ(gen.type_variants.size(), 17u);
    EXPECT_EQ(gen.dim_variants.size(), 3u);
}

TEST(LatexTermCodec, RandomTreesRoundTripThroughAModelEngine) {
    auto made = engine::new_model_egraph(engine::Vocabulary::Latex);
    ASSERT_TRUE(made.ok()) << made.error().debug();
    zarnic::core::OwnedEGraph egraph_owned = std::move(made).value();
    // This refers into the owner above, so egraph_owned must outlive its uses. One graph serves
    // all 60 rounds, so later trees are evaluated beside the earlier ones.
    zarnic::core::EGraph& egraph = *egraph_owned;
    Gen gen(0xbeef);
    for (int i = 0; i < 60; ++i) {
        ExprTermBox e = gen.expr(3);
        zarnic::Expr encoded = engine::to_expr(*e);
        auto value = zarnic::core::eval_expr(egraph, encoded);
        ASSERT_TRUE(value.ok()) << zarnic::expr_text(encoded) << "\n" << value.error().display();
        // Extraction needs both halves of the pair that eval_expr gives. The result has a dag of
        // its own, and its term id must be decoded against that one.
        auto extracted = zarnic::core::extract_by_cost_tables(egraph, value->first, value->second);
        ASSERT_TRUE(extracted.ok()) << extracted.error().display();
        auto back = engine::from_term<ExprTerm>(extracted->dag, extracted->term);
        ASSERT_TRUE(back.ok()) << extracted->dag.to_string(extracted->term) << "\n" << back.error().debug();
        EXPECT_EQ(*back, *e) << zarnic::expr_text(encoded);
    }
}

//! The rule form of LaTeX terms: open variables become rule variables, and
//! the payloads are written as the ordinary encoder writes them.
TEST(LatexTermCodec, RuleFormOfRandomTrees) {
    Gen gen(0x0be1);
    // Three suffixes times two nonces give six variables named i, and x makes seven.
    engine::RuleVarSet open;
    for (uint64_t suffix = 0; suffix < 3; ++suffix) {
        for (int64_t nonce : {0, 7}) open.insert(engine::Var{Symbol("i"), suffix, engine::Nonce{nonce}});
    }
    open.insert(engine::Var{Symbol("x"), 0, engine::Nonce{0}});
    size_t replaced = 0;
    for (int i = 0; i < 200; ++i) {
        ExprTermBox e = gen.expr(4);
        const zarnic::Expr plain = engine::to_expr(*e);
        const zarnic::Expr rule = engine::to_rule_expr(*e, open);
        // The expected form comes by another route: the ordinary encoding, with its open variables
        // swapped afterwards.
        EXPECT_EQ(rule, test::with_open_variables(plain, open)) << zarnic::expr_text(plain);
        if (!(rule == plain)) ++replaced;
        CondTerm c = gen.condition(2);
        EXPECT_EQ(engine::to_rule_expr(c, open), test::with_open_variables(engine::to_expr(c), open));
    }
    // Guards against an empty pass: if hardly any tree held an open variable, the two encodings
    // would agree without testing the replacement. More than 20 of the 200 must differ.
    EXPECT_GT(replaced, 20u);
}

TEST(LatexTermCodec, PatternListsOfLatexConditions) {
    const ExprTermBox nothing = term(ExprTerm::Nothing{});
    const std::vector<CondTerm> conditions{
        CondTerm{CondTerm::BelongTo{nothing, nothing, ast::Rc<ast::SetKind>(ast::SetKind::Natural)}}};
    // A list of one condition is one ConsConditions cell closed by NilConditions.
    EXPECT_EQ(zarnic::expr_text(engine::conditions_to_expr<LatexExt>(conditions)),
              "(ConsConditions (BelongTo (Nothing) (Nothing) (SNatural)) (NilConditions))");
}

TEST(LatexTermCodec, PayloadsHaveTheirShapes) {
    const ExprTermBox nothing = term(ExprTerm::Nothing{});
    const std::vector<ArrayDimTerm> one_dim{ArrayDimTerm{ArrayDimTerm::InferredFromData{}}};
    struct Case {
        zarnic::Expr encoded;
        const char* text;
    };
    // An absent hint is FoldRangeHint_none without arguments, while a present one wraps its dims
    // in MkArrayDims. An empty style list is written vec-empty, not vec-of without elements.
    // Printing escapes the payload: the text \alpha has one backslash in memory and two in the
    // printed term.
    const std::vector<Case> cases = {
        {engine::to_expr(ExprTerm(ExprTerm::Fold{ast::OverloadedFoldOp::Sum, {}, nothing, ast::Rc<FoldRangeHint>(FoldRangeHint{})})),
         "(Fold (Sum) (NilConditions) (Nothing) (FoldRangeHint_none))"},
        {engine::to_expr(FoldRangeHint{one_dim}), "(FoldRangeHint_some (MkArrayDims (vec-of (InferredFromData))))"},
        {engine::to_expr(ExprTerm(ExprTerm::Subscript{
             nothing, {}, ast::Rc<std::vector<ast::SubscriptStyle>>(std::vector{ast::SubscriptStyle::Sub, ast::SubscriptStyle::Sup})})),
         "(Subscript (Nothing) (NilExprs) (MkSubscriptStyles (vec-of (Sub) (Sup))))"},
        {engine::to_expr(ExprTerm(ExprTerm::Subscript{nothing, {}, ast::Rc<std::vector<ast::SubscriptStyle>>(std::vector<ast::SubscriptStyle>{})})),
         "(Subscript (Nothing) (NilExprs) (MkSubscriptStyles (vec-empty)))"},
        {engine::to_expr(CondTerm{CondTerm::BelongTo{nothing, nothing, ast::Rc<ast::SetKind>(ast::SetKind::Natural)}}),
         "(BelongTo (Nothing) (Nothing) (SNatural))"},
        {engine::to_expr(ExprTerm(ExprTerm::Ext{ast::Rc<RawLatex>(RawLatex{ast::LatexNode::Raw{"\\alpha"}})})),
         "(Ext \"\\\\alpha\")"},
    };
    for (const Case& c : cases) EXPECT_EQ(zarnic::expr_text(c.encoded), c.text);
}

TEST(LatexTermCodec, ReadyMadeLatexComesBackAsRawTextThatRendersTheSame) {
    // Built from two nodes, not from raw text, so the round trip cannot keep the structure: what
    // comes back is one Raw node holding the rendered string.
    const ast::LatexNode built = ast::LatexNode::Concat{{ast::LatexBox(latex_cmd_in()), ast::LatexBox(latex_text("a_b"))}};
    const ExprTerm e(ExprTerm::Ext{ast::Rc<RawLatex>(RawLatex{built})});
    TermDag dag;
    auto back = engine::from_term<ExprTerm>(dag, dag.expr_to_term(engine::to_expr(e)));
    ASSERT_TRUE(back.ok()) << back.error().debug();
    const auto* ext = back->get_if<ExprTerm::Ext>();
    ASSERT_NE(ext, nullptr);
    const auto* raw = std::get_if<ast::LatexNode::Raw>(&ext->payload->node.node);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->text, ast::latex_text(built));
    EXPECT_EQ(ast::latex_text(ext->payload->node), ast::latex_text(built));
}

TEST(LatexTermCodec, PayloadDecodingErrors) {
    struct Case {
        const char* term;
        std::string error;
    };
    // Where the fault lies decides which term is reported. A hint with the wrong number of
    // arguments is reported whole, as an unexpected term and not as an arity error; a hint whose
    // list has the wrong constructor reports just that inner list. The set kind is written
    // SGeneral, yet its arity error names General, and a bare (General) is not accepted.
    const std::vector<Case> cases = {
        {"(Ext (Var x))", unexpected("LaTeX literal", "(Var x)")},
        {"(Ext 1)", unexpected("LaTeX literal", "1")},
        {"(Ext \"a\" \"b\")", arity("Ext", 1, 2)},
        {"(Fold (Sum) (NilConditions) (Nothing) (MkNoExt))", unexpected("Option<Vec<ArrayDim>>", "(MkNoExt)")},
        {"(Fold (Sum) (NilConditions) (Nothing) (FoldRangeHint_some))",
         unexpected("Option<Vec<ArrayDim>>", "(FoldRangeHint_some)")},
        {"(Fold (Sum) (NilConditions) (Nothing) (FoldRangeHint_none (MkArrayDims (vec-empty))))",
         unexpected("Option<Vec<ArrayDim>>", "(FoldRangeHint_none (MkArrayDims (vec-empty)))")},
        {"(Fold (Sum) (NilConditions) (Nothing) (FoldRangeHint_some (MkTypes (vec-empty))))",
         unexpected("Vec", "(MkTypes (vec-empty))")},
        {"(Subscript (Nothing) (NilExprs) (MkNoExt))", unexpected("Vec", "(MkNoExt)")},
        {"(Subscript (Nothing) (NilExprs) (MkSubscriptStyles (vec-of (Sub 1))))", arity("Sub", 0, 1)},
        {"(SetComprehension (Nothing) (ConsConditions (BelongTo (Nothing) (Nothing) (SGeneral (Nothing))) (NilConditions)))",
         arity("General", 0, 1)},
        {"(SetComprehension (Nothing) (ConsConditions (BelongTo (Nothing) (Nothing) (General)) (NilConditions)))",
         unexpected("SetKind", "(General)")},
    };
    for (const Case& c : cases) {
        TermDag dag;
        auto r = engine::from_term<ExprTerm>(dag, term_of(dag, c.term));
        // A row that decodes after all yields the text "decoded", which matches no expected error,
        // so it fails with a readable message.
        EXPECT_EQ(r.ok() ? "decoded" : r.error().debug(), c.error) << c.term;
    }
    TermDag dag;
    // Two levels of escaping apply: the four backslashes of the C++ literal are two in the parsed
    // text and one in the payload, \beta.
    auto ext = engine::from_term<ExprTerm>(dag, term_of(dag, "(Ext \"\\\\beta\")"));
    ASSERT_TRUE(ext.ok()) << ext.error().debug();
    EXPECT_EQ(*ext, ExprTerm(ExprTerm::Ext{ast::Rc<RawLatex>(RawLatex{ast::LatexNode::Raw{"\\beta"}})}));
    // Called directly, without an Ext around the term, the literal decoder gives the same kind of
    // error as the first rows of the table.
    auto literal = latex_literal_from_term(dag, term_of(dag, "(Bool true)"));
    ASSERT_FALSE(literal.ok());
    EXPECT_EQ(literal.error().debug(), unexpected("LaTeX literal", "(Bool true)"));
}

}  // namespace
}  // namespace tovelin::latex::term_codec_test
