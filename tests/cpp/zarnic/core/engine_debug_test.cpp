// Diagnostic forms of errors, expressions, spans and sorts.
#include <gtest/gtest.h>

#include <string>

#include "zarnic/core/egraph.h"
#include "zarnic/core/engine_debug.h"
#include "zarnic/core/sort/base_sorts.h"
#include "zarnic/core/term_dag.h"

namespace tovelin::zarnic::core {
namespace {

EngineError error_of(const std::string& program) {
    EGraph eg = EGraph::create();
    auto r = eg.parse_and_run_program(std::nullopt, program);
    EXPECT_FALSE(r) << program;
    return std::move(r).error();
}

TEST(EngineDebug, ErrorsOfPrograms) {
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
    EXPECT_EQ(debug_text(EngineError(engine_errors::ProofsIncompatibleApi{"extract", "why \"not\""})),
              "ProofsIncompatibleApi { api: \"extract\", reason: \"why \\\"not\\\"\" }");
    EXPECT_EQ(debug_text(TypeError(type_errors::AmbiguousPrimitive{{"+", PrimitiveContext::Read, Span::panic()}})),
              "AmbiguousPrimitive { name: \"+\", ctx: Read, span: Panic }");
    EXPECT_EQ(debug_text(EngineError(engine_errors::TypeErrors{})), "TypeErrors([])");
    EXPECT_EQ(debug_text(Span::host("engine.cpp", 12, 3)), "Host { file: \"engine.cpp\", line: 12, column: 3 }");
    EXPECT_EQ(make_base_sort(i64_sort_marker())->debug(), "BaseSortImpl(I64Sort)");
}

TEST(EngineDebug, DeepExpressionsNeedNoCallStack) {
    TermDag dag;
    TermId t = dag.var("x");
    const size_t depth = 200000;
    for (size_t i = 0; i < depth; ++i) t = dag.app("s", {t});
    Expr e = dag.term_to_expr(t, Span());
    std::string text = debug_text(e);
    EXPECT_TRUE(text.starts_with("Call(Panic, \"s\", [Call(Panic, \"s\", ["));
    std::string closers;
    for (size_t i = 0; i < depth; ++i) closers += "])";
    EXPECT_TRUE(text.ends_with("Var(Panic, \"x\")" + closers));
}

}  // namespace
}  // namespace tovelin::zarnic::core
