// zarnic/frontend/symbol_gen.cpp - fresh names for the rule language.
#include "zarnic/frontend/symbol_gen.h"

#include <charconv>

namespace tovelin::zarnic {

std::string SymbolGen::fresh(std::string_view base) {
    // Found by the view: only a base met for the first time is copied.
    auto it = m_counts.find(absl::string_view(base.data(), base.size()));
    if (it == m_counts.end()) it = m_counts.emplace(std::string(base), 0).first;
    uint64_t& n = it->second;
    // The name is written once into room for all of it: rules take several
    // fresh names each, most too long to be held inline.
    char digits[20];
    size_t count = 0;
    if (n != 0 || !m_first_without_number) count = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
    std::string name;
    name.reserve(m_prefix.size() + base.size() + count);
    name.append(m_prefix).append(base).append(digits, count);
    ++n;
    return name;
}

}  // namespace tovelin::zarnic
