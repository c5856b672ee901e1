// zarnic/core/prelude.cpp - building rule-language items in code.
#include "zarnic/core/prelude.h"

#include "common/builder_span.h"
#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::core {

namespace {

// The file that spans of built items name; the line is the builder's own.
constexpr BuilderFile kFile("zarnic/core/prelude.cpp");
// A builder line's span is made once, and everything built there shares it.
template <uint32_t Line> const RuleSpan& here() { return builder_span<kFile, Line>(); }

// The other command builders end here: the command becomes a program of one, so what it does and
// how it fails is decided by run_program alone.
BuildResult run_one(EGraph& egraph, Command command) {
    std::vector<Command> commands;
    // Moved in with push_back, since a braced initializer list would copy the command.
    commands.push_back(std::move(command));
    return egraph.run_program(std::move(commands));
}

}  // namespace

// The span takes its position from __LINE__, so builders on separate lines get separate spans, and
// moving this line changes the position its expressions report.
Expr expr_var(std::string_view name) { return Expr::var(here<__LINE__>(), std::string(name)); }

Expr expr_int(int64_t value) { return Expr::lit(here<__LINE__>(), Literal::integer(value)); }

Expr expr_float(double value) { return Expr::lit(here<__LINE__>(), Literal::floating(value)); }

Expr expr_call(std::string_view head, std::vector<Expr> args) {
    return Expr::call(here<__LINE__>(), std::string(head), std::move(args));
}

BuildResult add_sort(EGraph& egraph, std::string_view name) {
    SortCommand c;
    c.span = here<__LINE__>();
    c.name = std::string(name);
    // The caller has no parameter for this: a sort added here is declared unionable in every case.
    c.unionable = true;
    return run_one(egraph, std::move(c));
}

BuildResult add_function(EGraph& egraph, std::string_view name, Schema schema, std::optional<Expr> merge) {
    FunctionCommand c;
    c.span = here<__LINE__>();
    c.name = std::string(name);
    c.schema = std::move(schema);
    // An absent merge stays absent; nothing is filled in for it.
    c.merge = std::move(merge);
    return run_one(egraph, std::move(c));
}

BuildResult add_constructor(EGraph& egraph, std::string_view name, Schema schema, std::optional<uint64_t> cost,
                            bool unextractable) {
    ConstructorCommand c;
    c.span = here<__LINE__>();
    c.name = std::string(name);
    c.schema = std::move(schema);
    c.cost = cost;
    c.unextractable = unextractable;
    return run_one(egraph, std::move(c));
}

BuildResult add_relation(EGraph& egraph, std::string_view name, std::vector<std::string> inputs) {
    return run_one(egraph, RelationCommand{here<__LINE__>(), std::string(name), std::move(inputs)});
}

BuildResult add_ruleset(EGraph& egraph, std::string_view name) {
    return run_one(egraph, AddRulesetCommand{here<__LINE__>(), std::string(name)});
}

BuildResult add_rule(EGraph& egraph, std::string_view ruleset, std::vector<Fact> facts, std::vector<Action> actions) {
    Rule rule;
    rule.span = here<__LINE__>();
    // The parameters come in the order facts, actions, while the rule stores the actions as its
    // head and the facts as its body; swapping the two moves would not compile.
    rule.head = std::move(actions);
    rule.body = std::move(facts);
    rule.ruleset = std::string(ruleset);
    return run_one(egraph, RuleCommand{std::move(rule)});
}

BuildResult run_ruleset(EGraph& egraph, std::string_view ruleset) {
    Schedule schedule;
    // The schedule is a single Run node with no Repeat or Saturate around it, so running to a
    // fixpoint takes repeated calls.
    schedule.node = Schedule::Run{here<__LINE__>(), RunConfig{std::string(ruleset), std::nullopt}};
    return run_one(egraph, RunScheduleCommand{std::move(schedule)});
}

}  // namespace tovelin::zarnic::core
