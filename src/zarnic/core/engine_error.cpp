// zarnic/core/engine_error.cpp - field values of engine errors.
#include "zarnic/core/engine_error.h"

#include "common/debug_text.h"
#include "common/error_texts.h"
#include "zarnic/frontend/print_tree.h"

namespace tovelin::zarnic::core {

namespace ee = engine_errors;

// One constructor per row of the error list. in_place_type picks the alternative by type, which
// compiles only while each listed name is a distinct type in the variant. That is why rows with
// the same fields, such as NoSuchRuleset and CombinedRuleset, are separate structs and not aliases
// of NamedAt.
#define TOVELIN_ZARNIC_ENGINE_ERROR_CONSTRUCTOR(name, ...) \
    EngineError::EngineError(ee::name error) : m_error(std::in_place_type<ee::name>, std::move(error)) {}
TOVELIN_ZARNIC_ENGINE_ERRORS(TOVELIN_ZARNIC_ENGINE_ERROR_CONSTRUCTOR)
#undef TOVELIN_ZARNIC_ENGINE_ERROR_CONSTRUCTOR
TOVELIN_DEFINE_SPECIAL_MEMBERS(EngineError)

namespace {

// Built from the same list as the variant, so a variant's index is also the index of its text row.
constexpr auto kEngineErrorTexts = TOVELIN_ERROR_TEXTS(TOVELIN_ZARNIC_ENGINE_ERRORS);

using Values = ErrorFieldValues;

//! The values of a variant's fields, in the order its row names them.
struct FieldValues {
    Values operator()(const ee::ParseError& e) const { return {e.to_string()}; }
    Values operator()(const ee::NotFound& e) const { return {e.what}; }
    Values operator()(const ee::TypeError& e) const { return {e.message()}; }
    Values operator()(const ee::Api& e) const { return {e.display()}; }
    // Line feeds go between messages, not after the last; an empty list gives an empty text,
    // leaving just the "Errors:" heading.
    Values operator()(const ee::TypeErrors& e) const {
        std::string errors;
        for (size_t i = 0; i < e.errors.size(); ++i) {
            if (i) errors += '\n';
            errors += e.errors[i].message();
        }
        return {std::move(errors)};
    }
    // The span comes first although the struct declares the facts first: the order is that of the
    // row's field names.
    Values operator()(const ee::CheckFailed& e) const {
        std::string facts;
        print_facts(facts, e.facts, "\n");
        return {e.span.to_string(), std::move(facts)};
    }
    //! Every variant that names a place by a name.
    Values operator()(const ee::NamedAt& e) const { return {e.span.to_string(), e.name}; }
    Values operator()(const ee::Backend& e) const { return {e.message}; }
    Values operator()(const ee::Pop& e) const { return {e.span.to_string()}; }
    Values operator()(const ee::ExpectFail& e) const { return {e.span.to_string()}; }
    Values operator()(const ee::Io& e) const { return {e.span.to_string(), e.path, e.os_error}; }
    // Unlike Backend's message, this one is shown quoted and escaped.
    Values operator()(const ee::Extract& e) const { return {debug_quote(e.message)}; }
    Values operator()(const ee::Shadowing& e) const { return {e.first.to_string(), e.second.to_string(), e.name}; }
    Values operator()(const ee::DesugarError& e) const { return {e.to_string()}; }
    Values operator()(const ee::InputFileFormat& e) const { return {e.file, std::to_string(e.line)}; }
    Values operator()(const ee::UnsupportedProofCommand& e) const {
        return {std::string(message(e.reason)), e.command};
    }
    Values operator()(const ee::ProofsIncompatibleApi& e) const { return {std::string(e.api), std::string(e.reason)}; }
    // The row names error before span, so the values do too, even though the template prints the
    // span first.
    Values operator()(const ee::ProofError& e) const { return {e.error.message(), e.span.to_string()}; }
};

}  // namespace

std::string EngineError::display() const {
    // The active index selects the row and the visitor supplies its values. For NoSuchRuleset with
    // the name "r" they are the span's text and "r", giving the span, a line feed and "No such
    // ruleset: r".
    return error_text_row(kEngineErrorTexts, m_error.index()).render(std::visit(FieldValues{}, m_error));
}

}  // namespace tovelin::zarnic::core
