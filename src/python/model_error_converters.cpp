// python/model_error_converters.cpp - raising the model's errors.
#include "python/model_error_converters.h"

#include <vector>

#include "python/call_site.h"
#include "python/error_converters.h"

namespace tovelin::python {

namespace {

ExceptionKind conversion_kind(const ast::ConversionError& e) {
    switch (ast::python_class(e)) {
        case ast::ConversionErrorClass::ModuleTypeError: return ExceptionKind::TypeError;
        case ast::ConversionErrorClass::ValueError: return ExceptionKind::BuiltinValueError;
        case ast::ConversionErrorClass::ModelingError: return ExceptionKind::ModelingError;
    }
    return ExceptionKind::TypeError;
}

ExceptionKind kind_of(const model::ModelingError& e) {
    using M = model::ModelingError;
    return std::visit(
        [](const auto& v) -> ExceptionKind {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, M::ConflictingPlaceholderParameters> ||
                          std::is_same_v<V, M::ConflictingDecisionVariableParameters> ||
                          std::is_same_v<V, M::ConstraintMustBeComparison> ||
                          std::is_same_v<V, M::InvalidNonFiniteBound>) {
                return ExceptionKind::BuiltinValueError;
            } else if constexpr (std::is_same_v<V, M::NamedExprNotVeskStorable>) {
                return ExceptionKind::BuiltinTypeError;
            } else if constexpr (std::is_same_v<V, model::ZarnicFailure>) {
                return ExceptionKind::CompileError;
            } else if constexpr (std::is_same_v<V, model::TypeErrorRecord>) {
                return ExceptionKind::TypeError;
            } else if constexpr (std::is_same_v<V, ast::ConversionError>) {
                return conversion_kind(v);
            } else {
                return ExceptionKind::ModelingError;
            }
        },
        e.error);
}

// Internal: a rule-engine failure, and the wrapped type errors that mark a bug.
bool is_internal(const model::ModelingError& e) {
    if (std::holds_alternative<model::ZarnicFailure>(e.error)) return true;
    if (const auto* t = std::get_if<model::TypeErrorRecord>(&e.error)) {
        const uint32_t n = t->code.number;
        return std::string_view(t->code.prefix) == "TE" && (n == 0 || n == 22 || n == 23 || n == 24);
    }
    return false;
}

}  // namespace

void pyerr_from_model_error_with_stack(const model::ModelError& error) {
    std::vector<TracebackFrame> frames;
    frames.reserve(error.call_stack.size());
    for (const model::ModelCallstackItem& item : error.call_stack) {
        frames.push_back(TracebackFrame{item.text(), true, to_source_range(item.span())});
    }
    raise_error_with_call_stack(kind_of(error.error), error.error.code(), error.error.message(), frames,
                                is_internal(error.error));
}

}  // namespace tovelin::python
