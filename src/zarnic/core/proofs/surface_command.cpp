// zarnic/core/proofs/surface_command.cpp - resolved commands back to surface commands.
//
// A structural copy in which every resolved call head and variable is replaced
// by its name; spans are kept. Expressions are copied with an explicit stack.
#include <variant>

#include "common/visit.h"
#include "zarnic/core/proofs/term_encoding.h"

namespace tovelin::zarnic::core {

namespace {

Expr surface_expr(const ResolvedExpr& root) {
    auto leaf = [](const ResolvedExpr& e) {
        if (e.is_var()) return Expr::var(e.span(), e.var_name().name);
        return Expr::lit(e.span(), e.literal());
    };
    if (!root.is_call()) return leaf(root);
    struct Frame {
        const ResolvedExpr* call;
        size_t next = 0;
        std::vector<Expr> args;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{&root, 0, {}});
    for (;;) {
        Frame& top = stack.back();
        if (top.next < top.call->args().size()) {
            const ResolvedExpr& a = top.call->args()[top.next++];
            if (a.is_call()) {
                stack.push_back(Frame{&a, 0, {}});
            } else {
                top.args.push_back(leaf(a));
            }
            continue;
        }
        Expr done = Expr::call(top.call->span(), std::string(top.call->head().name()), std::move(top.args));
        stack.pop_back();
        if (stack.empty()) return done;
        stack.back().args.push_back(std::move(done));
    }
}

std::vector<Expr> surface_exprs(const std::vector<ResolvedExpr>& exprs) {
    std::vector<Expr> out;
    out.reserve(exprs.size());
    for (const ResolvedExpr& e : exprs) out.push_back(surface_expr(e));
    return out;
}

Fact surface_fact(const ResolvedFact& fact) {
    if (const auto* eq = std::get_if<ResolvedFact::Eq>(&fact.node))
        return Fact::eq(eq->span, surface_expr(eq->left), surface_expr(eq->right));
    return Fact::holds(surface_expr(std::get<ResolvedFact::Holds>(fact.node).expr));
}

std::vector<Fact> surface_facts(const std::vector<ResolvedFact>& facts) {
    std::vector<Fact> out;
    out.reserve(facts.size());
    for (const ResolvedFact& f : facts) out.push_back(surface_fact(f));
    return out;
}

Action surface_action(const ResolvedAction& action) {
    using A = ResolvedAction;
    return std::visit(Overloaded{
                          [](const A::Let& a) { return Action{Action::Let{a.span, a.name.name, surface_expr(a.value)}}; },
                          [](const A::Set& a) {
                              return Action{Action::Set{a.span, std::string(a.table.name()), surface_exprs(a.args),
                                                        surface_expr(a.value)}};
                          },
                          [](const A::Change& a) {
                              return Action{Action::Change{a.span, a.change, std::string(a.table.name()),
                                                           surface_exprs(a.args)}};
                          },
                          [](const A::Union& a) {
                              return Action{Action::Union{a.span, surface_expr(a.left), surface_expr(a.right)}};
                          },
                          [](const A::Panic& a) { return Action{Action::Panic{a.span, a.message}}; },
                          [](const A::Expr& a) { return Action{Action::Expr{a.span, surface_expr(a.expr)}}; },
                      },
                      action.node);
}

Rule surface_rule(const ResolvedRule& r) {
    Rule out;
    out.span = r.span;
    for (const ResolvedAction& a : r.head) out.head.push_back(surface_action(a));
    out.body = surface_facts(r.body);
    out.name = r.name;
    out.ruleset = r.ruleset;
    out.eval_mode = r.eval_mode;
    out.no_decomp = r.no_decomp;
    out.include_subsumed = r.include_subsumed;
    return out;
}

Schedule surface_schedule(const ResolvedSchedule& s) {
    using RS = ResolvedSchedule;
    return std::visit(Overloaded{
                          [](const RS::Saturate& x) {
                              return Schedule{Schedule::Saturate{x.span, Box<Schedule>(surface_schedule(*x.inner))}};
                          },
                          [](const RS::Repeat& x) {
                              return Schedule{
                                  Schedule::Repeat{x.span, x.count, Box<Schedule>(surface_schedule(*x.inner))}};
                          },
                          [](const RS::Sequence& x) {
                              Schedule::Sequence seq{x.span, {}};
                              for (const RS& item : x.items) seq.items.push_back(surface_schedule(item));
                              return Schedule{std::move(seq)};
                          },
                          [](const RS::Run& x) {
                              RunConfig config{x.config.ruleset, std::nullopt};
                              if (x.config.until) config.until = surface_facts(*x.config.until);
                              return Schedule{Schedule::Run{x.span, std::move(config)}};
                          },
                      },
                      s.node);
}

struct ToSurface {
    Command operator()(const ResolvedFunctionDecl& d) const {
        FunctionDecl decl;
        decl.name = d.name;
        decl.subtype = d.subtype;
        decl.schema = d.schema;
        if (d.merge) decl.merge = surface_expr(*d.merge);
        decl.cost = d.cost;
        decl.unextractable = d.unextractable;
        decl.internal_hidden = d.internal_hidden;
        decl.internal_let = d.internal_let;
        decl.span = d.span;
        decl.term_constructor = d.term_constructor;
        return to_command(NCommand(std::move(decl)));
    }
    Command operator()(const ResolvedNormRule& c) const { return RuleCommand{surface_rule(c.rule)}; }
    Command operator()(const ResolvedCoreAction& c) const { return ActionCommand{surface_action(c.action)}; }
    Command operator()(const ResolvedExtract& c) const {
        return ExtractCommand{c.span, surface_expr(c.expr), surface_expr(c.num_variants)};
    }
    Command operator()(const ResolvedRunSchedule& c) const { return RunScheduleCommand{surface_schedule(c.schedule)}; }
    Command operator()(const ResolvedCheck& c) const { return CheckCommand{c.span, surface_facts(c.facts)}; }
    Command operator()(const ResolvedProveExists& c) const {
        return ProveExistsCommand{c.span, std::string(c.constructor.name())};
    }
    Command operator()(const ResolvedOutput& c) const { return OutputCommand{c.span, c.file, surface_exprs(c.exprs)}; }
    Command operator()(const ResolvedFail& c) const {
        return FailCommand{c.span, Box<Command>(to_surface_command(*c.command))};
    }
    template <typename Same>
    Command operator()(const Same& c) const {
        return c;
    }
};

}  // namespace

Command to_surface_command(const ResolvedNCommand& command) { return std::visit(ToSurface{}, command.node); }

}  // namespace tovelin::zarnic::core
