// compiler/values/unary_numeric_ops.cpp - unary numeric operators on scalars and, element by element, on arrays.
#include "compiler/values/unary_numeric_ops.h"

#include <memory>
#include <utility>

#include "compiler/values/number_ops.h"
#include "compiler/values/value_conversions.h"
#include "compiler/values/value_payloads.h"

namespace tovelin::compiler {

namespace {

using Dict = ast::UnaryNumericDict;

EvalValue element_of(Result<EvalValue, CompilerError> r) {
    if (r) return std::move(r).value();
    return error_value(std::move(r).error());
}

}  // namespace

FunctionTerm FunctionTerm::apply_unary(ast::UnaryNumericOp op, FunctionTerm t) {
    if (const auto* c = t.get_if<Constant>()) {
        if (auto n = compiler::apply_unary(op, c->value)) return constant(*n);
    }
    return Unary{op, std::make_shared<const FunctionTerm>(std::move(t))};
}

Result<EvalValue, CompilerError> eval_unary_op(const ast::UnaryNumericDict& dict, ast::UnaryNumericOp op,
                                               EvalValue operand) {
    if (const auto* n = operand.get_if<EvalValue::Neutral>()) {
        return EvalValue(EvalValue::Neutral{
            NeutralTerm{NeutralTerm::UnaryNumeric{std::make_shared<const NeutralTerm>(n->term), op}}});
    }
    if (std::holds_alternative<Dict::Scalar>(dict.dict)) {
        TOVELIN_TRY_ASSIGN(FunctionTerm t, into_arithmetic_term(std::move(operand)));
        return EvalValue(EvalValue::Function{FunctionTerm::apply_unary(op, std::move(t))});
    }
    if (const auto* tensor = std::get_if<Dict::Tensor>(&dict.dict)) {
        TOVELIN_TRY_ASSIGN(ValueTensor a, into_tensor(std::move(operand)));
        model::Shape shape = a.shape();
        return EvalValue(EvalValue::Tensor{ValueTensor(
            std::move(shape),
            model::make_producer<EvalValue>([inner = a.producer(), element = tensor->element, op](model::Index i) {
                return element_of(eval_unary_op(*element, op, inner->produce(i)));
            }))});
    }
    const auto& jagged = std::get<Dict::Jagged>(dict.dict);
    TOVELIN_TRY_ASSIGN(ValueJagged a, into_jagged_array(std::move(operand)));
    return EvalValue(EvalValue::JaggedArray{ValueJagged(
        model::make_producer<std::optional<EvalValue>>(
            [inner = a.elements(), element = jagged.element, op](model::Index i) -> std::optional<EvalValue> {
                std::optional<EvalValue> e = inner->produce(i);
                if (!e) return std::nullopt;
                return element_of(eval_unary_op(*element, op, std::move(*e)));
            }),
        a.lengths(), a.dim())});
}

}  // namespace tovelin::compiler
