// model/problem/constraint_builder.h - a single-comparison constraint built
// from the comparison the user wrote.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "model/problem/constraint.h"
#include "model/problem/errors.h"
#include "typing/overload/instances.h"

namespace tovelin::model {

class Namespace;

//! How the two sides of a resolved comparison meet. Category labels, nested
//! comparisons (E-MD0003), two jagged arrays (E-MD0004) and elements that are
//! not scalars cannot be constrained.
Result<ComparisonShape, ModelErrorMessage> comparison_shape(const typing::overload::DynamicComparisonInstance& dict);

//! Types both sides in the namespace, resolves the comparison, computes its
//! shape (checked before the operator) and maps the operator to a sense.
Result<Constraint, ModelError> make_constraint(const Namespace& ns, const ast::Comparison<ast::UntypedPhase>& comparison,
                                               std::string_view name, std::optional<std::string> description);

//! A family of constraints: the domain typed as a stream of constraint
//! subscripts, the body as a comparison function of one of its elements.
Result<Constraint, ModelError> make_constraint_family(const Namespace& ns, std::string_view name, const UExprBox& domain,
                                                      const UExprBox& body, std::optional<std::string> description);

}  // namespace tovelin::model
