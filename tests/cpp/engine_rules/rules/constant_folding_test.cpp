// The constant folding rules run alone on literal operations: what folds to
// which literal, and what keeps only its unfolded form.
#include "engine_rules/rules/constant_folding.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "rule_set_engines.h"

namespace tovelin::engine::constant_folding_test {
namespace {

using rule_set_engines::holds;
using rule_set_engines::num;
using zarnic::core::EGraph;

// Builds the engine's source text for a binary operation. The operator is itself a term without
// arguments and so gets its own parentheses: "BAdd" becomes "(BAdd)".
std::string bin(const std::string& l, const char* op, const std::string& r) {
    return "(Bin " + l + " (" + op + ") " + r + ")";
}
// The argument goes into a list of one element, because a call takes a list of expressions even
// for functions of a single operand.
std::string call(const char* op, const std::string& arg) {
    return std::string("(Call (") + op + ") (ConsExprs " + arg + " (NilExprs)))";
}
std::string truth(bool b) { return b ? "(Bool true)" : "(Bool false)"; }

constexpr const char* kAnyLiteral = "*";  //!< folds, to a value not written out
constexpr const char* kNoLiteral = "";    //!< keeps only its unfolded form

// One operation in source form and what it is expected to fold to.
struct Case {
    std::string term;
    std::string folded;  //!< the literal, kAnyLiteral or kNoLiteral
};

// Built once, on first use, and then shared. The position of a case matters: folded_engine names
// the term at position i "t" plus i, and the test looks it up under the same name.
const std::vector<Case>& cases() {
    // A remainder takes the sign of the dividend: -7.5 = -3 * 2 - 1.5 gives -1.5. Overflow stops a
    // fold and underflow does not: 1e308 * 10 and exp(710) exceed the largest double, exp(709)
    // still fits, and exp(-1000) becomes 0. The square root of zero stays unfolded, though zero
    // has a root, and so does "not equal" on two numbers. BDiff on truth values is "left and not
    // right", true for true and false alone.
    static const std::vector<Case> table = {
        // Arithmetic.
        {bin(num("1.5"), "BAdd", num("2.25")), num("3.75")},
        {bin(num("1.0"), "BSub", num("3.0")), num("-2.0")},
        {bin(num("2.0"), "BMul", num("3.5")), num("7.0")},
        {bin(num("1.0"), "BDiv", num("4.0")), num("0.25")},
        {bin(num("2.0"), "BPow", num("10.0")), num("1024.0")},
        {bin(num("3.0"), "BMax", num("5.0")), num("5.0")},
        {bin(num("3.0"), "BMin", num("5.0")), num("3.0")},
        {bin(num("7.5"), "BRem", num("-2.0")), num("1.5")},
        {bin(num("-7.5"), "BRem", num("2.0")), num("-1.5")},
        // No value, no fold.
        {bin(num("1.0"), "BDiv", num("0.0")), kNoLiteral},
        {bin(num("1.0"), "BDiv", num("-0.0")), kNoLiteral},
        {bin(num("5.0"), "BRem", num("0.0")), kNoLiteral},
        {bin(num("1e308"), "BMul", num("10.0")), kNoLiteral},
        {bin(num("1e308"), "BAdd", num("1e308")), kNoLiteral},
        {bin(num("-8.0"), "BPow", num("0.5")), kNoLiteral},
        {bin(num("0.0"), "BPow", num("-1.0")), kNoLiteral},
        // Results that would be NaN.
        {bin(num("0.0"), "BDiv", num("0.0")), kNoLiteral},
        {bin(num("inf"), "BSub", num("inf")), kNoLiteral},
        {bin(num("-inf"), "BMul", num("0.0")), kNoLiteral},
        // Infinite operands fold only under the extrema and the comparisons.
        {bin(num("inf"), "BAdd", num("1.0")), kNoLiteral},
        {bin(num("inf"), "BMax", num("1.0")), num("inf")},
        {bin(num("-inf"), "BLt", num("0.0")), truth(true)},
        // Elementary functions.
        {call("PAbs", num("-3.0")), num("3.0")},
        {call("PNeg", num("2.0")), num("-2.0")},
        {call("PSqrt", num("4.0")), num("2.0")},
        {call("PSqrt", num("0.0")), kNoLiteral},
        {call("PSqrt", num("-0.0")), kNoLiteral},
        {call("PSqrt", num("-1.0")), kNoLiteral},
        {call("PLn", num("1.0")), num("0.0")},
        {call("PLn", num("0.0")), kNoLiteral},
        {call("PLog2", num("8.0")), num("3.0")},
        {call("PLog2", num("-1.0")), kNoLiteral},
        {call("PLog10", num("1000.0")), num("3.0")},
        {call("PLog10", num("-0.0")), kNoLiteral},
        {call("PSin", num("0.0")), num("0.0")},
        {call("PCos", num("0.0")), num("1.0")},
        {call("PTan", num("0.0")), num("0.0")},
        {call("PAsin", num("1.0")), kAnyLiteral},
        {call("PAsin", num("1.5")), kNoLiteral},
        {call("PAcos", num("1.0")), num("0.0")},
        {call("PAcos", num("-1.5")), kNoLiteral},
        {call("PAtan", num("0.0")), num("0.0")},
        {call("PSinh", num("0.0")), num("0.0")},
        {call("PCosh", num("0.0")), num("1.0")},
        {call("PCosh", num("1000.0")), kNoLiteral},
        {call("PTanh", num("0.0")), num("0.0")},
        {call("PAsinh", num("0.0")), num("0.0")},
        {call("PAcosh", num("1.0")), num("0.0")},
        {call("PAcosh", num("0.5")), kNoLiteral},
        {call("PAtanh", num("0.0")), num("0.0")},
        {call("PAtanh", num("1.0")), kNoLiteral},
        {call("PAtanh", num("-1.0")), kNoLiteral},
        {call("PExp", num("0.0")), num("1.0")},
        {call("PExp", num("709.0")), kAnyLiteral},
        {call("PExp", num("710.0")), kNoLiteral},
        {call("PExp", num("-1000.0")), num("0.0")},
        {call("PCeil", num("-2.5")), num("-2.0")},
        {call("PFloor", num("-2.5")), num("-3.0")},
        {call("PFloor", num("-inf")), kNoLiteral},
        // Comparisons.
        {bin(num("1.0"), "BLt", num("2.0")), truth(true)},
        {bin(num("0.0"), "BEql", num("-0.0")), truth(true)},
        {bin(num("1.0"), "BLeq", num("1.0")), truth(true)},
        {bin(num("1.0"), "BGt", num("2.0")), truth(false)},
        {bin(num("2.0"), "BGeq", num("3.0")), truth(false)},
        {bin(num("1.0"), "BNeq", num("2.0")), kNoLiteral},
        // Truth values.
        {call("PNot", truth(false)), truth(true)},
        {bin(truth(true), "BAnd", truth(false)), truth(false)},
        {bin(truth(false), "BOr", truth(true)), truth(true)},
        {bin(truth(true), "BXor", truth(true)), truth(false)},
        {bin(truth(true), "BDiff", truth(false)), truth(true)},
        {bin(truth(true), "BDiff", truth(true)), truth(false)},
        {bin(truth(false), "BDiff", truth(false)), truth(false)},
        {bin(truth(false), "BDiff", truth(true)), truth(false)},
        // Operators and operands that do not go together.
        {bin(truth(true), "BAdd", truth(false)), kNoLiteral},
        {bin(num("1.0"), "BAnd", num("0.0")), kNoLiteral},
        {bin(num("1.0"), "BAdd", truth(true)), kNoLiteral},
        {bin(truth(true), "BUnion", truth(false)), kNoLiteral},
        // An operand that is no literal.
        {bin("(FVar \"x\")", "BAdd", num("1.0")), kNoLiteral},
        // Folds cascade through the passes.
        {bin(bin(num("1.0"), "BAdd", num("2.0")), "BMul", call("PSqrt", num("9.0"))), num("9.0")},
    };
    return table;
}

//! All cases as terms t0, t1, ... of one engine, folded to saturation.
zarnic::core::OwnedEGraph folded_engine() {
    zarnic::core::OwnedEGraph egraph_owned = rule_set_engines::rule_set_engine();
    EGraph& egraph = *egraph_owned;
    auto installed = constant_folding_rules(egraph);
    if (!installed.ok()) throw std::runtime_error(installed.error().debug());
    std::string program;
    // Each case becomes a line such as "(let t0 (Bin ...))", which binds a name that stays usable
    // in later programs on this engine.
    for (size_t i = 0; i < cases().size(); ++i) program += "(let t" + std::to_string(i) + " " + cases()[i].term + ")\n";
    // One pass would not do for nested operations: in (1 + 2) * sqrt(9) both operands must first
    // become 3 before the product can fold to 9.
    program += "(run-schedule (saturate (run CONSTANT_FOLDING)))";
    auto ran = zarnic::core::parse_and_run_program(egraph, std::nullopt, program);
    if (!ran) throw std::runtime_error(ran.error().display());
    return egraph_owned;
}

TEST(ConstantFolding, LiteralOperationsFoldOnlyWhereTheyHaveAValue) {
    zarnic::core::OwnedEGraph egraph_owned = folded_engine();
    EGraph& egraph = *egraph_owned;
    for (size_t i = 0; i < cases().size(); ++i) {
        const Case& c = cases()[i];
        const std::string t = "t" + std::to_string(i);
        // The x is a pattern variable, so this asks whether the term equals some number, whichever
        // it is; the next line asks the same for truth values.
        const bool number = holds(egraph, "(check (= " + t + " (Scalar x)))");
        const bool truth_value = holds(egraph, "(check (= " + t + " (Bool x)))");
        // Both kinds are ruled out, so an operation wrongly folded to a truth value is caught as
        // well as one folded to a number.
        if (c.folded == kNoLiteral) {
            EXPECT_FALSE(number || truth_value) << c.term;
        } else if (c.folded == kAnyLiteral) {
            // The cases marked this way in the table, the arcsine of 1 and exp(709), have numeric
            // results, so a number is required.
            EXPECT_TRUE(number) << c.term;
        } else {
            // Asks the engine for equality with the expected literal: for the first case, that t0
            // equals the number 3.75.
            EXPECT_TRUE(holds(egraph, "(check (= " + t + " " + c.folded + "))")) << c.term << " to " << c.folded;
        }
        // The operation stays beside its literal.
        EXPECT_TRUE(holds(egraph, "(check " + c.term + ")")) << c.term;
    }
}

//! Detection's rule set folds arithmetic only where the value is exact: what
//! rounding would change stays unfolded, so folds obey the laws of arithmetic
//! ((1 + 0.5) - 0.5 gives 1 back) and make no number out of a rounding error.
TEST(ConstantFolding, TheExactRuleSetFoldsOnlyWhatNeedsNoRounding) {
    struct ExactCase {
        std::string term;
        std::string folded;  //!< the literal or kNoLiteral
    };
    // Exactness is judged on doubles, not on the decimals as written. 0.1 + 0.1 folds because
    // doubling only changes the exponent, while 0.1 + 0.2 has to be rounded. -134217728 is -2^27
    // and its square 2^54 is a double; 2^54 + 1 would need 55 significant bits where a double has
    // 53, so it stays unfolded. The sine of 1 is rounded too and folds all the same, as the
    // restriction covers arithmetic only.
    const ExactCase exact_cases[] = {
        {bin(num("0.1"), "BAdd", num("0.2")), kNoLiteral},
        {bin(num("1.1"), "BSub", num("0.1")), kNoLiteral},
        {bin(num("0.1"), "BMul", num("10.0")), kNoLiteral},
        {bin(num("1.0"), "BDiv", num("3.0")), kNoLiteral},
        {bin(num("0.1"), "BPow", num("2.0")), kNoLiteral},
        {bin(num("0.1"), "BAdd", num("0.1")), num("0.2")},
        {bin(bin(num("1.0"), "BAdd", num("0.5")), "BSub", num("0.5")), num("1.0")},
        {bin(num("-134217728.0"), "BPow", num("2.0")), num("18014398509481984.0")},
        {bin(num("18014398509481984.0"), "BAdd", num("1.0")), kNoLiteral},
        // Neither rounding nor exactness concerns the other operations.
        {bin(num("0.1"), "BRem", num("0.03")), kAnyLiteral},
        {call("PSin", num("1.0")), kAnyLiteral},
        {bin(num("0.1"), "BLt", num("0.2")), truth(true)},
    };
    // A fresh engine is needed: both installers fill the rule set of the same name, and declaring
    // that name twice on one engine is refused.
    zarnic::core::OwnedEGraph egraph_owned = rule_set_engines::rule_set_engine();
    EGraph& egraph = *egraph_owned;
    ASSERT_TRUE(exact_constant_folding_rules(egraph).ok());
    std::string program;
    for (size_t i = 0; i < std::size(exact_cases); ++i) {
        program += "(let t" + std::to_string(i) + " " + exact_cases[i].term + ")\n";
    }
    program += "(run-schedule (saturate (run CONSTANT_FOLDING)))";
    ASSERT_TRUE(zarnic::core::parse_and_run_program(egraph, std::nullopt, program));
    for (size_t i = 0; i < std::size(exact_cases); ++i) {
        const ExactCase& c = exact_cases[i];
        const std::string t = "t" + std::to_string(i);
        if (c.folded == kNoLiteral) {
            // Asking for a number is enough, because the cases expected to stay unfolded are all
            // arithmetic on numbers.
            EXPECT_FALSE(holds(egraph, "(check (= " + t + " (Scalar x)))")) << c.term;
        } else if (c.folded == kAnyLiteral) {
            // Unlike in the table above, a literal of either kind is accepted here.
            EXPECT_TRUE(holds(egraph, "(check (= " + t + " (Scalar x)))") ||
                        holds(egraph, "(check (= " + t + " (Bool x)))"))
                << c.term;
        } else {
            EXPECT_TRUE(holds(egraph, "(check (= " + t + " " + c.folded + "))")) << c.term << " to " << c.folded;
        }
    }
    // The same count as for the full rule set in the next test: the exact variant restricts when
    // rules fire and does not leave rules out. A change in the number of rules has to be carried
    // into both tests.
    EXPECT_EQ(zarnic::core::ruleset_rule_names(egraph, kConstantFoldingRuleset).size(), 39u);
}

TEST(ConstantFolding, TheRuleSetHoldsItsRewritesOnce) {
    zarnic::core::OwnedEGraph egraph_owned = rule_set_engines::rule_set_engine();
    EGraph& egraph = *egraph_owned;
    ASSERT_TRUE(constant_folding_rules(egraph).ok());
    ASSERT_TRUE(zarnic::core::has_ruleset(egraph, std::string(kConstantFoldingRuleset)));
    // Pins the size after one install, as the reference for the count taken after the refused
    // second call.
    EXPECT_EQ(zarnic::core::ruleset_rule_names(egraph, kConstantFoldingRuleset).size(), 39u);
    // A second call stops at the declaration and adds nothing.
    auto again = constant_folding_rules(egraph);
    ASSERT_FALSE(again.ok());
    // The refusal comes from the engine, and its message names the rule set that was already
    // declared.
    const auto* refused = std::get_if<ZarnicConversionError::ZarnicError>(&again.error().error);
    ASSERT_NE(refused, nullptr) << again.error().debug();
    EXPECT_NE(refused->message.find("CONSTANT_FOLDING"), std::string::npos) << refused->message;
    EXPECT_EQ(zarnic::core::ruleset_rule_names(egraph, kConstantFoldingRuleset).size(), 39u);
}

TEST(ConstantFolding, AnEngineWithoutTheVocabularyRefusesTheFirstRule) {
    // A bare engine, with none of the expression constructors that the rules are written in.
    zarnic::core::OwnedEGraph egraph_owned = zarnic::core::make_egraph();
    EGraph& egraph = *egraph_owned;
    auto installed = constant_folding_rules(egraph);
    ASSERT_FALSE(installed.ok());
    EXPECT_NE(std::get_if<ZarnicConversionError::ZarnicError>(&installed.error().error), nullptr) << installed.error().debug();
    // The rule set was declared before the refusal, and stays.
    ASSERT_TRUE(zarnic::core::has_ruleset(egraph, std::string(kConstantFoldingRuleset)));
    // No rule got in before the refusal, which leaves a declared but empty set. Since the
    // declaration stays, a later install on this engine would stop at it, as the second call does
    // in the test above.
    EXPECT_TRUE(zarnic::core::ruleset_rule_names(egraph, kConstantFoldingRuleset).empty());
}

}  // namespace
}  // namespace tovelin::engine::constant_folding_test
