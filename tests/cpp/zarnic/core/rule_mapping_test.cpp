// Resolved rules mapped back to surface rules with the printing mappings.
#include "zarnic/core/rule_mapping.h"

#include <gtest/gtest.h>

#include "zarnic/core/egraph.h"
#include "zarnic/frontend/print_tree.h"

namespace tovelin::zarnic::core::rule_mapping_test {
namespace {

TEST(RuleMapping, CallsAndVariablesByNameEverythingElseKept) {
    EGraph eg = EGraph::create();
    SortRef i64 = *eg.type_info().sort("i64");
    // The function type is built by hand and f is never declared in the e-graph; the mapping needs
    // only the call's name.
    auto f = std::make_shared<const FuncType>(FuncType{"f", FunctionSubtype::Custom, {i64}, i64});
    PrimitiveWithId log2 = eg.type_info().primitives("log2")[0];
    ResolvedVar x{"x", i64, false}, y{"y", i64, false};
    auto file = std::make_shared<const SourceFile>(SourceFile{std::nullopt, "(rule)"});
    // Covers the six characters of "(rule)", the whole text of the made-up file.
    const RuleSpan span = RuleSpan::source(file, 0, 6);

    ResolvedRule rule;
    rule.span = span;
    rule.body.push_back(ResolvedFact::eq(
        span, ResolvedExpr::var(span, x),
        ResolvedExpr::call(span, ResolvedCall::primitive(SpecializedPrimitive{log2, {i64}, i64}),
                           {ResolvedExpr::var(span, y)})));
    rule.head.push_back(ResolvedAction{ResolvedAction::Set{span, ResolvedCall::func(f), {ResolvedExpr::var(span, x)},
                                                           ResolvedExpr::lit(span, Literal::integer(1))}});
    // These fields have no part in the mapping of calls and variables; they are set so that the
    // checks below can see each one carried over.
    rule.name = "r";
    rule.ruleset = "s";
    rule.eval_mode = EvalMode::Naive;
    rule.no_decomp = true;
    rule.include_subsumed = true;

    // The two functions passed in decide what each call and variable becomes; here both give
    // names, so the result can be printed and compared as text.
    Rule mapped = map_calls_and_vars(rule, call_name, var_name);
    std::string body, head;
    print_facts(body, mapped.body, " ");
    print_action(head, mapped.head.at(0));
    EXPECT_EQ(body, "(= x (log2 y))");
    EXPECT_EQ(head, "(set (f x) 1)");
    // Spans are compared by their printed form.
    EXPECT_EQ(mapped.span.to_string(), span.to_string());
    EXPECT_EQ(mapped.name, "r");
    EXPECT_EQ(mapped.ruleset, "s");
    EXPECT_EQ(mapped.eval_mode, EvalMode::Naive);
    EXPECT_TRUE(mapped.no_decomp && mapped.include_subsumed);

    // A rule with no facts and no actions must map to an equally empty one.
    Rule empty = map_calls_and_vars(ResolvedRule{}, call_name, var_name);
    EXPECT_TRUE(empty.head.empty() && empty.body.empty());
}

}  // namespace
}  // namespace tovelin::zarnic::core::rule_mapping_test
