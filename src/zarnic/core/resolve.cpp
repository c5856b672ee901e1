// zarnic/core/resolve.cpp - resolution of flattened facts and actions with solved sorts.
#include "zarnic/core/resolve.h"

#include <variant>

#include "common/internal_error.h"
#include "zarnic/core/detail/expr_fold.h"

namespace tovelin::zarnic::core {

namespace {

using Resolved = Result<ResolvedExpr, TypeError>;

const SortRef& solved_sort(const SolvedSorts& values, const std::string& name) {
    const SortRef* sort = values.var_sort(name);
    if (!sort) throw InternalError("All variables should be assigned before annotation");
    return *sort;
}

// Sorts are told apart by name; the sorts of a rule's terms are mostly the
// very records of the signatures they are checked against, whose names need
// no reading then.
bool same_sort(const SortRef& a, const SortRef& b) { return a == b || a->name() == b->name(); }

bool same_names(const std::vector<SortRef>& a, const std::vector<SortRef>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!same_sort(a[i], b[i])) return false;
    return true;
}

//! Whether the function takes arguments of these sorts and gives `output`.
bool takes(const FuncType& f, const std::vector<ResolvedExpr>& args, const SortRef& output) {
    if (!same_sort(f.output, output) || f.input.size() != args.size()) return false;
    for (size_t i = 0; i < args.size(); ++i) {
        const ResolvedExpr& a = args[i];
        // A literal's sort is made when asked for; a variable or call holds its own.
        const bool same = a.is_var()    ? same_sort(f.input[i], a.var_name().sort)
                          : a.is_call() ? same_sort(f.input[i], a.head().output())
                                        : f.input[i]->name() == output_sort(a)->name();
        if (!same) return false;
    }
    return true;
}

std::vector<SortRef> output_sorts(const std::vector<ResolvedExpr>& exprs) {
    std::vector<SortRef> out;
    out.reserve(exprs.size());
    for (const ResolvedExpr& e : exprs) out.push_back(output_sort(e));
    return out;
}

//! The calls one rule or expression has resolved, newest last. A rule or a
//! large expression repeats a few signatures many times, and choosing among a name's
//! primitives solves a small constraint problem per candidate: a call with
//! the name and sort names of a recent one takes the same function or
//! primitive, specialised to its own sorts, as resolve_call would give it.
//! Failures are not kept: they end the resolution.
class RecentCalls {
public:
    Result<ResolvedCall, TypeError> resolve(const std::string& name, std::vector<SortRef> inputs, const SortRef& output,
                                            PrimitiveContext ctx, const RuleSpan& span, const TypeInfo& type_info) {
        for (size_t i = m_calls.size(); i-- > 0;) {
            const auto& [called, call] = m_calls[i];
            if (called != name || !same_sort(call.output(), output) || !same_names(call.input(), inputs))
                continue;
            if (call.is_func()) return call;
            return ResolvedCall::primitive(SpecializedPrimitive{call.primitive().prim_with_id, std::move(inputs), output});
        }
        TOVELIN_TRY_ASSIGN(ResolvedCall call, resolve_call(name, inputs, output, ctx, span, type_info));
        if (m_calls.size() == kKept) m_calls.erase(m_calls.begin());
        m_calls.emplace_back(name, call);
        return call;
    }

private:
    static constexpr size_t kKept = 8;
    //! The name as written (it outlives the resolution), and what it resolved to.
    std::vector<std::pair<std::string_view, ResolvedCall>> m_calls;
};

//! The result variables of the calls of the expressions being resolved, in
//! post-order: the last term of each call atom of a query (its equality atoms
//! skipped), or the variable of each call of some flat actions.
//! With the terms' numbers, a result's sort is read by its number.
class CallResults {
public:
    CallResults(const FlatQuery& query, std::span<const SortTerm> terms) : m_query(&query), m_query_terms(terms) {}
    CallResults(const std::vector<FlatAction>& actions, std::span<const uint32_t> numbers)
        : m_actions(&actions), m_call_numbers(numbers) {}

    //! Whether the query's terms are numbered: the variables among a call's
    //! arguments then take their sorts by number when the call is resolved.
    bool numbered_query() const { return m_query != nullptr && !m_query_terms.empty(); }

    //! The solved sort of the next call's result variable.
    const SortRef& next_sort(const SolvedSorts& values) {
        if (m_query != nullptr) {
            while (m_next < m_query->size() && (*m_query)[m_next].head.kind == AtomHead::Kind::Equality)
                m_offset += (*m_query)[m_next++].args.size();
            TOVELIN_ASSERT(m_next < m_query->size(), "every call of a query has its atom");
            const Atom& atom = (*m_query)[m_next++];
            m_offset += atom.args.size();
            if (m_query_terms.empty()) return solved_sort(values, atom.args.back().name());
            return numbered_sort(values, m_query_terms[m_offset - 1].number());
        }
        while (m_next < m_actions->size() && (*m_actions)[m_next].kind != FlatAction::Kind::Call) ++m_next;
        TOVELIN_ASSERT(m_next < m_actions->size(), "every call of an action has its flat action");
        const FlatAction& call = (*m_actions)[m_next++];
        if (m_call_numbers.empty()) return solved_sort(values, call.var);
        return numbered_sort(values, m_call_numbers[m_calls++]);
    }

    //! Gives the variables among the arguments of the call whose sort
    //! next_sort gave last the sorts of their terms in its atom (a numbered
    //! query only; globals hold theirs already).
    void sort_arg_vars(const SolvedSorts& values, std::vector<ResolvedExpr>& args) const {
        const size_t first = m_offset - (*m_query)[m_next - 1].args.size();
        for (size_t i = 0; i < args.size(); ++i) {
            if (!args[i].is_var()) continue;
            ResolvedVar& var = args[i].var_name();
            if (!var.sort) var.sort = numbered_sort(values, m_query_terms[first + i].number());
        }
    }

private:
    static const SortRef& numbered_sort(const SolvedSorts& values, uint32_t n) {
        const SortRef* sort = values.values.get_number(n);
        if (!sort) throw InternalError("All variables should be assigned before annotation");
        return *sort;
    }

    const FlatQuery* m_query = nullptr;
    std::span<const SortTerm> m_query_terms;
    size_t m_offset = 0;  //!< the terms of the atoms before m_next
    const std::vector<FlatAction>* m_actions = nullptr;
    std::span<const uint32_t> m_call_numbers;
    size_t m_calls = 0;  //!< the calls passed among the actions
    size_t m_next = 0;
};

Resolved resolve_expr(const SolvedSorts& values, const Expr& expr, const TypeInfo& type_info, PrimitiveContext ctx,
                      RecentCalls& recent, CallResults& results);

Result<std::vector<ResolvedExpr>, TypeError> resolve_all(const SolvedSorts& values, const std::vector<Expr>& exprs,
                                                         const TypeInfo& type_info, PrimitiveContext ctx,
                                                         RecentCalls& recent, CallResults& results) {
    std::vector<ResolvedExpr> out;
    out.reserve(exprs.size());
    for (const Expr& e : exprs) {
        TOVELIN_TRY_ASSIGN(ResolvedExpr r, resolve_expr(values, e, type_info, ctx, recent, results));
        out.push_back(std::move(r));
    }
    return out;
}

// Appends the resolved fact, built where it lies: a fact passed up by value
// moves its expressions at every step.
Result<void, TypeError> resolve_fact(const SolvedSorts& values, const Fact& fact, const TypeInfo& type_info,
                                     PrimitiveContext ctx, RecentCalls& recent, CallResults& results,
                                     std::vector<ResolvedFact>& out) {
    using Node = decltype(ResolvedFact::node);
    if (auto* eq = std::get_if<Fact::Eq>(&fact.node)) {
        TOVELIN_TRY_ASSIGN(ResolvedExpr left, resolve_expr(values, eq->left, type_info, ctx, recent, results));
        TOVELIN_TRY_ASSIGN(ResolvedExpr right, resolve_expr(values, eq->right, type_info, ctx, recent, results));
        out.push_back(ResolvedFact{Node(std::in_place_type<ResolvedFact::Eq>, eq->span, std::move(left), std::move(right))});
        return {};
    }
    TOVELIN_TRY_ASSIGN(ResolvedExpr e,
                       resolve_expr(values, std::get<Fact::Holds>(fact.node).expr, type_info, ctx, recent, results));
    out.push_back(ResolvedFact{Node(std::in_place_type<ResolvedFact::Holds>, std::move(e))});
    return {};
}

using ActionResult = Result<ResolvedAction, TypeError>;

struct ActionResolver {
    const SolvedSorts& values;
    const TypeInfo& type_info;
    PrimitiveContext ctx;
    RecentCalls& recent;
    CallResults& results;

    Resolved expr(const Expr& e) const { return resolve_expr(values, e, type_info, ctx, recent, results); }

    ActionResult operator()(const Action::Let& a) const {
        const SortRef& sort = solved_sort(values, a.name);
        TOVELIN_TRY_ASSIGN(ResolvedExpr value, expr(a.value));
        return ResolvedAction{ResolvedAction::Let{a.span, ResolvedVar{a.name, sort, false}, std::move(value)}};
    }
    ActionResult operator()(const Action::Set& a) const {
        TOVELIN_TRY_ASSIGN(auto args, resolve_all(values, a.args, type_info, ctx, recent, results));
        TOVELIN_TRY_ASSIGN(ResolvedExpr value, expr(a.value));
        TOVELIN_TRY_ASSIGN(ResolvedCall call,
                           resolve_call(a.table, output_sorts(args), output_sort(value), ctx, a.span, type_info));
        if (!call.is_func()) return Err(TypeError(type_errors::UnboundFunction{{a.table, a.span}}));
        return ResolvedAction{ResolvedAction::Set{a.span, std::move(call), std::move(args), std::move(value)}};
    }
    ActionResult operator()(const Action::Change& a) const {
        TOVELIN_TRY_ASSIGN(auto args, resolve_all(values, a.args, type_info, ctx, recent, results));
        const FuncTypeRef* f = type_info.func_type(a.table);
        if (!f || !same_names((*f)->input, output_sorts(args)))
            return Err(TypeError(type_errors::UnboundFunction{{a.table, a.span}}));
        return ResolvedAction{ResolvedAction::Change{a.span, a.change, ResolvedCall::func(*f), std::move(args)}};
    }
    ActionResult operator()(const Action::Union& a) const {
        TOVELIN_TRY_ASSIGN(ResolvedExpr left, expr(a.left));
        TOVELIN_TRY_ASSIGN(ResolvedExpr right, expr(a.right));
        SortRef sort = output_sort(left);
        TOVELIN_ASSERT(sort->name() == output_sort(right)->name(), "the two sides of a union have different sorts");
        if (!sort->is_eq_sort()) return Err(TypeError(type_errors::NonEqsortUnion{{sort, a.span}}));
        if (type_info.is_non_unionable(sort->name()))
            return Err(TypeError(type_errors::NonUnionableSort{{sort, a.span}}));
        return ResolvedAction{ResolvedAction::Union{a.span, std::move(left), std::move(right)}};
    }
    ActionResult operator()(const Action::Panic& a) const {
        return ResolvedAction{ResolvedAction::Panic{a.span, a.message}};
    }
    ActionResult operator()(const Action::Expr& a) const {
        TOVELIN_TRY_ASSIGN(ResolvedExpr e, expr(a.expr));
        return ResolvedAction{ResolvedAction::Expr{a.span, std::move(e)}};
    }
};

Resolved resolve_expr(const SolvedSorts& values, const Expr& expr, const TypeInfo& type_info, PrimitiveContext ctx,
                      RecentCalls& recent, CallResults& results) {
    const bool by_number = results.numbered_query();
    return detail::fold_expr<ResolvedExpr, TypeError>(
        expr, [](const Expr&) { return std::monostate{}; },
        [&](const Expr& leaf) {
            if (leaf.is_lit()) return ResolvedExpr::lit(leaf.span(), leaf.literal());
            const std::string& name = leaf.var_name();
            if (const SortRef* global = type_info.global_sort(name))
                return ResolvedExpr::var(leaf.span(), ResolvedVar{name, *global, true});
            // An argument of a call of a numbered query takes its sort by its
            // term's number once its call is reached, not by its name here.
            if (by_number && &leaf != &expr) return ResolvedExpr::var(leaf.span(), ResolvedVar{name, nullptr, false});
            return ResolvedExpr::var(leaf.span(), ResolvedVar{name, solved_sort(values, name), false});
        },
        [&](const Expr& call, std::monostate&, std::vector<ResolvedExpr>&& args) -> Resolved {
            const SortRef& result = results.next_sort(values);
            if (by_number) results.sort_arg_vars(values, args);
            // A declared function of exactly these sorts is what resolve_call
            // finds first: most calls of a rule are constructors, found so
            // without a list of their sorts.
            if (const FuncTypeRef* f = type_info.func_type(call.head()); f && takes(**f, args, result))
                return ResolvedExpr::call(call.span(), ResolvedCall::func(*f), std::move(args));
            TOVELIN_TRY_ASSIGN(ResolvedCall head,
                               recent.resolve(call.head(), output_sorts(args), result, ctx, call.span(), type_info));
            return ResolvedExpr::call(call.span(), std::move(head), std::move(args));
        });
}

}  // namespace

Result<ResolvedCall, TypeError> resolve_call(const std::string& name, const std::vector<SortRef>& inputs,
                                             const SortRef& output, PrimitiveContext ctx, const RuleSpan& span,
                                             const TypeInfo& type_info) {
    if (const FuncTypeRef* f = type_info.func_type(name)) {
        if (same_sort((*f)->output, output) && same_names((*f)->input, inputs)) return ResolvedCall::func(*f);
    }
    std::vector<SortRef> sorts = inputs;
    sorts.push_back(output);
    const std::span<const PrimitiveWithId> prims = type_info.primitives(name);
    // Rules repeat a few signatures many times: a call resolved before, with
    // nothing declared since, takes the same implementation.
    if (std::optional<size_t> known = type_info.resolved_primitive(name, ctx, sorts))
        return ResolvedCall::primitive(SpecializedPrimitive{prims[*known], inputs, output});
    const PrimitiveWithId* chosen = nullptr;
    for (const PrimitiveWithId& prim : prims) {
        if (!prim.id_for(ctx) || !primitive_accepts(prim, sorts, type_info)) continue;
        if (chosen) return Err(TypeError(type_errors::AmbiguousPrimitive{{name, ctx, span}}));
        chosen = &prim;
    }
    if (!chosen) return Err(TypeError(type_errors::UnresolvedPrimitive{{name, ctx, span}}));
    type_info.remember_resolved_primitive(name, ctx, sorts, static_cast<size_t>(chosen - prims.data()));
    return ResolvedCall::primitive(SpecializedPrimitive{*chosen, inputs, output});
}

Result<std::vector<ResolvedFact>, TypeError> resolve_facts(const SolvedSorts& values, const std::vector<Fact>& facts,
                                                           const FlatQuery& query, const TypeInfo& type_info,
                                                           PrimitiveContext ctx, std::span<const SortTerm> query_terms) {
    RecentCalls recent;
    CallResults results(query, query_terms);
    std::vector<ResolvedFact> out;
    out.reserve(facts.size());
    for (const Fact& f : facts) TOVELIN_TRY(resolve_fact(values, f, type_info, ctx, recent, results, out));
    return out;
}

Result<std::vector<ResolvedAction>, TypeError> resolve_actions(const SolvedSorts& values,
                                                               std::span<const Action> actions,
                                                               const std::vector<FlatAction>& flat,
                                                               const TypeInfo& type_info, PrimitiveContext ctx,
                                                               std::span<const uint32_t> call_numbers) {
    RecentCalls recent;
    CallResults results(flat, call_numbers);
    const ActionResolver resolver{values, type_info, ctx, recent, results};
    std::vector<ResolvedAction> out;
    out.reserve(actions.size());
    for (const Action& a : actions) {
        ActionResult r = std::visit(resolver, a.node);
        if (!r.ok()) return Err(std::move(r).error());
        out.push_back(std::move(r).value());
    }
    return out;
}

}  // namespace tovelin::zarnic::core
