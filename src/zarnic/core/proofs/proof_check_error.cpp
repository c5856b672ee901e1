// zarnic/core/proofs/proof_check_error.cpp - texts of rejected proofs.
#include "zarnic/core/proofs/proof_check_error.h"

#include "common/debug_text.h"
#include "common/internal_error.h"

namespace tovelin::zarnic::core {

namespace {

struct KindInfo {
    std::string_view name;
    std::string_view fields;
    std::string_view text;
};

constexpr KindInfo kKinds[] = {
#define ZARNIC_PROOF_CHECK_ERROR_INFO(name, fields, text) {#name, fields, text},
    ZARNIC_PROOF_CHECK_ERRORS(ZARNIC_PROOF_CHECK_ERROR_INFO)
#undef ZARNIC_PROOF_CHECK_ERROR_INFO
};

const KindInfo& info(ProofCheckErrorKind kind) { return kKinds[static_cast<size_t>(kind)]; }

//! The number of fields of a kind: its comma-separated names.
size_t field_count(std::string_view fields) {
    size_t n = 1;
    for (char c : fields) n += c == ',';
    return n;
}

}  // namespace

ProofCheckError::ProofCheckError(ProofCheckErrorKind kind, std::vector<std::string> fields)
    : m_kind(kind), m_fields(std::move(fields)) {
    TOVELIN_ASSERT(m_fields.size() == field_count(info(kind).fields), "proof check error with a wrong field count");
}

std::string_view kind_name(ProofCheckErrorKind kind) { return info(kind).name; }

std::string ProofCheckError::to_string() const {
    const std::string_view text = info(m_kind).text;
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '}') {
            out += m_fields[next++];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string ProofCheckError::debug() const {
    std::string out = "ProofCheckError(" + std::string(info(m_kind).name) + " { ";
    std::string_view names = info(m_kind).fields;
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const size_t comma = names.find(", ");
        std::string_view name = names.substr(0, comma);
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 2);
        const bool numeric = name.ends_with('#');
        if (numeric) name.remove_suffix(1);
        if (i > 0) out += ", ";
        out += name;
        out += ": ";
        out += numeric ? m_fields[i] : debug_quote(m_fields[i]);
    }
    return out + " })";
}

}  // namespace tovelin::zarnic::core
