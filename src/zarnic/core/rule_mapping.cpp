// zarnic/core/rule_mapping.cpp - resolved trees turned back into surface trees.
#include "zarnic/core/rule_mapping.h"

#include <vector>

namespace tovelin::zarnic::core {

// Arguments are mapped left to right and before the call that holds them: for f(x, g(y)) the
// mappings see x, y, g, f in that order, which matters to a mapping that keeps state.
Expr map_calls_and_vars(const ResolvedExpr& root, const CallMapping& map_call, const VarMapping& map_var) {
    auto leaf = [&](const ResolvedExpr& e) {
        return e.is_lit() ? Expr::lit(e.span(), e.literal()) : Expr::var(e.span(), map_var(e.var_name()));
    };
    if (!root.is_call()) return leaf(root);
    // Post-order with an explicit stack: deep expressions take no C++ stack.
    struct Frame {
        // Points into the tree under root, which is only read and must outlive the walk.
        const ResolvedExpr* e;
        // Index of the next argument to visit; it runs one ahead of args.size() while a nested
        // call is being built in the frame above.
        size_t next;
        std::vector<Expr> args;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{&root, 0, {}});
    for (;;) {
        Frame& top = stack.back();
        if (top.next < top.e->args().size()) {
            const ResolvedExpr& arg = top.e->args()[top.next++];
            if (arg.is_call()) {
                // The push may move the frames, so top must not be used after it; the loop fetches
                // it again. next has already advanced, so the parent resumes behind this argument.
                stack.push_back(Frame{&arg, 0, {}});
            } else {
                top.args.push_back(leaf(arg));
            }
            continue;
        }
        // Built before the pop, which destroys the frame top refers to. A call without arguments
        // comes here at once, with empty args.
        Expr done = Expr::call(top.e->span(), map_call(top.e->head()), std::move(top.args));
        stack.pop_back();
        if (stack.empty()) return done;
        stack.back().args.push_back(std::move(done));
    }
}

Fact map_calls_and_vars(const ResolvedFact& fact, const CallMapping& map_call, const VarMapping& map_var) {
    if (auto* eq = std::get_if<ResolvedFact::Eq>(&fact.node)) {
        // The two sides are function arguments, so C++ leaves open which is mapped first.
        return Fact::eq(eq->span, map_calls_and_vars(eq->left, map_call, map_var),
                        map_calls_and_vars(eq->right, map_call, map_var));
    }
    return Fact::holds(map_calls_and_vars(std::get<ResolvedFact::Holds>(fact.node).expr, map_call, map_var));
}

// The braced initializers below run left to right, so a Let's variable is mapped before its value,
// and a Set's table before its arguments, unlike the head of a nested call.
Action map_calls_and_vars(const ResolvedAction& action, const CallMapping& map_call, const VarMapping& map_var) {
    using R = ResolvedAction;
    auto expr = [&](const ResolvedExpr& e) { return map_calls_and_vars(e, map_call, map_var); };
    auto exprs = [&](const std::vector<ResolvedExpr>& es) {
        std::vector<Expr> out;
        out.reserve(es.size());
        for (const ResolvedExpr& e : es) out.push_back(expr(e));
        return out;
    };
    if (auto* a = std::get_if<R::Let>(&action.node)) return Action{Action::Let{a->span, map_var(a->name), expr(a->value)}};
    if (auto* a = std::get_if<R::Set>(&action.node)) {
        return Action{Action::Set{a->span, map_call(a->table), exprs(a->args), expr(a->value)}};
    }
    if (auto* a = std::get_if<R::Change>(&action.node)) {
        return Action{Action::Change{a->span, a->change, map_call(a->table), exprs(a->args)}};
    }
    if (auto* a = std::get_if<R::Union>(&action.node)) return Action{Action::Union{a->span, expr(a->left), expr(a->right)}};
    if (auto* a = std::get_if<R::Panic>(&action.node)) return Action{Action::Panic{a->span, a->message}};
    // Last remaining kind: std::get throws std::bad_variant_access on any other, so a new kind of
    // action needs its own branch above.
    const auto& e = std::get<R::Expr>(action.node);
    return Action{Action::Expr{e.span, expr(e.expr)}};
}

// The head is mapped before the body, so a mapping with state meets the variables of the actions
// first.
Rule map_calls_and_vars(ResolvedRule rule, const CallMapping& map_call, const VarMapping& map_var) {
    Rule out;
    out.span = std::move(rule.span);
    out.head.reserve(rule.head.size());
    for (const ResolvedAction& a : rule.head) out.head.push_back(map_calls_and_vars(a, map_call, map_var));
    out.body.reserve(rule.body.size());
    for (const ResolvedFact& f : rule.body) out.body.push_back(map_calls_and_vars(f, map_call, map_var));
    out.name = std::move(rule.name);
    out.ruleset = std::move(rule.ruleset);
    // Fields are carried over one by one; one added to rules later keeps its default here until it
    // gets a line too.
    out.eval_mode = rule.eval_mode;
    out.no_decomp = rule.no_decomp;
    out.include_subsumed = rule.include_subsumed;
    out.values_on_demand = rule.values_on_demand;
    out.lookups_may_fail = rule.lookups_may_fail;
    out.own_writes_old = rule.own_writes_old;
    out.last_atom_new = rule.last_atom_new;
    return out;
}

std::string call_name(const ResolvedCall& call) { return std::string(call.name()); }

std::string var_name(const ResolvedVar& var) { return var.name; }

}  // namespace tovelin::zarnic::core
