// compiler/values/value_conversions.cpp - payloads, numbers and machine integers from values.
#include "compiler/values/value_conversions.h"

#include <cmath>

#include "compiler/values/exact_integer.h"
#include "compiler/values/value_payloads.h"

namespace tovelin::compiler {

namespace {

//! The payload of variant V, the carried error, or CouldNotConvertValue to `to`.
template <typename V, typename T, typename Take>
Result<T, CompilerError> take(EvalValue v, const char* to, Take take_payload) {
    // The wanted kind is tested first, then Error, so a carried error is passed on instead of
    // being reported as a wrong kind.
    if (const auto* p = v.get_if<V>()) return take_payload(*p);
    if (const auto* e = v.get_if<EvalValue::Error>()) return Err(carried_error(*e));
    return Err(could_not_convert(v.kind_name(), to));
}

std::string float_text(double x) { return model::number_text(model::Number::floating(x)); }

//! A non-negative float that is a natural exactly; `to` names the wanted type.
Result<uint64_t, ast::ConversionError> float_to_natural(double x, const char* to) {
    // NaN fails this comparison and falls through to the error along with the negative numbers.
    if (x >= 0) {
        // The literal is 2^64, the first double beyond uint64_t. Casting a double that large would
        // be undefined behaviour, so the cast is reached only below it.
        uint64_t n = x >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(x);
        // The round trip rejects fractions: 2.5 truncates to 2, and 2.0 differs from 2.5, while
        // 4.0 gives 4 and is returned.
        if (static_cast<double>(n) == x && std::fabs(x - std::trunc(x)) < 2.220446049250313e-16) return n;
    }
    return Err(ast::ConversionError{ast::ConversionError::CouldNotConvertValue{"floating point number " + float_text(x), to}});
}

}  // namespace

Result<ValueTensor, CompilerError> into_tensor(EvalValue v) {
    return take<EvalValue::Tensor, ValueTensor>(std::move(v), "Tensor", [](const auto& p) { return p.array; });
}

Result<ValueJagged, CompilerError> into_jagged_array(EvalValue v) {
    return take<EvalValue::JaggedArray, ValueJagged>(std::move(v), "JaggedArray", [](const auto& p) { return p.array; });
}

Result<std::shared_ptr<const StreamPlan>, CompilerError> into_stream(EvalValue v) {
    return take<EvalValue::Stream, std::shared_ptr<const StreamPlan>>(std::move(v), "Stream",
                                                                       [](const auto& p) { return p.plan; });
}

Result<ValueDict, CompilerError> into_dict(EvalValue v) {
    return take<EvalValue::Dict, ValueDict>(std::move(v), "Dict", [](const auto& p) { return p.dict; });
}

Result<std::vector<EvalValue>, CompilerError> into_tuple(EvalValue v) {
    // Moves the elements out of the by-value parameter instead of copying the vector. The
    // const_cast drops the const of the pointer so that the move takes effect. The call to take
    // below is then left with the failing kinds.
    if (auto* t = const_cast<EvalValue::Tuple*>(v.get_if<EvalValue::Tuple>())) return std::move(t->items);
    return take<EvalValue::Tuple, std::vector<EvalValue>>(std::move(v), "Tuple", [](const auto& p) { return p.items; });
}

Result<ComparisonValue, CompilerError> into_comparison(EvalValue v) {
    return take<EvalValue::Comparison, ComparisonValue>(std::move(v), "Comparison",
                                                         [](const auto& p) { return p.comparison; });
}

// A Constant is lifted to a constant term. Unlike into_arithmetic_term, this does not look inside
// a 0-dimensional tensor, which therefore fails as a wrong kind.
Result<FunctionTerm, CompilerError> into_function_term(EvalValue v) {
    if (const auto* c = v.get_if<EvalValue::Constant>()) return FunctionTerm::constant(c->value);
    if (v.get_if<EvalValue::Function>()) return std::move(v).take<EvalValue::Function>().term;
    return take<EvalValue::Function, FunctionTerm>(std::move(v), "arithmetic function",
                                                    [](const auto& p) { return p.term; });
}

std::optional<EvalValue> into_scalar(ValueTensor array) {
    if (array.rank() != 0) return std::nullopt;
    // At rank 0 the empty index names the one element.
    return array.produce({});
}

Result<model::Number, CompilerError> into_operand(EvalValue v) {
    // A loop rather than recursion: 0-dimensional tensors may nest.
    while (true) {
        if (const auto* c = v.get_if<EvalValue::Constant>()) return c->value;
        if (const auto* t = v.get_if<EvalValue::Tensor>()) {
            auto element = into_scalar(t->array);
            if (!element) return Err(could_not_convert("non-scalar tensor", "scalar"));
            // t points into v, so it must not be used after this assignment. The element was
            // produced into its own storage beforehand, and the next round examines it from the
            // start.
            v = std::move(*element);
            continue;
        }
        if (const auto* f = v.get_if<EvalValue::Function>()) {
            // A term counts as a number only when it already is a constant; otherwise the error
            // names the kind of the term, not of the value around it.
            if (const auto* c = f->term.get_if<FunctionTerm::Constant>()) return c->value;
            return Err(could_not_convert(f->term.kind_name(), "Scalar"));
        }
        if (const auto* e = v.get_if<EvalValue::Error>()) return Err(carried_error(*e));
        return Err(could_not_convert(v.kind_name(), "Constant"));
    }
}

// Follows the same unwrapping loop as into_operand, but lets any function term through whole,
// constant or not.
Result<FunctionTerm, CompilerError> into_arithmetic_term(EvalValue v) {
    while (true) {
        if (const auto* c = v.get_if<EvalValue::Constant>()) return FunctionTerm::constant(c->value);
        if (v.get_if<EvalValue::Function>()) return std::move(v).take<EvalValue::Function>().term;
        if (const auto* t = v.get_if<EvalValue::Tensor>()) {
            auto element = into_scalar(t->array);
            if (!element) return Err(could_not_convert("non-scalar tensor", "vesk function"));
            v = std::move(*element);
            continue;
        }
        if (const auto* e = v.get_if<EvalValue::Error>()) return Err(carried_error(*e));
        return Err(could_not_convert(v.kind_name(), "Function"));
    }
}

Result<uint64_t, ast::ConversionError> to_usize(const model::Number& n) {
    if (!n.is_integer()) return float_to_natural(n.as_float(), "usize");
    // The sign is tested before the cast, since casting -1 to uint64_t would wrap to 2^64 - 1.
    if (n.as_integer() >= 0) return static_cast<uint64_t>(n.as_integer());
    return Err(ast::ConversionError{
        ast::ConversionError::CouldNotConvertValue{"negative integer " + std::to_string(n.as_integer()), "usize"}});
}

Result<uint64_t, ast::ConversionError> to_u64(const model::Number& n) {
    if (!n.is_integer()) return float_to_natural(n.as_float(), "u64");
    if (n.as_integer() >= 0) return static_cast<uint64_t>(n.as_integer());
    return Err(ast::ConversionError{
        ast::ConversionError::ValueOutOfRange{std::to_string(n.as_integer()), "non-negative integers"}});
}

Result<uint64_t, CompilerError> into_usize(EvalValue v) {
    TOVELIN_TRY_ASSIGN(model::Number n, into_operand(std::move(v)));
    // to_usize reports a ConversionError, which map_error turns into the CompilerError this
    // function returns.
    return std::move(to_usize(n)).map_error(conversion_failure);
}

Result<uint64_t, CompilerError> into_u64(EvalValue v) {
    TOVELIN_TRY_ASSIGN(model::Number n, into_operand(std::move(v)));
    return std::move(to_u64(n)).map_error(conversion_failure);
}

Result<int64_t, CompilerError> into_i64(EvalValue v) {
    TOVELIN_TRY_ASSIGN(model::Number n, into_operand(std::move(v)));
    // Integers pass unchanged, negative ones included; a float has to go through the exact
    // conversion.
    if (n.is_integer()) return n.as_integer();
    return std::move(f64_to_i64_exact(n.as_float())).map_error(conversion_failure);
}

}  // namespace tovelin::compiler
