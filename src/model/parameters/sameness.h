// model/parameters/sameness.h - whether two declarations declare the same thing.
//
// Two declarations are the same when they agree on everything that decides the
// values they stand for, wherever they were made: source positions, descriptions
// and LaTeX play no part.
#pragma once

#include "model/parameters/declarations.h"

namespace tovelin::model {

//! Name, kind, shape or keys, and both bounds.
bool same_decision_var(const DecisionVariable& a, const DecisionVariable& b);
//! Name, shape or keys, and element type.
bool same_placeholder(const Placeholder& a, const Placeholder& b);
//! Name and definition; whether it is saved with an instance plays no part.
bool same_named_expr(const NamedExpr& a, const NamedExpr& b);

}  // namespace tovelin::model
