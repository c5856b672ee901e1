// zarnic/core/call_constraints.cpp - constraints of literals, globals, equalities and calls.
#include "zarnic/core/call_constraints.h"

#include <algorithm>

#include "common/internal_error.h"
#include "zarnic/core/atom_typing.h"
#include "zarnic/core/resolved.h"

namespace tovelin::zarnic::core {

std::optional<SortConstraintPtr> literal_constraint(const SortTerm& term, const TypeInfo& type_info) {
    const AtomArg& arg = term.arg();
    switch (arg.kind()) {
        case AtomArg::Kind::Var: return std::nullopt;
        case AtomArg::Kind::Literal: return SortConstraint::fixed_value(term, literal_sort(arg.literal()));
        case AtomArg::Kind::Global: {
            const SortRef* sort = type_info.global_sort(arg.name());
            if (!sort) throw InternalError("All global variables should be bound before type checking");
            return SortConstraint::fixed_value(term, *sort);
        }
    }
    throw InternalError("internal error: unknown term kind");
}

Result<std::vector<SortConstraintPtr>, TypeError> call_atom_constraints(const std::string& name,
                                                                        std::span<const SortTerm> args,
                                                                        SortTerms& terms, const RuleSpan& span,
                                                                        const TypeInfo& type_info,
                                                                        PrimitiveContext ctx) {
    std::vector<std::vector<SortConstraintPtr>> alternatives;
    const std::span<const PrimitiveWithId> prims = type_info.primitives(name);
    if (const FuncTypeRef* f = type_info.func_type(name)) {
        const FuncType& type = **f;
        std::vector<SortConstraintPtr> alt;
        alt.reserve(args.size());
        if (args.size() == type.input.size() + 1) {
            for (size_t i = 0; i < type.input.size(); ++i)
                alt.push_back(SortConstraint::fixed_value(args[i], type.input[i]));
            alt.push_back(SortConstraint::fixed_value(args.back(), type.output));
        } else {
            alt.push_back(SortConstraint::unsatisfiable(ArityMismatch<SortTerm>{
                GenericAtom<SortTerm>{span, AtomHead::called(name), {args.begin(), args.end()}},
                type.input.size() + 1}));
        }
        // A function's name that no primitive of the context shares (every
        // constructor's) has its signature as its only alternative.
        if (std::none_of(prims.begin(), prims.end(), [ctx](const PrimitiveWithId& p) { return p.id_for(ctx); }))
            return alt;
        alternatives.push_back(std::move(alt));
    }
    for (const PrimitiveWithId& prim : prims) {
        if (!prim.id_for(ctx)) continue;
        alternatives.push_back(prim.primitive->type_constraints(span)->atom_constraints(args, terms, type_info));
    }
    if (alternatives.empty()) return Err(TypeError(type_errors::UnboundFunction{{name, span}}));
    if (alternatives.size() == 1) return std::move(alternatives[0]);
    std::vector<SortConstraintPtr> choice;
    choice.reserve(alternatives.size());
    for (auto& alt : alternatives) choice.push_back(SortConstraint::all_of(std::move(alt)));
    std::vector<SortConstraintPtr> out;
    out.push_back(SortConstraint::exactly_one(std::move(choice)));
    return out;
}

Result<std::vector<SortConstraintPtr>, TypeError> query_constraints(const std::vector<Atom>& atoms,
                                                                    std::span<const SortTerm> args, SortTerms& terms,
                                                                    const TypeInfo& type_info, PrimitiveContext ctx) {
    std::vector<SortConstraintPtr> out;
    out.reserve(args.size() + atoms.size());
    size_t begin = 0;
    for (const Atom& atom : atoms) {
        const std::span<const SortTerm> own = args.subspan(begin, atom.args.size());
        begin += atom.args.size();
        if (atom.head.kind == AtomHead::Kind::Equality) {
            TOVELIN_ASSERT(own.size() == 2, "an equality atom has two arguments");
            for (const SortTerm& a : own)
                if (auto c = literal_constraint(a, type_info)) out.push_back(std::move(*c));
            out.push_back(SortConstraint::same_value(own[0], own[1]));
            continue;
        }
        TOVELIN_TRY_ASSIGN(auto call, call_atom_constraints(atom.head.name, own, terms, atom.span, type_info, ctx));
        for (const SortTerm& a : own)
            if (auto c = literal_constraint(a, type_info)) out.push_back(std::move(*c));
        for (auto& c : call) out.push_back(std::move(c));
    }
    return out;
}

bool primitive_accepts(const PrimitiveWithId& prim, const std::vector<SortRef>& sorts, const TypeInfo& type_info) {
    SortInference inference;
    std::vector<SortTerm> args;
    args.reserve(sorts.size());
    for (size_t i = 0; i < sorts.size(); ++i)
        args.push_back(inference.terms.own(AtomArg::var(RuleSpan(), std::to_string(i))));
    SortProblem& problem = inference.problem;
    problem.add_all(prim.primitive->type_constraints(RuleSpan())->atom_constraints(args, inference.terms, type_info));
    for (size_t i = 0; i < sorts.size(); ++i) problem.add(SortConstraint::fixed_value(args[i], sorts[i]));
    return problem.solve(sort_key).ok();
}

}  // namespace tovelin::zarnic::core
