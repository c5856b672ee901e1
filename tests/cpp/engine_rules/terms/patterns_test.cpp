// The pattern builders of the rule sets: the exact expression of every shape,
// the refusal of NaN, and rules built from them that a model engine accepts
// and runs against encoded terms.
#include "engine_rules/terms/patterns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/internal_error.h"
#include "engine_rules/model_egraph.h"
#include "engine_rules/rule_helpers.h"
#include "engine_rules/terms/rule_expr.h"
#include "engine_rules/variable_names.h"
#include "zarnic/core/prelude.h"
#include "zarnic/frontend/print_command.h"

namespace tovelin::engine::patterns_test {
namespace {

using PE = TVExpr<PlainExt>;
using PC = Condition<PlainExt>;
using PD = ArrayDim<PlainExt>;
using zarnic::Expr;
using zarnic::expr_text;

// Shared by the tests as names of pattern variables: `char_var(a)` prints as the bare word `a`.
// The text says nothing of what a variable stands for, so the same symbol can fill different
// argument places from case to case.
const Symbol a("a");
const Symbol b("b");
const Symbol c("c");
const Symbol e("e");

// Gives an open variable of a rule, printed bare as `x`. Contrast `fvar`, whose result prints as
// `(FVar "x")` and is a fixed term. Mixing the two changes what a rule matches, not just how it
// reads.
Expr v(const char* name) { return char_var(Symbol(name)); }
// Builds a concrete model term that holds the name as a string. In a pattern it stands for exactly
// that term and binds nothing.
TVExprBox<PlainExt> fvar(const char* name) { return term<PlainExt>(PE::FVar{Symbol(name)}); }
// Takes the number as text, so the expected side never passes through the float printing that the
// cases check. The caller must write the digits as the printer does: `scalar("3.0")` gives
// `(Scalar (f64_with_fin_f64_ops 3.0))`, and "3" would not match.
std::string scalar(const char* literal) { return std::string("(Scalar (f64_with_fin_f64_ops ") + literal + "))"; }

// Pairs an expression with its exact printed form. The comparison is plain string equality, so
// spaces, brackets and argument order all count.
struct Case {
    Expr built;
    std::string text;
};

// Pins the constructor name, the argument order and the spelling of literals for each builder in
// the table. Integers come out as float literals: `scalar_int_pattern(3)` must print `3.0` inside
// the payload call. Builders that take either a variable or a vector appear in both forms, since
// the variable stays a single argument while the vector becomes a nested Cons chain ending in its
// Nil term.
TEST(Patterns, OperandsAndNodeShapes) {
    // Infinity is a legal literal and prints as `inf`; among the special float values tested here,
    // only NaN is refused.
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {char_var(a), "a"},
        {scalar_int_pattern(3), scalar("3.0")},
        {scalar_int_pattern(-7), scalar("-7.0")},
        {scalar_float_pattern(0.5), scalar("0.5")},
        {scalar_float_pattern(inf), scalar("inf")},
        {bin_pattern(MathBinOp::Lt, v("x"), v("y")), "(Bin x (BLt) y)"},
        // Mirror images: the literal third, or first.
        {bin_pattern_lit_rhs(MathBinOp::Add, v("x"), 0.0), "(Bin x (BAdd) " + scalar("0.0") + ")"},
        {bin_pattern_lit_lhs(MathBinOp::Add, v("x"), 0.0), "(Bin " + scalar("0.0") + " (BAdd) x)"},
        {bin_pattern_int_lhs(MathBinOp::Sub, 2, v("x")), "(Bin " + scalar("2.0") + " (BSub) x)"},
        {pow_pattern_var_int(a, 1), "(Bin a (BPow) " + scalar("1.0") + ")"},
        {pow_pattern_int_var(1, a), "(Bin " + scalar("1.0") + " (BPow) a)"},
        {pow_pattern_lit_var(a, 2.5), "(Bin " + scalar("2.5") + " (BPow) a)"},
        {scalar_ty_pattern(v("k"), ast::Stage::Static), "(ScalarTy k (Static))"},
        {scalar_ty_pattern(ast::ScalarKind::Float, ast::Stage::Dynamic), "(ScalarTy (Float) (Dynamic))"},
        {array_like_ty_pattern<PlainExt>(Symbol("el"), v("shape")), "(ArrayLikeTy el shape false)"},
        {array_like_ty_pattern<PlainExt>(Symbol("el"), std::vector<PD>{PD{PD::InferredFromData{}}}),
         "(ArrayLikeTy el (MkArrayDims (vec-of (InferredFromData))) false)"},
        {bool_pattern(v("p")), "(Bool p)"},
        {bool_pattern(true), "(Bool true)"},
        {exprs_term(MathPrimOp::LenAt, {}), "(Call (PLenAt) (NilExprs))"},
        {exprs_term(MathPrimOp::Max, std::vector<Expr>{v("x"), scalar_int_pattern(1)}),
         "(Call (PMax) (ConsExprs x (ConsExprs " + scalar("1.0") + " (NilExprs))))"},
        {fold_pattern_lit_body(ast::OverloadedFoldOp::Sum, c, e, 0.0), "(Fold (Sum) c " + scalar("0.0") + " e)"},
        // A pattern variable for a whole list stays one argument.
        {fold_pattern_vars<PlainExt>(v("op"), v("cs"), b, e), "(Fold op cs b e)"},
        {fold_pattern_vars<PlainExt>(ast::OverloadedFoldOp::Max, std::vector<PC>{PC{PC::SuchThat{fvar("t")}}}, b, e),
         "(Fold (Max) (ConsConditions (SuchThat (FVar \"t\")) (NilConditions)) b e)"},
        {subscript_pattern(v("x"), v("is")), "(Subscript x is (MkNoExt))"},
        {subscript_pattern(v("x"), std::vector<Expr>{v("i"), v("j")}),
         "(Subscript x (ConsExprs i (ConsExprs j (NilExprs))) (MkNoExt))"},
        {tuple_pattern(v("is")), "(Tuple is)"},
        {tuple_pattern(std::vector<Expr>{}), "(Tuple (NilExprs))"},
        {tuple_pattern(std::vector<Expr>{v("i"), v("j")}), "(Tuple (ConsExprs i (ConsExprs j (NilExprs))))"},
        {exprs_term_from_vec<PlainExt>(v("xs")), "xs"},
        {exprs_term_from_vec<PlainExt>(std::vector<TVExprBox<PlainExt>>{fvar("N"), term<PlainExt>(PE::Nothing{})}),
         "(ConsExprs (FVar \"N\") (ConsExprs (Nothing) (NilExprs)))"},
        {conditions_to_expr<PlainExt>(std::vector<PC>{}), "(NilConditions)"},
        {conditions_to_expr<PlainExt>(v("cs")), "cs"},
        // The shapes of the simplification rules.
        {bin_pattern_vars(MathBinOp::Diff, a, Symbol("lb_l")), "(Bin a (BDiff) lb_l)"},
        {bin_pattern_var_rhs(MathBinOp::Geq, v("x"), b), "(Bin x (BGeq) b)"},
        {bin_pattern_var_lhs(MathBinOp::Intersect, b, v("x")), "(Bin b (BIntersect) x)"},
        {add_pattern_var_rhs(v("x"), a), "(Bin x (BAdd) a)"},
        {add_pattern_var_lhs(a, v("x")), "(Bin a (BAdd) x)"},
        {sub_pattern_var_rhs(v("x"), a), "(Bin x (BSub) a)"},
        {mul_pattern_var_rhs(v("x"), a), "(Bin x (BMul) a)"},
        {mul_pattern_var_lhs(a, v("x")), "(Bin a (BMul) x)"},
        {div_pattern_var_rhs(v("x"), a), "(Bin x (BDiv) a)"},
        {reciprocal_var_pattern(a), "(Bin a (BPow) " + scalar("-1.0") + ")"},
        {xor_bool_pattern(v("x"), true), "(Bin x (BXor) (Bool true))"},
        {xor_bool_pattern(v("x"), false), "(Bin x (BXor) (Bool false))"},
        {unary_call_pattern(MathPrimOp::NDEnumerate, v("x")), "(Call (PNDEnumerate) (ConsExprs x (NilExprs)))"},
        {prim_call_pattern(MathPrimOp::Shape, a), "(Call (PShape) (ConsExprs a (NilExprs)))"},
        {abs_pattern(abs_var_pattern(a)), "(Call (PAbs) (ConsExprs (Call (PAbs) (ConsExprs a (NilExprs))) (NilExprs)))"},
        {ceil_var_pattern(a), "(Call (PCeil) (ConsExprs a (NilExprs)))"},
        {ceil_pattern(v("x")), "(Call (PCeil) (ConsExprs x (NilExprs)))"},
        {floor_var_pattern(a), "(Call (PFloor) (ConsExprs a (NilExprs)))"},
        {floor_pattern(v("x")), "(Call (PFloor) (ConsExprs x (NilExprs)))"},
        {neg_pattern(v("x")), "(Call (PNeg) (ConsExprs x (NilExprs)))"},
        {not_pattern(v("x")), "(Call (PNot) (ConsExprs x (NilExprs)))"},
        {scalar_var_pattern(a), "(Scalar a)"},
        {scalar_pattern(finite_float(2.5)), scalar("2.5")},
        {scalar_pattern(v("p")), "(Scalar p)"},
        {payload_pattern(v("x")), "(f64_with_fin_f64_ops x)"},
        {payload_literal_pattern(0.0), "(f64_with_fin_f64_ops 0.0)"},
        {fold_body_pattern(ast::OverloadedFoldOp::Prod, c, mul_pattern_var_rhs(v("x"), b), e),
         "(Fold (Prod) c (Bin x (BMul) b) e)"},
        {fold_pattern_vars<PlainExt>(ast::OverloadedFoldOp::Prod, v("a"), b, c), "(Fold (Prod) a b c)"},
        {element_of_ty_pattern(a), "(ElementOfTy a)"},
        {range_nat_ty_pattern(a), "(RangeNatTy a)"},
        {total_dict_ty_pattern(v("k"), v("t")), "(TotalDictTy k t)"},
        {partial_dict_ty_pattern(v("el"), v("k")), "(PartialDictTy el k)"},
        {element_of_ty_pattern(prim_call_pattern(MathPrimOp::DictKeys, b)),
         "(ElementOfTy (Call (PDictKeys) (ConsExprs b (NilExprs))))"},
        {array_dims_pattern({}), "(MkArrayDims (vec-empty))"},
        {array_dims_pattern(moved_list<Expr>(v("t1"), v("t2"))), "(MkArrayDims (vec-of (Fixed t1) (Fixed t2)))"},
        {fold_node_pattern(v("o"), v("c"), v("b"), v("x")), "(Fold o c b x)"},
        {tensor_fold_pattern(v("o"), v("t"), v("a"), v("x")), "(TensorFold o t a x)"},
        {have_pattern(v("x")), "(have x)"},
        {scalar_ty_pattern(v("k"), v("s")), "(ScalarTy k s)"},
    };
    // EXPECT rather than ASSERT lets one run report every mismatching shape. The printed texts
    // identify the case, so no index is added.
    for (const Case& k : cases) EXPECT_EQ(expr_text(k.built), k.text);
    // Checked outside the table because the result is compared as a plain name, not as an
    // expression to be printed.
    EXPECT_EQ(bool_sort_name(), "bool");
}

// Covers builders that take a double and place it in a rule. NaN has to be stopped while the
// pattern is being built, before any engine sees it, so no engine is created here.
TEST(Patterns, NaNIsABrokenRuleDefinition) {
    const double nan = std::nan("");
    // Each call is wrapped in a lambda so that it runs inside the try block below; calling the
    // builders while filling the vector would throw before the loop starts. The casts to void mark
    // the results as deliberately dropped.
    const std::vector<std::function<void()>> builders = {
        [&] { (void)scalar_float_pattern(nan); },
        [&] { (void)bin_pattern_lit_rhs(MathBinOp::Add, v("x"), nan); },
        [&] { (void)bin_pattern_lit_lhs(MathBinOp::Add, v("x"), nan); },
        [&] { (void)pow_pattern_lit_var(a, nan); },
        [&] { (void)fold_pattern_lit_body(ast::OverloadedFoldOp::Prod, c, e, nan); },
    };
    for (size_t i = 0; i < builders.size(); ++i) {
        try {
            builders[i]();
            // Reached only when the builder returned normally. Recording a failure here does not
            // throw, so the loop goes on to the next builder.
            ADD_FAILURE() << "builder " << i << " took NaN";
        } catch (const InternalError& error) {
            // The exact message is compared, which tells the NaN refusal from any other internal
            // error. An exception of another type is not caught here and ends the test as a
            // failure.
            EXPECT_STREQ(error.what(), "float literal in a rule must not be NaN") << i;
        }
    }
}

// The two numbers given to `len_at_terms` are a half-open range of axes: 0 and 3 yield axes 0, 1
// and 2.
TEST(Patterns, AxisLengthsAndTheirMembershipFacts) {
    const TVExprBox<PlainExt> x = fvar("A");
    // An empty range and a reversed one both give no terms. The reversed range 3 to 1 must not be
    // taken as a negative or wrapped count.
    EXPECT_TRUE(len_at_terms<PlainExt>(x, 2, 2).empty());
    EXPECT_TRUE(len_at_terms<PlainExt>(x, 3, 1).empty());
    const std::vector<PE> lengths = len_at_terms<PlainExt>(x, 0, 3);
    // Must be an ASSERT, because the loop below indexes three elements.
    ASSERT_EQ(lengths.size(), 3u);
    // The axis number is encoded as a scalar like any other literal, so axis 1 is written `1.0` in
    // the term.
    const char* axes[] = {"0.0", "1.0", "2.0"};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(expr_text(to_expr(lengths[k])),
                  "(Call (PLenAt) (ConsExprs (FVar \"A\") (ConsExprs " + scalar(axes[k]) + " (NilExprs))))");
        // Position and axis agree only because the range starts at 0. The range builder and the
        // single-axis builder have to yield equal terms, as facts and rules may be made by either.
        EXPECT_EQ(lengths[k], len_at_term<PlainExt>(x, k));
    }

    const std::vector<Symbol> indices{Symbol("i"), Symbol("j")};
    // The index at position k is paired with the length of axis k: `i` with axis 0, `j` with axis
    // 1. The indices become bare pattern variables, while the array stays the encoded term `(FVar
    // "A")`.
    const std::vector<zarnic::Fact> facts = index_membership_facts<PlainExt>(x, indices);
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_EQ(zarnic::fact_to_string(facts[0]),
              "(belong_to i (Call (PLenAt) (ConsExprs (FVar \"A\") (ConsExprs " + scalar("0.0") + " (NilExprs)))))");
    EXPECT_EQ(zarnic::fact_to_string(facts[1]),
              "(belong_to j (Call (PLenAt) (ConsExprs (FVar \"A\") (ConsExprs " + scalar("1.0") + " (NilExprs)))))");
    // Without indices there is nothing to state, so the result is an empty list and not an error.
    EXPECT_TRUE(index_membership_facts<PlainExt>(x, {}).empty());
}

// ---------------------------------------------------------------------------
// On a model engine.

zarnic::core::OwnedEGraph detection_engine() {
    // A failure throws instead of using ASSERT, since googletest's ASSERT macros need a function
    // returning void. The exception still fails the calling test.
    auto made = new_model_egraph(Vocabulary::ConstraintDetection);
    if (!made.ok()) throw std::runtime_error(made.error().debug());
    zarnic::core::OwnedEGraph egraph_owned = std::move(made).value();
    zarnic::core::EGraph& egraph = *egraph_owned;
    // Runs after the vocabulary is loaded, because both relations are declared over its `Expr`
    // sort. The tests below rely on these names: rules go into ruleset `r`, membership facts use
    // `belong_to`, and `seen` records what a rule matched.
    auto ok = zarnic::core::parse_and_run_program(egraph,
        std::nullopt, "(relation belong_to (Expr Expr)) (relation seen (Expr Expr)) (ruleset r)");
    if (!ok) throw std::runtime_error(ok.error().display());
    return egraph_owned;
}

// Wraps the engine's result so that a failed EXPECT or ASSERT prints the engine's own error text
// instead of just "false".
testing::AssertionResult ok(const EngineRunResult& r) {
    if (r) return testing::AssertionSuccess();
    return testing::AssertionFailure() << r.error().display();
}
// Folds each failure into false, whether the check did not hold or the text was refused. A test
// expecting false therefore depends on its check being well formed and naming terms the engine
// knows.
bool holds(zarnic::core::EGraph& egraph, const std::string& check) {
    return bool(zarnic::core::parse_and_run_program(egraph, std::nullopt, check));
}

//! Every shape is a query that the engine accepts: its constructors, their
//! arities and the sorts of their arguments are those the vocabulary declares.
TEST(Patterns, ModelEnginesAcceptEveryShape) {
    // Each test makes its own engine, so rules and facts from one cannot affect another. The owner
    // must outlive the reference taken from it.
    zarnic::core::OwnedEGraph egraph_owned = detection_engine();
    zarnic::core::EGraph& egraph = *egraph_owned;
    std::vector<Expr> shapes;
    shapes.push_back(bin_pattern_lit_rhs(MathBinOp::Add, v("x"), 0.0));
    shapes.push_back(bin_pattern_int_lhs(MathBinOp::Mul, 2, v("x")));
    shapes.push_back(pow_pattern_var_int(a, 2));
    shapes.push_back(pow_pattern_lit_var(a, 0.5));
    shapes.push_back(scalar_ty_pattern(v("k"), ast::Stage::Dynamic));
    shapes.push_back(array_like_ty_pattern<PlainExt>(Symbol("el"), v("shape")));
    // With no dimensions the shape must still be a properly sorted argument, which an empty list
    // tests separately from the variable used above.
    shapes.push_back(array_like_ty_pattern<PlainExt>(Symbol("el"), std::vector<PD>{}));
    shapes.push_back(bool_pattern(v("p")));
    shapes.push_back(exprs_term(MathPrimOp::Sum, std::vector<Expr>{v("x")}));
    shapes.push_back(fold_pattern_lit_body(ast::OverloadedFoldOp::Sum, c, e, 1.0));
    shapes.push_back(fold_pattern_vars<PlainExt>(v("op"), v("cs"), b, e));
    shapes.push_back(fold_pattern_vars<PlainExt>(ast::OverloadedFoldOp::Min, std::vector<PC>{}, b, e));
    shapes.push_back(subscript_pattern(v("x"), std::vector<Expr>{v("i")}));
    shapes.push_back(fold_body_pattern(ast::OverloadedFoldOp::Sum, c, neg_pattern(v("x")), e));
    shapes.push_back(element_of_ty_pattern(a));
    shapes.push_back(range_nat_ty_pattern(a));
    shapes.push_back(total_dict_ty_pattern(v("k"), v("t")));
    shapes.push_back(prim_call_pattern(MathPrimOp::Floor, a));
    shapes.push_back(xor_bool_pattern(v("x"), false));
    for (size_t i = 0; i < shapes.size(); ++i) {
        // Each shape becomes the only condition of a rule with no actions, so adding the rule is
        // the whole test and nothing is run. The index keeps rule names distinct, and it also
        // serves as the failure message because the expression has been moved away.
        EXPECT_TRUE(ok(add_rule_to_ruleset(egraph, "shape-" + std::to_string(i), "r",
                                           {zarnic::Fact::holds(std::move(shapes[i]))}, {})))
            << i;
    }
    // The engine does check: a constructor with a missing argument is refused.
    EXPECT_FALSE(add_rule_to_ruleset(egraph, "short", "r",
                                     {zarnic::Fact::holds(zarnic::core::expr_call("ScalarTy", {v("k")}))}, {}));
    // The sorts named for declarations exist in the engine.
    for (const std::string& sort : {tv_expr_sort_name(), exprs_sort_name(), array_dims_sort_name(), idx_sort_name()})
        EXPECT_TRUE(zarnic::core::parse_and_run_program(egraph, std::nullopt, "(relation uses_" + sort + " (" + sort + "))")) << sort;
    // Two facts together form one rule body here, where the shapes above each stood alone. This
    // needs the `belong_to` relation that `detection_engine` declares.
    const std::vector<Symbol> indices{Symbol("i"), Symbol("j")};
    EXPECT_TRUE(ok(add_rule_to_ruleset(egraph, "membership", "r",
                                       index_membership_facts<PlainExt>(fvar("A"), indices), {})));
}

//! The shapes of the detection rules: exact texts, and each one a query that
//! the detection engine accepts.
TEST(Patterns, DetectionShapes) {
    using DC = Condition<ConstraintDetection>;
    using DE = TVExpr<ConstraintDetection>;
    // The C++ name differs from the symbol's name because a local called `v` would hide the helper
    // function `v`, which is still called below. The printed text shows `v`.
    const Symbol v1("v");
    const Symbol subs("subs");
    // A concrete condition used to fill a one-element list. Its last field has no content but is
    // still printed, as `(MkNoExt)`, so the constructor keeps its full number of arguments.
    const DC member{DC::BelongTo{term<ConstraintDetection>(DE::FVar{Symbol("i")}),
                                 term<ConstraintDetection>(DE::FVar{Symbol("N")}), ast::Rc<ast::NoExt>(ast::NoExt{})}};
    // Not const, because the loop at the end moves each expression into a rule.
    std::vector<Case> cases;
    cases.push_back({vars_var_pattern(v1, subs), "(VarsVar v subs)"});
    // Empty lists are written as their Nil terms, never left out.
    cases.push_back({vars_var_exprs_pattern(v1, {}), "(VarsVar v (NilExprs))"});
    cases.push_back({vars_var_exprs_pattern(v1, {v("i"), v("j")}), "(VarsVar v (ConsExprs i (ConsExprs j (NilExprs))))"});
    cases.push_back({vars_union_pattern(a, b), "(VarsUnion a b)"});
    cases.push_back({vars_family_pattern(c, b), "(VarsFamily c b)"});
    cases.push_back({vars_family_conditions_pattern({}, v("body")), "(VarsFamily (NilConditions) body)"});
    cases.push_back({vars_family_conditions_pattern({member}, vars_stream_pattern(a)),
                     "(VarsFamily (ConsConditions (BelongTo (FVar \"i\") (FVar \"N\") (MkNoExt)) (NilConditions)) "
                     "(VarsStream a))"});
    cases.push_back({vars_stream_pattern(a), "(VarsStream a)"});
    cases.push_back({fvar_pattern(v1), "(FVar v)"});
    // The symbol stands for the whole index list, so `subs` sits where a `ConsExprs` chain would
    // otherwise be. A one-element list holding `subs` would be a different pattern.
    cases.push_back({subscript_pattern_var(fvar_pattern(v1), subs), "(Subscript (FVar v) subs (MkNoExt))"});
    // This builder takes the conditions as a finished expression, so the empty list has to be
    // passed as an explicit `NilConditions` call; the next case passes a variable in the same
    // place.
    cases.push_back({fold_pattern_with_conditions(ast::OverloadedFoldOp::Sum, zarnic::core::expr_call("NilConditions", {}),
                                                  Symbol("x"), e),
                     "(Fold (Sum) (NilConditions) x e)"});
    cases.push_back({fold_pattern_with_conditions(ast::OverloadedFoldOp::Max, v("cs"), Symbol("x"), e),
                     "(Fold (Max) cs x e)"});
    // "?kind" keeps its question mark: another variable than `kind`.
    cases.push_back({dynamic_scalar_ty_pattern(), "(ScalarTy ?kind (Dynamic))"});
    zarnic::core::OwnedEGraph egraph_owned = detection_engine();
    zarnic::core::EGraph& egraph = *egraph_owned;
    // Must precede the loop, whose rules refer to this relation. It takes the `Variables` sort,
    // which `belong_to` and `seen` do not accept, as both are declared over `Expr`.
    ASSERT_TRUE(zarnic::core::parse_and_run_program(egraph, std::nullopt, "(relation vars_seen (Variables))"));
    for (size_t i = 0; i < cases.size(); ++i) {
        // Compared first, because the next statement moves the expression out of the case. The
        // text stays intact and is used to choose the query form and to label a failure.
        EXPECT_EQ(expr_text(cases[i].built), cases[i].text) << i;
        // Variable sets as the argument of a relation over them, the others as queries.
        Expr query = cases[i].text.starts_with("(Vars")
                         ? zarnic::core::expr_call("vars_seen", {std::move(cases[i].built)})
                         : std::move(cases[i].built);
        EXPECT_TRUE(ok(add_rule_to_ruleset(egraph, "detection-shape-" + std::to_string(i), "r",
                                           {zarnic::Fact::holds(std::move(query))}, {})))
            << cases[i].text;
    }
}

//! A rewrite whose left side is a model term with one variable left open
//! matches that term with anything in the variable's place, and nothing where
//! a variable that is not open differs.
TEST(Patterns, ARewriteFromAnEncodedTermRunsOnAModelEngine) {
    zarnic::core::OwnedEGraph egraph_owned = detection_engine();
    zarnic::core::EGraph& egraph = *egraph_owned;
    // A variable is identified by all its fields, not by its name alone. The test later builds a
    // second `j` that differs only in its nonce, 6 instead of 5.
    const Var i{Symbol("i"), 0, Nonce{-2}};
    const Var j{Symbol("j"), 1, Nonce{5}};
    // Variables in this set are turned into pattern variables by `to_rule_expr`; those outside it
    // are encoded as fixed terms.
    RuleVarSet open;
    open.insert(i);
    // (i + j) * 1 => i + j, with i open and j as it stands.
    const auto sum = term<PlainExt>(PE::Bin{term<PlainExt>(PE::Var{i}), MathBinOp::Add, term<PlainExt>(PE::Var{j})});
    const PE times_one(PE::Bin{sum, MathBinOp::Mul, term<PlainExt>(PE::Scalar{finite_float(1.0)})});
    Expr lhs = to_rule_expr(times_one, open);
    // Only the first 16 characters are compared, up to `?i_0_n`. That shows `i` became a pattern
    // variable carrying its name and number, while the spelling of the negative nonce is left out
    // of the check.
    ASSERT_EQ(expr_text(lhs).substr(0, 16), "(Bin (Bin ?i_0_n");
    // The right side must name `i` through `rule_var_name`, the same name the left side binds, or
    // the matched term would not be carried over. `j` is encoded in full, since it was not open on
    // the left.
    Expr rhs = bin_pattern(MathBinOp::Add, char_var(rule_var_name(i)), to_expr(PE(PE::Var{j})));
    ASSERT_TRUE(ok(add_rewrite_to_ruleset(egraph, "r", {}, std::move(lhs), std::move(rhs))));

    // With a global in i's place; with another variable in j's place.
    auto with = [](TVExprBox<PlainExt> first, TVExprBox<PlainExt> second, double factor) {
        // Builds `(first + second) * factor` as engine text, so the three inputs differ from each
        // other in one place only.
        const auto s = term<PlainExt>(PE::Bin{std::move(first), MathBinOp::Add, std::move(second)});
        return expr_text(to_expr(PE(PE::Bin{s, MathBinOp::Mul, term<PlainExt>(PE::Scalar{finite_float(factor)})})));
    };
    // `x` takes the place of the open `i`, while `j` and the factor 1 are as in the rule, so this
    // term must match.
    const std::string matched = with(fvar("x"), term<PlainExt>(PE::Var{j}), 1.0);
    // The same name and number but nonce 6 make this another variable, so the fixed `j` in the
    // rule must not match it.
    const std::string other_j = with(fvar("x"), term<PlainExt>(PE::Var{Var{Symbol("j"), 1, Nonce{6}}}), 1.0);
    // The literal is part of the pattern too: multiplying by 2 must not be rewritten as if it were
    // multiplying by 1.
    const std::string other_factor = with(fvar("x"), term<PlainExt>(PE::Var{j}), 2.0);
    const std::string reduced = expr_text(to_expr(PE(PE::Bin{fvar("x"), MathBinOp::Add, term<PlainExt>(PE::Var{j})})));
    // The terms are inserted before the ruleset runs, since rules match only what is already in
    // the engine. One iteration is enough because the expected result is a single rewrite away.
    ASSERT_TRUE(zarnic::core::parse_and_run_program(egraph, std::nullopt, "(let m " + matched + ") (let o " + other_j + ") (let f " +
                                                               other_factor + ") (run r 1)"));
    EXPECT_TRUE(holds(egraph, "(check (= m " + reduced + "))"));
    // The sum in this check is already in the engine as a part of `o`. The check fails because the
    // two were never made equal, not because the term is absent.
    EXPECT_FALSE(holds(egraph, "(check (= o (Bin (FVar \"x\") (BAdd) (Var (MkVar \"j\" 1 (MkNonce 6))))))"));
    EXPECT_FALSE(holds(egraph, "(check (= f " + reduced + "))"));
}

//! The membership facts of two indices match the lengths of the two axes.
TEST(Patterns, MembershipFactsMatchTheAxesInOrder) {
    zarnic::core::OwnedEGraph egraph_owned = detection_engine();
    zarnic::core::EGraph& egraph = *egraph_owned;
    const std::vector<Symbol> indices{Symbol("i"), Symbol("j")};
    // The action uses the same variable names as the facts, so `i` and `j` are bound by the rule
    // body when it fires. The order of the arguments to `seen` then shows which axis each one
    // matched.
    std::vector<zarnic::Action> actions;
    actions.push_back(zarnic::Action{zarnic::Action::Expr{
        RuleSpan(), zarnic::core::expr_call("seen", {char_var(indices[0]), char_var(indices[1])})}});
    ASSERT_TRUE(ok(add_rule_to_ruleset(egraph, "both-axes", "r", index_membership_facts<PlainExt>(fvar("A"), indices),
                                       std::move(actions))));
    const TVExprBox<PlainExt> x = fvar("A");
    const std::string first = expr_text(to_expr(len_at_term<PlainExt>(x, 0)));
    const std::string second = expr_text(to_expr(len_at_term<PlainExt>(x, 1)));
    // `p` is a member of axis 0 and `q` of axis 1. Both facts are needed before the run, as the
    // rule fires only when its two conditions match together.
    ASSERT_TRUE(zarnic::core::parse_and_run_program(egraph,
        std::nullopt, "(belong_to (FVar \"p\") " + first + ") (belong_to (FVar \"q\") " + second + ") (run r 1)"));
    // `i` binds to `p` through axis 0 and `j` to `q` through axis 1, giving `seen(p, q)`.
    EXPECT_TRUE(holds(egraph, "(check (seen (FVar \"p\") (FVar \"q\")))"));
    // The swapped pair would appear if the facts ignored the axis number or paired the indices in
    // the wrong order.
    EXPECT_FALSE(holds(egraph, "(check (seen (FVar \"q\") (FVar \"p\")))"));
}

}  // namespace
}  // namespace tovelin::engine::patterns_test
