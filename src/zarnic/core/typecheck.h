// zarnic/core/typecheck.h - type checking of rules, facts, actions,
// expressions, function declarations and schedules.
//
// Every entry point follows one scheme: flatten the input into atoms and flat
// actions over plain terms, turn them into a constraint problem, solve it with
// the sort's name as value key, resolve the linked copy with the solved sorts,
// then run the entry point's own checks. Inputs are never changed.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "zarnic/core/resolved.h"
#include "zarnic/core/sort_constraints.h"
#include "zarnic/frontend/symbol_gen.h"

namespace tovelin::zarnic::core {

//! A typing environment: names bound to sorts, in insertion order.
struct VarBinding {
    std::string name;
    RuleSpan span;
    SortRef sort;
};
using VarBindings = std::vector<VarBinding>;

//! Seminaive rules (switch on, eval mode Seminaive) use the Pure and Write
//! contexts and may not look up non-constructor functions in their actions;
//! other rules use Read and Full.
Result<ResolvedRule, TypeError> typecheck_rule(const TypeInfo& type_info, SymbolGen& symbols, const Rule& rule,
                                               bool seminaive);
//! Facts of a query in the Read context; groundedness is not checked here.
Result<std::vector<ResolvedFact>, TypeError> typecheck_facts(const TypeInfo& type_info, SymbolGen& symbols,
                                                             const std::vector<Fact>& facts);
Result<ResolvedAction, TypeError> typecheck_action(const TypeInfo& type_info, SymbolGen& symbols,
                                                   const Action& action, const VarBindings& bindings,
                                                   PrimitiveContext ctx);
Result<ResolvedExpr, TypeError> typecheck_expr(const TypeInfo& type_info, SymbolGen& symbols, const Expr& expr,
                                               const VarBindings& bindings, PrimitiveContext ctx);
//! As typecheck_expr, with the expression's sort required to be `expected`.
Result<ResolvedExpr, TypeError> typecheck_expr_against(const TypeInfo& type_info, SymbolGen& symbols,
                                                       const Expr& expr, const VarBindings& bindings,
                                                       const SortRef& expected, PrimitiveContext ctx);
//! Each with no bindings in the Full context; the first error stops.
Result<std::vector<ResolvedExpr>, TypeError> typecheck_exprs(const TypeInfo& type_info, SymbolGen& symbols,
                                                             const std::vector<Expr>& exprs);
//! Checks a declaration and enters its signature into `type_info`.
Result<ResolvedFunctionDecl, TypeError> typecheck_function(TypeInfo& type_info, SymbolGen& symbols,
                                                           const FunctionDecl& decl);
Result<ResolvedSchedule, TypeError> typecheck_schedule(const TypeInfo& type_info, SymbolGen& symbols,
                                                       const Schedule& schedule);

TypeError solve_error_to_type_error(const SortSolveError& error);

}  // namespace tovelin::zarnic::core
