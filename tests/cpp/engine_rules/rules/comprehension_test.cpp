// Comprehensions as engine terms and their simplification: the codec's
// shapes, round trip through an engine and refusals; the simplification's
// merges, removals and inlining on hand-built comprehensions, its failures;
// simplifying conditions on a caller's engine under a caller's schedule.
#include "engine_rules/rules/comprehension.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_rules/model_egraph.h"
#include "engine_rules/rule_helpers.h"
#include "engine_rules/rules/facts.h"
#include "support/term_text.h"
#include "zarnic/experimental/interface.h"
#include "zarnic/core/prelude.h"
#include "zarnic/frontend/parser.h"

namespace tovelin::engine::comprehension_test {
namespace {

using ZCE = ZarnicConversionError;
using E = TVExpr<PlainExt>;
using Box = TVExprBox<PlainExt>;
using Cond = Condition<PlainExt>;
using Compr = Comprehension<PlainExt>;
using zarnic::TermDag;
using zarnic::TermId;

// The nonce sets apart variables that share a name: LongComprehensionsAreRefused builds its whole
// chain from variables called "x" that differ in nothing but the nonce.
Box v(const char* name, int64_t nonce) { return term<PlainExt>(E::Var{Var{Symbol(name), 0, Nonce{nonce}}}); }
Box fv(const char* name) { return term<PlainExt>(E::FVar{Symbol(name)}); }
Box num(double x) { return term<PlainExt>(E::Scalar{finite_float(x)}); }
Box bin(Box a, MathBinOp op, Box b) { return term<PlainExt>(E::Bin{std::move(a), op, std::move(b)}); }
// The conditions handed in belong to the fold and form a list of their own, separate from the
// condition list of the comprehension whose term holds the fold.
Box sum(std::vector<Cond> cs, Box body) {
    return term<PlainExt>(E::Fold{ast::OverloadedFoldOp::Sum, std::move(cs), std::move(body), ast::Rc<ast::NoExt>(ast::NoExt{})});
}
// The last field is the empty extension, which the codec still writes out as "(MkNoExt)", as
// Shapes shows.
Cond in(Box e, Box s) { return Cond{Cond::BelongTo{std::move(e), std::move(s), ast::Rc<ast::NoExt>(ast::NoExt{})}}; }
// The left side is the bound one: let(y(), twice(x())) binds y to x * 2.
Cond let(Box l, Box r) { return Cond{Cond::Let{std::move(l), std::move(r)}}; }
Cond such(Box p) { return Cond{Cond::SuchThat{std::move(p)}}; }

// The variables of the cases: one nonce each.
Box i() { return v("i", 11); }
Box j() { return v("j", 12); }
Box x() { return v("x", 13); }
Box y() { return v("y", 14); }
Box a() { return v("a", 15); }
Box z() { return v("z", 16); }
Box twice(Box e) { return bin(std::move(e), MathBinOp::Mul, num(2)); }

// The printed form numbers nonces afresh, so x with nonce 13 shows as "#1". Expectations compared
// through text therefore do not depend on the raw nonce values picked above.
std::string text(const Compr& c) { return test::term_text(c); }

// Parses one expression and adds it to the caller's dag; the id returned has meaning only together
// with that dag. A source that does not parse throws, because the fatal assertions of gtest cannot
// be used in a function that returns a value.
TermId term_of(TermDag& dag, std::string_view source) {
    zarnic::Parser parser;
    auto e = parser.parse_expr_text(std::nullopt, source);
    if (!e.ok()) throw std::runtime_error("bad test term: " + std::string(source));
    return dag.expr_to_term(*e);
}

// Gives the decoder's error in its debug form, or "decoded" when there is none, so that a term
// accepted by mistake shows up as an ordinary string mismatch against the expected error.
std::string decode_error(std::string_view source) {
    TermDag dag;
    auto r = TermCodec<Compr>::from_term(dag, term_of(dag, source));
    return r.ok() ? "decoded" : r.error().debug();
}

// Unwraps the result of the simplification for tests that expect success. On failure it records
// the error and hands back the input so that the caller can go on. The recorded failure matters
// for cases that expect no change: there the returned input equals the expected value, and the
// comparison alone would pass.
Compr simplified(const Compr& c, std::vector<zarnic::Action> facts = {}) {
    auto r = simplify_comprehension(c, std::move(facts));
    if (!r.ok()) {
        ADD_FAILURE() << text(c) << " failed: " << r.error().debug();
        return c;
    }
    return std::move(r).value();
}

// ---- the codec ------------------------------------------------------------------------------

TEST(ComprehensionCodec, Shapes) {
    // An empty list is the bare end marker; two conditions become two nested cells, the first
    // condition outermost, closed by the same marker.
    EXPECT_EQ(text(Compr{x(), {}}), "(MkComprehension (Var (MkVar \"x\" 0 #1)) (NilConditions))");
    EXPECT_EQ(text(Compr{x(), {in(x(), fv("S")), such(x())}}),
              "(MkComprehension (Var (MkVar \"x\" 0 #1)) (ConsConditions (BelongTo (Var (MkVar \"x\" 0 #1)) (FVar \"S\") "
              "(MkNoExt)) (ConsConditions (SuchThat (Var (MkVar \"x\" 0 #1))) (NilConditions))))");
}

// Encoded, put into an engine and extracted unchanged, a comprehension comes
// back with the same term and the same conditions in the same order.
TEST(ComprehensionCodec, RoundTripThroughAnEngine) {
    auto made = new_model_egraph(Vocabulary::ConstraintDetection);
    ASSERT_TRUE(made.ok()) << made.error().debug();
    // The owner has to stay alive as long as the reference taken from it on the next line is in
    // use.
    zarnic::core::OwnedEGraph egraph_owned = std::move(made).value();
    zarnic::core::EGraph& egraph = *egraph_owned;
    // Together these cover an empty list, one condition of each kind in a mixed order, and a fold
    // in the term whose conditions must not get mixed up with the outer ones.
    const Compr cases[] = {
        Compr{x(), {}},
        Compr{bin(i(), MathBinOp::Add, j()), {in(i(), fv("S")), let(j(), twice(i())), such(bin(j(), MathBinOp::Gt, num(0)))}},
        Compr{sum({in(i(), fv("T"))}, i()), {in(x(), fv("S"))}},
    };
    for (const Compr& c : cases) {
        auto value = zarnic::core::eval_expr(egraph, TermCodec<Compr>::to_expr(c));
        ASSERT_TRUE(value.ok()) << value.error().display();
        // No schedule runs between evaluation and extraction, so no rewrite can account for a
        // difference; one would come from the encoding, the extraction or the decoding.
        auto extracted = zarnic::core::extract_by_cost_tables(egraph, value->first, value->second);
        ASSERT_TRUE(extracted.ok()) << extracted.error().display();
        auto back = TermCodec<Compr>::from_term(extracted->dag, extracted->term);
        ASSERT_TRUE(back.ok()) << back.error().debug();
        // Compares the values themselves and not their printed text, which renumbers the nonces.
        EXPECT_EQ(*back, c) << text(c);
    }
}

TEST(ComprehensionCodec, Refusals) {
    // An arity error carries the type or constructor name, the expected count and the count found:
    // one argument to MkComprehension gives 2 and 1, three give 2 and 3. A term with another head,
    // a literal or a bare name is reported as unexpected, with its printed source. Where the head
    // and arity are right, the error names the part that failed, such as "Conditions" or "TVExpr".
    const std::pair<const char*, ZCE> cases[] = {
        {"(MkComprehension (FVar \"x\"))", ZCE(ZCE::ArityMismatch{"Comprehension", 2, 1})},
        {"(MkComprehension (FVar \"x\") (NilConditions) (NilConditions))", ZCE(ZCE::ArityMismatch{"Comprehension", 2, 3})},
        {"(MkVar \"x\" 0 (MkNonce 0))", ZCE(ZCE::UnexpectedTerm{"Comprehension", "(MkVar \"x\" 0 (MkNonce 0))"})},
        {"3", ZCE(ZCE::UnexpectedTerm{"Comprehension", "3"})},
        {"c", ZCE(ZCE::UnexpectedTerm{"Comprehension", "c"})},
        // The condition list's own errors come back unchanged.
        {"(MkComprehension (FVar \"x\") (ConsConditions (NilConditions)))", ZCE(ZCE::ArityMismatch{"ConsConditions", 2, 1})},
        {"(MkComprehension (FVar \"x\") (NilExprs))", ZCE(ZCE::UnexpectedTerm{"Conditions", "(NilExprs)"})},
        {"(MkComprehension (Nope) (NilConditions))", ZCE(ZCE::UnexpectedTerm{"TVExpr", "(Nope)"})},
    };
    for (const auto& [source, want] : cases) EXPECT_EQ(decode_error(source), want.debug()) << source;
}

// ---- the rules ------------------------------------------------------------------------------

// The rule sets are declared outright: installing them a second time on one
// engine fails on the first of them, the relation "focus".
TEST(ComprehensionRules, InstallOncePerEngine) {
    auto made = new_model_egraph(Vocabulary::ConstraintDetection);
    ASSERT_TRUE(made.ok()) << made.error().debug();
    zarnic::core::OwnedEGraph egraph_owned = std::move(made).value();
    zarnic::core::EGraph& egraph = *egraph_owned;
    // The fact relations are declared before the rules are installed, so the success expected of
    // the first install is for an engine in this state.
    ASSERT_TRUE(declare_fact_relations(egraph).ok());
    auto first = install_comprehension_rules(egraph);
    ASSERT_TRUE(first.ok()) << first.error().debug();
    // One install call brings in all four rule sets.
    for (const char* set : {"comprehension", "equate-vars", "remove-identical", "inline-trailing-assignments"})
        EXPECT_TRUE(zarnic::core::has_ruleset(egraph, set)) << set;
    auto second = install_comprehension_rules(egraph);
    ASSERT_FALSE(second.ok());
    EXPECT_NE(second.error().message().find("focus"), std::string::npos) << second.error().message();
    // The set "equate-vars" is there from the first install, so adding its rule separately is
    // refused as well.
    EXPECT_FALSE(add_equate_vars_rule(egraph).ok());
}

// ---- simplification -------------------------------------------------------------------------

// What goes in and what must come out, where the result does not depend on
// which of two merged variables extraction names.
TEST(SimplifyComprehension, Cases) {
    // Both sides are written as comprehensions and compared in printed form; the label is shown
    // when a case fails.
    struct Case {
        const char* what;
        Compr in;
        Compr want;
    };
    // The order of steps shows in "removal comes before inlining": in x in S, y = x * 2, a = a the
    // binding of y is not last, so it could not be inlined. Once a = a is gone it is last, y in
    // the term becomes x * 2, and only x in S remains. The kept cases mark the limits of inlining:
    // the binding must be the last condition, and it must bind the variable that is the term.
    const Case cases[] = {
        {"no binding: unchanged",
         Compr{bin(x(), MathBinOp::Add, num(1)), {in(x(), fv("S")), such(bin(x(), MathBinOp::Gt, num(0)))}},
         Compr{bin(x(), MathBinOp::Add, num(1)), {in(x(), fv("S")), such(bin(x(), MathBinOp::Gt, num(0)))}}},
        {"trailing binding of the term inlined",
         Compr{y(), {in(x(), fv("S")), let(y(), twice(x()))}},
         Compr{twice(x()), {in(x(), fv("S"))}}},
        {"binding not last: kept",
         Compr{y(), {let(y(), twice(x())), in(x(), fv("S"))}},
         Compr{y(), {let(y(), twice(x())), in(x(), fv("S"))}}},
        {"trailing binding of another variable: kept",
         Compr{x(), {in(x(), fv("S")), let(z(), twice(x()))}},
         Compr{x(), {in(x(), fv("S")), let(z(), twice(x()))}}},
        {"self-binding removed wherever it stands",
         Compr{x(), {let(a(), a()), in(x(), fv("S")), such(x()), let(a(), a())}},
         Compr{x(), {in(x(), fv("S")), such(x())}}},
        {"removal comes before inlining",
         Compr{y(), {in(x(), fv("S")), let(y(), twice(x())), let(a(), a())}},
         Compr{twice(x()), {in(x(), fv("S"))}}},
        {"the term bound to itself",
         Compr{a(), {let(a(), a())}},
         Compr{a(), {}}},
        {"no conditions", Compr{x(), {}}, Compr{x(), {}}},
        {"no binding, a fold with its own conditions: unchanged",
         Compr{sum({in(y(), fv("T")), such(bin(y(), MathBinOp::Gt, x()))}, bin(x(), MathBinOp::Add, y())),
               {in(x(), fv("S"))}},
         Compr{sum({in(y(), fv("T")), such(bin(y(), MathBinOp::Gt, x()))}, bin(x(), MathBinOp::Add, y())),
               {in(x(), fv("S"))}}},
        {"a binding only inside a fold's conditions: merged there",
         Compr{sum({in(y(), fv("T")), let(a(), a())}, y()), {in(x(), fv("S"))}},
         Compr{sum({in(y(), fv("T"))}, y()), {in(x(), fv("S"))}}},
    };
    for (const Case& c : cases) EXPECT_EQ(text(simplified(c.in)), text(c.want)) << c.what;
}

// Two variables bound to each other become one: the binding goes, and the
// term and the membership name the same variable.
TEST(SimplifyComprehension, BoundVariablesMerge) {
    // The input reads: j, for i in S and j = i. Both "i, for i in S" and "j, for j in S" are right
    // answers, so the checks below compare the parts with each other instead of expecting one
    // fixed text.
    const Compr out = simplified(Compr{j(), {in(i(), fv("S")), let(j(), i())}});
    ASSERT_EQ(out.conditions.size(), 1u) << text(out);
    const auto* member = std::get_if<Cond::BelongTo>(&out.conditions[0].node);
    ASSERT_NE(member, nullptr) << text(out);
    EXPECT_EQ(*member->element, *out.term) << text(out);
    // Agreement between the two places is not enough: the shared variable must also be one of the
    // original two.
    EXPECT_TRUE(*out.term == *i() || *out.term == *j()) << text(out);
    EXPECT_EQ(*member->set, *fv("S"));
}

// The conditions of a fold inside the term are merged the same way.
TEST(SimplifyComprehension, FoldConditionsMerge) {
    Box k = v("k", 21), m = v("m", 22);
    // The outer condition list is empty, so the only binding to work on is the one inside the
    // fold. The sum of m + 1 over k in T with m = k must become the sum of w + 1 over w in T,
    // where w is either k or m.
    const Compr out = simplified(Compr{sum({in(k, fv("T")), let(m, k)}, bin(m, MathBinOp::Add, num(1))), {}});
    const auto* fold = out.term->get_if<E::Fold>();
    ASSERT_NE(fold, nullptr) << text(out);
    ASSERT_EQ(fold->conditions.size(), 1u) << text(out);
    const auto* member = std::get_if<Cond::BelongTo>(&fold->conditions[0].node);
    ASSERT_NE(member, nullptr) << text(out);
    // Whichever variable extraction chose for the membership is the one the body must use.
    const Box w = member->element;
    EXPECT_TRUE(*w == *k || *w == *m) << text(out);
    EXPECT_EQ(*fold->body, *bin(w, MathBinOp::Add, num(1))) << text(out);
    EXPECT_TRUE(out.conditions.empty());
}

// Type facts of the variables in scope run on the engine first; they do not
// change the result.
TEST(SimplifyComprehension, TypeFactsRunFirst) {
    std::vector<zarnic::Action> facts;
    // Sets type_of for x to a static natural scalar. The variable is encoded by the same codec as
    // the comprehension's terms, so the fact is about the very x that occurs in the conditions
    // below.
    facts.push_back(zarnic::Action{zarnic::Action::Set{
        RuleSpan::panic(), "type_of", {TermCodec<TVExpr<PlainExt>>::to_expr(*x())},
        TermCodec<TVType<PlainExt>>::to_expr(TVType<PlainExt>{TVType<PlainExt>::Scalar{ast::ScalarKind::Natural, ast::Stage::Static}})}});
    // Same input and expected result as the inlining case in Cases, which runs without facts.
    EXPECT_EQ(text(simplified(Compr{y(), {in(x(), fv("S")), let(y(), twice(x()))}}, std::move(facts))),
              text(Compr{twice(x()), {in(x(), fv("S"))}}));
}

TEST(SimplifyComprehension, EngineFailuresComeBackAsTheError) {
    std::vector<zarnic::Action> facts;
    // Calls a relation that nothing declares, so running this fact on the engine has to fail.
    facts.push_back(zarnic::Action{zarnic::Action::Expr{RuleSpan::panic(), zarnic::core::expr_call("no_such_relation", {})}});
    // There is no binding here to simplify, yet the failing fact must still surface as an error
    // and not be passed over.
    auto r = simplify_comprehension(Compr{x(), {in(x(), fv("S"))}}, std::move(facts));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(std::get_if<ZCE::ZarnicError>(&r.error().error) != nullptr) << r.error().debug();
}

// A comprehension with more conditions than the simplification takes on
// (its saturations walk a list one cell per pass) is refused: its callers keep it.
TEST(SimplifyComprehension, LongComprehensionsAreRefused) {
    // x0 in S, then x1 = x0, ..., x{n-1} = x{n-2}, yielding x{n-1}: n conditions.
    auto chain = [](int64_t n) {
        // The nonces count from 1, and the membership is the first condition; the loop adds n - 1
        // bindings to make n. For n = 3 the result is: x3, for x1 in S, x2 = x1, x3 = x2.
        Compr c{v("x", n), {in(v("x", 1), fv("S"))}};
        for (int64_t k = 2; k <= n; ++k) c.conditions.push_back(let(v("x", k), v("x", k - 1)));
        return c;
    };
    // 256 conditions is the largest size accepted. All 255 bindings have to collapse into one
    // variable, leaving the membership alone, with its element equal to the term.
    auto taken = simplify_comprehension(chain(256), {});
    ASSERT_TRUE(taken.ok()) << taken.error().debug();
    ASSERT_EQ(taken->conditions.size(), 1u);
    EXPECT_EQ(*std::get<Cond::BelongTo>(taken->conditions[0].node).element, *taken->term);
    // One condition above the limit.
    auto refused = simplify_comprehension(chain(257), {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().debug(),
              ZCE(ZCE::ZarnicError{"a comprehension of more than 256 conditions is not simplified"}).debug());
    // So is one as long without any binding, which would come back unchanged.
    Compr filters{x(), {in(x(), fv("S"))}};
    // The 256 filters and the membership make 257 conditions, again just above the limit.
    for (int k = 0; k < 256; ++k) filters.conditions.push_back(such(bin(x(), MathBinOp::Gt, num(k))));
    auto unbound = simplify_comprehension(filters, {});
    ASSERT_FALSE(unbound.ok());
    EXPECT_EQ(unbound.error().debug(), refused.error().debug());
}

// ---- conditions on the caller's engine ------------------------------------------------------

struct CallerEngine {
    zarnic::core::OwnedEGraph owned;
    // Declared after the owner because members are initialised in declaration order, and this
    // reference is bound to what the owner holds.
    zarnic::core::EGraph& egraph;
    CallerEngine() : owned(std::move(new_model_egraph(Vocabulary::ConstraintDetection)).value()), egraph(*owned) {
        // Gets no rules, so a schedule can name it and run without changing anything.
        EXPECT_TRUE(zarnic::core::add_ruleset(egraph, "idle").ok());
        EXPECT_TRUE(add_remove_identical_rule(egraph).ok());
    }
};

TEST(SimplifyConditions, NoRuleApplies) {
    CallerEngine caller;
    // Both comprehensions go through the same engine, one after the other. The removal rule is
    // installed there too, but the schedule does not name its set.
    for (const Compr& c : {Compr{x(), {}}, Compr{bin(x(), MathBinOp::Add, y()), {in(x(), fv("S")), let(y(), twice(x()))}}}) {
        auto r = simplify_conditions(caller.egraph, saturate_schedule(run_schedule("idle")), c);
        ASSERT_TRUE(r.ok()) << r.error().debug();
        EXPECT_EQ(*r, c) << text(c);
    }
}

// The caller's rules and schedule do the work; a second call on the same
// engine works alongside what the first one left.
TEST(SimplifyConditions, RunsTheCallersSchedule) {
    CallerEngine caller;
    // The self-binding stands first in this call and last in the next one, so removal is tried at
    // both ends of a list.
    auto first = simplify_conditions(caller.egraph, saturate_schedule(run_schedule("remove-identical")),
                                     Compr{x(), {let(a(), a()), in(x(), fv("S"))}});
    ASSERT_TRUE(first.ok()) << first.error().debug();
    EXPECT_EQ(text(*first), text(Compr{x(), {in(x(), fv("S"))}}));
    // The binding a = a occurred in the first call as well. The result must nevertheless be built
    // from this call's own term and membership, y and T, with nothing of x or S from before.
    auto second = simplify_conditions(caller.egraph, saturate_schedule(run_schedule("remove-identical")),
                                      Compr{y(), {in(y(), fv("T")), let(a(), a())}});
    ASSERT_TRUE(second.ok()) << second.error().debug();
    EXPECT_EQ(text(*second), text(Compr{y(), {in(y(), fv("T"))}}));
}

TEST(SimplifyConditions, AnUndeclaredRuleSetIsTheEnginesError) {
    CallerEngine caller;
    // The schedule names a set that was not declared on this engine. The engine's own message is
    // kept inside the conversion error, so the name of the set can still be found in it.
    auto r = simplify_conditions(caller.egraph, run_schedule("missing_rules"), Compr{x(), {in(x(), fv("S"))}});
    ASSERT_FALSE(r.ok());
    const auto* engine = std::get_if<ZCE::ZarnicError>(&r.error().error);
    ASSERT_NE(engine, nullptr) << r.error().debug();
    EXPECT_NE(engine->message.find("missing_rules"), std::string::npos) << engine->message;
}

}  // namespace
}  // namespace tovelin::engine::comprehension_test
