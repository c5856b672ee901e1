// zarnic/core/flatten.cpp - flattening of facts and actions, and their constraints.
#include "zarnic/core/flatten.h"

#include <array>
#include <span>
#include <variant>

#include "common/internal_error.h"
#include "zarnic/core/detail/expr_fold.h"

namespace tovelin::zarnic::core {

namespace {

using Linked = Result<LinkedExpr, TypeError>;

LinkedExpr linked_leaf(const Expr& e) {
    if (e.is_var()) return LinkedExpr::var(e.span(), e.var_name());
    return LinkedExpr::lit(e.span(), e.literal());
}

std::vector<AtomArg> terms_of(const std::vector<LinkedExpr>& args, const TypeInfo& type_info) {
    std::vector<AtomArg> terms;
    terms.reserve(args.size() + 1);
    for (const LinkedExpr& a : args) terms.push_back(expr_atom_arg(a, type_info));
    return terms;
}

// A query expression: each call takes its result name before its arguments are
// flattened, and its atom follows theirs.
LinkedExpr flatten_query_expr(const Expr& expr, const TypeInfo& type_info, SymbolGen& symbols, FlatQuery& atoms) {
    auto r = detail::fold_expr<LinkedExpr, TypeError>(
        expr, [&](const Expr& call) { return symbols.fresh(call.head()); },
        [](const Expr& leaf) -> Linked { return linked_leaf(leaf); },
        [&](const Expr& call, std::string& result, std::vector<LinkedExpr>&& args) -> Linked {
            std::vector<AtomArg> terms = terms_of(args, type_info);
            terms.push_back(AtomArg::var(call.span(), result));
            atoms.push_back(Atom{call.span(), AtomHead::called(call.head()), std::move(terms)});
            return LinkedExpr::call(call.span(), LinkedCall{call.head(), result}, std::move(args));
        });
    return std::move(r).value();
}

// An action expression: variables must be bound or globals; each call takes its
// result name after its arguments, and the name becomes bound.
Linked flatten_action_expr(const Expr& expr, FlattenContext& ctx, std::vector<FlatAction>& out) {
    return detail::fold_expr<LinkedExpr, TypeError>(
        expr, [](const Expr&) { return std::monostate{}; },
        [&](const Expr& leaf) -> Linked {
            if (leaf.is_var() && !ctx.bound.contains(leaf.var_name()) && !ctx.type_info.is_global(leaf.var_name()))
                return Err(TypeError(type_errors::Unbound{{leaf.var_name(), leaf.span()}}));
            return linked_leaf(leaf);
        },
        [&](const Expr& call, std::monostate&, std::vector<LinkedExpr>&& args) -> Linked {
            std::vector<AtomArg> terms = terms_of(args, ctx.type_info);
            std::string result = ctx.symbols.fresh(call.head());
            ctx.bound.insert(result);
            FlatAction flat;
            flat.kind = FlatAction::Kind::Call;
            flat.span = call.span();
            flat.var = result;
            flat.head = call.head();
            flat.terms = std::move(terms);
            out.push_back(std::move(flat));
            return LinkedExpr::call(call.span(), LinkedCall{call.head(), std::move(result)}, std::move(args));
        });
}

Result<std::vector<LinkedExpr>, TypeError> flatten_action_exprs(const std::vector<Expr>& exprs, FlattenContext& ctx,
                                                                std::vector<FlatAction>& out) {
    std::vector<LinkedExpr> linked;
    linked.reserve(exprs.size());
    for (const Expr& e : exprs) {
        TOVELIN_TRY_ASSIGN(LinkedExpr l, flatten_action_expr(e, ctx, out));
        linked.push_back(std::move(l));
    }
    return linked;
}

using Flattened = Result<LinkedAction, TypeError>;

struct ActionFlattener {
    FlattenContext& ctx;
    std::vector<FlatAction>& out;

    FlatAction flat(FlatAction::Kind kind, const RuleSpan& span) {
        FlatAction f;
        f.kind = kind;
        f.span = span;
        return f;
    }

    Flattened operator()(const Action::Let& a) {
        if (ctx.bound.contains(a.name)) return Err(TypeError(type_errors::AlreadyDefined{{a.name, a.span}}));
        TOVELIN_TRY_ASSIGN(LinkedExpr value, flatten_action_expr(a.value, ctx, out));
        FlatAction f = flat(FlatAction::Kind::Bind, a.span);
        f.var = a.name;
        f.terms.push_back(expr_atom_arg(value, ctx.type_info));
        out.push_back(std::move(f));
        ctx.bound.insert(a.name);
        return LinkedAction{LinkedAction::Let{a.span, a.name, std::move(value)}};
    }
    Flattened operator()(const Action::Set& a) {
        TOVELIN_TRY_ASSIGN(auto args, flatten_action_exprs(a.args, ctx, out));
        TOVELIN_TRY_ASSIGN(LinkedExpr value, flatten_action_expr(a.value, ctx, out));
        FlatAction f = flat(FlatAction::Kind::Set, a.span);
        f.head = a.table;
        f.terms = terms_of(args, ctx.type_info);
        f.value.push_back(expr_atom_arg(value, ctx.type_info));
        out.push_back(std::move(f));
        LinkedCall call{a.table, ctx.symbols.fresh(a.table)};
        return LinkedAction{LinkedAction::Set{a.span, std::move(call), std::move(args), std::move(value)}};
    }
    Flattened operator()(const Action::Change& a) {
        TOVELIN_TRY_ASSIGN(auto args, flatten_action_exprs(a.args, ctx, out));
        FlatAction f = flat(FlatAction::Kind::Change, a.span);
        f.head = a.table;
        f.change = a.change;
        f.terms = terms_of(args, ctx.type_info);
        out.push_back(std::move(f));
        LinkedCall call{a.table, ctx.symbols.fresh(a.table)};
        return LinkedAction{LinkedAction::Change{a.span, a.change, std::move(call), std::move(args)}};
    }
    Flattened operator()(const Action::Union& a) {
        TOVELIN_TRY_ASSIGN(LinkedExpr left, flatten_action_expr(a.left, ctx, out));
        TOVELIN_TRY_ASSIGN(LinkedExpr right, flatten_action_expr(a.right, ctx, out));
        FlatAction f = flat(FlatAction::Kind::Union, a.span);
        f.terms.push_back(expr_atom_arg(left, ctx.type_info));
        f.terms.push_back(expr_atom_arg(right, ctx.type_info));
        out.push_back(std::move(f));
        return LinkedAction{LinkedAction::Union{a.span, std::move(left), std::move(right)}};
    }
    Flattened operator()(const Action::Panic& a) {
        FlatAction f = flat(FlatAction::Kind::Panic, a.span);
        f.message = a.message;
        out.push_back(std::move(f));
        return LinkedAction{LinkedAction::Panic{a.span, a.message}};
    }
    Flattened operator()(const Action::Expr& a) {
        TOVELIN_TRY_ASSIGN(LinkedExpr e, flatten_action_expr(a.expr, ctx, out));
        return LinkedAction{LinkedAction::Expr{a.span, std::move(e)}};
    }
};

void add_literal_constraints(SortConstraints& out, std::span<const SortTerm> terms, const TypeInfo& type_info) {
    for (const SortTerm& t : terms) literal_constraint(t, type_info, out);
}

}  // namespace

std::pair<FlatQuery, std::vector<LinkedFact>> flatten_facts(const std::vector<Fact>& facts, const TypeInfo& type_info,
                                                            SymbolGen& symbols) {
    FlatQuery atoms;
    std::vector<LinkedFact> linked;
    linked.reserve(facts.size());
    for (const Fact& fact : facts) {
        if (auto* eq = std::get_if<Fact::Eq>(&fact.node)) {
            LinkedExpr left = flatten_query_expr(eq->left, type_info, symbols, atoms);
            LinkedExpr right = flatten_query_expr(eq->right, type_info, symbols, atoms);
            atoms.push_back(Atom{eq->span, AtomHead::equality(),
                                 {expr_atom_arg(left, type_info), expr_atom_arg(right, type_info)}});
            linked.push_back(LinkedFact::eq(eq->span, std::move(left), std::move(right)));
        } else {
            const Expr& e = std::get<Fact::Holds>(fact.node).expr;
            linked.push_back(LinkedFact::holds(flatten_query_expr(e, type_info, symbols, atoms)));
        }
    }
    return {std::move(atoms), std::move(linked)};
}

Result<std::pair<std::vector<FlatAction>, std::vector<LinkedAction>>, TypeError> flatten_actions(
    const std::vector<Action>& actions, FlattenContext& ctx) {
    std::vector<FlatAction> flat;
    std::vector<LinkedAction> linked;
    linked.reserve(actions.size());
    ActionFlattener flattener{ctx, flat};
    for (const Action& a : actions) {
        TOVELIN_TRY_ASSIGN(LinkedAction l, std::visit(flattener, a.node));
        linked.push_back(std::move(l));
    }
    return std::pair{std::move(flat), std::move(linked)};
}

AtomArg expr_atom_arg(const LinkedExpr& expr, const TypeInfo& type_info) {
    switch (expr.kind()) {
        case LinkedExpr::Kind::Var:
            if (type_info.is_global(expr.var_name())) return AtomArg::global(expr.span(), expr.var_name());
            return AtomArg::var(expr.span(), expr.var_name());
        case LinkedExpr::Kind::Lit: return AtomArg::literal(expr.span(), expr.literal());
        case LinkedExpr::Kind::Call: return AtomArg::var(expr.span(), expr.head().result);
    }
    throw InternalError("internal error: unknown expression kind");
}

BoundNames query_var_names(const FlatQuery& query) {
    BoundNames names;
    size_t terms = 0;
    for (const Atom& atom : query) terms += atom.args.size();
    names.reserve(terms);
    for (const Atom& atom : query)
        for (const AtomArg& a : atom.args)
            if (a.kind() == AtomArg::Kind::Var) names.insert(a.name());
    return names;
}

Result<void, TypeError> add_query(SortInference& inference, const FlatQuery& query, const TypeInfo& type_info,
                                  PrimitiveContext ctx) {
    SortProblem& problem = inference.problem;
    size_t count = 0;
    for (const Atom& atom : query) count += atom.args.size();
    const size_t first = problem.required_vars.size();
    problem.required_vars.reserve(first + count);
    for (const Atom& atom : query)
        for (const AtomArg& a : atom.args) problem.require(inference.terms.number(a));
    const std::span<const SortTerm> args(problem.required_vars.data() + first, count);
    return query_constraints(query, args, inference.terms, type_info, ctx, problem.constraints);
}

namespace {

// The constraints of one flat action over `args`, which it fills with the action's terms.
Result<void, TypeError> action_constraints(const FlatAction& action, SortTerms& terms, std::vector<SortTerm>& args,
                                           const TypeInfo& type_info, SymbolGen& symbols, PrimitiveContext ctx,
                                           SortConstraints& out) {
    args.clear();
    for (const AtomArg& t : action.terms) args.push_back(terms.number(t));
    auto with_call = [&]() -> Result<void, TypeError> {
        add_literal_constraints(out, args, type_info);
        return call_atom_constraints(action.head, args, terms, action.span, type_info, ctx, out);
    };
    switch (action.kind) {
        case FlatAction::Kind::Call:
            args.push_back(terms.own(AtomArg::var(action.span, action.var)));
            return with_call();
        case FlatAction::Kind::Bind: {
            const SortTerm var = terms.own(AtomArg::var(action.span, action.var));
            const SortTerm value = args.at(0);
            add_literal_constraints(out, std::array{var, value}, type_info);
            out.same(var, value);
            return {};
        }
        case FlatAction::Kind::Set: {
            if (const FuncTypeRef* f = type_info.func_type(action.head);
                f && (*f)->subtype == FunctionSubtype::Constructor)
                return Err(TypeError(type_errors::SetConstructorDisallowed{{action.head, action.span}}));
            args.push_back(terms.number(action.value.at(0)));
            return with_call();
        }
        case FlatAction::Kind::Change:
            args.push_back(terms.own(AtomArg::var(action.span, symbols.fresh(action.head))));
            return with_call();
        case FlatAction::Kind::Union:
            add_literal_constraints(out, args, type_info);
            out.same(args.at(0), args.at(1));
            return {};
        case FlatAction::Kind::Panic: return {};
    }
    throw InternalError("internal error: unknown flat action kind");
}

}  // namespace

Result<void, TypeError> add_flat_actions(SortInference& inference, const std::vector<FlatAction>& actions,
                                         const TypeInfo& type_info, SymbolGen& symbols, PrimitiveContext ctx) {
    std::vector<SortTerm> args;
    for (const FlatAction& a : actions) {
        TOVELIN_TRY(action_constraints(a, inference.terms, args, type_info, symbols, ctx, inference.problem.constraints));
        // The variable is a fresh or newly let name: its first occurrence is the one its action just numbered.
        if (a.kind == FlatAction::Kind::Call || a.kind == FlatAction::Kind::Bind)
            inference.problem.require(*inference.terms.var_term(a.var));
    }
    return {};
}

void bind_local_var(SortInference& inference, const std::string& name, const RuleSpan& span, SortRef sort) {
    const SortTerm term = inference.terms.own(AtomArg::var(span, name));
    inference.problem.constraints.fixed(term, std::move(sort));
    inference.problem.require(term);
}

Result<SortConstraints, TypeError> flat_action_constraints(const FlatAction& action, SortTerms& terms,
                                                           const TypeInfo& type_info, SymbolGen& symbols,
                                                           PrimitiveContext ctx) {
    SortConstraints out;
    std::vector<SortTerm> args;
    TOVELIN_TRY(action_constraints(action, terms, args, type_info, symbols, ctx, out));
    return out;
}

}  // namespace tovelin::zarnic::core
