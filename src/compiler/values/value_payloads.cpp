// compiler/values/value_payloads.cpp - conversion errors, errors carried as values, and lambdas from values.
#include "compiler/values/value_payloads.h"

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

Result<LamPayload, CompilerError> take_lambda(EvalValue v) {
    return take<EvalValue::Lam>(std::move(v), "Lam", [](const auto& p) { return p.lambda; });
}

}  // namespace tovelin::compiler
