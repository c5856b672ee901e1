// zarnic/core/atom_arg.h - argument terms of query atoms, the variables of sort inference.
//
// A term is a variable, a literal or a global. Two terms are the same solver
// variable when they have the same kind and the same name or literal; spans take
// no part. Float literals compare by value, with every NaN alike: 0.0 and -0.0
// are one term.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/rule_span.h"
#include "zarnic/frontend/literal.h"

namespace tovelin::zarnic::core {

class AtomArg {
public:
    enum class Kind : uint8_t { Var, Literal, Global };

    static AtomArg var(RuleSpan span, std::string name) {
        return AtomArg(Kind::Var, std::move(span), std::move(name), zarnic::Literal());
    }
    static AtomArg literal(RuleSpan span, zarnic::Literal literal) {
        return AtomArg(Kind::Literal, std::move(span), std::string(), std::move(literal));
    }
    static AtomArg global(RuleSpan span, std::string name) {
        return AtomArg(Kind::Global, std::move(span), std::move(name), zarnic::Literal());
    }

    Kind kind() const { return m_kind; }
    const RuleSpan& span() const { return m_span; }
    //! The name of a variable or global (empty for a literal).
    const std::string& name() const { return m_name; }
    //! The literal of a literal term (the unit literal otherwise).
    const zarnic::Literal& literal() const { return m_literal; }

    //! Solver identity: kind and name or literal, spans ignored. Names are
    //! compared here for equality alone; literals as the order compares them.
    friend bool operator==(const AtomArg& a, const AtomArg& b) {
        if (a.m_kind != b.m_kind) return false;
        return a.m_kind == Kind::Literal ? compare(a, b) == 0 : a.m_name == b.m_name;
    }
    //! A total order consistent with the solver identity.
    friend bool operator<(const AtomArg& a, const AtomArg& b) { return compare(a, b) < 0; }

    //! A variable term given by its name alone: stores ordered by terms find
    //! a variable by it without making the term.
    struct VarName {
        std::string_view name;
    };
    friend bool operator<(const AtomArg& a, VarName b) { return compare_var_name(a, b.name) < 0; }
    friend bool operator<(VarName a, const AtomArg& b) { return compare_var_name(b, a.name) > 0; }
    friend bool operator==(const AtomArg& a, VarName b) { return a.m_kind == Kind::Var && a.m_name == b.name; }
    friend bool operator==(VarName a, const AtomArg& b) { return b.m_kind == Kind::Var && b.m_name == a.name; }

    //! A hash of a term given by its parts, equal for terms that compare equal
    //! (every NaN alike, 0.0 and -0.0 alike).
    static size_t hash_parts(Kind kind, std::string_view name, const zarnic::Literal& literal);

    //! The order of two terms given by their parts (the name of a variable or
    //! global, the literal of a literal; the other part is not read), as two
    //! AtomArgs made of them compare: -1, 0 or 1.
    static int compare_parts(Kind a_kind, std::string_view a_name, const zarnic::Literal& a_literal, Kind b_kind,
                             std::string_view b_name, const zarnic::Literal& b_literal);

private:
    // By reference: the factories' parameters move into the members once.
    AtomArg(Kind kind, RuleSpan&& span, std::string&& name, zarnic::Literal&& literal)
        : m_kind(kind), m_span(std::move(span)), m_name(std::move(name)), m_literal(std::move(literal)) {}

    static int compare(const AtomArg& a, const AtomArg& b);
    //! `a` against the variable named `name`: the other part of `a` is not read.
    static int compare_var_name(const AtomArg& a, std::string_view name) {
        return compare_parts(a.m_kind, a.m_name, a.m_literal, Kind::Var, name, a.m_literal);
    }

    Kind m_kind;
    RuleSpan m_span;
    std::string m_name;
    zarnic::Literal m_literal;
};

//! The hashes of the solver's store.
inline size_t solver_term_hash(const AtomArg& term) {
    return AtomArg::hash_parts(term.kind(), term.name(), term.literal());
}
inline size_t solver_term_hash(AtomArg::VarName key) {
    return AtomArg::hash_parts(AtomArg::Kind::Var, key.name, zarnic::Literal());
}

//! The form a term takes inside constraint texts: the name of a variable or
//! global, the printed literal of a literal.
std::string debug_text(const AtomArg& term);

}  // namespace tovelin::zarnic::core
