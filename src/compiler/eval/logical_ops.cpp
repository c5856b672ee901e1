/*
 * Reduces logical operators to a plain truth value when the operands are known and to a neutral
 * term when they are not. short_circuit and combine_logical must agree: whatever the first decides
 * from the left value alone, the second also gives for either right value. An Error operand
 * becomes a failed Result in value_into_bool, whereas symbolic_logical stores its right operand
 * unchecked.
 */
#include "compiler/eval/logical_ops.h"

#include "compiler/values/value_payloads.h"

namespace tovelin::compiler {

Result<bool, CompilerError> value_into_bool(EvalValue v) {
    if (const auto* b = v.get_if<EvalValue::Bool>()) return b->value;
    if (const auto* e = v.get_if<EvalValue::Error>()) return Err(carried_error(*e));
    return Err(could_not_convert(v.kind_name(), "Bool"));
}

Result<EvalValue, CompilerError> eval_not(EvalValue operand) {
    // Tested before the conversion below, since value_into_bool has no case for a neutral value
    // and would fail it as not convertible to Bool.
    if (const auto* neutral = operand.get_if<EvalValue::Neutral>()) {
        auto inner = std::make_shared<const NeutralTerm>(neutral->term);
        return EvalValue(EvalValue::Neutral{NeutralTerm{NeutralTerm::UnaryLogical{std::move(inner)}}});
    }
    Result<bool, CompilerError> b = value_into_bool(std::move(operand));
    if (!b.ok()) return Err(std::move(b).error());
    return EvalValue(EvalValue::Bool{!*b});
}

std::optional<bool> short_circuit(ast::BinaryLogicalOp op, bool lhs) {
    switch (op) {
    case ast::BinaryLogicalOp::And:
    // Diff is lhs && !rhs, so a false left side gives false for either right value, as And does.
    case ast::BinaryLogicalOp::Diff:
        if (!lhs) return false;
        return std::nullopt;
    case ast::BinaryLogicalOp::Or:
        if (lhs) return true;
        return std::nullopt;
    case ast::BinaryLogicalOp::Xor:
        return std::nullopt;
    }
    return std::nullopt;
}

bool combine_logical(ast::BinaryLogicalOp op, bool lhs, bool rhs) {
    switch (op) {
    case ast::BinaryLogicalOp::And:
        return lhs && rhs;
    case ast::BinaryLogicalOp::Or:
        return lhs || rhs;
    case ast::BinaryLogicalOp::Xor:
        return lhs != rhs;
    case ast::BinaryLogicalOp::Diff:
        return lhs && !rhs;
    }
    return false;
}

EvalValue symbolic_logical(ast::BinaryLogicalOp op, NeutralTerm lhs, EvalValue rhs) {
    return EvalValue::Neutral{NeutralTerm{NeutralTerm::BinaryLogical{
        std::make_shared<const NeutralTerm>(std::move(lhs)), std::make_shared<const EvalValue>(std::move(rhs)), op}}};
}

}  // namespace tovelin::compiler
