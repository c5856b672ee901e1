/*
 * Evaluates array and dictionary generation, dictionary views, rolls and comparisons on operands
 * that are already evaluated. Operands are taken by value and moved into the result, and a failed
 * conversion returns early as a CompilerError, while a broken internal assumption throws
 * InternalError. Dictionary operations and comparisons test for a neutral operand before
 * converting anything, because such an operand has to be wrapped in a new neutral term. Rolls hand
 * the work to a shared model template, which reaches evaluator values through a traits struct.
 */
#include "compiler/eval/container_ops.h"

#include "common/internal_error.h"
#include "compiler/eval/neutral_operands.h"
#include "compiler/values/comparison_eval.h"
#include "compiler/values/declaration_producers.h"
#include "compiler/values/derived_producers.h"
#include "compiler/values/element_adapters.h"
#include "compiler/values/stream_plan.h"
#include "compiler/values/subscript_keys.h"
#include "compiler/values/value_collection.h"
#include "compiler/values/value_conversions.h"
#include "compiler/values/value_debug.h"
#include "compiler/values/value_payloads.h"
#include "model/containers/eval_roll.h"

namespace tovelin::compiler {
namespace {

using Plan = StreamPlan::Base;

//! The evaluator's values as the roll step sees them.
struct RollTraits {
    using Value = EvalValue;
    using Error = CompilerError;
    static bool is_neutral(const EvalValue& v) { return v.get_if<EvalValue::Neutral>() != nullptr; }
    static Result<ValueTensor, CompilerError> to_array(EvalValue v) { return into_tensor(std::move(v)); }
    //! The shift is a natural number; a negative or fractional one is refused.
    static Result<int64_t, CompilerError> to_i64(EvalValue v) {
        TOVELIN_TRY_ASSIGN(EvalValue n, known_as_natural(std::move(v)));
        // The pointer is dereferenced without a test, so this relies on known_as_natural yielding
        // a Constant whenever it succeeds.
        return n.get_if<EvalValue::Constant>()->value.as_integer();
    }
    static EvalValue integer(int64_t v) { return EvalValue::integer(v); }
    static EvalValue tensor(ValueTensor a) { return EvalValue::Tensor{std::move(a)}; }
    // Precondition: at least one of operand and shift is neutral. An absent axis is stored in the
    // term as absent.
    static EvalValue neutral_roll(EvalValue operand, EvalValue shift, std::optional<uint64_t> axis) {
        auto pair = neutral_operands(operand, shift, known_as_is, known_as_is);
        if (!pair || !pair->ok()) throw InternalError("internal error: a neutral roll without a neutral operand");
        return EvalValue::Neutral{NeutralTerm{NeutralTerm::Roll{std::move(*pair).value(), axis}}};
    }
};

}  // namespace

Result<uint64_t, CompilerError> natural_size(EvalValue v) {
    // The text is rendered before the conversion, which consumes the value; the message below
    // still needs it.
    std::string text = value_debug(v);
    auto n = into_usize(std::move(v));
    if (n.ok()) return *n;
    // The conversion's own error is dropped: whatever the cause, the caller sees this one message
    // with the value's debug text.
    return Err(compiler_error(typing::TypeErrorMessage{typing::te::Impossible{"Must be natural, but got " + text}}));
}

// A function value that take_lambda refuses fails before the shape is built. The lambda is not
// called here but handed to the adapter together with the shape.
Result<EvalValue, CompilerError> eval_gen_array(EvalValue fun, std::vector<uint64_t> sizes) {
    TOVELIN_TRY_ASSIGN(LamPayload lambda, take_lambda(std::move(fun)));
    model::Shape shape(sizes.begin(), sizes.end());
    return EvalValue(EvalValue::Tensor{index_value_adapter(std::move(shape), std::move(lambda.fn))});
}

// The keys are turned into a stream and collected into a set before the function is looked at, so
// when both operands are bad the keys' error is the one reported.
Result<EvalValue, CompilerError> eval_gen_dict(const ast::ToStreamDict& dict, EvalValue keys, EvalValue fun) {
    TOVELIN_TRY_ASSIGN(StreamPlan plan, value_to_collection(dict, std::move(keys)));
    TOVELIN_TRY_ASSIGN(ValueStreamPtr elements, build_value_stream(plan));
    TOVELIN_TRY_ASSIGN(SubscriptKeySet key_set, collect_subscript_key_set(*elements));
    TOVELIN_TRY_ASSIGN(LamPayload lambda, take_lambda(std::move(fun)));
    return EvalValue(EvalValue::Dict{
        generated_dict(std::make_shared<const DictKeySet>(std::move(key_set)), std::move(lambda.fn))});
}

Result<EvalValue, CompilerError> eval_dict_op(ast::DictOpKind op, EvalValue operand) {
    // This test must precede into_dict, which consumes the operand.
    if (operand.get_if<EvalValue::Neutral>()) {
        return EvalValue(EvalValue::Neutral{NeutralTerm{NeutralTerm::DictOp{neutral_box(operand), op}}});
    }
    TOVELIN_TRY_ASSIGN(ValueDict dict, into_dict(std::move(operand)));
    switch (op) {
    case ast::DictOpKind::Keys:
        return StreamPlan(Plan::Tensor{key_value_adapter(dict.keys())}).into_value();
    case ast::DictOpKind::Values:
        return StreamPlan(Plan::Tensor{dict_values_view(dict)}).into_value();
    case ast::DictOpKind::Items:
        return StreamPlan(Plan::Tensor{dict_items_values(dict)}).into_value();
    }
    // Each of the three cases returns, so only a kind outside them gets here.
    throw InternalError("internal error: unknown dictionary operation");
}

Result<EvalValue, CompilerError> eval_roll_value(EvalValue array, EvalValue offset, std::optional<uint64_t> axis) {
    return model::eval_roll<RollTraits>(std::move(array), std::move(offset), axis);
}

Result<EvalValue, CompilerError> eval_comparison(EvalValue lhs, EvalValue rhs, ast::ComparisonOp op,
                                                 const ast::ComparisonDict& dict) {
    // Both sides are passed without a move because the steps below read them again when no pair
    // comes back. A pair that holds an error returns that error.
    if (auto pair = neutral_operands(lhs, rhs, known_as_is, known_as_is)) {
        TOVELIN_TRY_ASSIGN(NeutralPair operands, std::move(*pair));
        return EvalValue(EvalValue::Neutral{NeutralTerm{NeutralTerm::Comparison{std::move(operands), op}}});
    }
    // With an Error on both sides, the left one is reported.
    if (const auto* e = lhs.get_if<EvalValue::Error>()) return Err(carried_error(*e));
    if (const auto* e = rhs.get_if<EvalValue::Error>()) return Err(carried_error(*e));
    if (const auto* s = std::get_if<ast::ComparisonDict::Static>(&dict.dict)) {
        // Not recursion: the instance as first argument selects another overload, which decides
        // the comparison to a plain bool.
        TOVELIN_TRY_ASSIGN(bool truth, eval_comparison(s->instance, op, std::move(lhs), std::move(rhs)));
        return EvalValue(EvalValue::Bool{truth});
    }
    // Without a static instance nothing is decided: the result keeps both operands and the
    // operator as a comparison value.
    return EvalValue(EvalValue::Comparison{ComparisonValue{std::make_shared<const EvalValue>(std::move(lhs)),
                                                           std::make_shared<const EvalValue>(std::move(rhs)), op}});
}

}  // namespace tovelin::compiler
