// zarnic/core/core_rule.h - rules in the core form that the backend compiler reads.
//
// A core rule is a query, a flat list of atoms whose arguments are atom terms
// (variables, literals, globals), and a list of flat actions whose operands are
// atom terms too: every nested call has been bound to a fresh variable by an
// earlier `Let`. A call atom lists the call's inputs followed by its output; an
// equality atom (no head) has exactly two arguments. Canonicalisation removes
// the equality atoms by substitution, and merging makes atoms with the same head
// and inputs share one output.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/strings/string_view.h>

#include "common/flat_hash.h"

#include "common/result.h"
#include "common/rule_span.h"
#include "zarnic/core/resolved.h"
#include "zarnic/core/type_error.h"
#include "zarnic/frontend/symbol_gen.h"

namespace tovelin::zarnic::core {

//! An argument of an atom or a flat action.
struct AtomTerm {
    enum class Kind : uint8_t { Var, Literal, Global };
    Kind kind = Kind::Literal;
    RuleSpan span;
    ResolvedVar var;  //!< Var, Global
    Literal literal;  //!< Literal

    static AtomTerm of_var(RuleSpan span, ResolvedVar v) { return {Kind::Var, std::move(span), std::move(v), {}}; }
    static AtomTerm of_literal(RuleSpan span, Literal l) { return {Kind::Literal, std::move(span), {}, std::move(l)}; }
    static AtomTerm of_global(RuleSpan span, ResolvedVar v) { return {Kind::Global, std::move(span), std::move(v), {}}; }
    bool is_var() const { return kind == Kind::Var; }

    //! The variable's sort, or the base sort of a literal's kind.
    SortRef sort() const;
    //! Spans take no part; float literals compare by value with every NaN alike.
    friend bool operator==(const AtomTerm& a, const AtomTerm& b);
};

struct AtomTermHash {
    size_t operator()(const AtomTerm& t) const;
};

//! A view of a term's variable or literal, held in a term or a variable that
//! outlives the view: hashed and compared as the term itself. A table of a
//! rule's terms keys its entries by these, without copies of names and spans.
struct AtomTermView {
    AtomTerm::Kind kind = AtomTerm::Kind::Literal;
    const ResolvedVar* var = nullptr;  //!< Var, Global
    const Literal* literal = nullptr;  //!< Literal

    static AtomTermView of(const AtomTerm& t) { return {t.kind, &t.var, &t.literal}; }
    //! The view of `AtomTerm::of_var(span, v)`.
    static AtomTermView of_var(const ResolvedVar& v) { return {AtomTerm::Kind::Var, &v, nullptr}; }
    friend bool operator==(const AtomTermView& a, const AtomTermView& b);
};

struct AtomTermViewHash {
    size_t operator()(const AtomTermView& t) const;
};

//! One query atom: a call (inputs, then the output) or, without a head, an equality.
struct CoreAtom {
    RuleSpan span;
    std::optional<ResolvedCall> head;
    std::vector<AtomTerm> args;

    bool is_eq() const { return !head.has_value(); }
};

//! One action of the core form; its operands are atom terms.
struct CoreAction {
    enum class Kind : uint8_t { Let, LetTerm, Set, Change, Union, Panic };
    Kind kind = Kind::Panic;
    RuleSpan span;
    ResolvedVar var;                     //!< Let, LetTerm: the variable bound
    std::optional<ResolvedCall> head;    //!< Let, Set, Change
    std::vector<AtomTerm> terms;         //!< Let, Set, Change: the inputs; LetTerm: the term; Union: both sides
    std::optional<AtomTerm> value;       //!< Set: the value written
    ChangeKind change = ChangeKind::Delete;
    std::string message;  //!< Panic
};

struct CoreRule {
    RuleSpan span;
    std::vector<CoreAtom> query;
    std::vector<CoreAction> actions;
};

//! The head that checks two non-variable terms for equality (`value-eq` over their sorts).
using ValueEqHead = std::function<ResolvedCall(const AtomTerm& left, const AtomTerm& right)>;

//! The `value-eq` head over the two terms' sorts, from the first primitive of that
//! name, looked up at the first use (`type_info` must outlive the head).
ValueEqHead value_eq_head(const TypeInfo& type_info);

//! Removes every equality atom: a variable equal to another term is replaced by
//! that term everywhere in the query and rebound by a leading LetTerm; an
//! equality of two different non-variable terms becomes a `value-eq` check.
CoreRule canonicalize(CoreRule rule, const ValueEqHead& value_eq);

//! Makes atoms with equal heads and inputs share one output, canonicalising
//! the equalities this creates, until no two atoms share head and inputs.
CoreRule merge_duplicate_atoms(CoreRule rule, const ValueEqHead& value_eq);

//! The variables bound so far, each once (same name and sort name). A
//! variable's name that outlives the set (a lowered rule's query's) is kept by
//! its view; any other is copied once, where its view stays put. Sort names
//! are the sorts' own, which the type information keeps.
class BoundVars {
public:
    BoundVars() = default;
    // A copy's keys would point at the names this set owns: moves only (a
    // moved deque keeps its strings where they are).
    BoundVars(const BoundVars&) = delete;
    BoundVars& operator=(const BoundVars&) = delete;
    BoundVars(BoundVars&&) = default;
    BoundVars& operator=(BoundVars&&) = default;

    bool contains(const ResolvedVar& v) const { return m_keys.contains(Key(v.name, v.sort->name())); }
    //! `v.name` must outlive the set.
    void insert_view(const ResolvedVar& v) { m_keys.insert(Key(v.name, v.sort->name())); }
    void insert(const ResolvedVar& v) {
        if (!contains(v)) m_keys.insert(Key(m_owned.emplace_back(v.name), v.sort->name()));
    }
    void reserve(size_t n) { m_keys.reserve(n); }

private:
    using Key = std::pair<std::string_view, std::string_view>;
    struct KeyHash {
        size_t operator()(const Key& k) const;
    };
    FlatHashSet<Key, KeyHash> m_keys;
    std::deque<std::string> m_owned;  //!< copied names, whose addresses stay put as it grows
};

//! What lowering actions reads and extends.
struct LoweringContext {
    const TypeInfo& type_info;
    //! Variables bound so far (by the query, earlier lets and lowered calls).
    BoundVars& bound;
    SymbolGen& symbols;
    //! A union of a variable with a constructor call becomes a set of that call.
    bool union_to_set = false;
};

//! Lowers resolved actions into flat actions, in order: every call gets its own
//! Let of a fresh variable named after its head, arguments first. Unbound for a
//! variable that is neither bound nor a global, AlreadyDefined for a let of a
//! bound variable.
Result<std::vector<CoreAction>, TypeError> lower_actions(std::span<const ResolvedAction> actions,
                                                         LoweringContext& ctx);

//! Appends the steps of one expression and returns the term of its value.
Result<AtomTerm, TypeError> lower_expr(const ResolvedExpr& expr, LoweringContext& ctx, std::vector<CoreAction>& out);

}  // namespace tovelin::zarnic::core
