// Building expressions and commands in code and running them on an e-graph.
#include "zarnic/core/prelude.h"

#include <gtest/gtest.h>

#include <cmath>

#include "zarnic/core/egraph.h"
#include "zarnic/frontend/print_tree.h"

namespace tovelin::zarnic::core::prelude_test {
namespace {

std::string text(const Expr& e) {
    std::string out;
    print_expr(out, e);
    return out;
}

// Arguments are moved in one at a time because a braced vector initialiser would copy them: the
// elements of an initializer list are const.
std::vector<Expr> args(Expr a) {
    std::vector<Expr> out;
    out.push_back(std::move(a));
    return out;
}
std::vector<Expr> args(Expr a, Expr b) {
    std::vector<Expr> out = args(std::move(a));
    out.push_back(std::move(b));
    return out;
}

TEST(ExprBuilders, BuildTheExpressionsAsGiven) {
    EXPECT_EQ(text(expr_call("f", {})), "(f)");
    EXPECT_EQ(text(expr_call("Add", args(expr_var("x"), expr_int(-3)))), "(Add x -3)");
    // An empty name prints as nothing at all, with no quotes or placeholder around it.
    EXPECT_EQ(text(expr_var("")), "");
    // NaN compares unequal to itself, so an equality check could not pass here; infinity on the
    // next line can be compared directly.
    EXPECT_TRUE(std::isnan(expr_float(NAN).literal().as_float()));
    EXPECT_EQ(expr_float(-INFINITY).literal().as_float(), -INFINITY);
}

TEST(ExprBuilders, SpansNameTheBuilderAndAreSharedByCopies) {
    const Expr a = expr_var("a");
    const Expr b = expr_var("b");
    ASSERT_NE(a.span().as_host(), nullptr);
    EXPECT_EQ(a.span().to_string(), b.span().to_string());
    EXPECT_EQ(a.span().as_host(), b.span().as_host());  // one record per builder line, made once
    EXPECT_EQ(a.span().to_string().rfind("At ", 0), 0u);
    EXPECT_NE(a.span().to_string().find("of zarnic/core/prelude.cpp"), std::string::npos);
    const Expr copy = a;
    EXPECT_EQ(copy.span().as_host(), a.span().as_host());
    // expr_int is another builder with its own record, so even its text differs from the one
    // expr_var gives.
    EXPECT_NE(expr_int(1).span().to_string(), a.span().to_string());
}

class CommandBuilders : public ::testing::Test {
protected:
    // Order matters: the later schemas name Math, so the sort has to exist first. A failed ASSERT
    // here stops the test body from running on a half-built e-graph.
    void SetUp() override {
        ASSERT_TRUE(add_sort(eg, "Math").ok());
        ASSERT_TRUE(add_constructor(eg, "Num", Schema{{"i64"}, "Math"}, std::nullopt, false).ok());
        // The 7 ends up as the declared cost and true as the unextractable flag; Num passes
        // nullopt and false, so the two constructors cover both settings.
        ASSERT_TRUE(add_constructor(eg, "Add", Schema{{"Math", "Math"}, "Math"}, 7, true).ok());
        ASSERT_TRUE(add_function(eg, "best", Schema{{"Math"}, "i64"},
                                 expr_call("min", args(expr_var("old"), expr_var("new"))))
                        .ok());
        ASSERT_TRUE(add_function(eg, "plain", Schema{{"Math"}, "i64"}, std::nullopt).ok());
        ASSERT_TRUE(add_relation(eg, "seen", {"Math"}).ok());
        ASSERT_TRUE(add_ruleset(eg, "grow").ok());
    }
    // Parses program text against the same e-graph the builders changed, so a passing check shows
    // that built declarations are visible to textual commands.
    Result<std::vector<CommandOutput>, EngineError> run(std::string_view program) {
        return eg.parse_and_run_program(std::nullopt, program);
    }
    EGraph eg = EGraph::create();
};

TEST_F(CommandBuilders, DeclarationsTakeTheGivenFields) {
    const FunctionRecord& add = eg.functions().find("Add")->second;
    EXPECT_EQ(add.decl.cost, std::optional<uint64_t>(7));
    EXPECT_TRUE(add.decl.unextractable);
    EXPECT_EQ(eg.functions().find("Num")->second.decl.cost, std::nullopt);
    EXPECT_FALSE(eg.functions().find("Num")->second.decl.unextractable);
    // A merge function keeps the smaller value; without one a second value is refused.
    auto merged = run("(set (best (Num 1)) 5)\n(set (best (Num 1)) 3)\n(check (= (best (Num 1)) 3))");
    EXPECT_TRUE(merged.ok()) << merged.error().display();
    // The same 5 and 3 go to one key of plain, which was declared without a merge expression, so
    // the second set has nothing to combine them with.
    auto clash = run("(set (plain (Num 1)) 5)\n(set (plain (Num 1)) 3)");
    ASSERT_FALSE(clash.ok());
    EXPECT_NE(clash.error().display().find("Illegal merge attempted for function plain"), std::string::npos)
        << clash.error().display();
    auto seen = run("(seen (Num 1))\n(check (seen (Num 1)))");
    EXPECT_TRUE(seen.ok()) << seen.error().display();
    EXPECT_TRUE(eg.type_info().sort("Math") != nullptr);
}

TEST_F(CommandBuilders, RulesAreNamedByTheirTextAndRunOnceARun) {
    // (rule ((Num n)) ((Num (+ n 1))) :ruleset grow)
    std::vector<Fact> facts;
    facts.push_back(Fact::holds(expr_call("Num", args(expr_var("n")))));
    std::vector<Action> actions;
    actions.push_back(Action{Action::Expr{RuleSpan::panic(),
                                          expr_call("Num", args(expr_call("+", args(expr_var("n"), expr_int(1)))))}});
    auto added = add_rule(eg, "grow", std::move(facts), std::move(actions));
    ASSERT_TRUE(added.ok()) << added.error().display();
    EXPECT_TRUE(added.value().empty());
    const Ruleset& grow = eg.rulesets().find("grow")->second;
    ASSERT_EQ(grow.rules.size(), 1u);
    // The key in the rule map is the text of the rule, so a prefix is enough to show that the
    // facts were printed from the built expressions.
    EXPECT_EQ(grow.rules.begin()->first.rfind("(rule ((Num n))", 0), 0u) << grow.rules.begin()->first;

    ASSERT_TRUE(run("(Num 0)").ok());
    // One run applies the rule to the terms present when it starts. With 0 stored, the first run
    // adds 1, giving size 2; the second matches 1 and adds 2, giving size 3. Running to saturation
    // instead would keep finding new terms.
    for (int64_t expected : {2, 3}) {
        auto ran = run_ruleset(eg, "grow");
        ASSERT_TRUE(ran.ok()) << ran.error().display();
        ASSERT_EQ(ran.value().size(), 1u);
        EXPECT_EQ(ran.value()[0].kind, CommandOutput::Kind::ScheduleReport);
        auto size = run("(print-size Num)");
        ASSERT_TRUE(size.ok());
        EXPECT_EQ(size.value()[0].size, static_cast<size_t>(expected));
    }
}

TEST_F(CommandBuilders, ErrorsComeFromTheRunAndNameTheBuilder) {
    auto unknown = run_ruleset(eg, "nope");
    ASSERT_FALSE(unknown.ok());
    ASSERT_NE(unknown.error().get_if<engine_errors::NoSuchRuleset>(), nullptr);
    const std::string message = unknown.error().display();
    EXPECT_EQ(message.rfind("At ", 0), 0u) << message;
    EXPECT_NE(message.find(" of zarnic/core/prelude.cpp\nNo such ruleset: nope"), std::string::npos) << message;

    // SetUp has already declared grow, so the same name collides with itself.
    auto again = add_ruleset(eg, "grow");
    ASSERT_FALSE(again.ok());
    EXPECT_NE(again.error().display().find("Shadowing is not allowed, but found grow"), std::string::npos)
        << again.error().display();
    // No sort called Nothing was declared, so the schema cannot be resolved and Neg must not be
    // left in the function table.
    auto bad_sort = add_constructor(eg, "Neg", Schema{{"Nothing"}, "Math"}, std::nullopt, false);
    ASSERT_FALSE(bad_sort.ok());
    // A failed builder leaves what earlier builders declared.
    EXPECT_TRUE(eg.functions().contains("Add"));
    EXPECT_FALSE(eg.functions().contains("Neg"));
    EXPECT_TRUE(run("(Add (Num 1) (Num 2))").ok());
}

}  // namespace
}  // namespace tovelin::zarnic::core::prelude_test
