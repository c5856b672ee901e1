// zarnic/core/core_rule.cpp - canonical queries and the lowering of actions.
#include "zarnic/core/core_rule.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <iterator>

#include "common/flat_hash.h"
#include "common/hash.h"

#include "common/internal_error.h"
#include "zarnic/core/sort/base_sorts.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::core {

namespace {

bool literals_equal(const Literal& a, const Literal& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Literal::Kind::Int: return a.as_int() == b.as_int();
        case Literal::Kind::Float:
            return (std::isnan(a.as_float()) && std::isnan(b.as_float())) || a.as_float() == b.as_float();
        case Literal::Kind::String: return a.as_string() == b.as_string();
        case Literal::Kind::Bool: return a.as_bool() == b.as_bool();
        case Literal::Kind::Unit: return true;
    }
    return false;
}

// The hash tables take their slots from the low bits of a hash. A word hash
// of a fresh name ("v12", "v13", ...) has its differing bytes at the top of
// the word, and a product moves bits up only: the high half is folded down,
// or the names of a rule of many atoms would fall into a few slots.
size_t mix(size_t h, size_t v) {
    const uint64_t x = (h ^ v) * 0x9e3779b97f4a7c15ull;
    return static_cast<size_t>(x ^ (x >> 32));
}

// Names are hashed a word at a time: every term of every rule is hashed once
// or twice while the rule is lowered and translated.
size_t hash_str(std::string_view s) { return fx_hash_str(s); }

// Key of an atom for merging: its head and its inputs.
struct AtomKey {
    const CoreAtom* atom;
    friend bool operator==(const AtomKey& a, const AtomKey& b) {
        const CoreAtom& x = *a.atom;
        const CoreAtom& y = *b.atom;
        if (x.args.size() != y.args.size() || x.is_eq() != y.is_eq()) return false;
        if (!x.is_eq() && !(*x.head == *y.head)) return false;
        for (size_t i = 0; i + 1 < x.args.size(); ++i)
            if (!(x.args[i] == y.args[i])) return false;
        return true;
    }
};
struct AtomKeyHash {
    size_t operator()(const AtomKey& k) const {
        size_t h = k.atom->is_eq() ? 0 : hash_str(k.atom->head->name());
        for (size_t i = 0; i + 1 < k.atom->args.size(); ++i) h = mix(h, AtomTermHash{}(k.atom->args[i]));
        return h;
    }
};

}  // namespace

SortRef AtomTerm::sort() const {
    if (kind == Kind::Literal) return literal_sort(literal);
    return var.sort;
}

bool operator==(const AtomTermView& a, const AtomTermView& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == AtomTerm::Kind::Literal) return literals_equal(*a.literal, *b.literal);
    return *a.var == *b.var;
}

bool operator==(const AtomTerm& a, const AtomTerm& b) { return AtomTermView::of(a) == AtomTermView::of(b); }

size_t AtomTermHash::operator()(const AtomTerm& t) const { return AtomTermViewHash{}(AtomTermView::of(t)); }

size_t BoundVars::KeyHash::operator()(const Key& k) const {
    // By the name alone, as terms are: the sort name is compared.
    return mix(0, hash_str(k.first));
}

size_t AtomTermViewHash::operator()(const AtomTermView& t) const {
    size_t h = static_cast<size_t>(t.kind);
    // A variable is hashed by its name alone (its sort's name is compared):
    // variables of one name and two sorts are rare in a rule, and the sort's
    // name, reached through a virtual call, costs as much again to hash.
    if (t.kind != AtomTerm::Kind::Literal) return mix(h, hash_str(t.var->name));
    const Literal& l = *t.literal;
    h = mix(h, static_cast<size_t>(l.kind()));
    switch (l.kind()) {
        case Literal::Kind::Int: return mix(h, static_cast<size_t>(l.as_int()));
        case Literal::Kind::Float: {
            double f = l.as_float();
            uint64_t bits = std::isnan(f) ? 0x7ff8000000000000ull : std::bit_cast<uint64_t>(f + 0.0);
            return mix(h, bits);
        }
        case Literal::Kind::String: return mix(h, hash_str(l.as_string()));
        case Literal::Kind::Bool: return mix(h, l.as_bool() ? 1 : 0);
        case Literal::Kind::Unit: return h;
    }
    return h;
}

ValueEqHead value_eq_head(const TypeInfo& type_info) {
    // Few rules compare two non-variable terms: the primitive and the Unit
    // sort (found by a walk over every sort) are looked up at the first check.
    struct Found {
        PrimitiveWithId prim;
        SortRef unit;
    };
    return [&type_info, found = std::shared_ptr<Found>()](const AtomTerm& left, const AtomTerm& right) mutable {
        if (!found) {
            auto prims = type_info.primitives("value-eq");
            if (prims.empty()) throw InternalError("internal error: the primitive value-eq is not registered");
            found = std::make_shared<Found>(Found{prims.front(), type_info.get_sort_by_type(typeid(zarnic::Unit), "Unit")});
        }
        return ResolvedCall::primitive(SpecializedPrimitive{found->prim, {left.sort(), right.sort()}, found->unit});
    };
}

CoreRule canonicalize(CoreRule rule, const ValueEqHead& value_eq) {
    std::vector<CoreAction> lets;  // in reverse order of their placement in front
    // Each variable replaced, with the term that replaced it. An argument is
    // brought up to date when it is read (following the replacements made
    // after its own, and keeping the last for every variable on the way), as
    // if each replacement had been made in every atom at once: a query of n
    // equalities in a chain took time in n squared.
    FlatHashMap<AtomTerm, AtomTerm, AtomTermHash> replaced;
    std::vector<AtomTerm*> passed;
    auto update = [&](AtomTerm& t) {
        if (replaced.empty()) return;
        passed.clear();
        for (;;) {
            if (!t.is_var()) break;
            auto it = replaced.find(t);
            if (it == replaced.end()) break;
            passed.push_back(&it->second);
            t = it->second;
        }
        // The replacements on the way lead to `t` from now on.
        if (passed.size() >= 2)
            for (AtomTerm* p : passed) *p = t;
    };
    // An atom passed over stays passed over once a variable is replaced by a
    // term everywhere (an equality of like terms stays one, one without a
    // variable keeps its terms), and the chosen one becomes an equality of
    // like terms: each search goes on after the atom chosen last.
    size_t next = 0;
    for (;;) {
        const CoreAtom* chosen = nullptr;
        for (; next < rule.query.size(); ++next) {
            CoreAtom& atom = rule.query[next];
            if (!atom.is_eq() || atom.args.size() != 2) continue;
            update(atom.args[0]);
            update(atom.args[1]);
            if (atom.args[0] == atom.args[1]) continue;
            if (atom.args[0].is_var() || atom.args[1].is_var()) {
                chosen = &atom;
                break;
            }
        }
        if (chosen == nullptr) break;
        const bool first = chosen->args[0].is_var();
        AtomTerm x = chosen->args[first ? 0 : 1];
        AtomTerm y = chosen->args[first ? 1 : 0];
        replaced.insert_or_assign(x, y);
        CoreAction let;
        let.kind = CoreAction::Kind::LetTerm;
        let.span = y.span;
        let.var = x.var;
        let.terms.push_back(std::move(y));
        lets.push_back(std::move(let));
    }
    // The lets go in front of the actions: in place when the actions have
    // room for them, else into the actions' new storage.
    if (!lets.empty())
        rule.actions.insert(rule.actions.begin(), std::make_move_iterator(lets.rbegin()),
                            std::make_move_iterator(lets.rend()));
    // The query is compacted where it lies: each equality is dropped or
    // becomes a check in its place.
    size_t kept = 0;
    for (size_t i = 0; i < rule.query.size(); ++i) {
        CoreAtom& atom = rule.query[i];
        for (AtomTerm& t : atom.args) update(t);
        if (!atom.is_eq()) {
            if (kept != i) rule.query[kept] = std::move(atom);
            ++kept;
            continue;
        }
        TOVELIN_ASSERT(atom.args.size() == 2, "an equality atom without exactly two arguments");
        const AtomTerm& a = atom.args[0];
        const AtomTerm& b = atom.args[1];
        if (a.is_var() && b.is_var()) {
            TOVELIN_ASSERT(a == b, "an equality of two variables left after canonicalisation");
            continue;
        }
        if (a.is_var() || b.is_var()) {
            throw InternalError("equalities between variable and non-variable arguments should have been canonicalized");
        }
        if (a == b) continue;
        CoreAtom check;
        check.span = atom.span;
        check.head = value_eq(a, b);
        check.args = {a, b, AtomTerm::of_literal(atom.span, Literal::unit())};
        rule.query[kept++] = std::move(check);
    }
    rule.query.erase(rule.query.begin() + static_cast<std::ptrdiff_t>(kept), rule.query.end());
    return rule;
}

CoreRule merge_duplicate_atoms(CoreRule rule, const ValueEqHead& value_eq) {
    constexpr size_t kFewAtoms = 16;
    FlatHashMap<AtomKey, uint32_t, AtomKeyHash> first;  // by head and inputs: the atom that has them first
    std::vector<std::pair<uint32_t, uint32_t>> repeats;   // (first atom, later atom with its head and inputs)
    for (;;) {
        // Most queries have no two atoms alike: only the later atoms of a
        // head and inputs are recorded, with the atom that has them first.
        repeats.clear();
        if (rule.query.size() <= kFewAtoms) {
            // A query of a few atoms compares each with the first atoms of
            // the heads and inputs met before it, which mostly differ in
            // their heads: cheaper than hashing every term.
            std::array<uint32_t, kFewAtoms> firsts;
            size_t n_firsts = 0;
            for (size_t i = 0; i < rule.query.size(); ++i) {
                const CoreAtom& atom = rule.query[i];
                TOVELIN_ASSERT(!atom.args.empty(), "a query atom without arguments");
                const AtomKey key{&atom};
                size_t f = 0;
                while (f < n_firsts && !(AtomKey{&rule.query[firsts[f]]} == key)) ++f;
                if (f < n_firsts) {
                    repeats.emplace_back(firsts[f], static_cast<uint32_t>(i));
                } else {
                    firsts[n_firsts++] = static_cast<uint32_t>(i);
                }
            }
        } else {
            first.clear();
            first.reserve(rule.query.size());
            for (size_t i = 0; i < rule.query.size(); ++i) {
                const CoreAtom& atom = rule.query[i];
                TOVELIN_ASSERT(!atom.args.empty(), "a query atom without arguments");
                auto [it, inserted] = first.try_emplace(AtomKey{&atom}, static_cast<uint32_t>(i));
                if (!inserted) repeats.emplace_back(it->second, static_cast<uint32_t>(i));
            }
        }
        if (repeats.empty()) return rule;
        // The equalities of each head and inputs in the order their first
        // atoms come, then in the order of the later atoms.
        std::stable_sort(repeats.begin(), repeats.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<bool> keep(rule.query.size(), true);
        std::vector<CoreAtom> equalities;
        for (const auto& [f, later] : repeats) {
            keep[later] = false;
            const AtomTerm& out = rule.query[f].args.back();
            const AtomTerm& other = rule.query[later].args.back();
            if (out == other) continue;
            equalities.push_back(CoreAtom{rule.span, std::nullopt, {out, other}});
        }
        // Atoms alike down to their outputs are kept as they are.
        if (equalities.empty()) return rule;
        std::vector<CoreAtom> query;
        for (size_t i = 0; i < rule.query.size(); ++i)
            if (keep[i]) query.push_back(std::move(rule.query[i]));
        for (CoreAtom& e : equalities) query.push_back(std::move(e));
        rule.query = std::move(query);
        rule = canonicalize(std::move(rule), value_eq);
    }
}

Result<AtomTerm, TypeError> lower_expr(const ResolvedExpr& expr, LoweringContext& ctx, std::vector<CoreAction>& out) {
    // Post-order with an explicit stack: deep expressions take no C++ stack.
    struct Frame {
        const ResolvedExpr* e;
        size_t next = 0;
        std::vector<AtomTerm> args;
    };
    // Each frame takes room for all the terms of its call's arguments at once.
    auto push = [](std::vector<Frame>& stack, const ResolvedExpr& call) {
        stack.push_back(Frame{&call, 0, {}});
        stack.back().args.reserve(call.args().size());
    };
    std::vector<Frame> stack;
    auto leaf = [&](const ResolvedExpr& e) -> Result<AtomTerm, TypeError> {
        if (e.is_lit()) return AtomTerm::of_literal(e.span(), e.literal());
        const ResolvedVar& v = e.var_name();
        if (ctx.type_info.is_global(v.name)) return AtomTerm::of_global(e.span(), v);
        if (!ctx.bound.contains(v)) return Err(TypeError(type_errors::Unbound{{v.name, e.span()}}));
        return AtomTerm::of_var(e.span(), v);
    };
    if (!expr.is_call()) return leaf(expr);
    stack.reserve(8);
    push(stack, expr);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.e->args().size()) {
            const ResolvedExpr& arg = top.e->args()[top.next++];
            if (arg.is_call()) {
                push(stack, arg);
            } else {
                auto t = leaf(arg);
                if (!t) return Err(t.error());
                top.args.push_back(std::move(t.value()));
            }
            continue;
        }
        const ResolvedCall& head = top.e->head();
        ResolvedVar fresh{ctx.symbols.fresh(head.name()), head.output(), false};
        ctx.bound.insert(fresh);
        CoreAction& let = out.emplace_back();  // filled where it lies
        let.kind = CoreAction::Kind::Let;
        let.span = top.e->span();
        let.var = fresh;
        let.head = head;
        let.terms = std::move(top.args);
        AtomTerm term = AtomTerm::of_var(top.e->span(), std::move(fresh));
        stack.pop_back();
        if (stack.empty()) return term;
        stack.back().args.push_back(std::move(term));
    }
    throw InternalError("internal error: the lowering of an expression ended without its term");
}

namespace {

// A union of a variable with a constructor call: the call and the variable.
std::optional<std::pair<const ResolvedExpr*, const ResolvedExpr*>> union_as_set(const ResolvedExpr& l,
                                                                                const ResolvedExpr& r) {
    auto constructor_call = [](const ResolvedExpr& e) {
        return e.is_call() && e.head().is_func() && e.head().func_type()->subtype == FunctionSubtype::Constructor;
    };
    if (l.is_var() && constructor_call(r)) return std::make_pair(&r, &l);
    if (r.is_var() && constructor_call(l)) return std::make_pair(&l, &r);
    return std::nullopt;
}

Result<std::vector<AtomTerm>, TypeError> lower_args(const std::vector<ResolvedExpr>& args, LoweringContext& ctx,
                                                    std::vector<CoreAction>& out) {
    std::vector<AtomTerm> terms;
    terms.reserve(args.size());
    for (const ResolvedExpr& a : args) {
        auto t = lower_expr(a, ctx, out);
        if (!t) return Err(t.error());
        terms.push_back(std::move(t.value()));
    }
    return terms;
}

}  // namespace

Result<std::vector<CoreAction>, TypeError> lower_actions(std::span<const ResolvedAction> actions,
                                                         LoweringContext& ctx) {
    using A = ResolvedAction;
    std::vector<CoreAction> out;
    // Room for a few calls of each action: a step moved when the list grows
    // moves its terms, head and span.
    out.reserve(4 * actions.size());
    for (const ResolvedAction& action : actions) {
        if (auto* let = std::get_if<A::Let>(&action.node)) {
            if (ctx.bound.contains(let->name)) return Err(TypeError(type_errors::AlreadyDefined{{let->name.name, let->span}}));
            auto t = lower_expr(let->value, ctx, out);
            if (!t) return Err(t.error());
            CoreAction a;
            a.kind = CoreAction::Kind::LetTerm;
            a.span = let->span;
            a.var = let->name;
            a.terms.push_back(std::move(t.value()));
            out.push_back(std::move(a));
            ctx.bound.insert(let->name);
        } else if (auto* set = std::get_if<A::Set>(&action.node)) {
            auto args = lower_args(set->args, ctx, out);
            if (!args) return Err(args.error());
            auto value = lower_expr(set->value, ctx, out);
            if (!value) return Err(value.error());
            (void)ctx.symbols.fresh(set->table.name());  // names the annotated head
            CoreAction a;
            a.kind = CoreAction::Kind::Set;
            a.span = set->span;
            a.head = set->table;
            a.terms = std::move(args.value());
            a.value = std::move(value.value());
            out.push_back(std::move(a));
        } else if (auto* change = std::get_if<A::Change>(&action.node)) {
            auto args = lower_args(change->args, ctx, out);
            if (!args) return Err(args.error());
            (void)ctx.symbols.fresh(change->table.name());
            CoreAction a;
            a.kind = CoreAction::Kind::Change;
            a.span = change->span;
            a.change = change->change;
            a.head = change->table;
            a.terms = std::move(args.value());
            out.push_back(std::move(a));
        } else if (auto* un = std::get_if<A::Union>(&action.node)) {
            auto as_set = ctx.union_to_set ? union_as_set(un->left, un->right) : std::nullopt;
            if (as_set) {
                const ResolvedExpr& call = *as_set->first;
                auto args = lower_args(call.args(), ctx, out);
                if (!args) return Err(args.error());
                auto value = lower_expr(*as_set->second, ctx, out);
                if (!value) return Err(value.error());
                (void)ctx.symbols.fresh(call.head().name());
                CoreAction a;
                a.kind = CoreAction::Kind::Set;
                a.span = un->span;
                a.head = call.head();
                a.terms = std::move(args.value());
                a.value = std::move(value.value());
                out.push_back(std::move(a));
                continue;
            }
            auto l = lower_expr(un->left, ctx, out);
            if (!l) return Err(l.error());
            auto r = lower_expr(un->right, ctx, out);
            if (!r) return Err(r.error());
            CoreAction a;
            a.kind = CoreAction::Kind::Union;
            a.span = un->span;
            a.terms = {std::move(l.value()), std::move(r.value())};
            out.push_back(std::move(a));
        } else if (auto* panic = std::get_if<A::Panic>(&action.node)) {
            CoreAction a;
            a.kind = CoreAction::Kind::Panic;
            a.span = panic->span;
            a.message = panic->message;
            out.push_back(std::move(a));
        } else if (auto* e = std::get_if<A::Expr>(&action.node)) {
            auto t = lower_expr(e->expr, ctx, out);
            if (!t) return Err(t.error());
        }
    }
    return out;
}

}  // namespace tovelin::zarnic::core
