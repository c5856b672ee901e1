// zarnic/core/sort_constraints.cpp - the solver instantiated for sort inference, and term numbers.
#include "zarnic/core/sort_constraints.h"

#include "zarnic/core/detail/type_constraint_impl.h"

namespace tovelin::zarnic::core {

// Compiles the solver for sort terms, numbers the atom arguments of a problem, and lends out
// problems whose storage is reused within a thread. A lease starts out emptied, terms are numbered
// while the problem is built, and SolvedSorts goes from a name through its number to a sort. Map
// keys are pointers to arguments, so those must outlive the lookups.
template class SolverConstraint<SortTerm, SortRef>;
template class ConstraintProblem<SortTerm, SortRef>;
template class FlatConstraints<SortTerm, SortRef>;
template std::string describe_impossible_case<SortTerm>(const ImpossibleCase<SortTerm>&);

SortTerm SortTerms::number(const AtomArg& arg) {
    // The size is read before insertion, so new terms get 0, 1, 2 and so on. A repeat keeps its
    // first number, but the returned term points to this occurrence.
    auto [it, fresh] = m_numbers.try_emplace(Key{&arg}, static_cast<uint32_t>(m_numbers.size()));
    return SortTerm(arg, it->second);
}

// A deque does not move its elements when it grows at the end, so the keys and terms pointing into
// it stay valid.
SortTerm SortTerms::own(AtomArg arg) { return number(m_owned.emplace_back(std::move(arg))); }

void SortTerms::clear() {
    m_numbers.clear();
    m_owned.clear();
}

void SortInference::clear() {
    terms.clear();
    problem.constraints.clear();
    problem.required_vars.clear();
    call_numbers.clear();
}

namespace {

// A rule's problem and, while it is resolved, the check of a primitive's sorts.
constexpr size_t kKeptDepth = 2;
struct KeptInferences {
    SortInference inference[kKeptDepth];
    bool in_use[kKeptDepth] = {};
};

}  // namespace

SortInferenceLease::SortInferenceLease() {
    KeptInferences& t_kept = thread_scratch<KeptInferences>();
    // With both slots taken, a third nested lease falls through to a problem of its own.
    for (size_t i = 0; i < kKeptDepth; ++i) {
        if (t_kept.in_use[i]) continue;
        t_kept.in_use[i] = true;
        m_kept = true;
        m_inference = &t_kept.inference[i];
        m_inference->clear();
        return;
    }
    m_fresh = std::make_unique<SortInference>();
    m_inference = m_fresh.get();
}

SortInferenceLease::SortInferenceLease(SortInferenceLease&& other) noexcept
    : m_inference(other.m_inference), m_fresh(std::move(other.m_fresh)), m_kept(other.m_kept) {
    other.m_inference = nullptr;
    // Without this the moved-from lease would clear and free a slot that the new lease still uses.
    other.m_kept = false;
}

SortInferenceLease::~SortInferenceLease() {
    if (!m_kept) return;
    // The kept problem's terms point into the finished use's input: forget them now.
    m_inference->clear();
    KeptInferences& t_kept = thread_scratch<KeptInferences>();
    // The slot's index is the pointer's offset in this thread's array, so a lease must end on the
    // thread where it began.
    t_kept.in_use[m_inference - t_kept.inference] = false;
}

std::optional<uint32_t> SortTerms::var_number(std::string_view name) const {
    auto it = m_numbers.find(AtomArg::VarName{name});
    if (it == m_numbers.end()) return std::nullopt;
    return it->second;
}

std::optional<SortTerm> SortTerms::var_term(std::string_view name) const {
    auto it = m_numbers.find(AtomArg::VarName{name});
    if (it == m_numbers.end()) return std::nullopt;
    // The key holds the first occurrence numbered, so errors based on this term name that one.
    return SortTerm(*it->first.arg, it->second);
}

const SortRef* SolvedSorts::var_sort(std::string_view name) const {
    std::optional<uint32_t> n = terms.var_number(name);
    return n ? values.get_number(*n) : nullptr;
}

}  // namespace tovelin::zarnic::core
