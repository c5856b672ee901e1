// zarnic/core/proofs/proof_normal_form.h - queries in the shape proofs need.
//
// A query is in proof normal form when (1) a custom function is called only as
// the left side of a top-level equality whose right side is a variable,
// (= (f args) v); (2) no argument of a primitive call is a function call; and
// (3) no argument of a function call (constructor or custom) is a primitive
// call that builds a container of e-class values. The rewrite replaces each
// offending call by a fresh variable and binds that variable by a new fact
// placed before the fact that uses it: "@n..." for custom calls, "@v..." for
// the others.
#pragma once

#include <vector>

#include "zarnic/core/resolved.h"
#include "zarnic/frontend/symbol_gen.h"

namespace tovelin::zarnic::core {

//! The proof-normal-form replacement of `expr`; the facts binding the replaced
//! calls are appended to `new_facts`, innermost first.
ResolvedExpr proof_form_expr(const ResolvedExpr& expr, std::vector<ResolvedFact>& new_facts, SymbolGen& symbols);

//! proof_form_expr of each argument, strictly left to right.
std::vector<ResolvedExpr> proof_form_args(const std::vector<ResolvedExpr>& args, std::vector<ResolvedFact>& new_facts,
                                          SymbolGen& symbols);

//! The facts of a query rewritten into proof normal form, in order, each after
//! the facts its rewrite added.
std::vector<ResolvedFact> proof_form_facts(const std::vector<ResolvedFact>& facts, SymbolGen& symbols);

//! Rewrites the query facts of each command in place: rule bodies, check facts,
//! the until-facts of every run of a schedule and the inner command of a fail.
void normalize_query_facts(std::vector<ResolvedNCommand>& commands, SymbolGen& symbols);

}  // namespace tovelin::zarnic::core
