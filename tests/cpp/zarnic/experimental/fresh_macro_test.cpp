/*
 * Tests the rewriting of unstable-fresh! calls in rule actions at three levels. Whole programs run
 * through run_program show the errors a user sees and where they point. Direct calls to
 * parse_fresh_options show how the sort name and options are read. Finally, keeps is asked about
 * parsed commands to show which ones the macro leaves alone.
 */
#include "zarnic/experimental/fresh_macro.h"

#include <gtest/gtest.h>

#include "run_program.h"
#include "zarnic/frontend/parser.h"

namespace tovelin::zarnic::experimental::fresh_macro_test {
namespace {

using testing::run_program;

constexpr std::string_view kDecls =
    "(datatype Node (Leaf i64))\n"
    "(relation edge (i64 i64))\n"
    "(relation owner (i64 Node))\n";

struct ErrorCase {
    // Spliced into the rule's action list, where it starts at column 21.
    std::string_view action;
    std::string_view error;
};

TEST(FreshMacro, MalformedOccurrencesAreParseErrorsAtTheCallOrOption) {
    // A missing or wrong sort name, or a non-keyword where an option should start, is reported at
    // the whole call. An unknown option is reported at its keyword, and so is a :cost whose value
    // is missing or not an integer. A negative cost is reported at the number itself.
    const ErrorCase cases[] = {
        {"(owner a (unstable-fresh!))",
         "In 4:30-46: (unstable-fresh!)\nparse error: unstable-fresh! requires at least 1 argument (the sort name)"},
        {"(owner a (unstable-fresh! 3))",
         "In 4:30-48: (unstable-fresh! 3)\nparse error: unstable-fresh! first argument must be a sort name"},
        {"(owner a (unstable-fresh! Node 3))",
         "In 4:30-53: (unstable-fresh! Node 3)\nparse error: expected keyword argument (:cost or :unextractable)"},
        {"(owner a (unstable-fresh! Node :cost))", "In 4:52-56: :cost\nparse error: :cost requires a value"},
        {"(owner a (unstable-fresh! Node :cost 1.5))", "In 4:52-56: :cost\nparse error: :cost value must be an integer"},
        {"(owner a (unstable-fresh! Node :size 1))", "In 4:52-56: :size\nparse error: unknown option: :size"},
        // Only the first malformed occurrence in walk order is reported.
        {"(owner a (unstable-fresh! Node :a)) (owner b (unstable-fresh!))",
         "In 4:52-53: :a\nparse error: unknown option: :a"},
        // A declared cost is never negative.
        {"(owner a (unstable-fresh! Node :cost -1))",
         "In 4:58-59: -1\nparse error: expected cost to be a nonnegative integer literal"},
    };
    for (const auto& c : cases) {
        std::string program(kDecls);
        program += "(rule ((edge a b)) (";
        program += c.action;
        program += "))\n";
        EXPECT_EQ(run_program(program), c.error) << c.action;
    }
}

TEST(FreshMacro, AQueryThatDoesNotTypeCheckStopsTheRewrite) {
    std::string program(kDecls);
    // The unstable-fresh! call is well formed, so the error can only come from the query: column
    // 16 is where the string stands in place of an i64.
    program += "(rule ((edge a \"x\")) ((owner a (unstable-fresh! Node))))\n";
    EXPECT_EQ(run_program(program), "In 4:16-18: \"x\"\n Expect expression \"x\" to have type i64, but get type String");
}

TEST(FreshMacro, OptionsMayRepeatAndALaterCostWins) {
    // The expressions are built by hand and have no source text, so one placeholder span serves
    // for them all.
    const RuleSpan span = RuleSpan::panic();
    auto sym = [&](const char* s) { return Expr::var(span, s); };
    auto num = [&](int64_t v) { return Expr::lit(span, Literal::integer(v)); };
    // The list holds the call's arguments without the macro's name: the sort first, then the
    // options. The costs 5 and 7 are both given and 7 remains; repeating :unextractable changes
    // nothing.
    auto spec = parse_fresh_options(span, {sym("S"), sym(":cost"), num(5), sym(":unextractable"), sym(":cost"),
                                           num(7), sym(":unextractable")});
    ASSERT_TRUE(static_cast<bool>(spec));
    EXPECT_EQ(spec.value().sort, "S");
    EXPECT_EQ(spec.value().cost, 7);
    EXPECT_TRUE(spec.value().unextractable);
    auto plain = parse_fresh_options(span, {sym("S")});
    ASSERT_TRUE(static_cast<bool>(plain));
    // Without options the cost is 1 and the term stays extractable.
    EXPECT_EQ(plain.value().cost, 1);
    EXPECT_FALSE(plain.value().unextractable);
}

TEST(FreshMacro, CommandsOtherThanRulesPassUnchanged) {
    // A rewrite that mentions unstable-fresh! is not rewritten: the core then
    // meets an unknown function.
    std::string program(kDecls);
    program += "(rewrite (Leaf 1) (unstable-fresh! Node))\n";
    // The message is about the argument: in a rewrite, Node is read as an ordinary symbol and not
    // as a sort name.
    EXPECT_EQ(run_program(program), "In 4:36-39: Node\nUnbound symbol Node");
}

TEST(FreshMacro, KeepsWhatItWouldPassUnchanged) {
    // The driver runs a kept command without the rewrite: only a rule whose
    // actions call unstable-fresh!, at any depth, is not kept.
    const std::pair<std::string_view, bool> cases[] = {
        {"(rule ((edge a b)) ((owner a (Leaf 1))))", true},
        {"(rule ((edge a b)) ((owner a (unstable-fresh! Node))))", false},
        {"(rule ((edge a b)) ((union (Leaf a) (Leaf (unstable-fresh! Node)))))", false},
        {"(rule ((owner a (unstable-fresh! Node))) ())", true},
        {"(rewrite (Leaf 1) (unstable-fresh! Node))", true},
        {"(relation edge (i64 i64))", true},
    };
    // keeps judges the parsed command alone: no engine runs here, and edge, owner and Node are
    // never declared. A call in the query only, as in the fourth case, does not count.
    const auto macro = make_fresh_macro();
    for (const auto& [text, kept] : cases) {
        Parser parser;
        auto commands = parser.parse_program(std::nullopt, text);
        ASSERT_TRUE(commands.ok()) << text;
        ASSERT_EQ(commands.value().size(), 1u) << text;
        EXPECT_EQ(macro->keeps(commands.value()[0]), kept) << text;
    }
}

}  // namespace
}  // namespace tovelin::zarnic::experimental::fresh_macro_test
