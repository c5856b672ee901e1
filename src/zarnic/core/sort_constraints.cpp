// zarnic/core/sort_constraints.cpp - the solver instantiated for sort inference.
#include "zarnic/core/sort_constraints.h"

#include "zarnic/core/detail/type_constraint_impl.h"

namespace tovelin::zarnic::core {

template class SolverConstraint<AtomArg, SortRef>;
template class ConstraintProblem<AtomArg, SortRef>;
template std::string describe_impossible_case<AtomArg>(const ImpossibleCase<AtomArg>&);

}  // namespace tovelin::zarnic::core
