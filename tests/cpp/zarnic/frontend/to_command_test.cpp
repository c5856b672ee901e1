// Normalized commands turned back into surface commands, and the text of facts.
#include <gtest/gtest.h>

#include "parse_and_print.h"
#include "zarnic/frontend/desugar.h"
#include "zarnic/frontend/print_tree.h"

namespace tovelin::zarnic::to_command_test {
namespace {

// Takes each text through parsing, desugar_command, to_command and command_text, and compares the
// final string exactly, so spacing and line breaks count: an empty check keeps the space before
// its bracket, and two facts of one check are parted by a newline.
TEST(ToCommand, EveryNormalizedCommandPrintsBack) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        // A desugared function is unextractable; its merge or its absence is kept.
        {"(function h (i64) i64 :merge (max old new))", "(function h (i64) i64 :merge (max old new) :unextractable)"},
        {"(function h (i64) i64 :no-merge)", "(function h (i64) i64 :no-merge :unextractable)"},
        {"(constructor C (i64) S :cost 4)", "(constructor C (i64) S :cost 4)"},
        {"(fail (fail (rule ((f x)) ((g x)) :name \"r\")))",
         "(fail (fail (rule ((f x))\n      ((g x))\n         :name \"r\")))"},
        {"(check)", "(check )"},
        {"(check (f 1))", "(check (f 1))"},
        {"(check (= (f 1) 2) (g 2))", "(check (= (f 1) 2)\n(g 2))"},
        {"(input f \"facts.tsv\")", "(input f \"facts.tsv\")"},
        {"(push 2)", "(push 2)"},
        {"(pop 3)", "(pop 3)"},
        {"(my-command 1 (f x))", "(my-command 1 (f x))"},
    };
    for (const Case& c : cases) {
        // A new parser for each case, so that nothing one case declares reaches the next; two of
        // them declare the same function h.
        Parser parser;
        parser.add_user_defined("my-command");
        Command parsed = testing::parse_one(parser, c.text);
        auto normalized = desugar_command(std::move(parsed), parser.symbol_gen, false);
        ASSERT_TRUE(normalized.ok()) << c.text;
        // Just one command must come out, since only element 0 is looked at below. A failed ASSERT
        // ends the whole test, so the cases after it do not run.
        ASSERT_EQ(normalized.value().size(), 1u) << c.text;
        const NCommand& n = normalized.value()[0];
        EXPECT_EQ(command_text(to_command(n)), c.expected) << c.text;
        // The source is left as it was.
        EXPECT_EQ(command_text(to_command(n)), c.expected) << c.text;
    }
}

TEST(FactText, EqualitiesAndSingleExpressions) {
    const Expr one = Expr::lit(RuleSpan::panic(), Literal::integer(1));
    const Expr f = Expr::call(RuleSpan::panic(), "f", {Expr::var(RuleSpan::panic(), "x")});
    std::vector<Fact> facts;
    facts.push_back(Fact::eq(RuleSpan::panic(), f, one));
    facts.push_back(Fact::holds(f));
    std::string eq, holds, list, none;
    print_fact(eq, facts[0]);
    print_fact(holds, facts[1]);
    // The separator goes between facts only: two facts take one space, with none at the end, and
    // the empty list below writes nothing.
    print_facts(list, facts, " ");
    print_facts(none, std::vector<Fact>{}, " ");
    EXPECT_EQ(eq, "(= (f x) 1)");
    EXPECT_EQ(holds, "(f x)");
    EXPECT_EQ(list, "(= (f x) 1) (f x)");
    EXPECT_EQ(none, "");
}

}  // namespace
}  // namespace tovelin::zarnic::to_command_test
