// zarnic/core/lower_rule.cpp - groundedness and the lowering of resolved rules.
#include "zarnic/core/lower_rule.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "common/flat_hash.h"
#include "common/internal_error.h"
#include "zarnic/core/atom_arg.h"
#include "zarnic/core/detail/expr_fold.h"

// GCC 12 reports a false overlap in the texts of impossible cases once the
// groundedness instance is inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include "zarnic/core/detail/type_constraint_impl.h"

namespace tovelin::zarnic::core {

namespace grounding {

// The single value of the groundedness problem.
struct Grounded {};
std::string debug_text(const Grounded&) { return "grounded"; }
std::string_view grounded_key(const Grounded&) { return "grounded"; }

// A query term as a solver variable: ordered like atom arguments, then by sort name.
struct GroundTerm {
    AtomTerm term;

    AtomArg arg() const {
        switch (term.kind) {
            case AtomTerm::Kind::Var: return AtomArg::var(term.span, term.var.name);
            case AtomTerm::Kind::Literal: return AtomArg::literal(term.span, term.literal);
            case AtomTerm::Kind::Global: return AtomArg::global(term.span, term.var.name);
        }
        throw InternalError("internal error: unknown term kind");
    }
    std::string_view sort_name() const { return term.kind == AtomTerm::Kind::Literal ? "" : term.var.sort->name(); }

    AtomArg::Kind arg_kind() const {
        switch (term.kind) {
            case AtomTerm::Kind::Var: return AtomArg::Kind::Var;
            case AtomTerm::Kind::Literal: return AtomArg::Kind::Literal;
            case AtomTerm::Kind::Global: return AtomArg::Kind::Global;
        }
        throw InternalError("internal error: unknown term kind");
    }
    std::string_view name() const { return term.kind == AtomTerm::Kind::Literal ? std::string_view() : term.var.name; }

    // Compared by their parts: the solver compares terms far more often than
    // it makes them, and an AtomArg would copy the name and the span.
    friend bool operator<(const GroundTerm& a, const GroundTerm& b) {
        if (int c = AtomArg::compare_parts(a.arg_kind(), a.name(), a.term.literal, b.arg_kind(), b.name(),
                                           b.term.literal)) {
            return c < 0;
        }
        return a.sort_name() < b.sort_name();
    }
    friend bool operator==(const GroundTerm& a, const GroundTerm& b) { return !(a < b) && !(b < a); }
};
std::string debug_text(const GroundTerm& t) { return core::debug_text(t.arg()); }
size_t solver_term_hash(const GroundTerm& t) {
    return AtomArg::hash_parts(t.arg_kind(), t.name(), t.term.literal) ^
           (std::hash<std::string_view>()(t.sort_name()) * 0x9e3779b97f4a7c15ULL);
}

}  // namespace grounding

template class SolverConstraint<grounding::GroundTerm, grounding::Grounded>;
template class ConstraintProblem<grounding::GroundTerm, grounding::Grounded>;
template class FlatConstraints<grounding::GroundTerm, grounding::Grounded>;

namespace {

using grounding::GroundTerm;
using grounding::Grounded;
using GroundConstraint = SolverConstraint<GroundTerm, Grounded>;
using GroundProblem = ConstraintProblem<GroundTerm, Grounded>;

// The term of a variable or literal.
AtomTerm leaf_term(const ResolvedExpr& e) {
    if (e.is_lit()) return AtomTerm::of_literal(e.span(), e.literal());
    if (e.var_name().is_global_ref) return AtomTerm::of_global(e.span(), e.var_name());
    return AtomTerm::of_var(e.span(), e.var_name());
}

// One expression of a query: appends its atoms and returns the term of its value.
AtomTerm flatten_resolved_query_expr(const ResolvedExpr& expr, SymbolGen& symbols, std::vector<CoreAtom>& atoms) {
    auto r = detail::fold_expr<AtomTerm, TypeError>(
        expr, [&](const ResolvedExpr& call) { return symbols.fresh(call.head().name()); },
        [](const ResolvedExpr& leaf) { return leaf_term(leaf); },
        [&](const ResolvedExpr& call, std::string& result, std::vector<AtomTerm>&& args) {
            AtomTerm out = AtomTerm::of_var(call.span(), ResolvedVar{std::move(result), call.head().output(), false});
            args.push_back(out);
            atoms.emplace_back(call.span(), call.head(), std::move(args));
            return out;
        });
    return std::move(r).value();
}

}  // namespace

std::vector<CoreAtom> flatten_resolved_facts(const std::vector<ResolvedFact>& facts, SymbolGen& symbols) {
    std::vector<CoreAtom> atoms;
    atoms.reserve(4 * facts.size());  // a few calls per fact: atoms moved as the list grows move their spans and heads
    for (const ResolvedFact& fact : facts) {
        if (auto* eq = std::get_if<ResolvedFact::Eq>(&fact.node)) {
            AtomTerm left = flatten_resolved_query_expr(eq->left, symbols, atoms);
            AtomTerm right = flatten_resolved_query_expr(eq->right, symbols, atoms);
            // Both sides move into the atom: a braced list would copy them.
            std::vector<AtomTerm> sides;
            sides.reserve(2);
            sides.push_back(std::move(left));
            sides.push_back(std::move(right));
            atoms.push_back(CoreAtom{eq->span, std::nullopt, std::move(sides)});
        } else {
            flatten_resolved_query_expr(std::get<ResolvedFact::Holds>(fact.node).expr, symbols, atoms);
        }
    }
    return atoms;
}

// Whether every variable of the query is grounded, found by propagating over
// the variables alone: the solver below grounds the same variables (its values
// never conflict), so a query that passes here passes there; one that does
// not goes to the solver, which names the variable.
bool all_grounded(const std::vector<CoreAtom>& query) {
    // A variable is its name and sort, as the solver tells terms apart;
    // literals and globals are grounded. A rule has a handful of variables:
    // each is found by a look along the ones met so far, and by a
    // table once there are more than a few.
    using Key = std::pair<std::string_view, std::string_view>;
    constexpr size_t kLinear = 16;
    absl::InlinedVector<Key, kLinear> few;
    FlatHashMap<Key, uint32_t> many;
    uint32_t count = 0;
    constexpr uint32_t kGround = UINT32_MAX;
    size_t terms = 0;
    for (const CoreAtom& atom : query) terms += atom.args.size();
    // Most variables are fresh names that differ in their last digits alone:
    // their last characters tell most of them apart before a full compare.
    auto same = [](const Key& a, const Key& b) {
        return a.first.size() == b.first.size() && (a.first.empty() || a.first.back() == b.first.back()) && a == b;
    };
    auto slot = [&](const AtomTerm& t) -> uint32_t {
        if (!t.is_var()) return kGround;
        const Key key(std::string_view(t.var.name), t.var.sort->name());
        if (many.empty()) {
            for (uint32_t i = 0; i < few.size(); ++i)
                if (same(few[i], key)) return i;
            if (few.size() < kLinear) {
                few.push_back(key);
                return count++;
            }
            many.reserve(terms);
            for (uint32_t i = 0; i < few.size(); ++i) many.try_emplace(few[i], i);
        }
        auto [it, fresh] = many.try_emplace(key, count);
        if (fresh) ++count;
        return it->second;
    };
    absl::InlinedVector<std::pair<uint32_t, uint32_t>, 8> equal;
    absl::InlinedVector<uint32_t, 16> inputs;  // each primitive's inputs, then its output, one after the other
    absl::InlinedVector<uint32_t, 8> ends;
    absl::InlinedVector<uint32_t, 32> grounded_now;
    for (const CoreAtom& atom : query) {
        if (atom.is_eq()) {
            equal.emplace_back(slot(atom.args[0]), slot(atom.args[1]));
        } else if (atom.head->is_func()) {
            for (const AtomTerm& a : atom.args) grounded_now.push_back(slot(a));
        } else {
            for (const AtomTerm& a : atom.args) inputs.push_back(slot(a));
            ends.push_back(static_cast<uint32_t>(inputs.size()));
        }
    }
    absl::InlinedVector<bool, 32> grounded(count, false);
    auto ground = [&](uint32_t s) {
        if (s == kGround || grounded[s]) return false;
        grounded[s] = true;
        return true;
    };
    auto is_grounded = [&](uint32_t s) { return s == kGround || grounded[s]; };
    for (uint32_t s : grounded_now) ground(s);
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& [a, b] : equal) {
            if (is_grounded(a)) changed |= ground(b);
            if (is_grounded(b)) changed |= ground(a);
        }
        uint32_t begin = 0;
        for (uint32_t end : ends) {
            bool all = true;
            for (uint32_t i = begin; i + 1 < end && all; ++i) all = is_grounded(inputs[i]);
            if (all) changed |= ground(inputs[end - 1]);
            begin = end;
        }
    }
    return std::find(grounded.begin(), grounded.end(), false) == grounded.end();
}

Result<void, TypeError> check_grounded(const std::vector<CoreAtom>& query) {
    if (all_grounded(query)) return {};
    GroundProblem problem;
    auto fixed = [](const AtomTerm& t) { return GroundConstraint::fixed_value(GroundTerm{t}, Grounded{}); };
    for (const CoreAtom& atom : query) {
        for (const AtomTerm& a : atom.args)
            if (a.is_var()) problem.require(GroundTerm{a});
        if (atom.is_eq()) {
            TOVELIN_ASSERT(atom.args.size() == 2, "an equality atom has two arguments");
            problem.add(GroundConstraint::same_value(GroundTerm{atom.args[0]}, GroundTerm{atom.args[1]}));
        } else if (atom.head->is_func()) {
            for (const AtomTerm& a : atom.args) problem.add(fixed(a));
            continue;
        } else {
            // A primitive passes groundedness from all its inputs to its result, never back.
            GroundTerm output{atom.args.back()};
            std::vector<GroundTerm> inputs;
            for (size_t i = 0; i + 1 < atom.args.size(); ++i) inputs.push_back(GroundTerm{atom.args[i]});
            auto grounds_output = std::make_shared<const DeferredBuilder<GroundTerm, Grounded>>(
                [output](const std::vector<Grounded>&) { return GroundConstraint::fixed_value(output, Grounded{}); });
            problem.add(GroundConstraint::deferred(output, std::move(inputs), std::move(grounds_output)));
        }
        for (const AtomTerm& a : atom.args)
            if (!a.is_var()) problem.add(fixed(a));
    }
    auto solved = problem.solve(grounding::grounded_key);
    if (solved.ok()) return {};
    if (auto* e = solved.error().get_if<UnconstrainedVar<GroundTerm>>(); e && e->term.term.is_var())
        return Err(TypeError(type_errors::Ungrounded{{e->term.term.var.name, e->term.term.span}}));
    throw InternalError("unexpected constraint error in groundedness check");
}

Result<CoreRule, TypeError> lower_rule_to_core(const ResolvedRule& rule, const TypeInfo& type_info,
                                               SymbolGen& symbols, bool union_to_set) {
    ValueEqHead value_eq = value_eq_head(type_info);
    std::vector<CoreAtom> query = flatten_resolved_facts(rule.body, symbols);
    // The query's atoms stay where they lie until the rule is built, after
    // the actions are lowered: its variables are bound by their views.
    BoundVars bound;
    size_t terms = 0;
    for (const CoreAtom& atom : query) terms += atom.args.size();
    bound.reserve(terms);
    for (const CoreAtom& atom : query)
        for (const AtomTerm& a : atom.args)
            if (a.is_var()) bound.insert_view(a.var);
    LoweringContext ctx{type_info, bound, symbols, union_to_set};
    TOVELIN_TRY_ASSIGN(std::vector<CoreAction> actions, lower_actions(rule.head, ctx));
    TOVELIN_TRY(check_grounded(query));
    CoreRule core{rule.span, std::move(query), std::move(actions)};
    return merge_duplicate_atoms(canonicalize(std::move(core), value_eq), value_eq);
}

}  // namespace tovelin::zarnic::core
