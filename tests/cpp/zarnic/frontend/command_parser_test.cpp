// Command parser: the keyword table, options, usage texts and error spans.
#include <gtest/gtest.h>

#include "parse_and_print.h"

namespace tovelin::zarnic::command_parser_test {
namespace {

using testing::parse_and_print;
using testing::parse_one;

// Feeds source text to the command parser and compares the printed commands, or the error with its
// span, with exact strings. Tables of cases go through run_cases, which passes on only the text;
// tests that depend on state kept between inputs, such as generated names, the reserved-symbol
// switch or registered macros, hold one Parser and pass it along. Printing is canonical: options
// come out in a fixed order and defaults may be filled in or dropped, so the expected text often
// differs from the input.
struct Case {
    const char* text;
    const char* expected;  // printed commands, or the error text
};

// Uses EXPECT_EQ so that one failing case does not hide the ones after it. The source text is
// streamed into the message because all cases of a table fail at this same line.
void run_cases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(parse_and_print(c.text), c.expected) << c.text;
}

TEST(CommandParser, Declarations) {
    // The printer has its own option order, so the constructor's four options come back as cost,
    // unextractable, hidden, let whatever order they were written in. A repeated :internal-uf is
    // no error and the last one wins. A variant's :unextractable is accepted but does not show in
    // the printed datatype, so this table cannot tell whether it was stored.
    run_cases({
        {"(sort S)", "(sort S)\n"},
        {"(sort V (Vec i64))", "(sort V (Vec i64))\n"},
        {"(sort V (Vec i64) :internal-proof-func pf :internal-container-rebuild (container-rebuild-spec r p))",
         "(sort V (Vec i64) :internal-proof-func pf :internal-container-rebuild (container-rebuild-spec r p))\n"},
        {"(sort S :internal-uf uf idx :internal-proof-names c t s n :internal-proof-func pf)",
         "(sort S :internal-uf uf idx :internal-proof-func pf :internal-proof-names c t s n)\n"},
        {"(sort S :internal-uf a :internal-uf b)", "(sort S :internal-uf b)\n"},
        {"(datatype Math (Num i64) (Add Math Math :cost 2) (Var String :unextractable))",
         "(datatype Math (Num i64) (Add Math Math :cost 2) (Var String))\n"},
        {"(datatype* (Expr (Lit i64)) (sort Exprs (Vec Expr)))", "(datatype* (Expr (Lit i64)) (sort Exprs (Vec Expr)))\n"},
        {"(constructor C (i64 String) T :internal-let :internal-hidden :unextractable :cost 7)",
         "(constructor C (i64 String) T :cost 7 :unextractable :internal-hidden :internal-let)\n"},
        {"(relation edge (i64 i64))", "(relation edge (i64 i64))\n"},
        {"(function f (i64) i64 :merge (max old new))", "(function f (i64) i64 :merge (max old new))\n"},
        {"(function g () i64 :no-merge :internal-term-constructor T)",
         "(function g () i64 :no-merge :internal-term-constructor T)\n"},
        {"(ruleset r)", "(ruleset r)\n"},
        {"(unstable-combined-ruleset c a b)", "(unstable-combined-ruleset c a b)\n"},
    });
}

TEST(CommandParser, RulesRewritesAndActions) {
    // The runs of blanks before rule options are exact. After eight blanks of indent comes the
    // ruleset slot, one blank, the name slot, and then one blank before each flag; empty slots
    // keep their blank, so a rule with only a flag shows ten blanks before it. A rewrite accepts
    // :name but prints without it. The reserved options are reported at the option itself: `(rule
    // () () ` fills 12 columns, so the 24 characters of :internal-own-writes-old span 13-36.
    run_cases({
        {"(rule ((f x) (= y (g x))) ((union x y) (set (h) 1)) :ruleset r :name \"n\" :naive :no-decomp)",
         "(rule ((f x)\n       (= y (g x)))\n      ((union x y)\n       (set (h) 1))\n        :ruleset r :name \"n\" "
         ":naive :no-decomp)\n"},
        {"(rule () () :unsafe-seminaive :internal-include-subsumed)",
         "(rule ()\n      ()\n          :unsafe-seminaive :internal-include-subsumed)\n"},
        {"(rule () () :internal-values-on-demand :naive)",
         "(rule ()\n      ()\n          :naive :internal-values-on-demand)\n"},
        {"(rule () () :internal-lookups-may-fail :unsafe-seminaive)",
         "(rule ()\n      ()\n          :unsafe-seminaive :internal-lookups-may-fail)\n"},
        {"(rule () () :internal-own-writes-old)",
         "In 1:13-36: :internal-own-writes-old\nparse error: the rule option :internal-own-writes-old is reserved for "
         "zarnic internals"},
        {"(rule () () :internal-last-atom-new)",
         "In 1:13-35: :internal-last-atom-new\nparse error: the rule option :internal-last-atom-new is reserved for "
         "zarnic internals"},
        {"(rewrite (f x) (g x) :when ((h x)) :ruleset r :subsume :name \"n\")",
         "(rewrite (f x) (g x) :subsume :when ((h x)) :ruleset r)\n"},
        {"(birewrite (f x) (g x) :when ((= x 1)))", "(birewrite (f x) (g x) :when ((= x 1)))\n"},
        {"(let x 1) (f 1 2) (delete (f a b)) (subsume (g)) (panic \"a\\\"b\")",
         "(let x 1)\n(f 1 2)\n(delete (f a b))\n(subsume (g))\n(panic \"a\\\"b\")\n"},
    });
}

TEST(CommandParser, TheEngineMayMarkARuleAsReadingItsOwnWritesAsOld) {
    Parser parser;
    // The switch that admits names starting with '@' also admits the two reserved rule options.
    // With it left on, both inputs below would give the "reserved for zarnic internals" error
    // instead of a rule.
    parser.ensure_no_reserved_symbols = false;
    EXPECT_EQ(parse_and_print(parser, "(rule () () :internal-own-writes-old :internal-include-subsumed)"),
              "(rule ()\n      ()\n          :internal-include-subsumed :internal-own-writes-old)\n");
    EXPECT_EQ(parse_and_print(parser, "(rule () () :internal-last-atom-new :unsafe-seminaive)"),
              "(rule ()\n      ()\n          :unsafe-seminaive :internal-last-atom-new)\n");
}

TEST(CommandParser, RunAndSchedules) {
    // A top-level `run` is turned into a schedule: `(run r 3)` repeats `(run r)` three times. The
    // second argument decides how the first is read. In `(run r 5000000000)` the number is not
    // accepted as a count, so `r` is tried as the count and the error points at column 6, not at
    // the number. Inside run-schedule, `run` takes no count, so the 5 in `(run r 5)` is read as an
    // option key. Bare names become `(run name)`, and the bodies of saturate and repeat are
    // wrapped in a seq.
    run_cases({
        {"(run 10)", "(run-schedule (repeat 10 (run)))\n"},
        {"(run r 3)", "(run-schedule (repeat 3 (run r)))\n"},
        {"(run 10 :until (= a b) (f x))", "(run-schedule (repeat 10 (run :until (= a b) (f x))))\n"},
        {"(run r 2 :until)", "(run-schedule (repeat 2 (run r :until )))\n"},
        {"(run-schedule (saturate r (run q :until (f x))) (repeat 2 s) (seq))",
         "(run-schedule (seq (saturate (seq (run r) (run q :until (f x)))) (repeat 2 (seq (run s))) (seq )))\n"},
        {"(run-schedule (run) (run :until (= a b)))", "(run-schedule (seq (run) (run :until (= a b))))\n"},
        {"(run r)", "In 1:6-6: r\nparse error: expected number of iterations to be a nonnegative integer literal"},
        {"(run 10 :foo)", "In 1:1-13: (run 10 :foo)\nparse error: could not parse run options"},
        {"(run r 5000000000)",
         "In 1:6-6: r\nparse error: expected number of iterations to be a nonnegative integer literal"},
        {"(run)", "In 1:1-5: (run)\nparse error: usage: (run <ruleset>? <uint> <:until (<fact>*)>?)"},
        {"(run-schedule (loop r))", "In 1:15-22: (loop r)\nparse error: expected either saturate, seq, repeat, or run"},
        {"(run-schedule (run r 5))", "In 1:22-22: 5\nparse error: option key must start with ':'"},
        {"(run-schedule (repeat))",
         "In 1:15-22: (repeat)\nparse error: usage: (repeat <number of iterations> <schedule>*)"},
    });
}

TEST(CommandParser, OutputAndControlCommands) {
    // Omitted numbers are filled in: extract gets 0, push and pop get 1. The default print mode is
    // dropped again on output, so `:mode default` vanishes while `:mode csv` stays. Empty check,
    // print-size and output lists leave a blank before the closing parenthesis, whereas an empty
    // prove does not; the strings must match this exactly.
    run_cases({
        {"(extract e)", "(extract e 0)\n"},
        {"(extract e 3)", "(extract e 3)\n"},
        {"(print-stats)", "(print-stats)\n"},
        {"(print-stats :file \"a\\\"b\")", "(print-stats :file \"a\\\"b\")\n"},
        {"(check)", "(check )\n"},
        {"(check (f x) (= a b))", "(check (f x)\n(= a b))\n"},
        {"(prove)", "(prove)\n"},
        {"(prove (f x) (g y))", "(prove (f x) (g y))\n"},
        {"(prove-exists C)", "(prove-exists C)\n"},
        {"(print-function f 5 :mode csv)", "(print-function f 5 :mode csv)\n"},
        {"(print-function f :file \"out\" :mode default)", "(print-function f :file \"out\")\n"},
        {"(print-size)", "(print-size )\n"},
        {"(print-size f)", "(print-size f)\n"},
        {"(input t \"in.tsv\")", "(input t \"in.tsv\")\n"},
        {"(output \"f\")", "(output \"f\" )\n"},
        {"(output \"f\" a (b))", "(output \"f\" a (b))\n"},
        {"(push) (pop) (push 3) (pop 2)", "(push 1)\n(pop 1)\n(push 3)\n(pop 2)\n"},
        {"(fail (check (f x)))", "(fail (check (f x)))\n"},
        {"(include \"x.zr\")", "(include \"x.zr\")\n"},
    });
}

// Spans are one-based and include their last column, and the quoted source after them is the text
// of that span. A bad operand is reported at the operand, while a wrong argument count or an
// unknown option is reported at the whole form.
TEST(CommandParser, ErrorTexts) {
    // A repeated :merge, :no-merge or :naive gets the same message as a real conflict, and the
    // merge text names first the option that came second. A datatype variant takes one trailing
    // option: in `(V i64 :cost 3 :unextractable)` the last word is taken as the option and the
    // rest as argument types, so `:cost` passes as a type name and the 3 at column 26 is the first
    // thing refused. A print mode must be a symbol, so `"csv"` in quotes is an unknown option,
    // whereas `tsv` is an unknown mode.
    run_cases({
        {"x", "In 1:1-1: x\nparse error: expected command"},
        {"()", "In 1:1-2: ()\nparse error: expected command"},
        {"((f) 1)", "In 1:1-7: ((f) 1)\nparse error: expected command"},
        {"(1 2)", "In 1:1-5: (1 2)\nparse error: expected command"},
        {"(pop -1)", "In 1:6-7: -1\nparse error: expected number of times to pop to be a nonnegative integer literal"},
        {"(function f (i64) i64)",
         "In 1:1-22: (function f (i64) i64)\nparse error: functions are required to specify merge behaviour"},
        {"(function f (i64) i64 :merge a :merge b)",
         "In 1:1-40: (function f (i64) i64 :merge a :merge b)\nparse error: conflicting merge options: :merge and "
         ":no-merge cannot both be specified"},
        {"(function f (i64) i64 :no-merge :merge b)",
         "In 1:1-41: (function f (i64) i64 :no-merge :merge b)\nparse error: conflicting merge options: :merge and "
         ":no-merge cannot both be specified"},
        {"(function f (i64) i64 :no-merge :no-merge)",
         "In 1:1-42: (function f (i64) i64 :no-merge :no-merge)\nparse error: conflicting merge options: :no-merge and "
         ":merge cannot both be specified"},
        {"(function f (i64) i64 :cost 1)",
         "In 1:1-30: (function f (i64) i64 :cost 1)\nparse error: could not parse function options"},
        {"(function f)",
         "In 1:1-12: (function f)\nparse error: usages:\n(function <name> (<input sort>*) <output sort> :merge "
         "<expr>)\n(function <name> (<input sort>*) <output sort> :no-merge)"},
        {"(rule () () :naive :naive)",
         "In 1:1-26: (rule () () :naive :naive)\nparse error: :naive and :unsafe-seminaive are mutually exclusive"},
        {"(rule () () :bogus)", "In 1:1-19: (rule () () :bogus)\nparse error: could not parse rule option"},
        {"(rule x ())", "In 1:7-7: x\nparse error: expected rule query"},
        {"(birewrite a b :subsume)",
         "In 1:1-24: (birewrite a b :subsume)\nparse error: could not parse birewrite options"},
        {"(print-function f :mode \"csv\")",
         "In 1:1-30: (print-function f :mode \"csv\")\nparse error: Unknown option to print-function. Supported "
         "options are `:mode csv|default` and `:file \"<filename>\"`."},
        {"(print-function f :mode tsv)",
         "In 1:1-28: (print-function f :mode tsv)\nparse error: Unknown print-function mode. Supported modes are "
         "`default` and `csv`."},
        {"(print-function 3 :mode csv)", "In 1:17-17: 3\nparse error: expected table name"},
        {"(print-stats :file x)", "In 1:20-20: x\nparse error: expected file name to be a string literal"},
        {"(print-stats x)",
         "In 1:1-15: (print-stats x)\nparse error: usages: (print-stats)\n(print-stats :file \"<filename>\")"},
        {"(print-stats :file)",
         "In 1:1-19: (print-stats :file)\nparse error: usages: (print-stats)\n(print-stats :file \"<filename>\")"},
        {"(datatype T (V i64 :cost 3 :unextractable))", "In 1:26-26: 3\nparse error: expected variant argument type"},
        {"(datatype T (V :cost -3))", "In 1:22-23: -3\nparse error: expected cost to be a nonnegative integer literal"},
        {"(sort)",
         "In 1:1-6: (sort)\nparse error: usages:\n(sort <name>)\n(sort <name> (<container sort> <argument sort>*))"},
        {"(sort V (Vec i64) :internal-container-rebuild (spec r))",
         "In 1:47-54: (spec r)\nparse error: expected (container-rebuild-spec ...)"},
        {"(sort V (Vec i64) :internal-container-rebuild (container-rebuild-spec))",
         "In 1:47-70: (container-rebuild-spec)\nparse error: container-rebuild-spec needs a primitive name and an "
         "optional proof primitive name"},
        {"(constructor C () T :cost)", "In 1:1-26: (constructor C () T :cost)\nparse error: could not parse constructor options"},
        {"(relation r i64)", "In 1:13-15: i64\nparse error: expected input sorts"},
        {"(datatype* (sort S))", "In 1:12-19: (sort S)\nparse error: usage: (sort <name> (<container sort> <argument sort>*))"},
        {"(fail (push) (push))", "In 1:1-20: (fail (push) (push))\nparse error: usage: (fail <command>)"},
        {"(let @x 1)", "In 1:6-7: @x\nparse error: symbols starting with '@' are reserved for zarnic internals"},
        {"(set f 1)", "In 1:6-6: f\nparse error: expected table lookup"},
        {"(let x)", "In 1:1-7: (let x)\nparse error: usage: (let <name> <expr>)"},
        {"(check (= a))", "In 1:8-12: (= a)\nparse error: usage: (= <expr> <expr>)"},
        {"(check x)", "In 1:8-8: x\nparse error: expected fact"},
        {"(f ((g) 1))", "In 1:4-10: ((g) 1)\nparse error: expected call expression"},
    });
}

TEST(CommandParser, FileNamesInSpans) {
    Parser parser;
    // Columns restart after each line break, so the `r` behind one blank on the third line is 3:2.
    // The sort before it parses well, yet the one bad command turns the result for the whole text
    // into an error.
    auto r = parser.parse_program("prog", "(sort S)\n(run\n r)");
    // Has to be an ASSERT, since the next statement reads error(), which is meaningful only for a
    // failed result.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(),
              "In 3:2-2 of prog: r\nparse error: expected number of iterations to be a nonnegative integer literal");
}

TEST(CommandParser, PushHasNoSpanAndPopHasOne) {
    Parser parser;
    Command push = parse_one(parser, "(push)");
    Command pop = parse_one(parser, "(pop)");
    // No count was written, so this is the default of one. std::get also checks the kind of
    // command, because it throws if the node holds another alternative.
    EXPECT_EQ(std::get<PushCommand>(push.node).count, 1u);
    EXPECT_EQ(std::get<PopCommand>(pop.node).span.to_string(), "In 1:1-5: (pop)");
}

TEST(CommandParser, WildcardsAndReservedNames) {
    // One parser serves the whole test, so the wildcard counter runs on from one input to the
    // next.
    Parser parser;
    // Each underscore gets a name of its own, so `(f _ _)` does not ask for two equal arguments.
    // The first draws are @_ and @_1, which makes the wildcard in the next check @_2. These
    // generated names start with '@' and still pass, although the same prefix is refused when a
    // program writes it.
    EXPECT_EQ(parse_and_print(parser, "(rule ((f _ _)) ())"), "(rule ((f @_ @_1))\n      ()\n         )\n");
    EXPECT_EQ(parse_and_print(parser, "(check (g _))"), "(check (g @_2))\n");
    // A call head may use the reserved prefix; variables may not.
    EXPECT_EQ(parse_and_print(parser, "(@f 1)"), "(@f 1)\n");
    // The span is that of the argument alone, columns 4-5, and not of the call around it.
    EXPECT_EQ(parse_and_print(parser, "(f @x)"),
              "In 1:4-5: @x\nparse error: symbols starting with '@' are reserved for zarnic internals");
    // The engine's own sorts (a relation's rows, proofs) are out of a program's reach.
    EXPECT_EQ(parse_and_print(parser, "(relation f (i64 @pathSort))"),
              "In 1:18-26: @pathSort\nparse error: symbols starting with '@' are reserved for zarnic internals");
    // Input sorts of a function are checked just like those of a relation, and the next case
    // covers the output sort of a constructor.
    EXPECT_EQ(parse_and_print(parser, "(function g (@pathSort) i64 :merge old)"),
              "In 1:14-22: @pathSort\nparse error: symbols starting with '@' are reserved for zarnic internals");
    EXPECT_EQ(parse_and_print(parser, "(constructor k (i64) @pathSort)"),
              "In 1:22-30: @pathSort\nparse error: symbols starting with '@' are reserved for zarnic internals");
    // The switch stays off for this parser from here on, so cases that expect the reserved-name
    // error must come before it.
    parser.ensure_no_reserved_symbols = false;
    EXPECT_EQ(parse_and_print(parser, "(let @x (f @y))"), "(let @x (f @y))\n");
    EXPECT_EQ(parse_and_print(parser, "(relation f (i64 @pathSort))"), "(relation f (i64 @pathSort))\n");
}

TEST(CommandParser, UserDefinedCommandsAndMacrosTakePrecedence) {
    // Takes the name of a built-in command and ignores its arguments, so its result cannot be
    // confused with what the built-in would give.
    class RunMacro final : public CommandMacro {
    public:
        // This is the head symbol the macro answers to; it must equal the first word of the
        // command it is to replace.
        std::string name() const override { return "run"; }
        Result<std::vector<Command>, ParseError> parse(const Sexp*, size_t, const RuleSpan& span,
                                                       Parser&) const override {
            std::vector<Command> out;
            // The count 7 appears nowhere in the input, so seeing `(pop 7)` shows that the macro
            // ran.
            out.push_back(PopCommand{span, 7});
            return out;
        }
    };
    Parser parser;
    // A registered name keeps its arguments as plain expressions. Without this, `(show (f x) 1)`
    // would have to be read as something other than a user-defined command.
    parser.add_user_defined("show");
    EXPECT_EQ(parse_and_print(parser, "(show (f x) 1)"), "(show (f x) 1)\n");
    EXPECT_EQ(parse_and_print(parser, "(show)"), "(show )\n");
    parser.add_command_macro(std::make_shared<RunMacro>());
    // The built-in reading of this text would print `(run-schedule (repeat 1 (run)))`.
    EXPECT_EQ(parse_and_print(parser, "(run 1)"), "(pop 7)\n");
}

TEST(CommandParser, SingleExpressionFactAndScheduleTexts) {
    Parser parser;
    // Only the first expression is returned; the trailing `(g 2)` is neither an error nor part of
    // the result.
    auto e = parser.parse_expr_text(std::nullopt, "(f 1) (g 2)");
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(expr_to_string(e.value()), "(f 1)");
    // An empty list is a valid expression here, although as a top-level command `()` is an error.
    EXPECT_EQ(expr_to_string(parser.parse_expr_text(std::nullopt, "()").value()), "()");
    EXPECT_EQ(fact_to_string(parser.parse_fact_text(std::nullopt, "(= a (f))").value()), "(= a (f))");
    // As inside run-schedule, a bare name stands for running that ruleset once.
    EXPECT_EQ(schedule_to_string(parser.parse_schedule_text(std::nullopt, "r").value()), "(run r)");
    auto bad = parser.parse_schedule_text("s.zr", "(repeat x)");
    ASSERT_FALSE(bad.ok());
    // `(repeat ` fills eight columns, so `x` is at column 9. The file name given to the parse call
    // is carried into the span.
    EXPECT_EQ(bad.error().to_string(),
              "In 1:9-9 of s.zr: x\nparse error: expected number of iterations to be a nonnegative integer literal");
}

TEST(CommandParser, NestedSchedulesAndFailsAreBounded) {
    std::string deep;
    // Two hundred levels is twice the limit named in the message, so the result does not hinge on
    // how the outermost level is counted.
    for (int i = 0; i < 200; ++i) deep += "(saturate ";
    deep += "r";
    deep.append(200, ')');
    std::string out = parse_and_print("(run-schedule " + deep + ")");
    // Looks for the message alone, because the full error also quotes the long source text in
    // front of it.
    EXPECT_NE(out.find("parse error: schedules may nest at most 100 levels deep"), std::string::npos);
    std::string fifty;
    for (int i = 0; i < 50; ++i) fifty += "(saturate ";
    fifty += "r";
    fifty.append(50, ')');
    // Neither the input nor a printed schedule contains the word "error", so finding it would mean
    // that the parse failed.
    EXPECT_EQ(parse_and_print("(run-schedule " + fifty + ")").find("error"), std::string::npos);

    std::string fails;
    for (int i = 0; i < 200; ++i) fails += "(fail ";
    fails += "(push)";
    fails.append(200, ')');
    // Nested fail commands have a limit and a message of their own, separate from that of
    // schedules.
    EXPECT_NE(parse_and_print(fails).find("parse error: commands may nest at most 100 levels deep"),
              std::string::npos);
}

}  // namespace
}  // namespace tovelin::zarnic::command_parser_test

namespace tovelin::zarnic::command_parser_test {
namespace {

// A 10^5-deep expression parses, prints, copies and desugars without deep recursion.
TEST(CommandParser, DeepExpressions) {
    // Far beyond the 100 levels allowed for schedules and commands: expressions are not held to
    // that limit.
    const size_t depth = 100000;
    std::string text = "(check ";
    for (size_t i = 0; i < depth; ++i) text += "(f ";
    // The innermost argument is a wildcard, so name generation also has to reach the bottom of the
    // tree.
    text += "_";
    text.append(depth, ')');
    text += ")";
    Parser parser;
    auto r = parser.parse_program(std::nullopt, text);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    // The copy and the parsed program both live until the test ends, so destroying the tree has to
    // cope with this depth as well.
    Command copy = r.value()[0];
    std::string printed = command_text(copy);
    // The input has exactly one underscore, so find locates the wildcard, and the expected text is
    // the input with `_` replaced by `@_`, one character longer.
    EXPECT_EQ(printed, std::string(text).replace(text.find('_'), 1, "@_"));
}

}  // namespace
}  // namespace tovelin::zarnic::command_parser_test
