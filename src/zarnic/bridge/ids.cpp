// zarnic/bridge/ids.cpp - debug forms and error texts of the backend.
#include "zarnic/bridge/ids.h"

#include "common/visit.h"

namespace tovelin::zarnic::bridge {

// Turns the backend's column types and errors into text. A mismatch builds its message from the
// debug forms of its types, while a BackendError stacks context texts over a typed cause and reads
// them back from the outermost in.
std::string ColumnTy::debug() const {
    if (tag == Tag::Id) return "Id";
    return "Base(" + std::to_string(base.rep) + ")";
}

std::string MismatchError::message() const {
    if (kind == Kind::TypeMismatch) return "type mismatch: expected " + expected_ty.debug() + ", got " + got_ty.debug();
    return "arity mismatch: expected " + std::to_string(expected_n) + ", got " + std::to_string(got_n);
}

BackendError BackendError::with_context(std::string context) && {
    m_contexts.push_back(std::move(context));
    return std::move(*this);
}

std::string BackendError::cause_message() const {
    return std::visit(
        Overloaded{
            [](const PanicError& c) -> std::string { return c.display(); },
            [](const OneOf<MismatchError, QueryError> auto& c) -> std::string { return c.message(); },
        },
        m_cause);
}

std::string BackendError::message() const {
    if (!m_contexts.empty()) return m_contexts.back();
    return cause_message();
}

std::string BackendError::chain() const {
    std::string out;
    // Counts down because contexts are stored innermost first: adding "b" and then "a" gives "a:
    // b: cause". Testing before the decrement keeps the unsigned index from wrapping.
    for (size_t i = m_contexts.size(); i-- > 0;) out += m_contexts[i] + ": ";
    return out + cause_message();
}

}  // namespace tovelin::zarnic::bridge
