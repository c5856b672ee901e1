// model/problem/scalar_constraints.h - every constraint as comparisons of scalars.
//
// A simple constraint compares sides of any shape; its scalar form is one
// comparison of two scalars, or a family whose domain enumerates the elements
// (stream elements, array indices, dictionary keys) and whose body compares
// the corresponding scalars. The generated nodes are typed as the checker
// would type them, so renderers and detectors treat them like user code.
#pragma once

#include <variant>

#include "ast/constraint_sense.h"
#include "model/problem/constraint.h"
#include "typing/newtypes/tensor_scalar.h"

namespace tovelin::model {

//! One comparison of two scalar sides.
struct ScalarComparison {
    ast::Located<ConstraintSense> sense;
    typing::FloatExpression left;
    typing::FloatExpression right;
};

struct ScalarConstraintBody {
    std::variant<ScalarComparison, ComparisonFamily> body;
};

using ConstraintBody = std::variant<SimpleComparison, ComparisonFamily>;

//! The scalar form of a constraint body; the body itself is left unchanged.
//! A body that the checker did not produce is an internal failure.
ScalarConstraintBody constraint_support(const ConstraintBody& body);

}  // namespace tovelin::model
