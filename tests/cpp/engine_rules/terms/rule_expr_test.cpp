// Model terms in rule form: open variables become rule variables wherever they
// sit, everything else is written as the ordinary encoder writes it, and deep
// chains are written without exhausting the stack.
#include "engine_rules/terms/rule_expr.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/open_variables.h"
#include "support/random_terms.h"

namespace tovelin::engine::rule_expr_test {
namespace {

using PE = TVExpr<PlainExt>;
using PT = TVType<PlainExt>;
using PC = Condition<PlainExt>;
using PD = ArrayDim<PlainExt>;
using Box = TVExprBox<PlainExt>;

const Var kX{Symbol("x"), 0, Nonce{3}};
const Var kY{Symbol("y"), 2, Nonce{-3}};
const Var kZ{Symbol("z"), 2, Nonce{0}};

Box var(const Var& v) { return term<PlainExt>(PE::Var{v}); }
Box fvar(const char* name) { return term<PlainExt>(PE::FVar{Symbol(name)}); }
Box num(double x) { return term<PlainExt>(PE::Scalar{finite_float(x)}); }
Box yes() { return term<PlainExt>(PE::Bool{true}); }
TVTypeBox<PlainExt> type(PT t) { return TVTypeBox<PlainExt>(std::move(t)); }
const ast::Rc<ast::NoExt> kNoExt(ast::NoExt{});

RuleVarSet open_set() {
    RuleVarSet open;
    open.insert(kX);
    open.insert(kY);
    open.insert(kZ);
    return open;
}

struct Case {
    zarnic::Expr encoded;
    const char* text;
};

TEST(RuleExpr, OpenVariablesBecomeRuleVariables) {
    const RuleVarSet open = open_set();
    const std::vector<Case> cases = {
        {to_rule_expr(*var(kX), open), "?x_0_3"},
        // A negative nonce is written "n" and its magnitude; zero stays 0.
        {to_rule_expr(*var(kY), open), "?y_2_n3"},
        {to_rule_expr(*var(kZ), open), "?z_2_0"},
        // Equal in name and suffix but not in nonce, or in name and nonce but
        // not in suffix: not open.
        {to_rule_expr(*var(Var{Symbol("x"), 0, Nonce{4}}), open), "(Var (MkVar \"x\" 0 (MkNonce 4)))"},
        {to_rule_expr(*var(Var{Symbol("x"), 1, Nonce{3}}), open), "(Var (MkVar \"x\" 1 (MkNonce 3)))"},
        // A global of an open variable's name stays global.
        {to_rule_expr(*fvar("x"), open), "(FVar \"x\")"},
        // Twice in one expression: the same rule variable at both places.
        {to_rule_expr(PE(PE::Bin{var(kX), MathBinOp::Add, var(kX)}), open), "(Bin ?x_0_3 (BAdd) ?x_0_3)"},
        {to_rule_expr(PE(PE::Call{MathPrimOp::LenAt, {var(kX), var(kY)}}), open),
         "(Call (PLenAt) (ConsExprs ?x_0_3 (ConsExprs ?y_2_n3 (NilExprs))))"},
        {to_rule_expr(PE(PE::Tuple{{}}), open), "(Tuple (NilExprs))"},
        {to_rule_expr(PE(PE::List{{var(kZ), fvar("N")}}), open),
         "(List (ConsExprs ?z_2_0 (ConsExprs (FVar \"N\") (NilExprs))))"},
        {to_rule_expr(PE(PE::Dict{{}}), open), "(Dict (MkExprPairs (vec-empty)))"},
        {to_rule_expr(PE(PE::Dict{{TVExprPair<PlainExt>{var(kX), var(kY)}}}), open),
         "(Dict (MkExprPairs (vec-of (MkTVExprPair ?x_0_3 ?y_2_n3))))"},
        {to_rule_expr(PE(PE::Slice{var(kX), num(1), var(kZ)}), open),
         "(Slice ?x_0_3 (Scalar (f64_with_fin_f64_ops 1.0)) ?z_2_0)"},
        {to_rule_expr(PE(PE::App{fvar("f"), var(kY)}), open), "(App (FVar \"f\") ?y_2_n3)"},
        {to_rule_expr(PE(PE::Subscript{fvar("A"), {var(kX), var(kY)}, kNoExt}), open),
         "(Subscript (FVar \"A\") (ConsExprs ?x_0_3 (ConsExprs ?y_2_n3 (NilExprs))) (MkNoExt))"},
        {to_rule_expr(PE(PE::TensorFold{ast::OverloadedFoldOp::Sum, var(kX), {num(0)}, kNoExt}), open),
         "(TensorFold (Sum) ?x_0_3 (ConsExprs (Scalar (f64_with_fin_f64_ops 0.0)) (NilExprs)) (MkNoExt))"},
    };
    for (const Case& c : cases) EXPECT_EQ(zarnic::expr_text(c.encoded), c.text);
}

// Binders and the places where expressions hide: conditions, a lambda's
// pattern and type hint, a signature's type, the expressions inside types.
TEST(RuleExpr, OpenVariablesInsideBindersConditionsAndTypes) {
    const RuleVarSet open = open_set();
    const Var inner{Symbol("x"), 1, Nonce{3}};  // not open
    const PC belongs{PC::BelongTo{var(kX), fvar("S"), kNoExt}};
    const PC let{PC::Let{var(kY), var(inner)}};
    const PC such_that{PC::SuchThat{var(kZ)}};
    const PT array{PT::ArrayLike{type(PT{PT::ElementOf{var(kX)}}),
                                 {PD{PD::InferredFromData{}}, PD{PD::Fixed{type(PT{PT::RangeNat{var(kY)}})}},
                                  PD{PD::AtMost{type(PT{PT::Bottom{}})}}},
                                 true}};
    const std::vector<Case> cases = {
        {to_rule_expr(PE(PE::SetComprehension{var(kX), {belongs, let, such_that}}), open),
         "(SetComprehension ?x_0_3 (ConsConditions (BelongTo ?x_0_3 (FVar \"S\") (MkNoExt)) (ConsConditions "
         "(Let ?y_2_n3 (Var (MkVar \"x\" 1 (MkNonce 3)))) (ConsConditions (SuchThat ?z_2_0) (NilConditions)))))"},
        {to_rule_expr(PE(PE::Fold{ast::OverloadedFoldOp::Prod, {belongs},
                                  term<PlainExt>(PE::Fold{ast::OverloadedFoldOp::Max, {let}, var(kX), kNoExt}),
                                  kNoExt}),
                      open),
         "(Fold (Prod) (ConsConditions (BelongTo ?x_0_3 (FVar \"S\") (MkNoExt)) (NilConditions)) (Fold (Max) "
         "(ConsConditions (Let ?y_2_n3 (Var (MkVar \"x\" 1 (MkNonce 3)))) (NilConditions)) ?x_0_3 (MkNoExt)) "
         "(MkNoExt))"},
        {to_rule_expr(PE(PE::Lam{var(kX), term<PlainExt>(PE::Bin{var(kX), MathBinOp::Mul, var(inner)}),
                                 type(PT{PT::RangeNat{var(kZ)}})}),
                      open),
         "(Lam ?x_0_3 (Bin ?x_0_3 (BMul) (Var (MkVar \"x\" 1 (MkNonce 3)))) (OptionalType_some (RangeNatTy "
         "?z_2_0)))"},
        {to_rule_expr(PE(PE::Lam{var(kX), yes(), std::nullopt}), open), "(Lam ?x_0_3 (Bool true) (OptionalType_none))"},
        {to_rule_expr(PE(PE::Sig{type(array), var(kX)}), open),
         "(Sig (ArrayLikeTy (ElementOfTy ?x_0_3) (MkArrayDims (vec-of (InferredFromData) (Fixed (RangeNatTy "
         "?y_2_n3)) (AtMost (BottomTy)))) true) ?x_0_3)"},
        // Conditions, pairs and types on their own.
        {to_rule_expr(belongs, open), "(BelongTo ?x_0_3 (FVar \"S\") (MkNoExt))"},
        {to_rule_expr(TVExprPair<PlainExt>{fvar("k"), var(kZ)}, open), "(MkTVExprPair (FVar \"k\") ?z_2_0)"},
        {to_rule_expr(PT{PT::Tuple{{type(PT{PT::ElementOf{var(kX)}}), type(PT{PT::Bool{}})}}}, open),
         "(TupleTy (MkTypes (vec-of (ElementOfTy ?x_0_3) (BoolTy))))"},
        {to_rule_expr(PT{PT::Arrow{type(PT{PT::Stream{type(PT{PT::RangeNat{var(kY)}})}}),
                                   type(PT{PT::TotalDict{type(PT{PT::String{}}), type(PT{PT::ElementOf{var(kZ)}})}})}},
                      open),
         "(ArrowTy (StreamTy (RangeNatTy ?y_2_n3)) (TotalDictTy (StringTy) (ElementOfTy ?z_2_0)))"},
        // Types without expressions are written as ever.
        {to_rule_expr(PT{PT::Scalar{ast::ScalarKind::Integer, ast::Stage::Dynamic}}, open),
         "(ScalarTy (Integer) (Dynamic))"},
        {to_rule_expr(PT{PT::LiteralString{{"a"}}}, open), "(LiteralStringTy (MkStrs (vec-of \"a\")))"},
    };
    for (const Case& c : cases) EXPECT_EQ(zarnic::expr_text(c.encoded), c.text);
}

TEST(RuleExpr, DimensionsWithoutExpressionsHaveNoRuleForm) {
    const RuleVarSet open = open_set();
    EXPECT_FALSE(to_rule_expr(PD{PD::InferredFromData{}}, open).has_value());
    const auto fixed = to_rule_expr(PD{PD::Fixed{type(PT{PT::RangeNat{var(kX)}})}}, open);
    ASSERT_TRUE(fixed.has_value());
    EXPECT_EQ(zarnic::expr_text(*fixed), "(Fixed (RangeNatTy ?x_0_3))");
    const auto at_most = to_rule_expr(PD{PD::AtMost{type(PT{PT::Bool{}})}}, open);
    ASSERT_TRUE(at_most.has_value());
    EXPECT_EQ(zarnic::expr_text(*at_most), "(AtMost (BoolTy))");
}

//! The payloads of the plain extensions: none anywhere.
struct NoPayloads {
    static constexpr bool has_ext = false;
    template <typename G>
    static ast::Rc<ast::NoExt> fold(G&) {
        return kNoExt;
    }
    template <typename G>
    static ast::Rc<ast::NoExt> subscript(G&) {
        return kNoExt;
    }
    template <typename G>
    static ast::Rc<ast::NoExt> belong_to(G&) {
        return kNoExt;
    }
};

//! Random trees with their variables drawn from a small pool: the rule form
//! is the ordinary encoding with the open variables' nodes replaced, and with
//! nothing open it is the ordinary encoding.
template <typename X>
void rule_form_of_random_trees(uint64_t seed) {
    test::RandomTerms<X, NoPayloads> gen(seed);
    RuleVarSet open;
    for (uint64_t suffix = 0; suffix < 3; ++suffix) {
        for (int64_t nonce : {int64_t{7}, int64_t{-3}, std::numeric_limits<int64_t>::min()})
            open.insert(Var{Symbol("i"), suffix, Nonce{nonce}});
    }
    open.insert(Var{Symbol("j"), 1, Nonce{0}});
    const RuleVarSet none;
    size_t replaced = 0;
    for (int i = 0; i < 200; ++i) {
        const TVExprBox<X> e = gen.expr(4);
        const zarnic::Expr plain = to_expr(*e);
        const zarnic::Expr rule = to_rule_expr(*e, open);
        EXPECT_EQ(rule, test::with_open_variables(plain, open)) << zarnic::expr_text(plain);
        EXPECT_EQ(to_rule_expr(*e, none), plain);
        if (!(rule == plain)) ++replaced;

        const TVTypeBox<X> t = gen.type(3);
        EXPECT_EQ(to_rule_expr(*t, open), test::with_open_variables(to_expr(*t), open));
        const Condition<X> c = gen.condition(2);
        EXPECT_EQ(to_rule_expr(c, open), test::with_open_variables(to_expr(c), open));
    }
    // The pool is small enough that many trees hold an open variable.
    EXPECT_GT(replaced, 20u);
}

TEST(RuleExpr, RandomPlainTreesFollowTheOrdinaryEncoding) { rule_form_of_random_trees<PlainExt>(0x0be4); }
TEST(RuleExpr, RandomDetectionTreesFollowTheOrdinaryEncoding) {
    rule_form_of_random_trees<ConstraintDetection>(0xc0de);
}

TEST(RuleExpr, DeepChainsAreWrittenWithoutRecursion) {
    const RuleVarSet open = open_set();
    Box chain = var(kX);
    for (int i = 0; i < 100000; ++i) {
        chain = term<PlainExt>(PE::Bin{chain, MathBinOp::Add, i % 2 ? var(kY) : fvar("c")});
        // A comprehension in the condition of a comprehension, every so often.
        if (i % 1000 == 0) chain = term<PlainExt>(PE::SetComprehension{var(kZ), {PC{PC::SuchThat{chain}}}});
    }
    const zarnic::Expr rule = to_rule_expr(*chain, open);
    EXPECT_EQ(rule, test::with_open_variables(to_expr(*chain), open));
}

}  // namespace
}  // namespace tovelin::engine::rule_expr_test
