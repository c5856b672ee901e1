// zarnic/core/remove_globals.cpp - turning global variables into nullary functions.
#include "zarnic/core/remove_globals.h"

#include <algorithm>
#include <variant>

#include <absl/container/inlined_vector.h>

#include "common/flat_hash.h"
#include "common/internal_error.h"

namespace tovelin::zarnic::core {

namespace {

ResolvedCall global_call(const ResolvedVar& var, FunctionSubtype subtype) {
    if (!var.is_global_ref) throw InternalError("resolved_var_to_call called on non-global var");
    return ResolvedCall::func(std::make_shared<const FuncType>(FuncType{var.name, subtype, {}, var.sort}));
}

bool has_global_ref(const ResolvedExpr& root) {
    // Asked of every expression of every rule: the walk stops at the first
    // reference, and the stack of a small expression stays off the heap.
    absl::InlinedVector<const ResolvedExpr*, 16> stack{&root};
    while (!stack.empty()) {
        const ResolvedExpr* e = stack.back();
        stack.pop_back();
        if (e->is_var() && e->var_name().is_global_ref) return true;
        if (e->is_call())
            for (const ResolvedExpr& arg : e->args()) stack.push_back(&arg);
    }
    return false;
}

// Every global reference becomes a call, without arguments, of the function
// (Custom) or constructor (proof mode) that stands for the global. Most
// expressions have none and are kept as they are, not rebuilt.
template <FunctionSubtype Subtype = FunctionSubtype::Custom>
ResolvedExpr replace_global_refs(ResolvedExpr e) {
    if (!has_global_ref(e)) return e;
    return map_expr_post_order(std::move(e), [](ResolvedExpr x) {
        if (!x.is_var() || !x.var_name().is_global_ref) return x;
        return ResolvedExpr::call(x.span(), global_call(x.var_name(), Subtype), {});
    });
}

// Calls `f` on each expression of an action in field order (heads of set and
// change stay); `Action` is ResolvedAction or const ResolvedAction.
template <typename Action, typename F>
void for_each_action_expr(Action& action, F&& f) {
    using A = ResolvedAction;
    if (auto* a = std::get_if<A::Let>(&action.node)) {
        f(a->value);
    } else if (auto* a = std::get_if<A::Set>(&action.node)) {
        for (auto& e : a->args) f(e);
        f(a->value);
    } else if (auto* a = std::get_if<A::Change>(&action.node)) {
        for (auto& e : a->args) f(e);
    } else if (auto* a = std::get_if<A::Union>(&action.node)) {
        f(a->left);
        f(a->right);
    } else if (auto* a = std::get_if<A::Expr>(&action.node)) {
        f(a->expr);
    }
}

// Calls `f` on each expression of a fact, left before right.
template <typename Fact, typename F>
void for_each_fact_expr(Fact& fact, F&& f) {
    if (auto* eq = std::get_if<ResolvedFact::Eq>(&fact.node)) {
        f(eq->left);
        f(eq->right);
    } else {
        f(std::get<ResolvedFact::Holds>(fact.node).expr);
    }
}

// Rewrites the expressions of an action in field order (heads of set and change stay).
template <typename Rewrite>
void rewrite_action(ResolvedAction& action, Rewrite&& rewrite) {
    for_each_action_expr(action, [&](ResolvedExpr& e) { e = rewrite(std::move(e)); });
}

template <typename Rewrite>
void rewrite_fact(ResolvedFact& fact, Rewrite&& rewrite) {
    for_each_fact_expr(fact, [&](ResolvedExpr& e) { e = rewrite(std::move(e)); });
}

template <typename Rewrite>
void rewrite_schedule(ResolvedSchedule& schedule, Rewrite&& rewrite) {
    using S = ResolvedSchedule;
    if (auto* s = std::get_if<S::Saturate>(&schedule.node)) return rewrite_schedule(*s->inner, rewrite);
    if (auto* s = std::get_if<S::Repeat>(&schedule.node)) return rewrite_schedule(*s->inner, rewrite);
    if (auto* s = std::get_if<S::Sequence>(&schedule.node)) {
        for (S& item : s->items) rewrite_schedule(item, rewrite);
        return;
    }
    auto& run = std::get<S::Run>(schedule.node);
    if (run.config.until)
        for (ResolvedFact& f : *run.config.until) rewrite_fact(f, rewrite);
}

// The global references of the commands that declare nothing: the function's
// merge expression, an extract's expressions, a schedule's until-facts, a
// check's facts and an output's expressions.
template <typename Rewrite>
void rewrite_other_command(ResolvedNCommand& command, Rewrite&& rewrite) {
    if (auto* c = std::get_if<ResolvedFunctionDecl>(&command.node)) {
        if (c->merge) c->merge = rewrite(std::move(*c->merge));
    } else if (auto* c = std::get_if<ResolvedExtract>(&command.node)) {
        c->expr = rewrite(std::move(c->expr));
        c->num_variants = rewrite(std::move(c->num_variants));
    } else if (auto* c = std::get_if<ResolvedRunSchedule>(&command.node)) {
        rewrite_schedule(c->schedule, rewrite);
    } else if (auto* c = std::get_if<ResolvedCheck>(&command.node)) {
        for (ResolvedFact& f : c->facts) rewrite_fact(f, rewrite);
    } else if (auto* c = std::get_if<ResolvedOutput>(&command.node)) {
        for (ResolvedExpr& e : c->exprs) e = rewrite(std::move(e));
    }
}

// A global and the fresh rule variable that replaces it in a rule's actions.
struct HeadGlobals {
    std::vector<std::pair<ResolvedVar, ResolvedExpr>> entries;  // in order of first reference
    FlatHashMap<std::string, size_t> index;             // name and sort name -> entry

    static std::string key(const ResolvedVar& v) {
        return v.name + '\n' + std::string(v.sort->name());
    }
    void record(const ResolvedVar& global, ResolvedExpr replacement) {
        auto [it, inserted] = index.try_emplace(key(global), entries.size());
        if (inserted)
            entries.emplace_back(global, std::move(replacement));
        else
            entries[it->second].second = std::move(replacement);
    }
    const ResolvedExpr& replacement(const ResolvedVar& global) const {
        auto it = index.find(key(global));
        TOVELIN_ASSERT(it != index.end(), "every global of a rule's actions has its variable");
        return entries[it->second].second;
    }
};

// Whether some expression of the rule refers to a global: most rules refer to
// none, and are kept as they are instead of being moved out and rebuilt.
bool rule_has_global_ref(const ResolvedRule& rule) {
    bool found = false;
    auto check = [&found](const ResolvedExpr& e) { found = found || has_global_ref(e); };
    for (const ResolvedFact& f : rule.body) for_each_fact_expr(f, check);
    for (const ResolvedAction& a : rule.head) for_each_action_expr(a, check);
    return found;
}

ResolvedRule remove_rule_globals(ResolvedRule rule, SymbolGen& symbols) {
    HeadGlobals globals;
    auto collect = [&](ResolvedExpr e) {
        visit_expr_post_order(e, [&](const ResolvedExpr& x) {
            if (!x.is_var() || !x.var_name().is_global_ref) return;
            const ResolvedVar& g = x.var_name();
            ResolvedVar fresh{symbols.fresh(g.name), g.sort, false};
            globals.record(g, ResolvedExpr::var(x.span(), std::move(fresh)));
        });
        return e;
    };
    for (ResolvedAction& a : rule.head) rewrite_action(a, collect);

    for (ResolvedFact& f : rule.body) rewrite_fact(f, replace_global_refs<>);
    for (const auto& [global, var] : globals.entries) {
        rule.body.push_back(ResolvedFact::eq(
            var.span(), ResolvedExpr::call(var.span(), resolved_var_to_call(global), {}), var));
    }
    auto substitute = [&globals](ResolvedExpr e) {
        return map_expr_post_order(std::move(e), [&globals](ResolvedExpr x) {
            if (!x.is_var() || !x.var_name().is_global_ref) return x;
            return globals.replacement(x.var_name());
        });
    };
    // Every global of the actions has an entry: without one there is nothing to substitute.
    if (!globals.entries.empty())
        for (ResolvedAction& a : rule.head) rewrite_action(a, substitute);
    return rule;
}

ResolvedFunctionDecl global_function(const std::string& name, const SortRef& sort, const RuleSpan& span) {
    ResolvedFunctionDecl decl;
    decl.name = name;
    decl.subtype = FunctionSubtype::Custom;
    decl.schema = Schema{{}, std::string(sort->name())};
    decl.unextractable = true;
    decl.internal_hidden = false;
    decl.internal_let = true;
    decl.span = span;
    return decl;
}

}  // namespace

ResolvedCall resolved_var_to_call(const ResolvedVar& var) { return global_call(var, FunctionSubtype::Custom); }

std::vector<ResolvedNCommand> remove_globals_cmd(ResolvedNCommand command, SymbolGen& symbols) {
    std::vector<ResolvedNCommand> out;
    if (auto* c = std::get_if<ResolvedCoreAction>(&command.node)) {
        if (auto* let = std::get_if<ResolvedAction::Let>(&c->action.node)) {
            SortRef sort = output_sort(let->value);
            out.push_back(ResolvedNCommand(global_function(let->name.name, sort, let->span)));
            auto head = ResolvedCall::func(
                std::make_shared<const FuncType>(FuncType{let->name.name, FunctionSubtype::Custom, {}, sort}));
            out.push_back(ResolvedNCommand(ResolvedCoreAction{ResolvedAction{ResolvedAction::Set{
                let->span, std::move(head), {}, replace_global_refs(std::move(let->value))}}}));
            return out;
        }
        rewrite_action(c->action, replace_global_refs<>);
    } else if (auto* c = std::get_if<ResolvedNormRule>(&command.node)) {
        if (rule_has_global_ref(c->rule)) c->rule = remove_rule_globals(std::move(c->rule), symbols);
    } else if (auto* c = std::get_if<ResolvedFail>(&command.node)) {
        std::vector<ResolvedNCommand> inner = remove_globals_cmd(std::move(*c->command), symbols);
        TOVELIN_ASSERT(!inner.empty(), "removing globals keeps at least one command");
        for (size_t i = 0; i + 1 < inner.size(); ++i) out.push_back(std::move(inner[i]));
        out.push_back(ResolvedNCommand(ResolvedFail{c->span, Box<ResolvedNCommand>(std::move(inner.back()))}));
        return out;
    } else {
        rewrite_other_command(command, replace_global_refs<>);
    }
    out.push_back(std::move(command));
    return out;
}

std::vector<ResolvedNCommand> remove_globals_cmd_for_proofs(ResolvedNCommand command) {
    constexpr auto replace = replace_global_refs<FunctionSubtype::Constructor>;
    std::vector<ResolvedNCommand> out;
    if (auto* c = std::get_if<ResolvedCoreAction>(&command.node)) {
        if (auto* let = std::get_if<ResolvedAction::Let>(&c->action.node)) {
            SortRef sort = output_sort(let->value);
            if (!sort->is_eq_sort()) {
                throw InternalError("Global variable " + let->name.name + " has non-eq sort " +
                                    std::string(sort->name()));
            }
            ResolvedFunctionDecl decl = global_function(let->name.name, sort, let->span);
            decl.subtype = FunctionSubtype::Constructor;
            out.push_back(ResolvedNCommand(std::move(decl)));
            ResolvedVar global{let->name.name, sort, true};
            ResolvedExpr call = ResolvedExpr::call(let->span, global_call(global, FunctionSubtype::Constructor), {});
            out.push_back(ResolvedNCommand(ResolvedCoreAction{
                ResolvedAction{ResolvedAction::Union{let->span, std::move(call), replace(std::move(let->value))}}}));
            return out;
        }
        rewrite_action(c->action, replace);
    } else if (auto* c = std::get_if<ResolvedNormRule>(&command.node)) {
        // Head and body call the global's constructor; no fact is added.
        for (ResolvedFact& f : c->rule.body) rewrite_fact(f, replace);
        for (ResolvedAction& a : c->rule.head) rewrite_action(a, replace);
    } else if (auto* c = std::get_if<ResolvedFail>(&command.node)) {
        std::vector<ResolvedNCommand> inner = remove_globals_cmd_for_proofs(std::move(*c->command));
        if (inner.empty()) throw InternalError("remove_globals_cmd returned empty result");
        for (size_t i = 0; i + 1 < inner.size(); ++i) out.push_back(std::move(inner[i]));
        out.push_back(ResolvedNCommand(ResolvedFail{c->span, Box<ResolvedNCommand>(std::move(inner.back()))}));
        return out;
    } else {
        rewrite_other_command(command, replace);
    }
    out.push_back(std::move(command));
    return out;
}

std::vector<ResolvedNCommand> remove_globals_for_proofs(std::vector<ResolvedNCommand> program) {
    std::vector<ResolvedNCommand> out;
    out.reserve(program.size());
    for (ResolvedNCommand& c : program)
        for (ResolvedNCommand& r : remove_globals_cmd_for_proofs(std::move(c))) out.push_back(std::move(r));
    return out;
}

std::vector<ResolvedNCommand> remove_globals(std::vector<ResolvedNCommand> program, SymbolGen& symbols) {
    // Most programs declare and add rules without naming a global: they are
    // kept as they are, not moved command by command into a new list.
    auto kept = [](const ResolvedNCommand& c) {
        if (auto* r = std::get_if<ResolvedNormRule>(&c.node)) return !rule_has_global_ref(r->rule);
        if (auto* f = std::get_if<ResolvedFunctionDecl>(&c.node)) return !f->merge || !has_global_ref(*f->merge);
        return std::holds_alternative<SortCommand>(c.node) || std::holds_alternative<AddRulesetCommand>(c.node) ||
               std::holds_alternative<UnstableCombinedRulesetCommand>(c.node);
    };
    if (std::all_of(program.begin(), program.end(), kept)) return program;
    std::vector<ResolvedNCommand> out;
    out.reserve(program.size());
    for (ResolvedNCommand& c : program)
        for (ResolvedNCommand& r : remove_globals_cmd(std::move(c), symbols)) out.push_back(std::move(r));
    return out;
}

}  // namespace tovelin::zarnic::core
