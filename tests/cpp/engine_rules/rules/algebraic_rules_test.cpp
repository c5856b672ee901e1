// The algebraic rules run alone on small terms: which equalities a few passes
// give, which a missing condition (type, sign) withholds, and how the rule set
// is installed.
#include "engine_rules/rules/algebraic_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "engine_rules/rules/typing_rules.h"
#include "rule_set_engines.h"

namespace tovelin::engine::algebraic_rules_test {
namespace {

using rule_set_engines::holds;
using rule_set_engines::num;
using zarnic::core::EGraph;

// The operator is a constructor without arguments and needs its own parentheses: bin(x, "BAdd", y)
// gives (Bin (FVar "x") (BAdd) (FVar "y")).
std::string bin(const std::string& l, const char* op, const std::string& r) {
    return "(Bin " + l + " (" + op + ") " + r + ")";
}
// The arguments form a linked list, here one cell closed by NilExprs, so this helper fits
// operators with a single operand only.
std::string call(const char* op, const std::string& arg) {
    return std::string("(Call (") + op + ") (ConsExprs " + arg + " (NilExprs)))";
}
// The fold has an empty condition list and no extension, which leaves the operator and the body as
// the only parts that vary between cases.
std::string fold(const char* op, const std::string& body) {
    return std::string("(Fold (") + op + ") (NilConditions) " + body + " (MkNoExt))";
}

const std::string x = "(FVar \"x\")";
const std::string y = "(FVar \"y\")";
const std::string z = "(FVar \"z\")";
const std::string kFalse = "(Bool false)";

//! Facts about x, y and z that a case starts from.
std::string typed(const std::string& term, const char* kind, const char* stage) {
    // The text is a complete command, so several of these can be joined without a separator, as
    // the case with x, y and z does.
    return "(set (type_of " + term + ") (ScalarTy (" + kind + ") (" + stage + ")))";
}
std::string array_typed(const std::string& term) {
    // The list of dimensions is empty, yet the type is still an ArrayLikeTy around a scalar type.
    // Rules that ask for a scalar must not match it.
    return "(set (type_of " + term + ") (ArrayLikeTy (ScalarTy (Float) (Static)) (MkArrayDims (vec-empty)) false))";
}
std::string fact(const char* relation, const std::string& term) { return "(" + std::string(relation) + " " + term + ")"; }

// One row of the table. The term is bound to t, the rules run, and t must then equal each entry of
// equal and none of unequal. A row with no facts shows what the rules do without any type or sign.
struct Case {
    const char* what;
    std::string facts;  //!< run before the rules
    std::string term;
    std::vector<std::string> equal;
    // These guard the conditions of the rules. A row here usually repeats the result of a
    // neighbouring row with the type or sign fact taken away.
    std::vector<std::string> unequal;
};

const std::vector<Case>& cases() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. When a rule gains a condition, add two rows: one with the fact and the result in
    // equal, one without the fact and the result in unequal.
    static const std::vector<Case> table = {
        {"a scalar term is itself plus zero and times one", typed(x, "Float", "Static"), x,
         {bin(x, "BAdd", num("0.0")), bin(x, "BMul", num("1.0"))}, {}},
        {"of any kind and stage", typed(x, "Integer", "Dynamic"), x,
         {bin(x, "BAdd", num("0.0")), bin(x, "BMul", num("1.0"))}, {}},
        {"an untyped term is not", "", x, {}, {bin(x, "BAdd", num("0.0")), bin(x, "BMul", num("1.0"))}},
        {"an array is not", array_typed(x), x, {}, {bin(x, "BAdd", num("0.0"))}},
        // A term is added to both sides of a comparison where one side subtracts it, and nowhere else.
        {"a side that subtracts y gets y added to both sides", typed(y, "Float", "Static"),
         bin(bin(x, "BSub", y), "BLeq", z), {bin(bin(bin(x, "BSub", y), "BAdd", y), "BLeq", bin(z, "BAdd", y))}, {}},
        {"so does a side that adds the negation of y", typed(y, "Float", "Static"),
         bin(z, "BEql", bin(x, "BAdd", call("PNeg", y))),
         {bin(bin(z, "BAdd", y), "BEql", bin(bin(x, "BAdd", call("PNeg", y)), "BAdd", y))}, {}},
        {"and a side that is the negation of y, which then cancels", typed(y, "Float", "Static"),
         bin(call("PNeg", y), "BGeq", x), {bin(num("0.0"), "BGeq", bin(x, "BAdd", y))}, {}},
        {"a scalar term the comparison does not subtract is not added",
         typed(x, "Float", "Static") + typed(y, "Float", "Static") + typed(z, "Float", "Static"), bin(x, "BLeq", y), {},
         {bin(bin(x, "BAdd", z), "BLeq", bin(y, "BAdd", z)), bin(bin(x, "BAdd", x), "BLeq", bin(y, "BAdd", x))}},
        {"nor is an array that a side subtracts", array_typed(y), bin(bin(x, "BSub", y), "BLt", z), {},
         {bin(bin(bin(x, "BSub", y), "BAdd", y), "BLt", bin(z, "BAdd", y))}},
        {"division by a non-zero term is a reciprocal", fact("non_zero", y), bin(x, "BDiv", y),
         {bin(x, "BMul", bin(y, "BPow", num("-1.0")))}, {}},
        {"division by any other term stays", "", bin(x, "BDiv", y), {}, {bin(x, "BMul", bin(y, "BPow", num("-1.0")))}},
        {"a positive term to the power zero", fact("positive", x), bin(x, "BPow", num("0.0")), {num("1.0")}, {}},
        {"any other term to the power zero", "", bin(x, "BPow", num("0.0")), {}, {num("1.0")}},
        {"zero to a positive power", fact("positive", y), bin(num("0.0"), "BPow", y), {num("0.0")}, {}},
        {"zero to any other power", "", bin(num("0.0"), "BPow", y), {}, {num("0.0")}},
        {"one to any power", "", bin(num("1.0"), "BPow", y), {num("1.0")}, {}},
        {"power one", "", bin(x, "BPow", num("1.0")), {x}, {}},
        {"-inf absorbs minimum", "", bin(x, "BMin", num("-inf")), {num("-inf")}, {x}},
        {"inf absorbs maximum", "", bin(x, "BMax", num("inf")), {num("inf")}, {x}},
        {"-inf is the identity of maximum", "", bin(x, "BMax", num("-inf")), {x}, {}},
        {"inf is the identity of minimum", "", bin(x, "BMin", num("inf")), {x}, {}},
        {"max and min absorb", "", bin(x, "BMin", bin(x, "BMax", y)), {x}, {}},
        {"a conjunction with its negation", "", bin(x, "BAnd", call("PNot", x)), {kFalse}, {}},
        {"conjunctions do not commute", "", bin(call("PNot", x), "BAnd", x), {}, {kFalse}},
        {"De Morgan", "", call("PNot", bin(x, "BAnd", y)), {bin(call("PNot", x), "BOr", call("PNot", y))}, {}},
        {"exclusive or with itself", "", bin(x, "BXor", x), {kFalse}, {}},
        {"exclusive or with false", "", bin(x, "BXor", kFalse), {x}, {}},
        {"at-most mirrored", "", bin(x, "BLeq", y), {bin(y, "BGeq", x)}, {}},
        {"equality is symmetric", "", bin(x, "BEql", y), {bin(y, "BEql", x)}, {}},
        {"an addend moves across", "", bin(bin(x, "BAdd", y), "BLt", z), {bin(x, "BLt", bin(z, "BSub", y))}, {}},
        {"and back", "", bin(x, "BLt", bin(z, "BSub", y)), {bin(bin(x, "BAdd", y), "BLt", z)}, {}},
        {"a common addend cancels", "", bin(bin(x, "BAdd", z), "BGeq", bin(y, "BAdd", z)), {bin(x, "BGeq", y)}, {}},
        {"subtraction adds the negation", "", bin(x, "BSub", y), {bin(x, "BAdd", call("PNeg", y))}, {}},
        {"double negation", "", call("PNeg", call("PNeg", x)), {x}, {}},
        {"distribution", "", bin(x, "BMul", bin(y, "BAdd", z)), {bin(bin(x, "BMul", y), "BAdd", bin(x, "BMul", z))}, {}},
        {"factoring", "", bin(bin(x, "BMul", y), "BAdd", bin(x, "BMul", z)), {bin(x, "BMul", bin(y, "BAdd", z))}, {}},
        {"a term plus itself", "", bin(x, "BAdd", x), {bin(num("2.0"), "BMul", x)}, {}},
        {"a term times itself", "", bin(x, "BMul", x), {bin(x, "BPow", num("2.0"))}, {}},
        {"rounding is idempotent", "", call("PFloor", call("PFloor", x)), {call("PFloor", x)}, {}},
        // A scalar and its negation cancel; for an untyped or array term the
        // sum is no number.
        {"a scalar plus its negation", typed(x, "Float", "Static"), bin(x, "BAdd", call("PNeg", x)), {num("0.0")}, {}},
        {"an untyped term plus its negation", "", bin(x, "BAdd", call("PNeg", x)), {}, {num("0.0")}},
        {"a scalar times zero", typed(x, "Float", "Static"), bin(x, "BMul", num("0.0")), {num("0.0")}, {}},
        {"an array times zero", array_typed(x), bin(num("0.0"), "BMul", x), {}, {num("0.0")}},
        {"an array plus zero is the array", array_typed(x), bin(x, "BAdd", num("0.0")), {x}, {}},
        // Folds: factors and powers move in; the power only over positive factors.
        {"a factor moves into a sum fold", "", bin(y, "BMul", fold("Sum", x)), {fold("Sum", bin(y, "BMul", x))}, {}},
        {"a power of a product fold of positive factors", fact("positive", x), bin(fold("Prod", x), "BPow", y),
         {fold("Prod", bin(x, "BPow", y))}, {}},
        {"a power of any other product fold", "", bin(fold("Prod", x), "BPow", y), {}, {fold("Prod", bin(x, "BPow", y))}},
        {"a sum fold of zero", "", fold("Sum", num("0.0")), {num("0.0")}, {}},
        {"a product fold of one", "", fold("Prod", num("1.0")), {num("1.0")}, {}},
    };
    return table;
}

TEST(BasicAlgebraicRules, EachCaseOnItsOwnEngine) {
    for (const Case& c : cases()) {
        // A fresh engine for each case, because facts and equalities stay in an engine. The type
        // that the first case gives x would otherwise make x + 0.0 appear in the case where x is
        // untyped.
        zarnic::core::OwnedEGraph egraph_owned = rule_set_engines::rule_set_engine();
        EGraph& egraph = *egraph_owned;
        // The rules go in before the program, whose schedule refers to the rule set by name.
        ASSERT_TRUE(basic_algebraic_rules(egraph).ok());
        // The term and its facts must be there before the passes start. Three passes let one
        // result feed the next: from (-y) >= x the first makes (-y + y) >= (x + y), and only then
        // is there a sum that can cancel to 0.0.
        const std::string program =
            "(let t " + c.term + ")\n" + c.facts + "\n(run-schedule (repeat 3 (run BASIC_ALGEBRAIC_RULES)))";
        // A program that does not run ends the whole test, as the checks after it would mean
        // nothing. A failed equality below is only recorded, and the remaining cases still run.
        ASSERT_TRUE(holds(egraph, program)) << c.what;
        for (const std::string& e : c.equal) EXPECT_TRUE(holds(egraph, "(check (= t " + e + "))")) << c.what << ": " << e;
        for (const std::string& e : c.unequal)
            EXPECT_FALSE(holds(egraph, "(check (= t " + e + "))")) << c.what << ": " << e;
    }
}

size_t rules_in_set(const EGraph& egraph) {
    // Counts the rules of the engine and not the declarations, so a rewrite in both directions
    // counts twice.
    return zarnic::core::ruleset_rule_names(egraph, kBasicAlgebraicRuleset).size();
}

TEST(BasicAlgebraicRules, TheRuleSetHoldsItsRewritesTwentyFiveBothWays) {
    zarnic::core::OwnedEGraph egraph_owned = rule_set_engines::rule_set_engine();
    EGraph& egraph = *egraph_owned;
    ASSERT_TRUE(basic_algebraic_rules(egraph).ok());
    // A rewrite in both directions is two rules of the engine; adding to both
    // sides of each of the five comparisons is six rules (either side, three
    // ways of subtracting).
    EXPECT_EQ(rules_in_set(egraph), 107u + 25u);
    auto again = basic_algebraic_rules(egraph);
    ASSERT_FALSE(again.ok());
    // get_if gives null for another kind of error, so this also pins that the refusal comes from
    // the engine.
    EXPECT_NE(std::get_if<ZarnicConversionError::ZarnicError>(&again.error().error), nullptr);
    // The refused second call must leave the count as it was.
    EXPECT_EQ(rules_in_set(egraph), 107u + 25u);
}

//! The text of the s-expression or atom that starts at `at` (after spaces), and moves `at` past it.
std::string next_expr(const std::string& text, size_t& at) {
    while (at < text.size() && text[at] == ' ') ++at;
    // The start is fixed after the spaces are skipped, so the returned text has no leading blank
    // and can be compared directly.
    const size_t start = at;
    int depth = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '(') ++depth;
        if (c == ')') --depth;
        // There are three ways to stop. A closing parenthesis that brings depth back to 0 ends a
        // list, a space at depth 0 ends an atom, and a depth below 0 means the parenthesis belongs
        // to the enclosing list. Spaces inside a list are passed over because depth is at least 1
        // there.
        if (depth < 0 || (depth == 0 && (c == ')' || c == ' '))) break;
    }
    // Only the parenthesis that closes this expression is taken along. In "(rewrite (A b) c)",
    // read from position 1, the calls give "rewrite", "(A b)" and "c", and leave the last
    // parenthesis unread.
    if (at < text.size() && text[at] == ')' && depth == 0) ++at;
    return text.substr(start, at - start);
}

//! The rewrite a rule of the set makes, as (left side, right side, guard and
//! rule set) whichever way it was declared: one direction of a `birewrite`
//! (named with =>, or <= for the way back) or a `rewrite`. Empty for a rule of
//! another form.
std::vector<std::string> rewrite_of(std::string name) {
    // The direction is kept in a flag and the mark is cut off the name, since a mark left at the
    // end would become part of the third element and make equal rewrites look different.
    bool back = false;
    if (name.ends_with("=>") || name.ends_with("<=")) {
        back = name.ends_with("<=");
        name.resize(name.size() - 2);
    }
    // Position 1 lies just behind the opening parenthesis, so the first expression read is the
    // keyword.
    size_t at = 1;
    const std::string head = next_expr(name, at);
    if (name.empty() || name.front() != '(' || (head != "rewrite" && head != "birewrite")) return {};
    std::string lhs = next_expr(name, at);
    std::string rhs = next_expr(name, at);
    // After the swap, the way back of (birewrite A B) has the same sides as (rewrite B A), so a
    // clash between the two forms is found.
    if (back) std::swap(lhs, rhs);
    // The rest of the text is kept word for word. Two rewrites with the same sides but different
    // guards therefore count as different.
    return {lhs, rhs, name.substr(at)};
}

TEST(BasicAlgebraicRules, NoRewriteIsDeclaredTwice) {
    zarnic::core::OwnedEGraph egraph_owned = rule_set_engines::rule_set_engine();
    EGraph& egraph = *egraph_owned;
    ASSERT_TRUE(basic_algebraic_rules(egraph).ok());
    // A rewrite declared again (one way of a birewrite as one way of another,
    // say) searches the same matches every pass and adds nothing.
    std::map<std::vector<std::string>, std::string> seen;
    const std::vector<std::string> names = zarnic::core::ruleset_rule_names(egraph, kBasicAlgebraicRuleset);
    for (const std::string& name : names) {
        std::vector<std::string> rewrite = rewrite_of(name);
        // rewrite_of returns an empty vector for a rule of another form. Adding such a rule to
        // this set stops the test here, and rewrite_of must then learn to read it.
        ASSERT_EQ(rewrite.size(), 3u) << name;
        // On a duplicate key emplace changes nothing and returns the entry that is already there,
        // which lets the message show both names.
        const auto [at, fresh] = seen.emplace(rewrite, name);
        EXPECT_TRUE(fresh) << name << "\nmakes the same rewrite as\n" << at->second;
    }
    // With all keys distinct, the map has one entry per rule, so its size must equal the count of
    // the installation test.
    EXPECT_EQ(seen.size(), 107u + 25u);
}

TEST(BasicAlgebraicRules, AMissingSignRelationStopsAtTheFirstRuleThatReadsIt) {
    // This test builds its engine by hand to leave out the sign relations. The typing rules are
    // still declared, so the first thing found missing is a sign.
    auto made = new_model_egraph(Vocabulary::ConstraintDetection);
    ASSERT_TRUE(made.ok());
    zarnic::core::OwnedEGraph egraph_owned = std::move(made).value();
    EGraph& egraph = *egraph_owned;
    ASSERT_TRUE(declare_typing_rules(egraph).ok());
    auto installed = basic_algebraic_rules(egraph);
    ASSERT_FALSE(installed.ok());
    // The kind of error is checked before its text, because only this alternative is known here to
    // carry the message that is searched below.
    const auto* refused = std::get_if<ZarnicConversionError::ZarnicError>(&installed.error().error);
    ASSERT_NE(refused, nullptr) << installed.error().debug();
    EXPECT_NE(refused->message.find("non_zero"), std::string::npos) << refused->message;
    // The 67 rewrites before the division rule stay, 14 of them both ways.
    EXPECT_EQ(rules_in_set(egraph), 67u + 14u);
}

}  // namespace
}  // namespace tovelin::engine::algebraic_rules_test
