// Diagnostic forms of errors, expressions, spans and sorts.
#include <gtest/gtest.h>

#include <string>

#include "zarnic/core/egraph.h"
#include "zarnic/core/engine_debug.h"
#include "zarnic/core/resolve.h"
#include "zarnic/core/sort/base_sorts.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/frontend/desugar.h"
#include "zarnic/frontend/parser.h"

namespace tovelin::zarnic::core::engine_debug_test {
namespace {

// Runs `program` in an e-graph of its own, so no case sees the declarations or pushes of an
// earlier one, and hands back the error it must end with. The program is given no file name, which
// is why the expected spans read `file: None`.
EngineError error_of(const std::string& program) {
    EGraph eg = EGraph::create();
    auto r = eg.parse_and_run_program(std::nullopt, program);
    EXPECT_FALSE(r) << program;
    // The error is moved out because `r` ends with this function.
    return std::move(r).error();
}

TEST(EngineDebug, ErrorsOfPrograms) {
    // Spans are offsets into the whole program, with the end one past the last character: `(pop)`
    // covers 0 to 5. In the two-line programs the datatype takes 16 characters and the newline
    // one, so the second command starts at 17; in the union case `(A)` begins seven characters
    // later, at 24. That mismatch is reported on a variable `@A` which carries the span of the
    // call `(A)`.
    const std::pair<const char*, const char*> cases[] = {
        {"(datatype E (A))\n(extract (A) -1)", "ExtractError(\"cannot extract a negative number of variants\")"},
        {"(pop)", "Pop(Source { file: None, start: 0, end: 5 })"},
        {"(run nothing 1)", "NoSuchRuleset(\"nothing\", Source { file: None, start: 0, end: 15 })"},
        {"(datatype E (A))\n(print-function g)",
         "TypeError(UnboundFunction(\"g\", Source { file: None, start: 17, end: 35 }))"},
        {"(datatype E (A))\n(fail (A))", "ExpectFail(Source { file: None, start: 17, end: 27 })"},
        {"(check (= 1 2))",
         "CheckError([Eq(Source { file: None, start: 7, end: 14 }, Lit(Source { file: None, start: 10, end: 11 }, "
         "Int(1)), Lit(Source { file: None, start: 12, end: 13 }, Int(2)))], Source { file: None, start: 0, end: 15 })"},
        {"(datatype E (A))\n(union (A) 1)",
         "TypeError(Mismatch { expr: Var(Source { file: None, start: 24, end: 27 }, \"@A\"), expected: EqSort { "
         "name: \"E\" }, actual: BaseSortImpl(I64Sort) })"},
    };
    for (const auto& [program, expected] : cases) EXPECT_EQ(debug_text(error_of(program)), expected) << program;
}

TEST(EngineDebug, RecordsWithoutFieldsAndNamedFields) {
    // Records with named fields print in braces, those without in parentheses. Strings are quoted
    // and the quotes inside them escaped, so `why "not"` comes out with backslashes.
    EXPECT_EQ(debug_text(EngineError(engine_errors::ProofsIncompatibleApi{"extract", "why \"not\""})),
              "ProofsIncompatibleApi { api: \"extract\", reason: \"why \\\"not\\\"\" }");
    // The command text is escaped like other strings, while the reason is an enumerator and prints
    // as its bare name.
    EXPECT_EQ(debug_text(EngineError(engine_errors::UnsupportedProofCommand{"(input e \"e.tsv\")",
                                                                            UnsupportedProofReason::InputCommand})),
              "UnsupportedProofCommand { command: \"(input e \\\"e.tsv\\\")\", reason: InputCommand }");
    // A TypeError passed directly prints without the `TypeError(...)` wrapper that it has in the
    // program cases above, where it sits inside an EngineError.
    EXPECT_EQ(debug_text(TypeError(type_errors::AmbiguousPrimitive{{"+", PrimitiveContext::Read, RuleSpan::panic()}})),
              "AmbiguousPrimitive { name: \"+\", ctx: Read, span: Panic }");
    EXPECT_EQ(debug_text(EngineError(engine_errors::TypeErrors{})), "TypeErrors([])");
    // The kind decides whether the constructor is shown: a query that did not match names it,
    // while the kind in the next case prints alone although its record has the same string member.
    EXPECT_EQ(debug_text(EngineError(engine_errors::ProofError{{ProveExistsErrorKind::QueryDidNotMatch, "C"},
                                                               RuleSpan::panic()})),
              "ProofError(QueryDidNotMatch { constructor: \"C\" }, Panic)");
    EXPECT_EQ(debug_text(EngineError(engine_errors::ProofError{{ProveExistsErrorKind::ProofsNotEnabled, ""},
                                                               RuleSpan::panic()})),
              "ProofError(ProofsNotEnabled, Panic)");
    EXPECT_EQ(debug_text(RuleSpan::host("engine.cpp", 12, 3)), "Host { file: \"engine.cpp\", line: 12, column: 3 }");
    // This is the text that a base sort contributes to larger forms, such as the `actual` sort of
    // a union mismatch.
    EXPECT_EQ(make_base_sort(i64_sort_marker())->debug(), "BaseSortImpl(I64Sort)");
}

TEST(EngineDebug, ResolvedCallsShowTheirSignature) {
    EGraph eg = EGraph::create();
    ASSERT_TRUE(eg.parse_and_run_program(std::nullopt, "(datatype Math (Num i64))"));
    const TypeInfo& info = eg.type_info();
    // The two sorts are found in different ways: the base sort by its C++ type and name, the
    // declared one by a predicate over its name.
    const SortRef i64 = info.get_sort_by_type(typeid(int64_t), "i64");
    const SortRef math = info.get_sort_by([](const SortRef& s) { return s->name() == "Math"; });
    // The call is resolved from its input and output sorts. `Num` is a declared constructor, so it
    // resolves to a function type that shows its subtype.
    auto num = resolve_call("Num", {i64}, math, PrimitiveContext::Pure, RuleSpan::panic(), info);
    ASSERT_TRUE(num);
    EXPECT_EQ(debug_text(num.value()),
              "Func(FuncType { name: \"Num\", subtype: Constructor, input: [BaseSortImpl(I64Sort)], "
              "output: EqSort { name: \"Math\" } })");
    // `+` is a primitive, so the same entry point gives a specialized primitive, which prints the
    // sorts chosen for this call rather than a subtype.
    auto plus = resolve_call("+", {i64, i64}, i64, PrimitiveContext::Pure, RuleSpan::panic(), info);
    ASSERT_TRUE(plus);
    EXPECT_EQ(debug_text(plus.value()),
              "Primitive(SpecializedPrimitive { primitive: \"+\", input: [BaseSortImpl(I64Sort), "
              "BaseSortImpl(I64Sort)], output: BaseSortImpl(I64Sort) })");
}

// Building, converting, printing and finally destroying the expression all meet 200000 levels of
// nesting, where one stack frame or more per level could exhaust the call stack.
TEST(EngineDebug, DeepExpressionsNeedNoCallStack) {
    TermDag dag;
    TermId t = dag.var("x");
    const size_t depth = 200000;
    // Each round wraps the term built so far, so the nesting grows by one and `x` stays innermost.
    for (size_t i = 0; i < depth; ++i) t = dag.app("s", {t});
    // The default span prints as `Panic`, which the expected prefix and suffix rely on.
    Expr e = dag.term_to_expr(t, RuleSpan());
    std::string text = debug_text(e);
    EXPECT_TRUE(text.starts_with("Call(Panic, \"s\", [Call(Panic, \"s\", ["));
    std::string closers;
    // Every call closes its argument list and then itself, so the text must end in 200000 copies
    // of `])` after the variable.
    for (size_t i = 0; i < depth; ++i) closers += "])";
    EXPECT_TRUE(text.ends_with("Var(Panic, \"x\")" + closers));
}

// The diagnostic forms of the normalized commands of `program`, one per line.
std::string normalized(const std::string& program) {
    // The parser outlives the parsing because its symbol generator is used again to lower each
    // command.
    Parser parser;
    auto commands = parser.parse_program(std::nullopt, program);
    EXPECT_TRUE(commands) << program;
    std::string out;
    for (Command& c : commands.value()) {
        auto lowered = desugar_command(std::move(c), parser.symbol_gen, false);
        EXPECT_TRUE(lowered);
        // One command may lower to several normalized ones, so each gets a line, in order, ending
        // in a newline that the expected texts include.
        for (const NCommand& n : lowered.value()) out += debug_text(n) + "\n";
    }
    return out;
}

TEST(EngineDebug, NormalizedCommands) {
    // Arguments left out show up as values: `(push)` counts 1, and a missing output file is
    // `None`. In the schedule, a sequence added around a body takes the span of what it was added
    // for, so the Repeat and the Sequence inside it both cover 14 to 55.
    const std::pair<const char*, const char*> cases[] = {
        {"(push)", "Push(1)\n"},
        {"(print-size)", "PrintSize(Source { file: None, start: 0, end: 12 }, None)\n"},
        {"(print-function f 3 :mode csv)",
         "PrintFunction(Source { file: None, start: 0, end: 30 }, \"f\", Some(3), None, CSV)\n"},
        {"(output \"o.txt\" x)",
         "Output { span: Source { file: None, start: 0, end: 18 }, file: \"o.txt\", exprs: [Var(Source { file: None, "
         "start: 16, end: 17 }, \"x\")] }\n"},
        {"(sort E)",
         "Sort { span: Source { file: None, start: 0, end: 8 }, name: \"E\", presort_and_args: None, uf: None, "
         "proof_func: None, container_rebuild: None, proof_constructors: None, unionable: true }\n"},
        {"(run-schedule (repeat 2 (seq (run a) (saturate (run)))))",
         // The parser wraps the bodies of schedules in sequences.
         "RunSchedule(Sequence(Source { file: None, start: 0, end: 56 }, [Repeat(Source { file: None, start: 14, end: "
         "55 }, 2, Sequence(Source { file: None, start: 14, end: 55 }, [Sequence(Source { file: None, start: 24, end: "
         "54 }, [Run(Source { file: None, start: 29, end: 36 }, RunConfig { ruleset: \"a\", until: None }), "
         "Saturate(Source { file: None, start: 37, end: 53 }, Sequence(Source { file: None, start: 37, end: 53 }, "
         "[Run(Source { file: None, start: 47, end: 52 }, RunConfig { ruleset: \"\", until: None })]))])]))]))\n"},
    };
    for (const auto& [program, expected] : cases) EXPECT_EQ(normalized(program), expected) << program;
    // A rule shows every field of its record.
    std::string rule = normalized("(rule ((= x (f 1))) ((union x 2)) :name \"r\")");
    // Only the two ends of the rule's text are compared; the middle is left open. The head is
    // printed right after the span although the rule is written with its facts first. The union
    // starts at offset 21, after `(rule `, the 13 characters of facts, a space and one
    // parenthesis.
    EXPECT_TRUE(rule.starts_with("NormRule { rule: Rule { span: Source { file: None, start: 0, end: 44 }, head: "
                                 "[Union(Source { file: None, start: 21, end: 32 }, Var("))
        << rule;
    // Only the name was given, so the other fields show what a plain rule gets. The two closing
    // braces end the inner Rule and the NormRule around it.
    EXPECT_TRUE(rule.ends_with(", name: \"r\", ruleset: \"\", eval_mode: Seminaive, no_decomp: false, "
                               "include_subsumed: false } }\n"))
        << rule;
}

}  // namespace
}  // namespace tovelin::zarnic::core::engine_debug_test
