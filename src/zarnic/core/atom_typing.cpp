// zarnic/core/atom_typing.cpp - constraints of fixed and uniform signatures.
#include "zarnic/core/atom_typing.h"

#include "common/internal_error.h"

namespace tovelin::zarnic::core {

namespace {

std::vector<SortConstraintPtr> arity_mismatch(const RuleSpan& span, const std::string& name,
                                              std::span<const SortTerm> args, size_t expected) {
    std::vector<SortConstraintPtr> out;
    out.push_back(SortConstraint::unsatisfiable(ArityMismatch<SortTerm>{
        GenericAtom<SortTerm>{span, AtomHead::called(name), {args.begin(), args.end()}}, expected}));
    return out;
}

}  // namespace

std::vector<SortConstraintPtr> FixedSignature::atom_constraints(std::span<const SortTerm> args, SortTerms&,
                                                                const TypeInfo&) const {
    if (args.size() != sorts.size()) return arity_mismatch(span, name, args, sorts.size());
    std::vector<SortConstraintPtr> out;
    out.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) out.push_back(SortConstraint::fixed_value(args[i], sorts[i]));
    return out;
}

std::vector<SortConstraintPtr> UniformSignature::atom_constraints(std::span<const SortTerm> args, SortTerms&,
                                                                  const TypeInfo&) const {
    TOVELIN_ASSERT(!args.empty(), "all arguments should have length > 0");
    if (exact_arity && *exact_arity != args.size()) return arity_mismatch(span, name, args, *exact_arity);

    std::vector<SortConstraintPtr> out;
    size_t inputs = args.size();
    if (result_sort) {
        out.push_back(SortConstraint::fixed_value(args.back(), *result_sort));
        --inputs;
    }
    if (all_sort) {
        for (size_t i = 0; i < inputs; ++i) out.push_back(SortConstraint::fixed_value(args[i], *all_sort));
    } else {
        for (size_t i = 0; i + 1 < inputs; ++i) out.push_back(SortConstraint::same_value(args[i], args[i + 1]));
    }
    return out;
}

}  // namespace tovelin::zarnic::core
