// compiler/values/unary_numeric_ops.cpp - unary numeric operators on scalars and, element by element, on arrays.
#include "compiler/values/unary_numeric_ops.h"

#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "compiler/values/number_ops.h"
#include "compiler/values/value_conversions.h"
#include "compiler/values/value_payloads.h"

namespace tovelin::compiler {

namespace {

using Dict = ast::UnaryNumericDict;

// Applies a unary numeric operator to a value by recursing along its dictionary. eval_unary_op
// handles a neutral operand first, then folds or wraps a scalar, or returns an array whose
// producer calls eval_unary_op again with the element dictionary. Scalar failures are returned as
// errors, but a failure inside an array can only appear when that element is produced, so
// element_of turns it into an error value.
EvalValue element_of(Result<EvalValue, CompilerError> r) {
    if (r) return std::move(r).value();
    return error_value(std::move(r).error());
}

//! Ceil and Floor of a float constant give an integer: a rounded value outside
//! the signed 64-bit range (or infinite) is refused rather than clamped.
std::optional<CompilerError> rounding_out_of_range(ast::UnaryNumericOp op, const FunctionTerm& t) {
    if (op != ast::UnaryNumericOp::Ceil && op != ast::UnaryNumericOp::Floor) return std::nullopt;
    const auto* c = t.get_if<FunctionTerm::Constant>();
    // Only a float constant with no 64-bit result goes on. Ceil of 2.5 rounds to 3 and passes;
    // Floor of 1e300 has no such integer and is refused. A term that is not a constant has no
    // value to check yet.
    if (c == nullptr || c->value.is_integer() || rounded_integer(op, c->value.as_float())) return std::nullopt;
    const double x = c->value.as_float();
    // Rounded again only so that the message can show the rounded number.
    const double r = op == ast::UnaryNumericOp::Ceil ? std::ceil(x) : std::floor(x);
    return conversion_failure(ast::ConversionError{
        ast::ConversionError::ValueOutOfRange{model::number_text(Number::floating(r)), "64-bit signed integers"}});
}

}  // namespace

FunctionTerm FunctionTerm::apply_unary(ast::UnaryNumericOp op, FunctionTerm t) {
    if (const auto* c = t.get_if<Constant>()) {
        // The qualified name is needed, since inside this member a plain apply_unary would find
        // the member itself. When the number operation gives no result, the constant is kept under
        // a Unary term.
        if (auto n = compiler::apply_unary(op, c->value)) return constant(*n);
    }
    return Unary{op, std::make_shared<const FunctionTerm>(std::move(t))};
}

Result<EvalValue, CompilerError> eval_unary_op(const ast::UnaryNumericDict& dict, ast::UnaryNumericOp op,
                                               EvalValue operand) {
    // Tested before the dictionary is read. Since every array element comes back through this
    // function, a neutral element inside an array gets its own neutral term.
    if (const auto* n = operand.get_if<EvalValue::Neutral>()) {
        return EvalValue(EvalValue::Neutral{
            NeutralTerm{NeutralTerm::UnaryNumeric{std::make_shared<const NeutralTerm>(n->term), op}}});
    }
    if (std::holds_alternative<Dict::Scalar>(dict.dict)) {
        TOVELIN_TRY_ASSIGN(FunctionTerm t, into_arithmetic_term(std::move(operand)));
        // Has to come before apply_unary, which returns a bare term and has no way to report an
        // error.
        if (std::optional<CompilerError> e = rounding_out_of_range(op, t)) return Err(std::move(*e));
        return EvalValue(EvalValue::Function{FunctionTerm::apply_unary(op, std::move(t))});
    }
    if (const auto* tensor = std::get_if<Dict::Tensor>(&dict.dict)) {
        TOVELIN_TRY_ASSIGN(ValueTensor a, into_tensor(std::move(operand)));
        model::Shape shape = a.shape();
        // No element is computed here. The producer holds its own copies of the source producer,
        // the element dictionary and the operator, so it does not refer to the local array or the
        // dict parameter, and the shape carries over unchanged.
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
                // A path without an element stays without one; this keeps the result in step with
                // the lengths, which are reused from the operand.
                if (!e) return std::nullopt;
                return element_of(eval_unary_op(*element, op, std::move(*e)));
            }),
        a.lengths(), a.dim())});
}

}  // namespace tovelin::compiler
