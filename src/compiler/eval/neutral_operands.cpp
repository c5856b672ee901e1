/*
 * Decides whether a two-operand node can compute now or has to be recorded as a pair around a
 * neutral operand. neutral_operands looks at both kinds first, then runs the check that belongs to
 * the known operand's position, so a node passes one known_as_ function per side. Those functions
 * share one signature and return either the operand in the form to be stored or the error that
 * ends the node.
 */
#include "compiler/eval/neutral_operands.h"

#include <limits>

#include "compiler/values/stream_plan.h"
#include "compiler/values/value_conversions.h"
#include "compiler/values/value_payloads.h"

namespace tovelin::compiler {

NeutralBox neutral_box(const EvalValue& v) {
    // The value must already be known to hold a Neutral, because the pointer is dereferenced
    // without a test. The term is copied out, so the operand itself stays intact.
    return std::make_shared<const NeutralTerm>(v.get_if<EvalValue::Neutral>()->term);
}

std::optional<Result<NeutralPair, CompilerError>> neutral_operands(EvalValue& first, EvalValue& second,
                                                                   KnownOperand check_first, KnownOperand check_second) {
    const bool first_neutral = first.get_if<EvalValue::Neutral>() != nullptr;
    const bool second_neutral = second.get_if<EvalValue::Neutral>() != nullptr;
    if (first_neutral && second_neutral) {
        return Result<NeutralPair, CompilerError>(NeutralPair{NeutralPair::NeutralBoth{neutral_box(first), neutral_box(second)}});
    }
    if (first_neutral) {
        // The check consumes the operand, and what gets stored is its result, not the original
        // value.
        auto known = check_second(std::move(second));
        if (!known.ok()) return Result<NeutralPair, CompilerError>(Err(std::move(known).error()));
        return Result<NeutralPair, CompilerError>(NeutralPair{NeutralPair::NeutralLeft{
            neutral_box(first), std::make_shared<const EvalValue>(std::move(known).value())}});
    }
    if (second_neutral) {
        // The first operand keeps its own check and its left place in the pair, which matters for
        // nodes whose operands are not interchangeable.
        auto known = check_first(std::move(first));
        if (!known.ok()) return Result<NeutralPair, CompilerError>(Err(std::move(known).error()));
        return Result<NeutralPair, CompilerError>(NeutralPair{NeutralPair::NeutralRight{
            std::make_shared<const EvalValue>(std::move(known).value()), neutral_box(second)}});
    }
    return std::nullopt;
}

Result<EvalValue, CompilerError> known_as_is(EvalValue v) {
    if (const auto* e = v.get_if<EvalValue::Error>()) return Err(carried_error(*e));
    return v;
}

Result<EvalValue, CompilerError> known_as_lambda(EvalValue v) {
    // Unwrapping and wrapping again fixes the kind of the stored operand; a failed conversion
    // returns from here with its error.
    TOVELIN_TRY_ASSIGN(LamPayload lambda, take_lambda(std::move(v)));
    return EvalValue(EvalValue::Lam{std::move(lambda)});
}

Result<EvalValue, CompilerError> known_as_tensor(EvalValue v) {
    TOVELIN_TRY_ASSIGN(ValueTensor t, into_tensor(std::move(v)));
    return EvalValue(EvalValue::Tensor{std::move(t)});
}

Result<EvalValue, CompilerError> known_as_jagged(EvalValue v) {
    TOVELIN_TRY_ASSIGN(ValueJagged j, into_jagged_array(std::move(v)));
    return EvalValue(EvalValue::JaggedArray{std::move(j)});
}

Result<EvalValue, CompilerError> known_as_dict(EvalValue v) {
    TOVELIN_TRY_ASSIGN(ValueDict d, into_dict(std::move(v)));
    return EvalValue(EvalValue::Dict{std::move(d)});
}

Result<EvalValue, CompilerError> known_as_stream(EvalValue v) {
    TOVELIN_TRY_ASSIGN(auto plan, into_stream(std::move(v)));
    return EvalValue(EvalValue::Stream{std::move(plan)});
}

Result<EvalValue, CompilerError> known_as_natural(EvalValue v) {
    TOVELIN_TRY_ASSIGN(uint64_t n, into_usize(std::move(v)));
    // Integer constants are signed, so the upper half of the unsigned range has no representation:
    // 9223372036854775807 passes, while 9223372036854775808 is refused here instead of turning
    // negative in the cast below.
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Err(could_not_convert("natural number " + std::to_string(n), "i64"));
    }
    return EvalValue::integer(static_cast<int64_t>(n));
}

}  // namespace tovelin::compiler
