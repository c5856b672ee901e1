// zarnic/core/sort_constraints.h - the sort-inference instance of the constraint solver.
//
// Values are shared sorts compared by name. Terms are numbered: a problem's
// `SortTerms` gives each distinct atom argument (kind and name or literal, as
// AtomArg compares them) a dense number once, and the solver's terms are that
// number with the occurrence it was taken from, so that an error names the
// term as it was written there. The store is a flat array of those numbers.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/flat_hash.h"
#include "zarnic/core/atom_arg.h"
#include "zarnic/core/sort.h"
#include "zarnic/core/type_constraint.h"

namespace tovelin::zarnic::core {

//! A term of sort inference: the occurrence as written and the term's number.
class SortTerm {
public:
    SortTerm(const AtomArg& arg, uint32_t number) : m_arg(&arg), m_number(number) {}

    const AtomArg& arg() const { return *m_arg; }
    uint32_t number() const { return m_number; }

    friend bool operator==(const SortTerm& a, const SortTerm& b) { return a.m_number == b.m_number; }
    //! The order of the written terms (as AtomArg orders them).
    friend bool operator<(const SortTerm& a, const SortTerm& b) { return *a.m_arg < *b.m_arg; }

private:
    const AtomArg* m_arg;
    uint32_t m_number;
};

inline std::string debug_text(const SortTerm& term) { return debug_text(term.arg()); }

//! The numbers of a problem's terms. A term numbered through `number` is read
//! where it lies, and must stay there while the problem and its values live;
//! one numbered through `own` is kept here.
class SortTerms {
public:
    SortTerms() = default;
    SortTerms(const SortTerms&) = delete;
    SortTerms& operator=(const SortTerms&) = delete;

    SortTerm number(const AtomArg& arg);
    SortTerm own(AtomArg arg);
    //! The number of the variable of this name, if it was numbered.
    std::optional<uint32_t> var_number(std::string_view name) const;
    //! The variable of this name as first numbered, if it was.
    std::optional<SortTerm> var_term(std::string_view name) const;
    size_t size() const { return m_numbers.size(); }
    //! Forgets every number and every term kept.
    void clear();

private:
    struct Key {
        const AtomArg* arg;
        friend bool operator==(const Key& a, const Key& b) { return *a.arg == *b.arg; }
        friend bool operator==(const Key& a, AtomArg::VarName b) { return *a.arg == b; }
        friend bool operator==(AtomArg::VarName a, const Key& b) { return a == *b.arg; }
    };
    friend size_t solver_term_hash(const Key& key) { return solver_term_hash(*key.arg); }

    FlatHashMap<Key, uint32_t, SolverTermHash, SolverTermEq> m_numbers;
    std::deque<AtomArg> m_owned;
};

using SortConstraint = SolverConstraint<SortTerm, SortRef>;
using SortConstraintPtr = ConstraintPtr<SortTerm, SortRef>;
using SortProblem = ConstraintProblem<SortTerm, SortRef>;
using SortValues = VarValues<SortTerm, SortRef>;
using SortSolveError = SolveError<SortTerm, SortRef>;
using SortConstraints = FlatConstraints<SortTerm, SortRef>;

//! A problem of sort inference with the numbers of its terms.
struct SortInference {
    SortTerms terms;
    SortProblem problem;
    //! The numbers of the variables of the flat actions' calls, in order.
    std::vector<uint32_t> call_numbers;

    //! Empties the problem, keeping the room its arrays took.
    void clear();
};

//! An empty problem for one use: one of the few kept per thread (a rule's,
//! and one for a use nested in it) while one is free, keeping the room earlier
//! problems took; a fresh one otherwise.
class SortInferenceLease {
public:
    SortInferenceLease();
    SortInferenceLease(SortInferenceLease&& other) noexcept;
    SortInferenceLease& operator=(SortInferenceLease&&) = delete;
    ~SortInferenceLease();

    SortInference& operator*() const { return *m_inference; }
    SortInference* operator->() const { return m_inference; }

private:
    SortInference* m_inference;
    std::unique_ptr<SortInference> m_fresh;  //!< set when the kept one is in use
    bool m_kept = false;                     //!< whether this lease holds the kept one
};

//! The solved sorts of a problem's variables, found by name.
struct SolvedSorts {
    const SortTerms& terms;
    const SortValues& values;

    //! The sort of the variable of this name; none when it has no value.
    const SortRef* var_sort(std::string_view name) const;
};

extern template class SolverConstraint<SortTerm, SortRef>;
extern template class ConstraintProblem<SortTerm, SortRef>;
extern template class FlatConstraints<SortTerm, SortRef>;
extern template std::string describe_impossible_case<SortTerm>(const ImpossibleCase<SortTerm>&);

}  // namespace tovelin::zarnic::core
