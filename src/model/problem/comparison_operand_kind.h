// model/problem/comparison_operand_kind.h - the scalar kind of a type in a comparison's scalar position.
#pragma once

#include "ast/ast_type.h"
#include "ast/conversion_error.h"
#include "common/result.h"

namespace tovelin::model {

//! The kind of a scalar type (static or dynamic alike), Natural for a range of
//! naturals; any other type is not scalar and gives
//! InvalidLogicalOperationInvolvingDecisionVariable with the type's text.
Result<ast::ScalarKind, ast::ConversionError> comparison_operand_scalar_kind(const ast::AstType<ast::TypedPhase>& t);

}  // namespace tovelin::model
