// The fact relations and the rule set "propagation" on a model engine: the
// facts that each kind of asserted condition, membership and conjunction gives
// (and those it must not give), and declaring out of order or twice.
#include "engine_rules/rules/facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_rules/model_egraph.h"
#include "zarnic/experimental/interface.h"
#include "rule_set_engines.h"

namespace tovelin::engine::facts_test {
namespace {

using zarnic::core::EGraph;
using rule_set_engines::model;
using rule_set_engines::ok;
using rule_set_engines::run;
using rule_set_engines::checks;
using rule_set_engines::is_zarnic_error;

// Total of the entries that the engine lists for the ruleset. Both the refusal tests and the
// naming test rest on it, so a rule added to "propagation" changes the expected ten in two places.
size_t rule_count(const EGraph& egraph) {
    return zarnic::core::ruleset_rule_names(egraph, kPropagationRuleset).size();
}

// Relations go first because the rules refer to them; the rules alone are refused, as a test below
// shows. The checks are EXPECT, not ASSERT, since gtest's ASSERT macros need a function returning
// void. A failed declaration is therefore recorded and the engine still returned. The caller must
// keep the owner alive while it uses the reference taken from it.
zarnic::core::OwnedEGraph with_facts() {
    zarnic::core::OwnedEGraph egraph_owned = model();
    EGraph& egraph = *egraph_owned;
    EXPECT_TRUE(ok(declare_fact_relations(egraph)));
    EXPECT_TRUE(ok(declare_fact_rules(egraph)));
    return egraph_owned;
}

// Terms that no rule takes further.
const std::string i = "(FVar \"i\")";
const std::string j = "(FVar \"j\")";
const std::string S = "(FVar \"S\")";
const std::string A = "(FVar \"A\")";
const std::string B = "(FVar \"B\")";
const std::string q = "(FVar \"q\")";
// Closes each BelongTo and Fold term built here. Given and expected terms must carry the same one,
// or they would be different terms and the checks would not match.
const std::string x = "(MkNoExt)";

std::string stream(const std::string& e) { return "(Call (PStream) (ConsExprs " + e + " (NilExprs)))"; }
// Goes backwards so that the last item is wrapped innermost and the order is kept: {i, j} gives
// (ConsExprs i (ConsExprs j (NilExprs))). An empty list gives (NilExprs) alone, which is how the
// empty tuple is written.
std::string exprs(const std::vector<std::string>& items) {
    std::string list = "(NilExprs)";
    for (auto it = items.rbegin(); it != items.rend(); ++it) list = "(ConsExprs " + *it + " " + list + ")";
    return list;
}
std::string tuple(const std::vector<std::string>& items) { return "(Tuple " + exprs(items) + ")"; }
// Same nesting as exprs(), but with the condition constructors, which assertMany and Fold take.
std::string conditions(const std::vector<std::string>& items) {
    std::string list = "(NilConditions)";
    for (auto it = items.rbegin(); it != items.rend(); ++it) list = "(ConsConditions " + *it + " " + list + ")";
    return list;
}
// The condition as a term, which states nothing until it is asserted or stands in a fold. The
// lower-case belong_to in the cases is the fact expected from it.
std::string belong(const std::string& e, const std::string& s) { return "(BelongTo " + e + " " + s + " " + x + ")"; }
std::string such_that(const std::string& p) { return "(SuchThat " + p + ")"; }
std::string let(const std::string& l, const std::string& r) { return "(Let " + l + " " + r + ")"; }
std::string conj(const std::string& a, const std::string& b) { return "(Bin " + a + " (BAnd) " + b + ")"; }

struct PropagationCase {
    std::string name;
    std::string given;  //!< commands run before "propagation" is saturated
    std::vector<std::string> must;
    // Entries must parse and use declared names, because checks() gives false for an engine error
    // just as for an absent fact.
    std::vector<std::string> must_not;  //!< over terms that `given` makes
};

TEST(Propagation, FactsDerivedFromWhatIsGiven) {
    const std::string such = such_that(q);
    const std::string member = belong(i, S);
    // The name s is bound to the stream over S so that this term exists before the run. A BelongTo
    // condition on S then gives membership in s too, while a bare belong_to fact on S does not. In
    // the unequal tuples, p1 pairs with e1 and the rest stays as (p2) against the empty tuple. The
    // term cross exists but must not be asserted, which shows that p2 was not paired with e1.
    const std::vector<PropagationCase> cases = {
        {"an asserted condition list",
         "(let s " + stream(S) + ") (assertMany " + conditions({member, such}) + ")",
         {"(assert " + member + ")", "(assert " + such + ")", "(assertMany " + conditions({such}) + ")",
          "(assertMany (NilConditions))", "(belong_to " + i + " " + S + ")", "(belong_to " + i + " s)",
          "(have " + q + ")"},
         {"(belong_to " + S + " " + i + ")", "(have " + i + ")", "(have " + S + ")", "(belong_to " + q + " " + S + ")"}},
        {"nested conjunctions",
         "(have " + conj("(FVar \"a\")", conj("(FVar \"b\")", "(FVar \"c\")")) + ")",
         {"(have (FVar \"a\"))", "(have " + conj("(FVar \"b\")", "(FVar \"c\")") + ")", "(have (FVar \"b\"))",
          "(have (FVar \"c\"))"},
         {}},
        {"a tuple bound to a tuple",
         "(assert " + let(tuple({"(FVar \"p1\")", "(FVar \"p2\")"}), tuple({"(FVar \"e1\")", "(FVar \"e2\")"})) + ")",
         {"(assert " + let("(FVar \"p1\")", "(FVar \"e1\")") + ")", "(assert " + let("(FVar \"p2\")", "(FVar \"e2\")") + ")",
          "(assert " + let(tuple({}), tuple({})) + ")"},
         {}},
        {"tuples of unequal length split their common prefix",
         "(let cross (Let (FVar \"p2\") (FVar \"e1\")))"
         "(assert " + let(tuple({"(FVar \"p1\")", "(FVar \"p2\")"}), tuple({"(FVar \"e1\")"})) + ")",
         {"(assert " + let("(FVar \"p1\")", "(FVar \"e1\")") + ")",
          "(assert " + let(tuple({"(FVar \"p2\")"}), tuple({})) + ")"},
         {"(assert cross)"}},
        {"a tuple in a tuple of collections",
         "(belong_to " + tuple({i, j}) + " " + tuple({A, B}) + ")",
         {"(belong_to " + i + " " + A + ")", "(belong_to " + j + " " + B + ")",
          "(belong_to " + tuple({}) + " " + tuple({}) + ")"},
         {"(belong_to " + i + " " + B + ")", "(belong_to " + j + " " + A + ")"}},
        {"a tuple in a collection that is not a tuple",
         "(belong_to " + tuple({i}) + " " + S + ")",
         {},
         {"(belong_to " + i + " " + S + ")"}},
        {"a membership stated elsewhere gives no membership in the stream",
         "(let s " + stream(S) + ") (belong_to " + i + " " + S + ")",
         {},
         {"(belong_to " + i + " s)"}},
        {"streams of streams unwrap one layer at a time",
         "(belong_to " + i + " " + stream(stream(S)) + ")",
         {"(belong_to " + i + " " + stream(S) + ")", "(belong_to " + i + " " + S + ")"},
         {}},
        {"the conditions of a fold anywhere in a term",
         "(let s " + stream(S) + ")"
         "(let t (Bin (FVar \"z\") (BAdd) (Fold (Sum) " + conditions({member, such}) + " " + i + " " + x + ")))",
         {"(belong_to " + i + " " + S + ")", "(belong_to " + i + " s)", "(have " + q + ")"},
         {"(have " + i + ")"}},
        {"equal variable terms have equal variables",
         "(let u (MkVar \"x\" 0 (MkNonce 1))) (let w (MkVar \"y\" 1 (MkNonce 2)))"
         "(let o (MkVar \"z\" 0 (MkNonce 3))) (let vo (Var o))"
         "(union (Var u) (Var w))",
         {"(= u w)"},
         {"(= u o)"}},
        {"equal tuples have equal element lists",
         "(let l1 " + exprs({i}) + ") (let l2 " + exprs({j}) + ") (union (Tuple l1) (Tuple l2))",
         {"(= l1 l2)"},
         // The list constructors themselves are not made injective.
         {"(= " + i + " " + j + ")"}},
    };
    for (const PropagationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case, since facts from one case could satisfy or spoil the checks
        // of another, and several cases bind the same name s.
        zarnic::core::OwnedEGraph egraph_owned = with_facts();
        EGraph& egraph = *egraph_owned;
        // Saturation repeats the ruleset until nothing changes, which chained results need: the
        // second tuple element is reached only after the first has been split off. If the program
        // fails, ASSERT leaves the whole test, so later cases do not run.
        ASSERT_TRUE(run(egraph, c.given + " (run-schedule (saturate (run propagation)))"));
        for (const std::string& fact : c.must) EXPECT_TRUE(checks(egraph, fact)) << fact;
        for (const std::string& fact : c.must_not) EXPECT_FALSE(checks(egraph, fact)) << fact;
    }
}

TEST(Propagation, OnlyTheLastTwoRulesAreNamed) {
    zarnic::core::OwnedEGraph egraph_owned = with_facts();
    EGraph& egraph = *egraph_owned;
    const std::vector<std::string> rules = zarnic::core::ruleset_rule_names(egraph, kPropagationRuleset);
    // The size is fixed as well as the two names looked up below, so a dropped or added rule fails
    // here even when both names remain.
    ASSERT_EQ(rules.size(), 10u);
    EXPECT_NE(std::find(rules.begin(), rules.end(), "have-and-elim"), rules.end());
    EXPECT_NE(std::find(rules.begin(), rules.end(), "fold-skolemize"), rules.end());
}

TEST(Propagation, RulesBeforeTheRelationsAreRefusedAtTheFirstRule) {
    zarnic::core::OwnedEGraph egraph_owned = model();
    EGraph& egraph = *egraph_owned;
    const auto refused = declare_fact_rules(egraph);
    // Must stop the test on failure, because the next line reads error(), which a successful
    // result does not hold.
    ASSERT_TRUE(is_zarnic_error(refused));
    EXPECT_NE(refused.error().message().find("assertMany"), std::string::npos) << refused.error().message();
    // The ruleset is declared before its first rule and survives the refusal, so it is there but
    // empty. Checking this first means that the count below is asked of an existing ruleset.
    ASSERT_TRUE(zarnic::core::has_ruleset(egraph, std::string(kPropagationRuleset)));
    EXPECT_EQ(rule_count(egraph), 0u);
}

TEST(Propagation, DeclaringTwiceIsRefusedAndAddsNothing) {
    zarnic::core::OwnedEGraph egraph_owned = with_facts();
    EGraph& egraph = *egraph_owned;
    const auto relations = declare_fact_relations(egraph);
    ASSERT_TRUE(is_zarnic_error(relations));
    // The message names assertMany, the relation on which the second declaration stops.
    EXPECT_NE(relations.error().message().find("assertMany"), std::string::npos) << relations.error().message();
    EXPECT_TRUE(is_zarnic_error(declare_fact_rules(egraph)));
    // Still the ten rules of the first declaration: the refused call neither added a rule nor
    // removed one.
    EXPECT_EQ(rule_count(egraph), 10u);
}

}  // namespace
}  // namespace tovelin::engine::facts_test
