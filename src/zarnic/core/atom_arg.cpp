// zarnic/core/atom_arg.cpp - identity, order and text of argument terms.
#include "zarnic/core/atom_arg.h"

#include <cmath>
#include <functional>

#include "common/hash.h"

namespace tovelin::zarnic::core {

namespace {

// Defines one order and one matching hash for argument terms, so that sorted and hashed stores
// agree on which terms are the same. Comparison goes from the term kind to the name or the
// literal, and for literals from the literal kind to the value. The work is done on loose parts,
// which lets a lookup by variable name run without building an AtomArg; compare() merely unpacks
// two terms into it.
template <typename T>
int three_way(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// NaN after every number; -0.0 and 0.0 equal (the comparison operators see to that).
int compare_floats(double a, double b) {
    bool an = std::isnan(a), bn = std::isnan(b);
    // With a NaN on either side only the flags are compared: two NaNs give 0, and NaN against 1.0
    // gives 1. Without this, `<` would be false both ways and NaN would equal every number.
    if (an || bn) return three_way(an, bn);
    return three_way(a, b);
}

int compare_literals(const zarnic::Literal& a, const zarnic::Literal& b) {
    if (int c = three_way(a.kind(), b.kind())) return c;
    switch (a.kind()) {
        case zarnic::Literal::Kind::Int: return three_way(a.as_int(), b.as_int());
        case zarnic::Literal::Kind::Float: return compare_floats(a.as_float(), b.as_float());
        case zarnic::Literal::Kind::String: {
            int c = a.as_string().compare(b.as_string());
            // string compare may return any magnitude; this reduces it to -1, 0 or 1.
            return (c > 0) - (c < 0);
        }
        case zarnic::Literal::Kind::Bool: return three_way(a.as_bool(), b.as_bool());
        case zarnic::Literal::Kind::Unit: return 0;
    }
    return 0;
}

}  // namespace

int AtomArg::compare_parts(Kind a_kind, std::string_view a_name, const zarnic::Literal& a_literal, Kind b_kind,
                           std::string_view b_name, const zarnic::Literal& b_literal) {
    // The kind decides first, so a variable sorts before any literal and a literal before any
    // global, whatever their names or values.
    if (int c = three_way(a_kind, b_kind)) return c;
    if (a_kind == Kind::Literal) return compare_literals(a_literal, b_literal);
    int c = a_name.compare(b_name);
    return (c > 0) - (c < 0);
}

size_t AtomArg::hash_parts(Kind kind, std::string_view name, const zarnic::Literal& literal) {
    // Mixing in the kind separates a variable from a global of the same name, which are different
    // terms.
    size_t h = static_cast<size_t>(kind) * 0x9e3779b97f4a7c15ULL;
    // Names are hashed a word at a time: every term of every rule is numbered
    // through this hash while the rule is type checked.
    if (kind != Kind::Literal) return h ^ fx_hash_str(name);
    h ^= static_cast<size_t>(literal.kind()) * 0xc2b2ae3d27d4eb4fULL;
    switch (literal.kind()) {
        case zarnic::Literal::Kind::Int: return h ^ std::hash<int64_t>()(literal.as_int());
        case zarnic::Literal::Kind::Float: {
            const double x = literal.as_float();
            // NaNs can differ in their bits yet compare equal here, so they share one constant.
            // The next line likewise swaps -0.0 for 0.0 before hashing.
            if (std::isnan(x)) return h ^ 0x7ff8;
            return h ^ std::hash<double>()(x == 0.0 ? 0.0 : x);
        }
        case zarnic::Literal::Kind::String: return h ^ fx_hash_str(literal.as_string());
        case zarnic::Literal::Kind::Bool: return h ^ static_cast<size_t>(literal.as_bool());
        case zarnic::Literal::Kind::Unit: return h;
    }
    return h;
}

int AtomArg::compare(const AtomArg& a, const AtomArg& b) {
    return compare_parts(a.m_kind, a.m_name, a.m_literal, b.m_kind, b.m_name, b.m_literal);
}

std::string debug_text(const AtomArg& term) {
    if (term.kind() == AtomArg::Kind::Literal) return literal_text(term.literal());
    return term.name();
}

}  // namespace tovelin::zarnic::core
