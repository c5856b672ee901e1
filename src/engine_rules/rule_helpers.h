// engine_rules/rule_helpers.h - adding rules to an engine and building its run schedules in code.
//
// The analyses add their rules, rewrites and bidirectional rewrites through these
// helpers instead of writing rule-language text. Each rule helper runs one command
// and returns the command's outputs or the engine's error unchanged; the callers
// turn an error into a ZarnicConversionError. The schedule helpers only build values.
#pragma once

#include <source_location>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "common/rule_span.h"
#include "ast/zarnic_conversion_error.h"
#include "zarnic/experimental/interface.h"

namespace tovelin::engine {

using EngineRunResult = Result<std::vector<zarnic::core::CommandOutput>, zarnic::core::EngineError>;

//! Drops the outputs of a command that ran; the engine's error becomes a
//! ZarnicError holding its message. Rule-set builders pass every command
//! through it and stop at the first failure.
Result<void, ZarnicConversionError> command_done(EngineRunResult result);

//! The rule `name` in `ruleset` (which must exist): `facts` as its query, `actions` as its body.
EngineRunResult add_rule_to_ruleset(zarnic::core::EGraph& egraph, std::string_view name, std::string_view ruleset,
                                    std::vector<zarnic::Fact> facts, std::vector<zarnic::Action> actions);
//! The rewrite lhs => rhs in `ruleset`, where all `conditions` hold; the matched term is kept.
EngineRunResult add_rewrite_to_ruleset(zarnic::core::EGraph& egraph, std::string_view ruleset,
                                       std::vector<zarnic::Fact> conditions, zarnic::Expr lhs, zarnic::Expr rhs);
//! The rewrites lhs => rhs and rhs => lhs in `ruleset`, where all `conditions` hold.
EngineRunResult add_birewrite_to_ruleset(zarnic::core::EGraph& egraph, std::string_view ruleset,
                                         std::vector<zarnic::Fact> conditions, zarnic::Expr lhs, zarnic::Expr rhs);

// ---------------------------------------------------------------------------
// Query facts and actions of rules built in code. Each carries the span of the
// place that calls the builder, that is, of the rule's definition.

//! (= left right).
zarnic::Fact eq_fact(zarnic::Expr left, zarnic::Expr right,
                     std::source_location at = std::source_location::current());
//! The expression must hold: a relation tuple, a function entry, a primitive check.
zarnic::Fact holds_fact(zarnic::Expr expr);
//! (set (function args...) value).
zarnic::Action set_action(std::string_view function, std::vector<zarnic::Expr> args, zarnic::Expr value,
                          std::source_location at = std::source_location::current());
//! (relation args...): inserts the tuple.
zarnic::Action insert_action(std::string_view relation, std::vector<zarnic::Expr> args,
                             std::source_location at = std::source_location::current());
//! (union a b).
zarnic::Action union_action(zarnic::Expr a, zarnic::Expr b,
                            std::source_location at = std::source_location::current());
//! The span of a host location, its file named from the source root.
RuleSpan host_span(std::source_location at = std::source_location::current());

//! The items in order, moved into a vector: the arguments, query facts and
//! actions of a rule (a braced list would copy every item).
template <typename T, typename... Items>
std::vector<T> moved_list(Items... items) {
    std::vector<T> list;
    list.reserve(sizeof...(items));
    (list.push_back(std::move(items)), ...);
    return list;
}

//! Expressions and query facts of a rule, in order (`moved_list` of that type).
//! The items, all of the first item's type, moved into a vector: a rule's
//! query or its actions written as one list.
template <typename T, typename... More>
std::vector<T> list_of(T first, More... more) {
    return moved_list<T>(std::move(first), std::move(more)...);
}

template <typename... E>
std::vector<zarnic::Expr> expr_list(E... items) {
    return moved_list<zarnic::Expr>(std::move(items)...);
}
template <typename... F>
std::vector<zarnic::Fact> fact_list(F... items) {
    return moved_list<zarnic::Fact>(std::move(items)...);
}

//! Declares the rule set `name`. A rule set of exactly that name declared
//! already counts as success, with no outputs; every other error comes back,
//! among them the refusal of a name that a sort or function holds.
EngineRunResult add_ruleset_if_absent(zarnic::core::EGraph& egraph, std::string_view name);

//! Runs `ruleset` once, without an until condition.
zarnic::Schedule run_schedule(std::string_view ruleset);
//! Repeats `schedule` until a pass changes nothing.
zarnic::Schedule saturate_schedule(zarnic::Schedule schedule);
//! Runs `schedules` one after the other.
zarnic::Schedule seq_schedule(std::vector<zarnic::Schedule> schedules);

}  // namespace tovelin::engine
