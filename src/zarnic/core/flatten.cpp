// zarnic/core/flatten.cpp - flattening of facts and actions, and their constraints.
#include "zarnic/core/flatten.h"

#include <array>
#include <span>
#include <variant>

#include "common/internal_error.h"
#include "zarnic/core/detail/expr_fold.h"

namespace tovelin::zarnic::core {

namespace {

using Term = Result<AtomArg, TypeError>;

//! The term of a variable or literal as an atom argument.
AtomArg leaf_arg(const Expr& e, const TypeInfo& type_info) {
    // Literals go first because both later branches read a variable name. A name known as a global
    // becomes a global argument, so query_var_names, which collects only the Var kind, leaves it
    // out.
    if (e.is_lit()) return AtomArg::literal(e.span(), e.literal());
    if (type_info.is_global(e.var_name())) return AtomArg::global(e.span(), e.var_name());
    return AtomArg::var(e.span(), e.var_name());
}

// A query expression: each call takes its result name before its arguments are
// flattened, and its atom follows theirs. The term of the expression's value.
AtomArg flatten_query_expr(const Expr& expr, const TypeInfo& type_info, SymbolGen& symbols, FlatQuery& atoms) {
    // The three callbacks run on entering a call, at a leaf and on leaving a call. For f(g(x)) a
    // name is drawn for f, then one for g. The atoms then come out innermost first: g(x, rg), then
    // f(rg, rf).
    auto r = detail::fold_expr<AtomArg, TypeError>(
        expr, [&](const Expr& call) { return symbols.fresh(call.head()); },
        [&](const Expr& leaf) { return leaf_arg(leaf, type_info); },
        [&](const Expr& call, std::string& result, std::vector<AtomArg>&& terms) {
            AtomArg out = AtomArg::var(call.span(), result);
            // The result variable is the atom's last term. This move empties result, so out has to
            // be built from it beforehand.
            terms.push_back(AtomArg::var(call.span(), std::move(result)));
            atoms.emplace_back(call.span(), AtomHead::called(call.head()), std::move(terms));
            return out;
        });
    // None of the three callbacks returns an Err, so the value is taken without a check.
    return std::move(r).value();
}

// An action expression: variables must be bound or globals; each call takes its
// result name after its arguments, and the name becomes bound. The term of the
// expression's value.
Term flatten_action_expr(const Expr& expr, FlattenContext& ctx, std::vector<FlatAction>& out) {
    // Entering a call yields only an empty placeholder. Names are drawn on leaving, so for f(g(x))
    // the name for g comes before the one for f, the reverse of flatten_query_expr.
    return detail::fold_expr<AtomArg, TypeError>(
        expr, [](const Expr&) { return std::monostate{}; },
        [&](const Expr& leaf) -> Term {
            // Calls flattened before an unbound name is met have already been appended to out and
            // their names added to ctx.bound. flatten_actions drops its list on the error, but the
            // bound names and the drawn symbols remain.
            if (leaf.is_var() && !ctx.bound.contains(leaf.var_name()) && !ctx.type_info.is_global(leaf.var_name()))
                return Err(TypeError(type_errors::Unbound{{leaf.var_name(), leaf.span()}}));
            return leaf_arg(leaf, ctx.type_info);
        },
        [&](const Expr& call, std::monostate&, std::vector<AtomArg>&& terms) {
            std::string result = ctx.symbols.fresh(call.head());
            // The set copies the name into its own storage, so moving result into flat.var below
            // leaves no view behind that points at a moved string.
            ctx.bound.insert(result);
            AtomArg value = AtomArg::var(call.span(), result);
            // The reference holds only until out grows again. That is fine here, since the actions
            // of nested calls were appended before this callback ran and nothing else is appended
            // before it returns.
            FlatAction& flat = out.emplace_back();  // filled where it lies
            flat.kind = FlatAction::Kind::Call;
            flat.span = call.span();
            flat.var = std::move(result);
            flat.head = call.head();
            flat.terms = std::move(terms);
            return value;
        });
}

// Flattens the expressions left to right, so the calls of an earlier argument come before those of
// a later one. The first error ends the loop.
Result<std::vector<AtomArg>, TypeError> flatten_action_exprs(const std::vector<Expr>& exprs, FlattenContext& ctx,
                                                             std::vector<FlatAction>& out) {
    std::vector<AtomArg> terms;
    terms.reserve(exprs.size());
    for (const Expr& e : exprs) {
        TOVELIN_TRY_ASSIGN(AtomArg t, flatten_action_expr(e, ctx, out));
        terms.push_back(std::move(t));
    }
    return terms;
}

using Flattened = Result<void, TypeError>;

// Visitor over the action variants. Each case first flattens its expressions, which appends their
// Call entries, and then appends its own entry, so an entry's terms refer only to results computed
// earlier in the list. A let of x to f(1) gives a Call binding a fresh name r, then a Bind of x to
// r.
struct ActionFlattener {
    FlattenContext& ctx;
    std::vector<FlatAction>& out;

    // Sets kind and span only. The other fields keep their defaults, and each case fills those its
    // kind uses.
    FlatAction flat(FlatAction::Kind kind, const RuleSpan& span) {
        FlatAction f;
        f.kind = kind;
        f.span = span;
        return f;
    }

    Flattened operator()(const Action::Let& a) {
        // Tested before the value is flattened, so a rejected let appends nothing and draws no
        // names.
        if (ctx.bound.contains(a.name)) return Err(TypeError(type_errors::AlreadyDefined{{a.name, a.span}}));
        TOVELIN_TRY_ASSIGN(AtomArg value, flatten_action_expr(a.value, ctx, out));
        FlatAction f = flat(FlatAction::Kind::Bind, a.span);
        f.var = a.name;
        f.terms.push_back(std::move(value));
        out.push_back(std::move(f));
        // Binding comes after the value is flattened, so in a let of x to f(x) the inner x is
        // Unbound unless it is a global.
        ctx.bound.insert(a.name);
        return {};
    }
    Flattened operator()(const Action::Set& a) {
        // Arguments go before the value: setting f(g(a)) to h(b) appends the call of g, the call
        // of h, then the Set.
        TOVELIN_TRY_ASSIGN(auto args, flatten_action_exprs(a.args, ctx, out));
        TOVELIN_TRY_ASSIGN(AtomArg value, flatten_action_expr(a.value, ctx, out));
        FlatAction f = flat(FlatAction::Kind::Set, a.span);
        f.head = a.table;
        f.terms = std::move(args);
        f.value.push_back(std::move(value));
        // The written table gets no Call entry. The name drawn next is thrown away, but drawing it
        // still advances the generator for the names that follow.
        out.push_back(std::move(f));
        (void)ctx.symbols.fresh(a.table);  // names the written call
        return {};
    }
    Flattened operator()(const Action::Change& a) {
        TOVELIN_TRY_ASSIGN(auto args, flatten_action_exprs(a.args, ctx, out));
        FlatAction f = flat(FlatAction::Kind::Change, a.span);
        f.head = a.table;
        f.change = a.change;
        f.terms = std::move(args);
        out.push_back(std::move(f));
        (void)ctx.symbols.fresh(a.table);  // names the changed call
        return {};
    }
    Flattened operator()(const Action::Union& a) {
        TOVELIN_TRY_ASSIGN(AtomArg left, flatten_action_expr(a.left, ctx, out));
        TOVELIN_TRY_ASSIGN(AtomArg right, flatten_action_expr(a.right, ctx, out));
        FlatAction f = flat(FlatAction::Kind::Union, a.span);
        // Both sides must be present and in this order, as action_constraints reads terms 0 and 1.
        f.terms.push_back(std::move(left));
        f.terms.push_back(std::move(right));
        out.push_back(std::move(f));
        return {};
    }
    Flattened operator()(const Action::Panic& a) {
        FlatAction f = flat(FlatAction::Kind::Panic, a.span);
        f.message = a.message;
        out.push_back(std::move(f));
        return {};
    }
    Flattened operator()(const Action::Expr& a) {
        // The value's term is dropped, as only the calls matter. A bare variable or literal
        // appends nothing, though an unbound name still fails.
        TOVELIN_TRY(flatten_action_expr(a.expr, ctx, out));
        return {};
    }
};

void add_literal_constraints(SortConstraints& out, std::span<const SortTerm> terms, const TypeInfo& type_info) {
    for (const SortTerm& t : terms) literal_constraint(t, type_info, out);
}

}  // namespace

FlatQuery flatten_facts(const std::vector<Fact>& facts, const TypeInfo& type_info, SymbolGen& symbols) {
    FlatQuery atoms;
    atoms.reserve(4 * facts.size());  // a few calls per fact: atoms moved as the list grows move their spans and heads
    for (const Fact& fact : facts) {
        if (auto* eq = std::get_if<Fact::Eq>(&fact.node)) {
            AtomArg left = flatten_query_expr(eq->left, type_info, symbols, atoms);
            AtomArg right = flatten_query_expr(eq->right, type_info, symbols, atoms);
            std::vector<AtomArg> sides;
            sides.reserve(2);
            sides.push_back(std::move(left));
            sides.push_back(std::move(right));
            // For x = f(y) the list holds f(y, r) and then the equality over x and r.
            atoms.push_back(Atom{eq->span, AtomHead::equality(), std::move(sides)});
        } else {
            // The term is dropped. A fact that is just a variable or literal therefore adds no
            // atom, and such a variable is not among the names query_var_names finds.
            flatten_query_expr(std::get<Fact::Holds>(fact.node).expr, type_info, symbols, atoms);
        }
    }
    return atoms;
}

Result<std::vector<FlatAction>, TypeError> flatten_actions(std::span<const Action> actions, FlattenContext& ctx) {
    std::vector<FlatAction> flat;
    // A few calls per action: a list that grows moves every flat action again.
    flat.reserve(4 * actions.size());
    // One flattener serves the whole list and shares ctx, so a name bound by one action is visible
    // to the actions after it.
    ActionFlattener flattener{ctx, flat};
    for (const Action& a : actions) TOVELIN_TRY(std::visit(flattener, a.node));
    return flat;
}

BoundNames query_var_names(const FlatQuery& query) {
    BoundNames names;
    size_t terms = 0;
    // An upper bound, since literals, globals and repeats are counted too: f(x, x, 1, r) reserves
    // room for 4 and adds 2 names.
    for (const Atom& atom : query) terms += atom.args.size();
    names.reserve(terms);
    for (const Atom& atom : query)
        for (const AtomArg& a : atom.args)
            if (a.kind() == AtomArg::Kind::Var) names.insert_view(a.name());
    return names;
}

Result<void, TypeError> add_query(SortInference& inference, const FlatQuery& query, const TypeInfo& type_info,
                                  PrimitiveContext ctx) {
    SortProblem& problem = inference.problem;
    size_t count = 0;
    for (const Atom& atom : query) count += atom.args.size();
    // The problem may already hold required terms. The new ones start here, and the span below is
    // cut from this position.
    const size_t first = problem.required_vars.size();
    problem.required_vars.reserve(first + count);
    for (const Atom& atom : query)
        for (const AtomArg& a : atom.args) problem.require(inference.terms.number(a));
    // The span relies on require having appended one entry per argument, repeats included, in atom
    // order: atoms of 3 and 2 arguments fill positions 0 to 2 and 3 to 4. It points into
    // required_vars, so that vector must not grow while the constraints are built.
    const std::span<const SortTerm> args(problem.required_vars.data() + first, count);
    return query_constraints(query, args, inference.terms, type_info, ctx, problem.constraints);
}

namespace {

// The constraints of one flat action over `args`, which it fills with the action's terms.
Result<void, TypeError> action_constraints(const FlatAction& action, SortTerms& terms, std::vector<SortTerm>& args,
                                           const TypeInfo& type_info, SymbolGen& symbols, PrimitiveContext ctx,
                                           SortConstraints& out) {
    // The buffer belongs to the caller and is reused from one action to the next, so terms left by
    // the previous action are removed first.
    args.clear();
    for (const AtomArg& t : action.terms) args.push_back(terms.number(t));
    // Captures args by reference and reads it when run, so a case must push its last term before
    // calling this.
    auto with_call = [&]() -> Result<void, TypeError> {
        add_literal_constraints(out, args, type_info);
        return call_atom_constraints(action.head, args, terms, action.span, type_info, ctx, out);
    };
    switch (action.kind) {
        case FlatAction::Kind::Call:
            // The argument is a temporary, so it goes through own. number is kept for terms that
            // lie in the action and outlive this function.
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
            // A name without a function type is not rejected here and goes on to the call
            // constraints.
            if (const FuncTypeRef* f = type_info.func_type(action.head);
                f && (*f)->subtype == FunctionSubtype::Constructor)
                return Err(TypeError(type_errors::SetConstructorDisallowed{{action.head, action.span}}));
            // The written value takes the place of the call's result: setting f(a) to v is
            // constrained over (a, v), just as a call f(a) with result v would be.
            args.push_back(terms.number(action.value.at(0)));
            return with_call();
        }
        case FlatAction::Kind::Change:
            // A change has no variable of its own, so a fresh one stands for the result. Each run
            // over the same action draws another name.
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
        if (a.kind == FlatAction::Kind::Call || a.kind == FlatAction::Kind::Bind) {
            const SortTerm var = *inference.terms.var_term(a.var);
            inference.problem.require(var);
            // Binds are left out, so a Call, a Bind and a Call append two numbers, matching the
            // first and second Call.
            if (a.kind == FlatAction::Kind::Call) inference.call_numbers.push_back(var.number());
        }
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
    // Only constraints are returned. Unlike add_flat_actions, nothing is marked as required here,
    // even for a Call or Bind.
    SortConstraints out;
    std::vector<SortTerm> args;
    TOVELIN_TRY(action_constraints(action, terms, args, type_info, symbols, ctx, out));
    return out;
}

}  // namespace tovelin::zarnic::core
