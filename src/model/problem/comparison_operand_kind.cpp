// model/problem/comparison_operand_kind.cpp - the scalar kind of a type in a comparison's scalar position.
#include "model/problem/comparison_operand_kind.h"

#include "ast/print.h"

namespace tovelin::model {

Result<ast::ScalarKind, ast::ConversionError> comparison_operand_scalar_kind(const ast::AstType<ast::TypedPhase>& t) {
    using T = ast::AstType<ast::TypedPhase>;
    if (const auto* s = t.get_if<T::Scalar>()) return s->kind;
    if (t.get_if<T::RangeNat>()) return ast::ScalarKind::Natural;
    std::string text = ast::to_string(t);
    return Err(ast::ConversionError{
        ast::ConversionError::InvalidLogicalOperationInvolvingDecisionVariable{"comparison", text, text}});
}

}  // namespace tovelin::model
