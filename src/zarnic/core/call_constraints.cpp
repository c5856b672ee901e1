// zarnic/core/call_constraints.cpp - constraints of literals, globals, equalities and calls.
#include "zarnic/core/call_constraints.h"

#include <algorithm>
#include <utility>

#include "common/internal_error.h"
#include "zarnic/core/atom_typing.h"
#include "zarnic/core/primitive.h"
#include "zarnic/core/resolved.h"

namespace tovelin::zarnic::core {

// Turns the atoms of a query into sort constraints for the solver. query_constraints walks the
// atoms and gives each its slice of the flat argument list; literals and globals get their fixed
// sorts first, then an equality ties its two terms together, while a call goes on to
// call_atom_constraints, which gathers the alternatives of its name. Constraints are appended to
// the caller's `out`, so an error leaves there what earlier atoms added. primitive_accepts starts
// from known sorts instead and solves a small problem for one primitive.
void literal_constraint(const SortTerm& term, const TypeInfo& type_info, SortConstraints& out) {
    const AtomArg& arg = term.arg();
    switch (arg.kind()) {
        case AtomArg::Kind::Var: return;
        case AtomArg::Kind::Literal: return out.fixed(term, literal_sort(arg.literal()));
        case AtomArg::Kind::Global: {
            const SortRef* sort = type_info.global_sort(arg.name());
            // A global without a sort breaks a precondition of type checking, so it throws rather
            // than returning a TypeError.
            if (!sort) throw InternalError("All global variables should be bound before type checking");
            return out.fixed(term, *sort);
        }
    }
    throw InternalError("internal error: unknown term kind");
}

Result<void, TypeError> call_atom_constraints(const std::string& name, std::span<const SortTerm> args,
                                              SortTerms& terms, const RuleSpan& span, const TypeInfo& type_info,
                                              PrimitiveContext ctx, SortConstraints& out) {
    const std::span<const PrimitiveWithId> prims = type_info.primitives(name);
    const FuncTypeRef* f = type_info.func_type(name);
    const size_t available = static_cast<size_t>(
        std::count_if(prims.begin(), prims.end(), [ctx](const PrimitiveWithId& p) { return p.id_for(ctx).has_value(); }));
    // A function plus two primitives available in `ctx` gives 1 + 2 = 3; primitives of other
    // contexts do not count.
    const size_t alternatives = (f ? 1 : 0) + available;
    if (alternatives == 0) {
        // A primitive registered for other contexts only is known, just not here.
        if (!prims.empty()) return Err(TypeError(type_errors::UnresolvedPrimitive{{name, ctx, span}}));
        return Err(TypeError(type_errors::UnboundFunction{{name, span}}));
    }
    // One alternative (every constructor's, say) goes in as it is; several
    // become one choice.
    std::vector<SortConstraintPtr> choice;
    if (alternatives > 1) choice.reserve(alternatives);
    SortConstraints alt;
    // A lone alternative writes straight to `out` and close() then does nothing; otherwise each
    // one is collected in `alt`.
    SortConstraints& into = alternatives == 1 ? out : alt;
    auto close = [&] {
        // The exchange leaves `alt` empty, so that one overload's constraints do not run into the
        // next one's.
        if (alternatives > 1) choice.push_back(SortConstraint::all_of(std::exchange(alt, SortConstraints())));
    };
    if (f) {
        const FuncType& type = **f;
        // The result comes last in `args`: a function of two inputs needs three, with args[2]
        // taking the output sort.
        if (args.size() == type.input.size() + 1) {
            for (size_t i = 0; i < type.input.size(); ++i) into.fixed(args[i], type.input[i]);
            into.fixed(args.back(), type.output);
        } else {
            into.add(SortConstraint::unsatisfiable(ArityMismatch<SortTerm>{
                GenericAtom<SortTerm>{span, AtomHead::called(name), {args.begin(), args.end()}},
                type.input.size() + 1}));
        }
        close();
    }
    for (const PrimitiveWithId& prim : prims) {
        // Must be the same test as in the count above, which decided whether `into` is `out` or
        // `alt`.
        if (!prim.id_for(ctx)) continue;
        prim.primitive->call_constraints(span, args, terms, type_info, into);
        close();
    }
    if (alternatives > 1) out.add(SortConstraint::exactly_one(std::move(choice)));
    return {};
}

Result<void, TypeError> query_constraints(const std::vector<Atom>& atoms, std::span<const SortTerm> args,
                                          SortTerms& terms, const TypeInfo& type_info, PrimitiveContext ctx,
                                          SortConstraints& out) {
    out.reserve(out.size() + args.size() + atoms.size());
    size_t begin = 0;
    for (const Atom& atom : atoms) {
        // Atoms of three and two arguments take args[0..2] and args[3..4], so `args` must follow
        // the order of `atoms`.
        const std::span<const SortTerm> own = args.subspan(begin, atom.args.size());
        begin += atom.args.size();
        if (atom.head.kind == AtomHead::Kind::Equality) {
            TOVELIN_ASSERT(own.size() == 2, "an equality atom has two arguments");
            for (const SortTerm& a : own) literal_constraint(a, type_info, out);
            out.same(own[0], own[1]);
            continue;
        }
        for (const SortTerm& a : own) literal_constraint(a, type_info, out);
        TOVELIN_TRY(call_atom_constraints(atom.head.name, own, terms, atom.span, type_info, ctx, out));
    }
    return {};
}

bool primitive_accepts(const PrimitiveWithId& prim, const std::vector<SortRef>& sorts, const TypeInfo& type_info) {
    // Most primitives have a plain signature, checked without a problem to solve.
    if (const auto* plain = dynamic_cast<const SpecPrimitive*>(prim.primitive.get())) return plain->accepts_sorts(sorts);
    // The lease has to last until solve returns, as the terms and the problem belong to the leased
    // object.
    const SortInferenceLease lease;
    SortInference& inference = *lease;
    std::vector<SortTerm> args;
    args.reserve(sorts.size());
    for (size_t i = 0; i < sorts.size(); ++i)
        args.push_back(inference.terms.own(AtomArg::var(RuleSpan(), std::to_string(i))));
    SortProblem& problem = inference.problem;
    prim.primitive->call_constraints(RuleSpan(), args, inference.terms, type_info, problem.constraints);
    for (size_t i = 0; i < sorts.size(); ++i) problem.constraints.fixed(args[i], sorts[i]);
    // Only success matters here; the sorts found are dropped.
    return problem.solve(sort_key, inference.terms.size()).ok();
}

}  // namespace tovelin::zarnic::core
