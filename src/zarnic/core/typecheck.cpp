// zarnic/core/typecheck.cpp - type checking below the command level.
#include "zarnic/core/typecheck.h"

#include <memory>
#include <variant>

#include "common/internal_error.h"
#include "zarnic/core/resolve.h"

namespace tovelin::zarnic::core {

namespace te = type_errors;

namespace {

// Gives sorts to rules, facts, actions, expressions, function declarations and schedules. The
// common path flattens the source into atoms and flat actions, adds them to a leased sort
// inference problem, solves it, and rebuilds a resolved tree from the solution; the solver's
// errors are translated into the TypeErrors users see. The order matters: a query's terms are
// numbered before those of the actions, and the flat forms have to stay alive until resolving is
// done. Only typecheck_function changes the type information.
Expr term_expr(const SortTerm& written) {
    const AtomArg& term = written.arg();
    if (term.kind() == AtomArg::Kind::Literal) return Expr::lit(term.span(), term.literal());
    return Expr::var(term.span(), term.name());
}

Expr atom_call_expr(const GenericAtom<SortTerm>& atom) {
    // Without this, size() - 1 below would wrap around for an empty atom.
    TOVELIN_ASSERT(!atom.args.empty(), "a call atom has at least its result argument");
    std::vector<Expr> args;
    args.reserve(atom.args.size() - 1);
    // The last argument is the atom's result and is left out: f with arguments x, y, r is shown as
    // a call of f on x and y.
    for (size_t i = 0; i + 1 < atom.args.size(); ++i) args.push_back(term_expr(atom.args[i]));
    // An equality atom is told by its kind and not by a name, so the name to print is supplied
    // here.
    std::string head = atom.head.kind == AtomHead::Kind::Equality ? std::string("=") : atom.head.name;
    return Expr::call(atom.span, std::move(head), std::move(args));
}

Result<SortValues, TypeError> solve(SortInference& inference) {
    auto solved = inference.problem.solve(sort_key, inference.terms.size());
    if (!solved.ok()) return Err(solve_error_to_type_error(solved.error()));
    return std::move(solved).value();
}

// The first call of a non-constructor function that is not a global's, in
// action order, each expression visited call first, then its arguments.
Result<void, TypeError> check_rule_lookups(const std::vector<ResolvedAction>& actions, const TypeInfo& type_info) {
    // An explicit stack replaces recursion, so deep nesting costs heap and not call stack. It
    // lives outside the lambda so that its memory is reused from one root to the next.
    std::vector<const ResolvedExpr*> stack;
    auto visit = [&](const ResolvedExpr& root) -> Result<void, TypeError> {
        stack.assign(1, &root);
        while (!stack.empty()) {
            const ResolvedExpr* e = stack.back();
            stack.pop_back();
            if (!e->is_call()) continue;
            const ResolvedCall& head = e->head();
            // A global can appear as a function call as well, hence the test by name. Constructors
            // and primitives pass, but their arguments are still visited.
            if (head.is_func() && head.func_type()->subtype == FunctionSubtype::Custom &&
                !type_info.is_global(head.func_type()->name))
                return Err(TypeError(te::LookupInRuleDisallowed{{head.func_type()->name, e->span()}}));
            // Pushed from last to first so that the first argument is popped next: for (f (g a) b)
            // the order is f, g, a, b. Testing before the decrement lets the unsigned index stop
            // at zero.
            for (size_t i = e->args().size(); i-- > 0;) stack.push_back(&e->args()[i]);
        }
        return {};
    };
    for (const ResolvedAction& action : actions) {
        if (auto* a = std::get_if<ResolvedAction::Let>(&action.node)) {
            TOVELIN_TRY(visit(a->value));
        } else if (auto* a = std::get_if<ResolvedAction::Set>(&action.node)) {
            // The function being set is not a lookup and is not tested itself; its arguments and
            // the new value are.
            for (const ResolvedExpr& e : a->args) TOVELIN_TRY(visit(e));
            TOVELIN_TRY(visit(a->value));
        } else if (auto* a = std::get_if<ResolvedAction::Change>(&action.node)) {
            // The changed function is passed over in the same way; only what its arguments call is
            // tested.
            for (const ResolvedExpr& e : a->args) TOVELIN_TRY(visit(e));
        } else if (auto* a = std::get_if<ResolvedAction::Union>(&action.node)) {
            TOVELIN_TRY(visit(a->left));
            TOVELIN_TRY(visit(a->right));
        } else if (auto* a = std::get_if<ResolvedAction::Expr>(&action.node)) {
            TOVELIN_TRY(visit(a->expr));
        }
    }
    return {};
}

// The terms of a query as add_query numbered them: the required terms from
// `first` (their number before it ran), every argument of every atom in order.
std::span<const SortTerm> query_terms(const SortInference& inference, const FlatQuery& query, size_t first) {
    // Atoms with 3 and 2 arguments and `first` at 0 give the first 5 required terms.
    size_t count = 0;
    for (const Atom& atom : query) count += atom.args.size();
    // More terms than these may follow, since a rule's actions are added after its query.
    TOVELIN_ASSERT(inference.problem.required_vars.size() >= first + count, "the query's terms are required in order");
    // A view into required_vars, so take it after the last term is added: growing the vector could
    // move the terms. typecheck_rule calls this once the actions are in and the problem is solved.
    return std::span<const SortTerm>(inference.problem.required_vars.data() + first, count);
}

// The flat actions stay with the problem: its terms are read where they lie.
struct CheckedActions {
    std::vector<FlatAction> flat;
    // Declared after `flat`, so it is destroyed first and the lease ends before the actions it
    // reads go away. Moving the struct keeps the vector's elements at their addresses.
    SortInferenceLease inference;
};

// Flattens one action in the environment and builds its problem.
Result<CheckedActions, TypeError> action_problem(const TypeInfo& type_info, SymbolGen& symbols, const Action& action,
                                                 const VarBindings& bindings, PrimitiveContext ctx) {
    BoundNames bound;
    // The names count as bound before flattening starts, so the action can refer to them; their
    // sorts are attached further down.
    for (const VarBinding& b : bindings) bound.insert_view(b.name);
    FlattenContext fctx{type_info, bound, symbols};
    CheckedActions out;
    TOVELIN_TRY_ASSIGN(out.flat, flatten_actions(std::span<const Action>(&action, 1), fctx));
    TOVELIN_TRY(add_flat_actions(*out.inference, out.flat, type_info, symbols, ctx));
    // Ties each outer variable to its known sort. Without this a binding such as `old` would be a
    // known name with no sort behind it.
    for (const VarBinding& b : bindings) bind_local_var(*out.inference, b.name, b.span, b.sort);
    return out;
}

// The term that stands for the value of an expression whose flat actions
// are `flat`: its own call's variable, named last, or the variable or literal.
AtomArg value_term(const Expr& expr, const std::vector<FlatAction>& flat, const TypeInfo& type_info) {
    // Relies on flattening a call to leave at least the flat action of the call itself; back() on
    // an empty list would be undefined.
    if (expr.is_call()) return AtomArg::var(expr.span(), flat.back().var);
    if (expr.is_lit()) return AtomArg::literal(expr.span(), expr.literal());
    // Asked before the plain variable case, which would otherwise take a global's name for a local
    // one.
    if (type_info.is_global(expr.var_name())) return AtomArg::global(expr.span(), expr.var_name());
    return AtomArg::var(expr.span(), expr.var_name());
}

}  // namespace

TypeError solve_error_to_type_error(const SortSolveError& error) {
    if (auto* e = error.get_if<InconsistentConstraint<SortTerm, SortRef>>())
        return TypeError(te::Mismatch{term_expr(e->term), e->demanded, e->held});
    if (auto* e = error.get_if<UnconstrainedVar<SortTerm>>()) return TypeError(te::InferenceFailure{term_expr(e->term)});
    if (auto* e = error.get_if<NoConstraintSatisfied<SortTerm, SortRef>>()) {
        std::vector<TypeError> errors;
        errors.reserve(e->errors.size());
        // Each alternative's failure is translated by the same rules, however deep the
        // alternatives nest.
        for (const SortSolveError& inner : e->errors) errors.push_back(solve_error_to_type_error(inner));
        return TypeError(te::AllAlternativeFailed{std::move(errors)});
    }
    // Not tested for null: this is the one error kind left after the three above. A new kind in
    // the solver needs its own branch before this line.
    const auto& impossible = error.get_if<ImpossibleCaseIdentified<SortTerm>>()->impossible;
    if (const auto* f = std::get_if<FunctionMismatch>(&impossible)) return TypeError(*f->types);
    const auto& arity = std::get<ArityMismatch<SortTerm>>(impossible);
    // The solver's count includes the result, which users do not write: 3 expected terms are
    // reported as 2 args. atom_call_expr drops the same last argument from the printed call.
    return TypeError(te::Arity{atom_call_expr(arity.atom), arity.expected - 1});
}

Result<ResolvedRule, TypeError> typecheck_rule(const TypeInfo& type_info, SymbolGen& symbols, const Rule& rule,
                                               bool seminaive) {
    // Both the caller's flag and the rule's own mode have to ask for seminaive evaluation. If
    // either does not, the query is checked in Read and the actions in Full, and the lookup check
    // below is skipped.
    const bool pure = seminaive && rule.eval_mode == EvalMode::Seminaive;
    const PrimitiveContext query_ctx = pure ? PrimitiveContext::Pure : PrimitiveContext::Read;
    const PrimitiveContext action_ctx = pure ? PrimitiveContext::Write : PrimitiveContext::Full;

    const FlatQuery query = flatten_facts(rule.body, type_info, symbols);
    const SortInferenceLease lease;
    SortInference& inference = *lease;
    // Read before add_query appends the query's terms; query_terms needs it to find them again.
    const size_t first = inference.problem.required_vars.size();
    TOVELIN_TRY(add_query(inference, query, type_info, query_ctx));
    // The head may use the variables of the body, so the query's names have to be collected before
    // the head is flattened.
    BoundNames bound = query_var_names(query);
    FlattenContext fctx{type_info, bound, symbols};
    TOVELIN_TRY_ASSIGN(const std::vector<FlatAction> flat, flatten_actions(rule.head, fctx));
    TOVELIN_TRY(add_flat_actions(inference, flat, type_info, symbols, action_ctx));
    // Query and actions are solved as one problem, so a use in the head can settle the sort of a
    // variable in the body, and the reverse.
    TOVELIN_TRY_ASSIGN(SortValues values, solve(inference));
    const SolvedSorts solved{inference.terms, values};
    TOVELIN_TRY_ASSIGN(auto body, resolve_facts(solved, rule.body, query, type_info, query_ctx,
                                                  query_terms(inference, query, first)));
    TOVELIN_TRY_ASSIGN(auto head, resolve_actions(solved, rule.head, flat, type_info, action_ctx, inference.call_numbers));
    // Has to wait for the resolved head, where each call is known to be a function or a primitive.
    if (pure) TOVELIN_TRY(check_rule_lookups(head, type_info));

    // Copied field by field: a new member of Rule that is not added here keeps its default in the
    // resolved rule.
    ResolvedRule out;
    out.span = rule.span;
    out.head = std::move(head);
    out.body = std::move(body);
    out.name = rule.name;
    out.ruleset = rule.ruleset;
    out.eval_mode = rule.eval_mode;
    out.no_decomp = rule.no_decomp;
    out.include_subsumed = rule.include_subsumed;
    out.values_on_demand = rule.values_on_demand;
    out.lookups_may_fail = rule.lookups_may_fail;
    out.own_writes_old = rule.own_writes_old;
    out.last_atom_new = rule.last_atom_new;
    return out;
}

// Takes the same path as a rule's body, but always in the Read context and with no actions that
// could help settle a sort.
Result<std::vector<ResolvedFact>, TypeError> typecheck_facts(const TypeInfo& type_info, SymbolGen& symbols,
                                                             const std::vector<Fact>& facts) {
    const FlatQuery query = flatten_facts(facts, type_info, symbols);
    const SortInferenceLease lease;
    SortInference& inference = *lease;
    const size_t first = inference.problem.required_vars.size();
    TOVELIN_TRY(add_query(inference, query, type_info, PrimitiveContext::Read));
    TOVELIN_TRY_ASSIGN(SortValues values, solve(inference));
    return resolve_facts(SolvedSorts{inference.terms, values}, facts, query, type_info, PrimitiveContext::Read,
                         query_terms(inference, query, first));
}

Result<ResolvedAction, TypeError> typecheck_action(const TypeInfo& type_info, SymbolGen& symbols,
                                                   const Action& action, const VarBindings& bindings,
                                                   PrimitiveContext ctx) {
    TOVELIN_TRY_ASSIGN(CheckedActions checked, action_problem(type_info, symbols, action, bindings, ctx));
    TOVELIN_TRY_ASSIGN(SortValues values, solve(*checked.inference));
    TOVELIN_TRY_ASSIGN(auto resolved, resolve_actions(SolvedSorts{checked.inference->terms, values},
                                                      std::span<const Action>(&action, 1), checked.flat, type_info, ctx,
                                                      checked.inference->call_numbers));
    // One action may flatten into several, but resolving joins them back into the one that went
    // in.
    TOVELIN_ASSERT(resolved.size() == 1, "typechecking one action gives one action");
    return std::move(resolved[0]);
}

Result<ResolvedExpr, TypeError> typecheck_expr(const TypeInfo& type_info, SymbolGen& symbols, const Expr& expr,
                                               const VarBindings& bindings, PrimitiveContext ctx) {
    // The expression is checked as an action that merely evaluates it, so actions and expressions
    // share one path, and the result is unwrapped again below.
    Action action{Action::Expr{expr.span(), expr}};
    TOVELIN_TRY_ASSIGN(ResolvedAction resolved, typecheck_action(type_info, symbols, action, bindings, ctx));
    auto* e = std::get_if<ResolvedAction::Expr>(&resolved.node);
    if (!e) throw InternalError("internal error: entered unreachable code");
    return std::move(e->expr);
}

Result<ResolvedExpr, TypeError> typecheck_expr_against(const TypeInfo& type_info, SymbolGen& symbols,
                                                       const Expr& expr, const VarBindings& bindings,
                                                       const SortRef& expected, PrimitiveContext ctx) {
    Action action{Action::Expr{expr.span(), expr}};
    TOVELIN_TRY_ASSIGN(CheckedActions checked, action_problem(type_info, symbols, action, bindings, ctx));
    SortInference& inference = *checked.inference;
    // Demanding the sort before solving lets it take part in inference, for instance where the
    // arguments alone do not settle an overload. value_term returns a temporary, so the term is
    // first handed to the inference's own store.
    inference.problem.constraints.fixed(inference.terms.own(value_term(expr, checked.flat, type_info)), expected);
    TOVELIN_TRY_ASSIGN(SortValues values, solve(inference));
    TOVELIN_TRY_ASSIGN(auto resolved, resolve_actions(SolvedSorts{inference.terms, values}, std::span<const Action>(&action, 1),
                                                      checked.flat, type_info, ctx, inference.call_numbers));
    auto* e = std::get_if<ResolvedAction::Expr>(&resolved.at(0).node);
    if (!e) throw InternalError("internal error: entered unreachable code");
    SortRef actual = output_sort(e->expr);
    // Compares names and not pointers; a name stands for one sort in the registry. The error shows
    // the expression as it was written.
    if (actual->name() != expected->name()) return Err(TypeError(te::Mismatch{expr, expected, actual}));
    return std::move(e->expr);
}

Result<std::vector<ResolvedExpr>, TypeError> typecheck_exprs(const TypeInfo& type_info, SymbolGen& symbols,
                                                             const std::vector<Expr>& exprs) {
    std::vector<ResolvedExpr> out;
    out.reserve(exprs.size());
    for (const Expr& e : exprs) {
        // Each expression gets a problem of its own with no variables bound, so a sort found for
        // one does not help another. The first error ends the loop and drops the finished results.
        TOVELIN_TRY_ASSIGN(ResolvedExpr r, typecheck_expr(type_info, symbols, e, {}, PrimitiveContext::Full));
        out.push_back(std::move(r));
    }
    return out;
}

Result<ResolvedFunctionDecl, TypeError> typecheck_function(TypeInfo& type_info, SymbolGen& symbols,
                                                           const FunctionDecl& decl) {
    const std::string& name = decl.name;
    // The tests of name and schema all come before insert_func_type, so a declaration they refuse
    // changes nothing. Their order decides which error is reported when several apply.
    if (type_info.sort(name)) return Err(TypeError(te::SortAlreadyBound{{name, decl.span}}));
    if (type_info.is_primitive(name)) return Err(TypeError(te::PrimitiveAlreadyBound{{name, decl.span}}));
    if (decl.term_constructor && decl.schema.input.empty())
        return Err(TypeError(te::TermConstructorNoInputs{{name, decl.span}}));
    std::vector<SortRef> input;
    input.reserve(decl.schema.input.size());
    for (const std::string& s : decl.schema.input) {
        const SortRef* sort = type_info.sort(s);
        if (!sort) return Err(TypeError(te::UndefinedSort{{s, decl.span}}));
        input.push_back(*sort);
    }
    const SortRef* output = type_info.sort(decl.schema.output);
    if (!output) return Err(TypeError(te::UndefinedSort{{decl.schema.output, decl.span}}));
    // A rejected declaration leaves the earlier signature of its name in place.
    if (type_info.func_type(name)) return Err(TypeError(te::FunctionAlreadyBound{{name, decl.span}}));
    // A custom function may return any registered sort; the eq-sort rule binds constructors alone.
    if (decl.subtype == FunctionSubtype::Constructor && !(*output)->is_eq_sort())
        return Err(TypeError(te::ConstructorOutputNotSort{{name, decl.span}}));
    // Entered before the merge expression is checked, so the function is already known while that
    // expression is resolved. Its input sorts are moved out here and must not be read below.
    type_info.insert_func_type(std::make_shared<const FuncType>(FuncType{name, decl.subtype, std::move(input), *output}));

    ResolvedFunctionDecl out;
    out.name = decl.name;
    out.subtype = decl.subtype;
    out.schema = decl.schema;
    out.cost = decl.cost;
    out.unextractable = decl.unextractable;
    out.internal_hidden = decl.internal_hidden;
    out.internal_let = decl.internal_let;
    out.span = decl.span;
    out.term_constructor = decl.term_constructor;
    if (decl.merge) {
        // The merge sees two variables of the output sort: for a function returning i64, both
        // `old` and `new` are i64. No other local name is bound in it.
        const VarBindings bindings = {{"old", decl.span, *output}, {"new", decl.span, *output}};
        TOVELIN_TRY_ASSIGN(ResolvedExpr merge,
                           typecheck_expr(type_info, symbols, *decl.merge, bindings, PrimitiveContext::Write));
        out.merge = std::move(merge);
    }
    return out;
}

Result<ResolvedSchedule, TypeError> typecheck_schedule(const TypeInfo& type_info, SymbolGen& symbols,
                                                       const Schedule& schedule) {
    using S = Schedule;
    using RS = ResolvedSchedule;
    if (auto* s = std::get_if<S::Saturate>(&schedule.node)) {
        TOVELIN_TRY_ASSIGN(RS inner, typecheck_schedule(type_info, symbols, *s->inner));
        // Boxed because a schedule contains a schedule; the node could not hold its own type by
        // value.
        return RS{RS::Saturate{s->span, Box<RS>(std::move(inner))}};
    }
    if (auto* s = std::get_if<S::Repeat>(&schedule.node)) {
        TOVELIN_TRY_ASSIGN(RS inner, typecheck_schedule(type_info, symbols, *s->inner));
        return RS{RS::Repeat{s->span, s->count, Box<RS>(std::move(inner))}};
    }
    if (auto* s = std::get_if<S::Run>(&schedule.node)) {
        ResolvedRunConfig config;
        config.ruleset = s->config.ruleset;
        // A run without a condition leaves `until` unset rather than turning it into an empty list
        // of facts.
        if (s->config.until) {
            TOVELIN_TRY_ASSIGN(auto until, typecheck_facts(type_info, symbols, *s->config.until));
            config.until = std::move(until);
        }
        return RS{RS::Run{s->span, std::move(config)}};
    }
    // The remaining kind; std::get throws if another is held, so a new kind needs its own branch
    // above. An empty sequence stays an empty sequence.
    const auto& seq = std::get<S::Sequence>(schedule.node);
    std::vector<RS> items;
    items.reserve(seq.items.size());
    for (const S& item : seq.items) {
        // Items are checked in order, and the first error ends the check of the whole schedule.
        TOVELIN_TRY_ASSIGN(RS r, typecheck_schedule(type_info, symbols, item));
        items.push_back(std::move(r));
    }
    return RS{RS::Sequence{seq.span, std::move(items)}};
}

}  // namespace tovelin::zarnic::core
