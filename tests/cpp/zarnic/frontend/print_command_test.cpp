// Printed forms: literals, actions, commands built in code, and round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "parse_and_print.h"

namespace tovelin::zarnic::print_command_test {
namespace {

using testing::parse_and_print;

TEST(Print, Literals) {
    struct Case {
        Literal lit;
        std::string text;
    };
    const Case cases[] = {
        {Literal::integer(-5), "-5"},
        {Literal::floating(3.0), "3.0"},
        {Literal::floating(-0.0), "-0.0"},
        {Literal::floating(0.1), "0.1"},
        {Literal::floating(1e300), "1" + std::string(300, '0')},
        {Literal::floating(9223372036854775808.0), "9223372036854776000"},
        {Literal::floating(std::nan("")), "NaN"},
        {Literal::floating(std::numeric_limits<double>::infinity()), "inf"},
        {Literal::floating(-std::numeric_limits<double>::infinity()), "-inf"},
        {Literal::string("a\"b\\c\nd"), "\"a\\\"b\\\\c\nd\""},
        {Literal::boolean(true), "true"},
        {Literal::unit(), "()"},
    };
    for (const Case& c : cases) EXPECT_EQ(literal_text(c.lit), c.text);
}

// Expressions print as s-expressions with single blanks and their literals'
// printed forms; names are written as stored, even where they do not read back.
TEST(Print, Expressions) {
    RuleSpan s;
    auto var = [&](const char* n) { return Expr::var(s, n); };
    auto lit = [&](Literal l) { return Expr::lit(s, std::move(l)); };
    auto call = [&](const char* head, std::vector<Expr> args) { return Expr::call(s, head, std::move(args)); };
    struct Case {
        Expr expr;
        std::string text;
    };
    const Case cases[] = {
        {call("f", {}), "(f)"},
        {call("f", {var("a")}), "(f a)"},
        {call("f", {var("a"), var("b")}), "(f a b)"},
        {call("f", {call("g", {}), lit(Literal::integer(1)), lit(Literal::floating(2.5))}), "(f (g) 1 2.5)"},
        {call("f", {call("g", {var("x")}), lit(Literal::integer(1))}), "(f (g x) 1)"},
        {call("", {}), "()"},
        {var("a b (c)"), "a b (c)"},
        {lit(Literal::floating(2.0)), "2.0"},
        {lit(Literal::floating(1e18)), "1" + std::string(18, '0') + ".0"},
        {lit(Literal::floating(1e21)), "1" + std::string(21, '0')},
        {lit(Literal::string("q\"b\\ \n")), "\"q\\\"b\\\\ \n\""},
        {lit(Literal::boolean(false)), "false"},
    };
    for (const Case& c : cases) EXPECT_EQ(expr_text(c.expr), c.text);
}

TEST(Print, ActionsBuiltInCode) {
    RuleSpan s;
    auto var = [&](const char* n) { return Expr::var(s, n); };
    auto one = Expr::lit(s, Literal::integer(1));
    struct Case {
        Action action;
        const char* text;
    };
    const Case cases[] = {
        {Action{Action::Set{s, "f", {}, one}}, "(set (f) 1)"},
        {Action{Action::Set{s, "f", {var("a"), var("b")}, one}}, "(set (f a b) 1)"},
        {Action{Action::Change{s, ChangeKind::Delete, "f", {var("a"), var("b")}}}, "(delete (f a b))"},
        {Action{Action::Change{s, ChangeKind::Subsume, "g", {}}}, "(subsume (g))"},
        {Action{Action::Let{s, "x", Expr::call(s, "g", {})}}, "(let x (g))"},
        {Action{Action::Union{s, var("a"), var("b")}}, "(union a b)"},
        {Action{Action::Panic{s, "say \"hi\" \\ bye"}}, "(panic \"say \\\"hi\\\" \\\\ bye\")"},
        {Action{Action::Expr{s, Expr::call(s, "f", {one})}}, "(f 1)"},
    };
    for (const Case& c : cases) EXPECT_EQ(action_to_string(c.action), c.text);
}

TEST(Print, CommandsBuiltInCode) {
    RuleSpan s;
    ConstructorCommand ctor{s, "C", Schema{{"i64"}, "T"}, 4, true, true, true, std::string("V")};
    EXPECT_EQ(command_text(ctor), "(constructor C (i64) T :cost 4 :unextractable :internal-hidden :internal-let "
                                  ":internal-term-constructor V)");
    SortCommand sort;
    sort.span = s;
    sort.name = "S";
    sort.presort_and_args = ContainerSortDecl{"Vec", {Expr::var(s, "i64")}};
    sort.uf = UnionFindNames{"uf", std::nullopt};
    EXPECT_EQ(command_text(sort), "(sort S (Vec i64))");
    EXPECT_EQ(command_text(PrintOverallStatisticsCommand{s, std::string("a\tb\nc")}),
              "(print-stats :file \"a\\tb\\nc\")");
    EXPECT_EQ(command_text(DatatypeCommand{s, "T", {}}), "(datatype T )");
    EXPECT_EQ(command_text(RelationCommand{s, "r", {}}), "(relation r ())");
}

// A variant without arguments keeps its space inside a `datatype*` item and
// loses it in a plain `datatype`; both forms read back as the same variants.
TEST(Print, BareVariants) {
    struct Case {
        const char* program;
        const char* printed;
    };
    const Case cases[] = {
        {"(datatype* (E (N) (L i64)))", "(datatype* (E (N ) (L i64)))\n"},
        {"(datatype* (E (N :cost 2)) (sort Es (Vec E)))", "(datatype* (E (N :cost 2)) (sort Es (Vec E)))\n"},
        {"(datatype E (N) (L i64))", "(datatype E (N) (L i64))\n"},
    };
    for (const Case& c : cases) {
        std::string once = parse_and_print(c.program);
        EXPECT_EQ(once, c.printed) << c.program;
        EXPECT_EQ(parse_and_print(once), once) << c.program;
    }
}

// A ruleset may be named ":until", which the schedule parser reads as the
// option unless it stands alone; its runs print in a form that reads back as
// a run of that ruleset.
TEST(Print, RunOfRulesetNamedUntil) {
    struct Case {
        const char* program;
        const char* once;
        const char* twice;
    };
    const Case cases[] = {
        {"(run-schedule :until)", "(run-schedule (seq :until))\n", "(run-schedule (seq (seq :until)))\n"},
        {"(run :until 2)", "(run-schedule (repeat 2 :until))\n", "(run-schedule (seq (repeat 2 (seq :until))))\n"},
        {"(run :until 2 :until (f x))", "(run :until 2 :until (f x))\n", "(run :until 2 :until (f x))\n"},
        // The option itself: a run of the default ruleset with no until-facts.
        {"(run-schedule (run :until))", "(run-schedule (seq (run :until )))\n",
         "(run-schedule (seq (seq (run :until ))))\n"},
    };
    for (const Case& c : cases) {
        std::string once = parse_and_print(c.program);
        EXPECT_EQ(once, c.once) << c.program;
        EXPECT_EQ(parse_and_print(once), c.twice) << c.program;
    }
    Parser parser;
    auto a = parser.parse_program(std::nullopt, "(run :until 2 :until (f x))");
    auto b = parser.parse_program(std::nullopt, parse_and_print("(run :until 2 :until (f x))"));
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(std::get<RunScheduleCommand>(a.value()[0].node).schedule,
              std::get<RunScheduleCommand>(b.value()[0].node).schedule);
}

// Printing a parsed program and reading the text back gives the same commands.
TEST(Print, RoundTrip) {
    const char* program = R"(
(sort S :internal-uf U idx :internal-proof-func pf)
(sort V (Vec i64) :internal-container-rebuild (container-rebuild-spec r))
(datatype Math (Num i64) (Add Math Math :cost 3))
(datatype* (E (L i64) (P E E)) (sort Es (Vec E)))
(constructor C (i64) Math :cost 2 :unextractable)
(relation edge (i64 i64))
(function f (i64 f64) String :merge (max old new) :internal-hidden)
(function g () i64 :no-merge)
(ruleset r)
(unstable-combined-ruleset c r)
(rule ((= x (f 1 2.0)) (edge a b)) ((union x (g)) (set (g) 3) (delete (f 1 1.5)) (panic "say \"no\" \\ here")) :ruleset r :name "n\"1\\" :naive)
(rewrite (Add a b) (Add b a) :subsume :when ((= a (Num 1))) :ruleset r)
(birewrite (Add a b) (Add b a))
(let x "str\"ing")
(f 1 NaN)
(extract (Num 1) 2)
(print-stats :file "st\"ats")
(check (= a b) (f x))
(prove (f x))
(prove-exists C)
(print-function f 3 :file "o" :mode csv)
(print-size f)
(input edge "in\\put")
(output "out" (Num 1) (Num 2))
(push 2)
(pop 3)
(fail (let y 1))
(include "inc")
)";
    Parser first;
    std::string once = parse_and_print(first, program);
    ASSERT_EQ(once.find("parse error"), std::string::npos) << once;
    Parser second;
    std::string twice = parse_and_print(second, once);
    EXPECT_EQ(twice, once);

    // Schedules run the same but gain a sequence per reading: run-schedule and
    // the bodies of repeat and saturate are read as sequences.
    std::string schedule = parse_and_print("(run r 3) (run-schedule (saturate s) (run :until (= a b)))");
    EXPECT_EQ(schedule, "(run-schedule (repeat 3 (run r)))\n"
                        "(run-schedule (seq (saturate (seq (run s))) (run :until (= a b))))\n");
    EXPECT_EQ(parse_and_print(schedule),
              "(run-schedule (seq (repeat 3 (seq (run r)))))\n"
              "(run-schedule (seq (seq (saturate (seq (seq (run s)))) (run :until (= a b)))))\n");

    // The trees themselves match too, panic messages and rule names with
    // quotation marks and backslashes included, apart from the documented
    // losses (variants' :unextractable, rewrite names) that the program avoids.
    const char* rule = "(rule ((f x)) ((g x) (panic \"a \\\"b\\\" \\\\\")) :name \"r\\\"\") (check (= (f 1) -0.0))";
    auto a = first.parse_program(std::nullopt, rule);
    auto b = second.parse_program(std::nullopt, parse_and_print(first, rule));
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(std::get<RuleCommand>(a.value()[0].node).rule, std::get<RuleCommand>(b.value()[0].node).rule);
    EXPECT_EQ(std::get<CheckCommand>(a.value()[1].node).facts, std::get<CheckCommand>(b.value()[1].node).facts);
}

}  // namespace
}  // namespace tovelin::zarnic::print_command_test
