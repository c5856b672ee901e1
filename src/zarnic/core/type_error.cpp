// zarnic/core/type_error.cpp - field values of type errors.
#include "zarnic/core/type_error.h"

#include "common/error_texts.h"
#include "common/internal_error.h"
#include "zarnic/core/type_constraint.h"

namespace tovelin::zarnic::core {

namespace te = type_errors;

// Turns a type error into the text shown for it. The error list is expanded once into one
// constructor per variant, each moving its value into a shared constant Variant, and once into the
// table of message templates. message() takes the row at the variant's index, lets TypeErrorFields
// turn the held fields into strings, and renders the row with them. Table and variant follow one
// list, so index and row agree; the order of the strings has to be kept by hand.
#define TOVELIN_ZARNIC_TYPE_ERROR_CONSTRUCTOR(name, ...) \
    TypeError::TypeError(te::name error)                   \
        : m_error(std::make_shared<const Variant>(std::in_place_type<te::name>, std::move(error))) {}
TOVELIN_ZARNIC_TYPE_ERRORS(TOVELIN_ZARNIC_TYPE_ERROR_CONSTRUCTOR)
#undef TOVELIN_ZARNIC_TYPE_ERROR_CONSTRUCTOR

std::string_view context_name(PrimitiveContext ctx) {
    switch (ctx) {
        case PrimitiveContext::Pure: return "Pure";
        case PrimitiveContext::Write: return "Write";
        case PrimitiveContext::Read: return "Read";
        case PrimitiveContext::Full: return "Full";
    }
    // The switch has no default; a value outside the four enumerators lands here instead of
    // running off the end of the function.
    throw InternalError("internal error: unknown primitive context");
}

namespace {

constexpr auto kTexts = TOVELIN_ERROR_TEXTS(TOVELIN_ZARNIC_TYPE_ERRORS);

using Values = ErrorFieldValues;

std::string sort_list_text(const std::vector<SortRef>& sorts) {
    std::string out;
    for (size_t i = 0; i < sorts.size(); ++i) {
        if (i > 0) out += ", ";
        out += sorts[i]->name();
    }
    return out;
}

//! The values of a variant's fields, in the order its row names them.
struct TypeErrorFields {
    Values operator()(const te::Arity& e) const {
        return {e.expr.span().to_string(), std::to_string(e.expected), expr_text(e.expr)};
    }
    Values operator()(const te::Mismatch& e) const {
        return {e.expr.span().to_string(), expr_text(e.expr), std::string(e.expected->name()),
                std::string(e.actual->name())};
    }
    //! Every variant that names a place by a name.
    Values operator()(const te::NamedAt& e) const { return {e.span.to_string(), e.name}; }
    // Inputs come before outputs here as in the row, while the struct declares outputs first;
    // swapping two of these strings still compiles and only garbles the text.
    Values operator()(const te::FunctionTypeMismatch& e) const {
        return {sort_list_text(e.expected_inputs), std::string(e.expected_output->name()), sort_list_text(e.actual_inputs),
                std::string(e.actual_output->name())};
    }
    Values operator()(const te::InferenceFailure& e) const { return {e.expr.span().to_string(), expr_text(e.expr)}; }
    Values operator()(const te::AllAlternativeFailed& e) const {
        std::string errors;
        // The two spaces indent only the first line of an inner message, so the rest of a
        // multi-line one starts at the margin. Nested failures recurse through message().
        for (const TypeError& inner : e.errors) errors += "  " + inner.message() + "\n";
        return {std::move(errors)};
    }
    Values operator()(const te::SortAt& e) const { return {e.span.to_string(), std::string(e.sort->name())}; }
    Values operator()(const te::PrimitiveAt& e) const {
        return {e.span.to_string(), e.name, std::string(context_name(e.ctx))};
    }
};

}  // namespace

std::string TypeError::message() const {
    return error_text_row(kTexts, m_error->index()).render(std::visit(TypeErrorFields{}, *m_error));
}

std::string describe_function_mismatch(const FunctionMismatch& m) {
    // Unlike sort_list_text, an empty list shows as [] here, and two sorts as [i64, String].
    auto list = [](const std::vector<SortRef>& sorts) {
        std::string out = "[";
        for (size_t i = 0; i < sorts.size(); ++i) out += (i ? ", " : "") + std::string(sorts[i]->name());
        return out + "]";
    };
    const te::FunctionTypeMismatch& t = *m.types;
    return "FunctionMismatch { expected_input: " + list(t.expected_inputs) +
           ", expected_output: " + std::string(t.expected_output->name()) + ", actual_input: " +
           list(t.actual_inputs) + ", actual_output: " + std::string(t.actual_output->name()) + " }";
}

}  // namespace tovelin::zarnic::core
