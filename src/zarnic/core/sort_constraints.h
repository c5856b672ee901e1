// zarnic/core/sort_constraints.h - the sort-inference instance of the constraint solver.
//
// Terms are atom arguments, values are shared sorts compared by name.
#pragma once

#include "zarnic/core/atom_arg.h"
#include "zarnic/core/sort.h"
#include "zarnic/core/type_constraint.h"

namespace tovelin::zarnic::core {

using SortConstraint = SolverConstraint<AtomArg, SortRef>;
using SortConstraintPtr = ConstraintPtr<AtomArg, SortRef>;
using SortProblem = ConstraintProblem<AtomArg, SortRef>;
using SortValues = VarValues<AtomArg, SortRef>;
using SortSolveError = SolveError<AtomArg, SortRef>;

extern template class SolverConstraint<AtomArg, SortRef>;
extern template class ConstraintProblem<AtomArg, SortRef>;
extern template std::string describe_impossible_case<AtomArg>(const ImpossibleCase<AtomArg>&);

}  // namespace tovelin::zarnic::core
