// The rule set BOUND_ANALYSIS on a model engine: bounds and signs of literals,
// interval arithmetic, the merges that keep the tightest bound, order facts
// and their chains, and declaring twice or without the sign relations.
#include "engine_rules/rules/bound_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_rules/model_egraph.h"
#include "engine_rules/rules/facts.h"
#include "engine_rules/rules/typing_rules.h"
#include "zarnic/experimental/interface.h"
#include "rule_set_engines.h"

namespace tovelin::engine::bound_rules_test {
namespace {

using zarnic::core::EGraph;
using rule_set_engines::ok;
using rule_set_engines::run;
using rule_set_engines::checks;
using rule_set_engines::is_zarnic_error;

// The names come in the order of declaration, and the tests below compare that order too.
std::vector<std::string> rule_names(const EGraph& egraph) {
    return zarnic::core::ruleset_rule_names(egraph, kBoundAnalysisRuleset);
}

//! A model engine with what the bound rules read: types, facts and signs.
zarnic::core::OwnedEGraph prepared(bool signs = true) {
    auto made = new_model_egraph(Vocabulary::ConstraintDetection);
    // Throwing ends the test before value() is called on a failed result. A gtest ASSERT cannot be
    // used in a function that returns a value.
    if (!made.ok()) throw std::runtime_error(made.error().debug());
    zarnic::core::OwnedEGraph egraph_owned = std::move(made).value();
    EGraph& egraph = *egraph_owned;
    EXPECT_TRUE(ok(declare_typing_rules(egraph)));
    EXPECT_TRUE(ok(declare_fact_relations(egraph)));
    // Without the signs the engine lacks only these three relations, which is the state that the
    // refusal test needs.
    if (signs) {
        EXPECT_TRUE(run(egraph, "(relation non_zero (Expr)) (relation positive (Expr)) (relation negative (Expr))"));
    }
    return egraph_owned;
}

zarnic::core::OwnedEGraph with_bounds() {
    zarnic::core::OwnedEGraph egraph_owned = prepared();
    EGraph& egraph = *egraph_owned;
    // The bound rules come last, since declaring them already needs the relations that prepared()
    // makes.
    EXPECT_TRUE(ok(bound_analysis_rules(egraph)));
    return egraph_owned;
}

// This is the bare number, as the bound functions store it. An expression needs the Scalar around
// it, which scalar() adds; the two are not interchangeable in the program text.
std::string num(const std::string& literal) { return "(f64_with_fin_f64_ops " + literal + ")"; }
std::string scalar(const std::string& literal) { return "(Scalar " + num(literal) + ")"; }
std::string fvar(const std::string& name) { return "(FVar \"" + name + "\")"; }
//! The expression typed as a float scalar.
std::string typed(const std::string& e) { return "(set (type_of " + e + ") (ScalarTy (Float) (Dynamic)))"; }
// Sets both ends at once. Repeated calls for one expression do not overwrite each other but merge,
// which TheTightestBoundIsKept relies on.
std::string bounds(const std::string& e, const std::string& lo, const std::string& hi) {
    return "(set (lower_bound " + e + ") " + num(lo) + ") (set (upper_bound " + e + ") " + num(hi) + ")";
}
std::string bin(const std::string& a, const std::string& op, const std::string& b) {
    return "(Bin " + a + " (" + op + ") " + b + ")";
}
//! Runs the typing rules, then a bounded number of passes of the bound rules.
const std::string kRun = " (run-schedule (saturate (run typing_rules))) (run BOUND_ANALYSIS 12)";

// The order matters: one test compares the whole list, and another takes the first 13 names as
// what remains after a refusal. A new rule belongs here at the place where it is declared.
const std::vector<std::string> kRuleNames = {
    "constant-bounds", "reflexivity",      "leq-leq-trans",    "leq-of-lb",       "leq-of-ub",
    "ub-of-leq",       "lb-of-leq",        "leq-of-ub-le-lb",  "lt-leq-trans",    "leq-lt-trans",
    "lt-to-leq",       "leq-of-scalars",   "lt-of-scalars",    "nonzer-const",    "negative-const",
    "positive-const",  "positive-nonzero", "negative-nonzero", "lb-to-positive",  "ub-to-negative",
    "unifies-to-eql",  "ub-thinning-leq",  "lb-thinning-leq",  "ub-of-neg",       "lb-of-neg",
    "lb-of-add",       "ub-of-add",        "lb-of-sub",        "ub-of-sub",       "bounds-of-mul",
};

TEST(BoundAnalysis, DeclaresTheThirtyRulesInOrder) {
    zarnic::core::OwnedEGraph egraph_owned = with_bounds();
    EGraph& egraph = *egraph_owned;
    EXPECT_EQ(rule_names(egraph), kRuleNames);
    EXPECT_TRUE(zarnic::core::has_function(egraph, "lower_bound"));
    EXPECT_TRUE(zarnic::core::has_function(egraph, "upper_bound"));
}

TEST(BoundAnalysis, ASecondDeclarationIsRefusedAndAddsNothing) {
    zarnic::core::OwnedEGraph egraph_owned = with_bounds();
    EGraph& egraph = *egraph_owned;
    EXPECT_TRUE(is_zarnic_error(bound_analysis_rules(egraph)));
    // The refused call must neither repeat a rule nor drop one.
    EXPECT_EQ(rule_names(egraph), kRuleNames);
}

TEST(BoundAnalysis, WithoutTheSignRelationsTheFirstSignRuleIsRefused) {
    zarnic::core::OwnedEGraph egraph_owned = prepared(false);
    EGraph& egraph = *egraph_owned;
    const auto refused = bound_analysis_rules(egraph);
    ASSERT_TRUE(is_zarnic_error(refused));
    EXPECT_NE(refused.error().message().find("non_zero"), std::string::npos) << refused.error().message();
    // Everything before "nonzer-const" stays.
    EXPECT_EQ(rule_names(egraph), std::vector<std::string>(kRuleNames.begin(), kRuleNames.begin() + 13));
}

// The flags are independent of each other: an infinite literal has a sign but no bounds, and zero
// has bounds but no sign.
struct LiteralCase {
    std::string value;
    bool bounded;
    bool positive;
    bool negative;
    bool non_zero;
};

TEST(BoundAnalysis, LiteralsBoundThemselvesAndHaveTheirSigns) {
    const std::vector<LiteralCase> cases = {
        {"3.0", true, true, false, true},
        {"-2.5", true, false, true, true},
        {"0.0", true, false, false, false},
        {"-0.0", true, false, false, false},
        {"inf", false, true, false, true},
        {"-inf", false, false, true, true},
    };
    for (const LiteralCase& c : cases) {
        SCOPED_TRACE(c.value);
        // A new engine for each literal, so that no rule can relate it to the literals of other
        // rows.
        zarnic::core::OwnedEGraph egraph_owned = with_bounds();
        EGraph& egraph = *egraph_owned;
        ASSERT_TRUE(run(egraph, "(let t " + scalar(c.value) + ")" + kRun));
        EXPECT_EQ(checks(egraph, "(= (lower_bound t) " + num(c.value) + ")"), c.bounded);
        EXPECT_EQ(checks(egraph, "(= (upper_bound t) " + num(c.value) + ")"), c.bounded);
        // The equality checks above also fail when a bound with another value is set. This one
        // asks whether there is a bound at all, so an infinite literal must have none.
        EXPECT_EQ(checks(egraph, "(lower_bound t)"), c.bounded);
        EXPECT_EQ(checks(egraph, "(positive t)"), c.positive);
        EXPECT_EQ(checks(egraph, "(negative t)"), c.negative);
        EXPECT_EQ(checks(egraph, "(non_zero t)"), c.non_zero);
    }
}

struct ArithmeticCase {
    std::string term;
    // Bounds are kept as text because they are pasted into the check. An empty lower also stands
    // for a missing upper.
    std::string lower;  //!< empty: no bound
    std::string upper;
};

TEST(BoundAnalysis, IntervalArithmetic) {
    const std::string l = fvar("l");
    const std::string r = fvar("r");
    // With l in [-2, 3] and r in [4, 5], the products of the ends are -8, -10, 12 and 15, so l * r
    // lies in [-10, 15]. The difference runs from -2 - 5 = -7 to 3 - 4 = -1, and negation swaps
    // the ends of l to give [-3, 2].
    const std::vector<ArithmeticCase> cases = {
        {bin(l, "BMul", r), "-10.0", "15.0"},
        {bin(l, "BSub", r), "-7.0", "-1.0"},
        {bin(l, "BAdd", r), "2.0", "8.0"},
        {"(Call (PNeg) (ConsExprs " + l + " (NilExprs)))", "-3.0", "2.0"},
        {bin(r, "BMul", r), "16.0", "25.0"},
        // No rule for division.
        {bin(l, "BDiv", r), "", ""},
    };
    for (const ArithmeticCase& c : cases) {
        SCOPED_TRACE(c.term);
        zarnic::core::OwnedEGraph egraph_owned = with_bounds();
        EGraph& egraph = *egraph_owned;
        // Types and bounds of both operands are set in every case, also where the term uses one of
        // them, so the term is all that differs.
        ASSERT_TRUE(run(egraph, typed(l) + typed(r) + bounds(l, "-2.0", "3.0") + bounds(r, "4.0", "5.0") +
                                    "(let t " + c.term + ")" + kRun));
        if (c.lower.empty()) {
            EXPECT_FALSE(checks(egraph, "(lower_bound t)"));
            EXPECT_FALSE(checks(egraph, "(upper_bound t)"));
        } else {
            // Equality is asked for, so a bound that is correct but looser fails as well.
            EXPECT_TRUE(checks(egraph, "(= (lower_bound t) " + num(c.lower) + ")"));
            EXPECT_TRUE(checks(egraph, "(= (upper_bound t) " + num(c.upper) + ")"));
        }
    }
}

TEST(BoundAnalysis, ArithmeticOnUntypedOperandsSetsNoBound) {
    zarnic::core::OwnedEGraph egraph_owned = with_bounds();
    EGraph& egraph = *egraph_owned;
    const std::string l = fvar("l");
    const std::string r = fvar("r");
    // Both operands have bounds, which would give the sum a lower bound of 2.0. The types are the
    // only thing left out, so the missing bound is due to them.
    ASSERT_TRUE(run(egraph, bounds(l, "1.0", "2.0") + bounds(r, "1.0", "2.0") + "(let t " + bin(l, "BAdd", r) + ")" + kRun));
    EXPECT_FALSE(checks(egraph, "(lower_bound t)"));
}

TEST(BoundAnalysis, BoundsThatLeaveTheFiniteNumbersAreNotSet) {
    zarnic::core::OwnedEGraph egraph_owned = with_bounds();
    EGraph& egraph = *egraph_owned;
    const std::string l = fvar("l");
    const std::string r = fvar("r");
    // The largest finite double. Adding it to itself overflows to infinity, so the sum gets no
    // upper bound, while its lower bound 0.0 + 0.0 is finite and is set. The two ends are handled
    // apart.
    const std::string big = "1.7976931348623157e308";
    ASSERT_TRUE(run(egraph, typed(l) + typed(r) + bounds(l, "0.0", big) + bounds(r, "0.0", big) + "(let t " +
                                bin(l, "BAdd", r) + ")" + kRun));
    EXPECT_TRUE(checks(egraph, "(= (lower_bound t) " + num("0.0") + ")"));
    EXPECT_FALSE(checks(egraph, "(upper_bound t)"));
}

TEST(BoundAnalysis, TheTightestBoundIsKept) {
    zarnic::core::OwnedEGraph egraph_owned = with_bounds();
    EGraph& egraph = *egraph_owned;
    const std::string x = fvar("x");
    // No rules run here, so the result comes from merging alone: the greatest of the lower bounds
    // 1.0, 0.5 and -1.0, and the least of the upper bounds 5.0, 7.0 and 6.0.
    ASSERT_TRUE(run(egraph, bounds(x, "1.0", "5.0") + bounds(x, "0.5", "7.0") + bounds(x, "-1.0", "6.0")));
    EXPECT_TRUE(checks(egraph, "(= (lower_bound " + x + ") " + num("1.0") + ")"));
    EXPECT_TRUE(checks(egraph, "(= (upper_bound " + x + ") " + num("5.0") + ")"));
    // Two rules: an order fact against a literal tightens the bound, a weaker one does not.
    ASSERT_TRUE(run(egraph, "(have " + bin(x, "BLeq", scalar("4.0")) + ") (have " + bin(x, "BLeq", scalar("9.0")) +
                                ") (have " + bin(scalar("2.0"), "BLeq", x) + ")" + kRun));
    // The bounds from above are still in the engine. The literal 2.0 raises the lower bound from
    // 1.0, 4.0 lowers the upper one from 5.0, and 9.0 changes nothing.
    EXPECT_TRUE(checks(egraph, "(= (lower_bound " + x + ") " + num("2.0") + ")"));
    EXPECT_TRUE(checks(egraph, "(= (upper_bound " + x + ") " + num("4.0") + ")"));
}

TEST(BoundAnalysis, SignsFromBoundsNeedAStrictMargin) {
    zarnic::core::OwnedEGraph egraph_owned = with_bounds();
    EGraph& egraph = *egraph_owned;
    // Each variable gets one bound only, so each sign can be traced to a single end. The pairs z
    // and p, and m and n, differ just in whether that end is exactly zero.
    ASSERT_TRUE(run(egraph, "(set (lower_bound " + fvar("z") + ") " + num("0.0") + ")(set (lower_bound " + fvar("p") +
                                ") " + num("0.5") + ")(set (upper_bound " + fvar("n") + ") " + num("-0.5") +
                                ")(set (upper_bound " + fvar("m") + ") " + num("0.0") + ")" + kRun));
    EXPECT_FALSE(checks(egraph, "(positive " + fvar("z") + ")"));
    EXPECT_TRUE(checks(egraph, "(positive " + fvar("p") + ")"));
    EXPECT_TRUE(checks(egraph, "(non_zero " + fvar("p") + ")"));
    EXPECT_TRUE(checks(egraph, "(negative " + fvar("n") + ")"));
    EXPECT_TRUE(checks(egraph, "(non_zero " + fvar("n") + ")"));
    EXPECT_FALSE(checks(egraph, "(negative " + fvar("m") + ")"));
    // An upper bound of 0.0 still allows zero itself, so neither a sign nor non_zero may follow.
    EXPECT_FALSE(checks(egraph, "(non_zero " + fvar("m") + ")"));
}

TEST(BoundAnalysis, AnOrderFactAgainstAnInfiniteLiteralSetsNoBound) {
    zarnic::core::OwnedEGraph egraph_owned = with_bounds();
    EGraph& egraph = *egraph_owned;
    const std::string x = fvar("x");
    // Being at most inf, or at least -inf, tells nothing about x. Storing such a limit would put
    // an infinite value where the other tests expect finite bounds only.
    ASSERT_TRUE(run(egraph, "(have " + bin(x, "BLeq", scalar("inf")) + ") (have " + bin(scalar("-inf"), "BLeq", x) +
                                ")" + kRun));
    EXPECT_FALSE(checks(egraph, "(upper_bound " + x + ")"));
    EXPECT_FALSE(checks(egraph, "(lower_bound " + x + ")"));
}

TEST(BoundAnalysis, OrderFacts) {
    zarnic::core::OwnedEGraph egraph_owned = with_bounds();
    EGraph& egraph = *egraph_owned;
    const std::string a = fvar("a"), b = fvar("b"), c = fvar("c"), d = fvar("d"), u = fvar("u"), w = fvar("w");
    // The chain is a < b <= c <= d, with d left untyped on purpose. The terms wu, ad and dd are
    // created by name so that they exist in the engine; what must be missing later is the have
    // fact about them, not the term.
    ASSERT_TRUE(run(egraph, typed(a) + typed(b) + typed(c) + typed(u) + typed(w) + "(have " + bin(a, "BLt", b) +
                                ") (have " + bin(b, "BLeq", c) + ")" + "(have " + bin(c, "BLeq", d) + ")" +
                                "(set (upper_bound " + u + ") " + num("1.0") + ") (set (lower_bound " + w + ") " +
                                num("2.0") + ")" + "(let wu " + bin(w, "BLeq", u) + ") (let ad " + bin(a, "BLt", d) + ") (let dd " +
                                bin(d, "BLeq", d) + ")" + kRun));
    // The program gives 1.0 and 2.0 only as bounds of u and w, never as Scalar expressions, so the
    // facts about these literals also show that the rules turn bounds into literals. As 1.0 <=
    // 2.0, u is at most w.
    const std::vector<std::string> must = {
        bin(a, "BLt", c),   // less-than then at-most
        bin(a, "BLeq", b),  // less-than gives at-most
        bin(a, "BLeq", d),  // at-most chains, also through the untyped d
        bin(a, "BLeq", a), bin(a, "BEql", a),
        bin(u, "BLeq", w),  // the upper bound of u is below the lower bound of w
        bin(scalar("1.0"), "BLt", scalar("2.0")), bin(scalar("2.0"), "BGt", scalar("1.0")),
        bin(scalar("1.0"), "BLeq", scalar("2.0")), bin(scalar("2.0"), "BGeq", scalar("1.0")),
    };
    for (const std::string& fact : must) EXPECT_TRUE(checks(egraph, "(have " + fact + ")")) << fact;
    // d has no type: no less-than reaches it, and it is not at most itself.
    const std::vector<std::string> must_not = {"ad", "dd", "wu"};
    // wu is the reverse of the fact derived for u and w. It must fail, since w is at least 2.0 and
    // u at most 1.0.
    for (const std::string& fact : must_not) EXPECT_FALSE(checks(egraph, "(have " + fact + ")")) << fact;
}

}  // namespace
}  // namespace tovelin::engine::bound_rules_test
