// zarnic/core/sort_constraints.cpp - the solver instantiated for sort inference, and term numbers.
#include "zarnic/core/sort_constraints.h"

#include "zarnic/core/detail/type_constraint_impl.h"

namespace tovelin::zarnic::core {

template class SolverConstraint<SortTerm, SortRef>;
template class ConstraintProblem<SortTerm, SortRef>;
template class FlatConstraints<SortTerm, SortRef>;
template std::string describe_impossible_case<SortTerm>(const ImpossibleCase<SortTerm>&);

SortTerm SortTerms::number(const AtomArg& arg) {
    auto [it, fresh] = m_numbers.try_emplace(Key{&arg}, static_cast<uint32_t>(m_numbers.size()));
    return SortTerm(arg, it->second);
}

SortTerm SortTerms::own(AtomArg arg) { return number(m_owned.emplace_back(std::move(arg))); }

std::optional<uint32_t> SortTerms::var_number(std::string_view name) const {
    auto it = m_numbers.find(AtomArg::VarName{name});
    if (it == m_numbers.end()) return std::nullopt;
    return it->second;
}

std::optional<SortTerm> SortTerms::var_term(std::string_view name) const {
    auto it = m_numbers.find(AtomArg::VarName{name});
    if (it == m_numbers.end()) return std::nullopt;
    return SortTerm(*it->first.arg, it->second);
}

const SortRef* SolvedSorts::var_sort(std::string_view name) const {
    std::optional<uint32_t> n = terms.var_number(name);
    return n ? values.get_number(*n) : nullptr;
}

}  // namespace tovelin::zarnic::core
