// The program driver across calls: no rollback, includes, names of commands
// that ran inside `fail`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::core::egraph_driver_test {
namespace {

// Folds a run into one comparable string: "ok" on success, whose outputs are dropped, or else the
// error's full display text. The engine is passed by reference, so a later call sees what earlier
// calls left behind, even calls that failed.
std::string run_error(EGraph& eg, const std::string& text) {
    auto r = eg.parse_and_run_program(std::nullopt, text);
    return r ? std::string("ok") : r.error().display();
}

TEST(EGraphDriver, ACommandThatRanInsideFailKeepsItsName) {
    EGraph eg = EGraph::create();
    // The inner command succeeds, which makes `fail` itself the error. Nothing is rolled back, so
    // the ruleset stays registered afterwards.
    EXPECT_EQ(run_error(eg, "(fail (ruleset r))"), "In 1:1-18: (fail (ruleset r))\nCommand should have failed.");
    EXPECT_TRUE(eg.rulesets().contains("r"));
    // Declaring it again is shadowing, not a broken invariant.
    EXPECT_EQ(run_error(eg, "(ruleset r)"),
              "In 1:7-17: (ruleset r)\nIn 1:1-11: (ruleset r)\nShadowing is not allowed, but found r");
}

TEST(EGraphDriver, EarlierCommandsKeepTheirEffects) {
    EGraph eg = EGraph::create();
    // The bad third command stops the program: the row (1 2) stored before it stays and (5 6) is
    // never reached, which is why the size below is 1.
    EXPECT_EQ(run_error(eg, "(relation edge (i64 i64))\n(edge 1 2)\n(edge 3)\n(edge 5 6)"),
              "In 3:1-8: (edge 3)\nArity mismatch, expected 2 args: (edge 3)");
    auto size = eg.print_size(std::string("edge"));
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(size.value().size, 1u);
}

TEST(EGraphDriver, IncludedCommandsRunInPlace) {
    const auto path = std::filesystem::temp_directory_path() / "zarnic_driver_include_test.zr";
    {
        // The inner scope closes the stream, so the text is flushed to disk before the include
        // reads it.
        std::ofstream out(path);
        out << "(edge 1 2)\n(edge 2 3)\n";
    }
    EGraph eg = EGraph::create();
    auto r = eg.parse_and_run_program(std::nullopt, "(relation edge (i64 i64))\n(include \"" + path.string() +
                                                        "\")\n(print-size edge)");
    // Removed before the assertions, because a failing ASSERT returns from the test at once and
    // would leave the file behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(r.ok()) << r.error().display();
    // Only print-size yields an output. It counts 2 rows, so both included commands ran before the
    // command that follows the include.
    ASSERT_EQ(r.value().size(), 1u);
    EXPECT_EQ(r.value()[0].text(), "2\n");

    std::string missing = run_error(eg, "(include \"/nonexistent/zarnic/file.zr\")");
    // Searching backwards from position 0 makes this a prefix test. The text after the last colon
    // is left out of the comparison and only shown on failure.
    EXPECT_EQ(missing.rfind("In 1:1-39: (include \"/nonexistent/zarnic/file.zr\")\nIO error: /nonexistent/zarnic/file.zr: ", 0),
              0u)
        << missing;
}

TEST(EGraphDriver, OutputsAreHandedOutAsEachCommandCompletes) {
    EGraph eg = EGraph::create();
    auto commands = eg.parser().parse_program(std::nullopt, "(extract 5)\n(extract (/ 1 0))\n(extract 7)");
    ASSERT_TRUE(commands.ok());
    std::vector<std::string> seen;
    // The callback receives each output as its command finishes, so the 5 has already been
    // delivered when the division by zero ends the run. The 7 never arrives.
    auto done = eg.run_program(std::move(commands).value(), [&](CommandOutput&& out) { seen.push_back(out.text()); });
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(seen, std::vector<std::string>{"5\n"});
}

// One row per program: the name labels a failure, and the error is the complete expected display
// text, positions included.
struct ShadowingCase {
    const char* name;
    const char* program;
    const char* error;
};

// The variables of rules and checks are their own: later declarations may
// take their names, but they may not take a declared name or a global's.
const ShadowingCase kShadowing[] = {
    {"rule and check variables are not kept",
     "(datatype E (Lit i64) (Add E E))\n"
     "(rule ((= e (Add a a))) ((let b a) (union e b)))\n"
     "(rule ((= e (Add a b))) ((let c a)))\n"
     "(rule ((Lit x)) ((let y (Lit x))))\n"
     "(sort x)\n(sort a)\n(sort y)\n"
     "(fail (check (= (Lit q) (Lit 2))))\n"
     "(sort q)\n"
     "(rule ((= e (Add a2 b2))) ((let Lit a2)))",
     "In 1:13-21: (Lit i64)\nIn 10:28-39: (let Lit a2)\nShadowing is not allowed, but found Lit"},
    {"a rule's let takes a constructor's name", "(datatype E (Lit i64) (Add E E))\n(rule ((= e (Add a b))) ((let Add a)))",
     "In 1:23-31: (Add E E)\nIn 2:26-36: (let Add a)\nShadowing is not allowed, but found Add"},
    {"a check's variable takes a sort's name", "(datatype E (Lit i64))\n(check (Lit E))",
     "In 1:1-22: (datatype E (Lit i64))\nIn 2:13-13: E\nShadowing is not allowed, but found E"},
    {"inside fail too", "(datatype E (Lit i64))\n(fail (check (Lit E)))",
     "In 1:1-22: (datatype E (Lit i64))\nIn 2:19-19: E\nShadowing is not allowed, but found E"},
    {"a rule's let takes a global's name", "(datatype E (Lit i64))\n(let $g (Lit 1))\n(rule ((Lit x)) ((let g (Lit 3))))",
     "In 2:1-16: (let $g (Lit 1))\nIn 3:18-32: (let g (Lit 3))\n"
     "Shadowing is not allowed, but found pattern variable `g` conflicts with global `$g`"},
    {"a let inside fail", "(datatype E (Lit i64))\n(let u (Lit 1))\n(fail (let u (Lit 1)))",
     "In 2:1-15: (let u (Lit 1))\nIn 3:7-21: (let u (Lit 1))\nShadowing is not allowed, but found u"},
};

TEST(EGraphDriver, ShadowingOfRuleAndCheckVariables) {
    for (const ShadowingCase& c : kShadowing) {
        // A fresh engine for each case, since declarations persist and every program declares E
        // again.
        EGraph eg = EGraph::create();
        EXPECT_EQ(run_error(eg, c.program), c.error) << c.name;
    }
}

TEST(EGraphDriver, AFileThatIncludesItselfEndsWithAnError) {
    const auto path = std::filesystem::temp_directory_path() / "zarnic_driver_self_include.zr";
    {
        // The file's only command includes its own path, so the nesting has no natural end and the
        // driver has to stop it with an error.
        std::ofstream out(path);
        out << "(include \"" << path.string() << "\")\n";
    }
    EGraph eg = EGraph::create();
    std::string err = run_error(eg, "(include \"" + path.string() + "\")");
    std::filesystem::remove(path);
    EXPECT_NE(err.find("includes nested too deeply"), std::string::npos) << err;
}

}  // namespace
}  // namespace tovelin::zarnic::core::egraph_driver_test

namespace tovelin::zarnic::core::egraph_driver_test {
namespace {

// Counts by probing ids 0 to 99999, each hit adding 1. An id of 100000 or more would be missed, so
// callers rely on ids staying below that.
size_t live_external_functions(const EGraph& eg) {
    size_t n = 0;
    for (uint32_t i = 0; i < 100000; ++i) n += eg.backend().db().external_functions().contains(ExternalFunctionId(i));
    return n;
}

TEST(EGraphDriver, OneOffRulesLeaveNoExternalFunctionsBehind) {
    EGraph eg = EGraph::create();
    ASSERT_TRUE(eg.parse_and_run_program(std::nullopt, "(function f (i64) i64 :merge new)\n(set (f 1) 2)").ok());
    // Taken after the declaration and the first set, so anything those register belongs to the
    // baseline.
    const size_t before = live_external_functions(eg);
    for (int i = 0; i < 3; ++i) {
        // Each round leaves the same table: f(1) is 2, so the set writes f(2) = 2 + 1 = 3, and
        // `:merge new` keeps 3 on repeats. Three rounds let a leftover from any of these commands
        // add up in the count.
        auto r = eg.parse_and_run_program(std::nullopt, "(check (= (f 1) 2))\n(set (f (f 1)) (+ (f 1) 1))\n(f 2)");
        ASSERT_TRUE(r.ok()) << r.error().display();
    }
    EXPECT_EQ(live_external_functions(eg), before);
}

}  // namespace
}  // namespace tovelin::zarnic::core::egraph_driver_test

namespace tovelin::zarnic::core::egraph_driver_test {
namespace {

// Runs every action command twice and drops every print-size command.
class TwiceTransformer final : public CommandTransformer {
public:
    // The returned list takes the command's place, so an empty list drops it.
    Result<std::vector<Command>, EngineError> transform(Command command, Parser&, const TypeInfo&) const override {
        std::vector<Command> out;
        if (std::holds_alternative<PrintSizeCommand>(command.node)) return out;
        // The copy has to be pushed before the move below, which leaves `command` in a moved-from
        // state.
        if (std::holds_alternative<ActionCommand>(command.node)) out.push_back(command);
        out.push_back(std::move(command));
        return out;
    }
};

TEST(EGraphDriver, TransformersRewriteEachCommandBeforeItRuns) {
    EGraph eg = EGraph::create();
    eg.add_command_transformer(std::make_shared<TwiceTransformer>());
    // The doubled set stores 1, then merges 1 + 1 = 2 for the check below. The dropped print-size
    // leaves the output list empty.
    auto r = eg.parse_and_run_program(std::nullopt,
                                      "(function n (i64) i64 :merge (+ old new))\n(set (n 0) 1)\n(print-size)");
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_TRUE(r.value().empty());
    ASSERT_TRUE(eg.parse_and_run_program(std::nullopt, "(check (= (n 0) 2))").ok());
}

}  // namespace
}  // namespace tovelin::zarnic::core::egraph_driver_test

namespace tovelin::zarnic::core::egraph_driver_test {
namespace {

// Text that doesn't parse throws, so an error in the returned result comes from evaluation alone.
Result<std::pair<SortRef, Value>, EngineError> eval(EGraph& eg, std::string_view text) {
    auto expr = eg.parser().parse_expr_text(std::nullopt, text);
    if (!expr) throw std::runtime_error("bad test expression");
    return eg.eval_expr(expr.value());
}

TEST(EGraphEvalExpr, AddsTermsOnceAndLeavesNoRuleOrFunctionBehind) {
    EGraph eg = EGraph::create();
    ASSERT_TRUE(eg.parse_and_run_program(std::nullopt, "(datatype E (Num i64) (Add E E))").ok());
    const size_t functions_before = live_external_functions(eg);
    auto first = eval(eg, "(Add (Num 1) (Num 2))");
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first.value().first->name(), "E");
    // Two Num rows plus one Add row make 3. Summing both entries keeps the test independent of
    // their order.
    EXPECT_EQ(eg.function_sizes()[0].second + eg.function_sizes()[1].second, 3u);
    auto again = eval(eg, "(Add (Num 1) (Num 2))");
    ASSERT_TRUE(again);
    // Evaluating the same term again must find the existing row and return the same value, not
    // create a new class.
    EXPECT_EQ(again.value().second, first.value().second);
    EXPECT_EQ(live_external_functions(eg), functions_before);
    // The term is in the database: a check finds it.
    EXPECT_TRUE(eg.parse_and_run_program(std::nullopt, "(check (Add (Num 1) (Num 2)))").ok());

    auto literal = eval(eg, "7");
    ASSERT_TRUE(literal);
    EXPECT_EQ(literal.value().first->name(), "i64");
    // An i64 literal evaluates to a value that holds the number itself.
    EXPECT_EQ(literal.value().second, Value(7));

    // Mul is not declared. The error must name it, and the failed evaluation must also leave the
    // external function count unchanged.
    auto unbound = eval(eg, "(Mul 1 2)");
    ASSERT_FALSE(unbound);
    EXPECT_NE(unbound.error().display().find("Mul"), std::string::npos);
    EXPECT_EQ(live_external_functions(eg), functions_before);
}

}  // namespace
}  // namespace tovelin::zarnic::core::egraph_driver_test
