/*
 * Runs small programs that use the set-cost and with-dynamic-cost forms and compares their whole
 * output or error text, then looks at the actions a set-cost expands to inside a rule. The text
 * cases share one datatype declared under with-dynamic-cost, which gives its constructor a cost
 * table. The expansion test needs only a parser with the macro added, as it stops before anything
 * is type checked or run.
 */
#include "zarnic/experimental/set_cost.h"

#include <gtest/gtest.h>

#include "run_program.h"

namespace tovelin::zarnic::experimental::set_cost_test {
namespace {

using testing::run_program;

struct Case {
    std::string_view program;
    std::string_view result;
};

TEST(SetCost, FormsReportTheirErrorsAtTheFormOrTheOffendingPiece) {
    const Case cases[] = {
        {"(set-cost (Num 1))", "In 2:1-18: (set-cost (Num 1))\nparse error: usage: (set-cost (<table name> <expr>*) <expr>)"},
        {"(set-cost (Num 1) 2 3)",
         "In 2:1-22: (set-cost (Num 1) 2 3)\nparse error: usage: (set-cost (<table name> <expr>*) <expr>)"},
        {"(set-cost Num 1)", "In 2:11-13: Num\nparse error: expected table lookup"},
        {"(with-dynamic-cost (datatype T (A)) (relation r (i64)))",
         "In 2:1-55: (with-dynamic-cost (datatype T (A)) (relation r (i64)))\nparse error: Expect a datatype declaration"},
        // The expansion leaves it to type checking to find the cost table.
        {"(constructor Plain (i64) Math)\n(set-cost (Plain 1) 2)",
         "In 3:1-22: (set-cost (Plain 1) 2)\nUnbound function cost_table_Plain"},
        {"(function cost_table_Two (i64) i64 :no-merge)\n(with-dynamic-cost (constructor Two (i64) Math))",
         "In 3:20-47: (constructor Two (i64) Math)\nFunction already bound cost_table_Two"},
        // Cost tables have no merge: the same cost again is fine, another one is not.
        {"(set-cost (Num 1) 2)\n(set-cost (Num 1) 2)\n(print-size cost_table_Num)", "1\n"},
        {"(set-cost (Num 1) 2)\n(set-cost (Num 1) 3)", "Panic: Illegal merge attempted for function cost_table_Num"},
    };
    for (const auto& c : cases) {
        std::string program = "(with-dynamic-cost (datatype Math (Num i64)))\n";
        program += c.program;
        EXPECT_EQ(run_program(program), c.result) << c.program;
    }
}

TEST(SetCost, AFailingWithDynamicCostDeclaresNothing) {
    core::EGraph egraph = new_experimental_egraph();
    auto failed = egraph.parse_and_run_program(std::nullopt, "(with-dynamic-cost (datatype T (A)) (relation r (i64)))");
    // The result is false when the program was refused. The datatype stands before the bad
    // relation, so finding no function afterwards shows that its constructor A was not kept
    // either.
    ASSERT_FALSE(failed);
    EXPECT_TRUE(egraph.functions().empty());
}

TEST(SetCost, EachFormDrawsFreshVariablesAndBindsEveryArgumentOnce) {
    Parser parser;
    // The macro has to be added before parsing, since the form is expanded there. Add and Leaf
    // need no declaration because nothing is type checked.
    parser.add_action_macro(make_set_cost_macro());
    auto first = parser.parse_program(std::nullopt, "(rule () ((set-cost (Add a b) 7) (set-cost (Leaf) 5)))");
    ASSERT_TRUE(first);
    const Rule& rule = std::get<RuleCommand>(first.value()[0].node).rule;
    // Add gives two lets, a call and a set, and Leaf gives a call and a set, so 4 + 2 = 6. The
    // indexing below relies on this count.
    ASSERT_EQ(rule.head.size(), 6u);
    const auto& let_a = std::get<Action::Let>(rule.head[0].node);
    const auto& let_b = std::get<Action::Let>(rule.head[1].node);
    EXPECT_EQ(let_a.name, "@set_cost_var");
    EXPECT_EQ(let_b.name, "@set_cost_var1");
    EXPECT_EQ(let_a.value, Expr::var(RuleSpan::panic(), "a"));
    const auto& call = std::get<Action::Expr>(rule.head[2].node).expr;
    EXPECT_EQ(call, Expr::call(RuleSpan::panic(), "Add",
                               {Expr::var(RuleSpan::panic(), "@set_cost_var"), Expr::var(RuleSpan::panic(), "@set_cost_var1")}));
    const auto& set = std::get<Action::Set>(rule.head[3].node);
    EXPECT_EQ(set.table, "cost_table_Add");
    // The set is keyed by the let variables and not by a and b, so each argument is evaluated once
    // although both the call and the set use it.
    EXPECT_EQ(set.args, call.args());
    EXPECT_EQ(set.value, Expr::lit(RuleSpan::panic(), Literal::integer(7)));
    // Without inputs: no let, the call without arguments, the set at the empty key.
    EXPECT_EQ(std::get<Action::Expr>(rule.head[4].node).expr, Expr::call(RuleSpan::panic(), "Leaf", {}));
    const auto& empty_set = std::get<Action::Set>(rule.head[5].node);
    EXPECT_EQ(empty_set.table, "cost_table_Leaf");
    EXPECT_TRUE(empty_set.args.empty());
}

}  // namespace
}  // namespace tovelin::zarnic::experimental::set_cost_test
