// zarnic/frontend/symbol_gen.cpp - fresh names for the rule language.
#include "zarnic/frontend/symbol_gen.h"

#include <charconv>
#include <cstring>

namespace tovelin::zarnic {

void SymbolGen::skip(std::string_view base, uint64_t count) {
    if (count == 0) return;
    auto it = m_counts.find(absl::string_view(base.data(), base.size()));
    if (it == m_counts.end()) it = m_counts.emplace(std::string(base), 0).first;
    it->second += count;
}

std::string SymbolGen::fresh(std::string_view base) {
    // Found by the view: only a base met for the first time is copied.
    auto it = m_counts.find(absl::string_view(base.data(), base.size()));
    if (it == m_counts.end()) it = m_counts.emplace(std::string(base), 0).first;
    uint64_t& n = it->second;
    char digits[20];
    size_t count = 0;
    if (n != 0 || !m_first_without_number) count = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
    ++n;
    // The name is laid out on the stack and copied into the string at once:
    // rules take several fresh names each, and growing a string part by part
    // costs more than the copy.
    const size_t size = m_prefix.size() + base.size() + count;
    char laid_out[64];
    if (size > sizeof laid_out) {
        std::string name;
        name.reserve(size);
        name.append(m_prefix).append(base).append(digits, count);
        return name;
    }
    char* at = laid_out;
    std::memcpy(at, m_prefix.data(), m_prefix.size());
    at += m_prefix.size();
    std::memcpy(at, base.data(), base.size());
    at += base.size();
    std::memcpy(at, digits, count);
    return std::string(laid_out, size);
}

}  // namespace tovelin::zarnic
