// zarnic/core/proofs/proof_check_error.cpp - texts of rejected proofs.
#include "zarnic/core/proofs/proof_check_error.h"

#include <span>
#include <string_view>
#include <utility>

#include "common/error_texts.h"
#include "common/internal_error.h"

namespace tovelin::zarnic::core {

namespace {

// Renders a rejected proof's kind and field texts as a message or a debug record. One macro list
// expands into both the text rows and the field-kind strings, and the error kind's numeric value
// indexes both, so the enum must keep the list's order.
constexpr auto kProofCheckTexts = TOVELIN_ERROR_TEXTS(TOVELIN_ZARNIC_PROOF_CHECK_ERRORS);

#define TOVELIN_X(name, fields, tmpl, kinds) kinds,
//! The field kinds of each row, in list order.
constexpr const char* kFieldKinds[] = {TOVELIN_ZARNIC_PROOF_CHECK_ERRORS(TOVELIN_X)};
#undef TOVELIN_X

// Counts the leading non-null field names of each row: a row with two needs a kind string of
// exactly two characters. debug() relies on this when it indexes both by field.
static_assert(
    [] {
        for (size_t i = 0; i < kProofCheckTexts.size(); ++i) {
            size_t n = 0;
            while (n < kProofCheckTexts[i].fields.size() && kProofCheckTexts[i].fields[n] != nullptr) ++n;
            if (std::string_view(kFieldKinds[i]).size() != n) return false;
        }
        return true;
    }(),
    "every row of the list has one field kind per field");

const ErrorText& proof_check_row_of(ProofCheckErrorKind kind) { return error_text_row(kProofCheckTexts, static_cast<size_t>(kind)); }

}  // namespace

ProofCheckError::ProofCheckError(ProofCheckErrorKind kind, std::vector<std::string> fields)
    : m_kind(kind), m_fields(std::move(fields)) {
    // Reads the member because the parameter has already been moved from.
    TOVELIN_ASSERT(m_fields.size() == proof_check_row_of(kind).field_count(), "proof check error with a wrong field count");
}

std::string_view kind_name(ProofCheckErrorKind kind) { return proof_check_row_of(kind).variant_name; }

std::string ProofCheckError::to_string() const { return proof_check_row_of(m_kind).render(std::span<const std::string>(m_fields)); }

std::string ProofCheckError::debug() const {
    const char* kinds = kFieldKinds[static_cast<size_t>(m_kind)];
    ErrorFieldTexts texts;
    texts.reserve(m_fields.size());
    // A field whose kind character is 'n' is passed through same_text; one of any other kind is
    // quoted.
    for (size_t i = 0; i < m_fields.size(); ++i)
        texts.push_back(kinds[i] == 'n' ? same_text(m_fields[i]) : quoted_text(m_fields[i]));
    return "ProofCheckError(" + proof_check_row_of(m_kind).record(texts) + ")";
}

}  // namespace tovelin::zarnic::core
