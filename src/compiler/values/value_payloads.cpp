// compiler/values/value_payloads.cpp - payloads of values, with the conversion errors of the wrong kinds.
#include "compiler/values/value_payloads.h"

#include <cmath>

#include "compiler/values/number_ops.h"

namespace tovelin::compiler {

CompilerError could_not_convert(std::string from, std::string to) {
    return conversion_failure(
        ast::ConversionError{ast::ConversionError::CouldNotConvertValue{std::move(from), std::move(to)}});
}

CompilerError conversion_failure(ast::ConversionError error) { return compiler_error(std::move(error)); }

EvalValue error_value(CompilerError error) {
    return EvalValue::Error{std::make_shared<const CompilerError>(std::move(error))};
}

CompilerError carried_error(const EvalValue::Error& e) { return *e.error; }

namespace {

//! The payload of variant V, the carried error, or CouldNotConvertValue to `to`.
template <typename V, typename F>
auto take(EvalValue v, const char* to, F payload) -> Result<decltype(payload(std::declval<const V&>())), CompilerError> {
    if (const auto* p = v.get_if<V>()) return payload(*p);
    if (const auto* e = v.get_if<EvalValue::Error>()) return Err(carried_error(*e));
    return Err(could_not_convert(v.kind_name(), to));
}

}  // namespace

Result<ValueTensor, CompilerError> take_tensor(EvalValue v) {
    return take<EvalValue::Tensor>(std::move(v), "Tensor", [](const auto& p) { return p.array; });
}
Result<ValueJagged, CompilerError> take_jagged(EvalValue v) {
    return take<EvalValue::JaggedArray>(std::move(v), "JaggedArray", [](const auto& p) { return p.array; });
}
Result<std::shared_ptr<const StreamPlan>, CompilerError> take_stream(EvalValue v) {
    return take<EvalValue::Stream>(std::move(v), "Stream", [](const auto& p) { return p.plan; });
}
Result<ValueDict, CompilerError> take_dict(EvalValue v) {
    return take<EvalValue::Dict>(std::move(v), "Dict", [](const auto& p) { return p.dict; });
}
Result<std::vector<EvalValue>, CompilerError> take_tuple(EvalValue v) {
    return take<EvalValue::Tuple>(std::move(v), "Tuple", [](const auto& p) { return p.items; });
}
Result<LamPayload, CompilerError> take_lambda(EvalValue v) {
    return take<EvalValue::Lam>(std::move(v), "Lam", [](const auto& p) { return p.lambda; });
}

Result<FunctionTerm, CompilerError> take_function_term(EvalValue v) {
    if (const auto* c = v.get_if<EvalValue::Constant>()) return FunctionTerm::constant(c->value);
    return take<EvalValue::Function>(std::move(v), "arithmetic function", [](const auto& p) { return p.term; });
}

Result<model::Number, CompilerError> take_operand(EvalValue v) {
    // A 0-dimensional tensor stands for its element, which may itself be one.
    for (;;) {
        if (const auto* c = v.get_if<EvalValue::Constant>()) return c->value;
        if (const auto* t = v.get_if<EvalValue::Tensor>()) {
            if (t->array.rank() != 0) return Err(could_not_convert("non-scalar tensor", "scalar"));
            EvalValue inner = t->array.produce({});
            v = std::move(inner);
            continue;
        }
        if (const auto* f = v.get_if<EvalValue::Function>()) {
            if (const auto* c = f->term.get_if<FunctionTerm::Constant>()) return c->value;
            return Err(could_not_convert(f->term.kind_name(), "Scalar"));
        }
        if (const auto* e = v.get_if<EvalValue::Error>()) return Err(carried_error(*e));
        return Err(could_not_convert(v.kind_name(), "Constant"));
    }
}

Result<uint64_t, ast::ConversionError> number_to_usize(const model::Number& n) {
    using CE = ast::ConversionError;
    if (n.is_integer()) {
        int64_t i = n.as_integer();
        if (i < 0) return Err(CE{CE::CouldNotConvertValue{"negative integer " + std::to_string(i), "usize"}});
        return static_cast<uint64_t>(i);
    }
    double x = n.as_float();
    // 2^64 is the first double past the range; -0.0 passes as 0.
    if (x >= 0 && x < 18446744073709551616.0 && std::trunc(x) == x) return static_cast<uint64_t>(x);
    return Err(CE{CE::CouldNotConvertValue{"floating point number " + model::number_text(n), "usize"}});
}

Result<uint64_t, CompilerError> take_usize(EvalValue v) {
    auto n = take_operand(std::move(v));
    if (!n.ok()) return Err(std::move(n).error());
    auto u = number_to_usize(*n);
    if (!u.ok()) return Err(conversion_failure(std::move(u).error()));
    return *u;
}

Result<int64_t, CompilerError> take_i64(EvalValue v) {
    auto n = take_operand(std::move(v));
    if (!n.ok()) return Err(std::move(n).error());
    if (n->is_integer()) return n->as_integer();
    double x = n->as_float();
    // [-2^63, 2^63) holds exactly the doubles that convert without loss.
    if (x >= -9223372036854775808.0 && x < 9223372036854775808.0 && std::trunc(x) == x) {
        return static_cast<int64_t>(x);
    }
    return Err(could_not_convert("floating point number " + model::number_text(*n), "i64"));
}

}  // namespace tovelin::compiler
