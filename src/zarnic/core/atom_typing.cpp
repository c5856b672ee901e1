// zarnic/core/atom_typing.cpp - constraints of fixed and uniform signatures.
#include "zarnic/core/atom_typing.h"

#include "common/internal_error.h"

namespace tovelin::zarnic::core {

namespace {

// Turns a call's argument terms into sort constraints, appended to the caller's `out`. The free
// functions work from loose parts; FixedSignature forwards to one of them, while UniformSignature
// handles its optional sorts itself. A wrong argument count adds a single unsatisfiable constraint
// holding a copy of the call, and nothing else. In every count the result is included as the last
// term.
void arity_mismatch(const RuleSpan& span, std::string_view name, std::span<const SortTerm> args, size_t expected,
                    SortConstraints& out) {
    out.add(SortConstraint::unsatisfiable(ArityMismatch<SortTerm>{
        GenericAtom<SortTerm>{span, AtomHead::called(std::string(name)), {args.begin(), args.end()}}, expected}));
}

}  // namespace

void fixed_signature_constraints(const RuleSpan& span, std::string_view name, std::span<const SortRef> sorts,
                                 std::span<const SortTerm> args, SortConstraints& out) {
    // The return comes before the loop because `sorts` is indexed by argument position. Three
    // sorts stand for two inputs and a result, so a call with two terms is a mismatch.
    if (args.size() != sorts.size()) return arity_mismatch(span, name, args, sorts.size(), out);
    for (size_t i = 0; i < args.size(); ++i) out.fixed(args[i], sorts[i]);
}

void uniform_signature_constraints(const SortRef& all_sort, const SortRef& result_sort, std::span<const SortTerm> args,
                                   SortConstraints& out) {
    // back() needs at least one term; a call without inputs still has its result.
    TOVELIN_ASSERT(!args.empty(), "all arguments should have length > 0");
    out.fixed(args.back(), result_sort);
    for (size_t i = 0; i + 1 < args.size(); ++i) out.fixed(args[i], all_sort);
}

void FixedSignature::atom_constraints(std::span<const SortTerm> args, SortTerms&, const TypeInfo&,
                                      SortConstraints& out) const {
    fixed_signature_constraints(span, name, sorts, args, out);
}

void UniformSignature::atom_constraints(std::span<const SortTerm> args, SortTerms&, const TypeInfo&,
                                        SortConstraints& out) const {
    TOVELIN_ASSERT(!args.empty(), "all arguments should have length > 0");
    if (exact_arity && *exact_arity != args.size()) return arity_mismatch(span, name, args, *exact_arity, out);

    // Without a result sort the result counts among the inputs and is tied to them. For terms a,
    // b, r with neither sort set, this gives a = b and b = r; with a result sort, r is fixed and
    // only a = b remains.
    size_t inputs = args.size();
    if (result_sort) {
        out.fixed(args.back(), *result_sort);
        --inputs;
    }
    if (all_sort) {
        for (size_t i = 0; i < inputs; ++i) out.fixed(args[i], *all_sort);
    } else {
        // Chaining neighbours is enough to make all sorts equal. Writing `i + 1 < inputs` avoids
        // the wraparound `inputs - 1` would have when the result is the only term.
        for (size_t i = 0; i + 1 < inputs; ++i) out.same(args[i], args[i + 1]);
    }
}

}  // namespace tovelin::zarnic::core
