// zarnic/core/proofs/surface_command.cpp - resolved commands back to surface commands.
//
// A structural copy in which every resolved call head and variable is replaced
// by its name (the rule mappings of rule_mapping.h); spans are kept.
#include <variant>

#include "common/visit.h"
#include "zarnic/core/proofs/term_encoding.h"
#include "zarnic/core/rule_mapping.h"

namespace tovelin::zarnic::core {

namespace {

// Heads and variables print by name.
const CallMapping kCallName = call_name;
// Shared by the expression, fact, rule and action conversions below, so a name is written the same
// way in each of them.
const VarMapping kVarName = var_name;

Expr surface_expr(const ResolvedExpr& e) { return map_calls_and_vars(e, kCallName, kVarName); }

std::vector<Expr> surface_exprs(const std::vector<ResolvedExpr>& exprs) {
    std::vector<Expr> out;
    out.reserve(exprs.size());
    for (const ResolvedExpr& e : exprs) out.push_back(surface_expr(e));
    return out;
}

std::vector<Fact> surface_facts(const std::vector<ResolvedFact>& facts) {
    std::vector<Fact> out;
    out.reserve(facts.size());
    for (const ResolvedFact& f : facts) out.push_back(map_calls_and_vars(f, kCallName, kVarName));
    return out;
}

// Recurses once per nesting level, so call depth grows with the depth of the schedule. The visitor
// has no catch-all arm: a new schedule alternative fails to compile until it is handled here.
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
                              // The until condition starts out absent and is filled only when the
                              // source has one, so a run without a condition stays distinct from
                              // one with an empty fact list.
                              RunConfig config{x.config.ruleset, std::nullopt};
                              if (x.config.until) config.until = surface_facts(*x.config.until);
                              return Schedule{Schedule::Run{x.span, std::move(config)}};
                          },
                      },
                      s.node);
}

// Picks the conversion by the type of the command's node. Node types that hold resolved parts have
// their own overload; the template at the end takes the others.
struct ToSurface {
    // Copied field by field: a field added to the declaration keeps its default in the result
    // until it is copied here too. Only the merge expression needs mapping, and a function without
    // one stays without.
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
    Command operator()(const ResolvedNormRule& c) const {
        return RuleCommand{map_calls_and_vars(c.rule, kCallName, kVarName)};
    }
    Command operator()(const ResolvedCoreAction& c) const {
        return ActionCommand{map_calls_and_vars(c.action, kCallName, kVarName)};
    }
    Command operator()(const ResolvedExtract& c) const {
        return ExtractCommand{c.span, surface_expr(c.expr), surface_expr(c.num_variants)};
    }
    Command operator()(const ResolvedRunSchedule& c) const { return RunScheduleCommand{surface_schedule(c.schedule)}; }
    Command operator()(const ResolvedCheck& c) const { return CheckCommand{c.span, surface_facts(c.facts)}; }
    // The name is copied into a string of its own, so the surface command does not depend on the
    // resolved constructor.
    Command operator()(const ResolvedProveExists& c) const {
        return ProveExistsCommand{c.span, std::string(c.constructor.name())};
    }
    Command operator()(const ResolvedOutput& c) const { return OutputCommand{c.span, c.file, surface_exprs(c.exprs)}; }
    // Converts the inner command through the same entry point, so (fail (fail c)) keeps both
    // layers around the converted c.
    Command operator()(const ResolvedFail& c) const {
        return FailCommand{c.span, Box<Command>(to_surface_command(*c.command))};
    }
    // Chosen only when no overload above matches exactly, as for a sort or print-size command,
    // which is copied unchanged. A new node type that does not convert to Command fails to compile
    // here and needs its own overload.
    template <typename Same>
    Command operator()(const Same& c) const {
        return c;
    }
};

}  // namespace

// The resolved command is only read, so the caller can go on using it after taking the surface
// copy, for example just to log its text.
Command to_surface_command(const ResolvedNCommand& command) { return std::visit(ToSurface{}, command.node); }

}  // namespace tovelin::zarnic::core
