// The `for` and `with-ruleset` command macros.
#include <gtest/gtest.h>

#include "parse_and_print.h"
#include "zarnic/frontend/block_macros.h"

namespace tovelin::zarnic::block_macros_test {
namespace {

using testing::parse_and_print;

// Checks two command macros by parsing source text and comparing the printed commands, or the
// error text, with exact strings. Both tests start from a parser that has the two macros
// registered and reuse it for all their inputs, so names generated for one input affect the
// numbering in later ones.
Parser extended_parser() {
    Parser parser;
    parser.add_command_macro(make_for_macro());
    parser.add_command_macro(make_with_ruleset_macro());
    return parser;
}

TEST(BlockMacros, For) {
    Parser parser = extended_parser();
    EXPECT_EQ(parse_and_print(parser, "(for ((f x)) ((g x) (let y 1)))"),
              "(ruleset @for_ruleset)\n(rule ((f x))\n      ((g x)\n       (let y 1))\n        :ruleset @for_ruleset "
              ":name \"@for_rule\")\n(run-schedule (run @for_ruleset))\n");
    // Names are drawn before the arguments are read, so failures use them up.
    EXPECT_EQ(parse_and_print(parser, "(for x ())"), "In 1:6-6: x\nparse error: expected query");
    EXPECT_EQ(parse_and_print(parser, "(for ((f x)))"), "In 1:1-13: (for ((f x)))\nparse error: expected (for <query> <action>)");
    EXPECT_EQ(parse_and_print(parser, "(for a b c)"), "In 1:1-11: (for a b c)\nparse error: expected (for <query> <action>)");
    // The suffix counts the draws so far. The first expansion took @for_ruleset, `(for x ())` took
    // @for_ruleset1 before its query was rejected, and the two forms with a wrong argument count
    // took none, which leaves @for_ruleset2 for this one.
    EXPECT_NE(parse_and_print(parser, "(for () ())").find("@for_ruleset2"), std::string::npos);
}

TEST(BlockMacros, WithRuleset) {
    Parser parser = extended_parser();
    struct Case {
        const char* text;
        const char* expected;
    };
    // Inner commands are parsed before their kind is checked. That is why `(run)` reports its own
    // usage text at its own span, while `(check (f x))`, which parses well, is rejected at the
    // span of the whole form. A ruleset with no commands expands to nothing.
    const Case cases[] = {
        {"(with-ruleset r (rule ((f x)) ((g x))) (rewrite a b) (birewrite c d))",
         "(rule ((f x))\n      ((g x))\n        :ruleset r )\n(rewrite a b :ruleset r)\n(birewrite c d :ruleset r)\n"},
        {"(with-ruleset r)", ""},
        {"(with-ruleset r (rewrite (f x) (g x) :ruleset q))",
         "In 1:17-48: (rewrite (f x) (g x) :ruleset q)\nparse error: expected rules in `with-ruleset` "
         "to have empty ruleset"},
        {"(with-ruleset r (check (f x)))",
         "In 1:1-30: (with-ruleset r (check (f x)))\nparse error: expected rule or rewrite"},
        {"(with-ruleset)", "In 1:1-14: (with-ruleset)\nparse error: expected (with-ruleset <ruleset> <command>*)"},
        {"(with-ruleset (r))", "In 1:1-18: (with-ruleset (r))\nparse error: expected (with-ruleset <ruleset> <command>*)"},
        {"(with-ruleset r (run))", "In 1:17-21: (run)\nparse error: usage: (run <ruleset>? <uint> <:until (<fact>*)>?)"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_and_print(parser, c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tovelin::zarnic::block_macros_test
