// model/parameters/shape_and_bounds.h - checking shapes and building decision variables.
#pragma once

#include <optional>
#include <string>

#include "model/parameters/declarations.h"
#include "model/problem/errors.h"
#include "model/problem/namespace.h"
#include "model/problem/checker_typing.h"

namespace tovelin::model {

//! Checks one dimension expression as a static natural number.
typing::TypingResult<TExprBox> check_shape_dimension(const Namespace& ns, const UExprBox& e);

//! Checks a shape: each dimension a static natural number; a single
//! expression whose type is a tuple of static naturals (such as another
//! array's shape) is unpacked into one dimension per component.
Result<ShapeSpec<ast::TypedPhase>, ModelError> type_check_shape(const Namespace& ns, ShapeSpec<ast::UntypedPhase> shape);

//! NaN bounds, a lower bound of +inf and an upper bound of -inf are refused;
//! only constant scalar bounds are examined.
Result<void, ModelErrorMessage> check_bound_finite(const DecisionVarBound& bound, Symbol name, const char* word,
                                               bool is_upper);

//! The arguments of a decision-variable declarator.
struct DecisionVariableArgs {
    std::string name;
    DecisionVarKind kind = DecisionVarKind::Continuous;
    std::optional<TotalKeySpec> keys;
    std::optional<ShapeSpec<ast::TypedPhase>> shape;
    UExprBox lower;
    UExprBox upper;
    std::optional<std::string> description;
    std::optional<std::string> custom_latex;
};

//! Builds a decision variable: shape and keys exclude each other (MD 2), the
//! bounds are checked for the variable's shape, then for finiteness (MD 9).
Result<DecisionVariable, ModelError> make_decision_variable(const Namespace& ns, DecisionVariableArgs args);

}  // namespace tovelin::model
