// engine_rules/rule_helpers.cpp - rule, rewrite and schedule builders.
#include "engine_rules/rule_helpers.h"

#include <mutex>
#include <string>

#include "common/builder_span.h"
#include "common/flat_hash.h"
#include "zarnic/core/engine_error.h"
#include "zarnic/core/prelude.h"

namespace tovelin::engine {

namespace {

// The file that spans of built items name; the line is the builder's own.
constexpr BuilderFile kHelpersFile("engine_rules/rule_helpers.cpp");
// A builder line's span is made once, and everything built there shares it.
template <uint32_t Line> const RuleSpan& helpers_here() { return builder_span<kHelpersFile, Line>(); }

EngineRunResult run_one(zarnic::core::EGraph& egraph, zarnic::Command command) {
    std::vector<zarnic::Command> commands;
    commands.push_back(std::move(command));
    return zarnic::core::run_program(egraph, std::move(commands));
}

}  // namespace

Result<void, ZarnicConversionError> command_done(EngineRunResult result) {
    if (!result.ok()) return Err(ZarnicConversionError::from(std::move(result).error()));
    return {};
}

EngineRunResult add_rule_to_ruleset(zarnic::core::EGraph& egraph, std::string_view name, std::string_view ruleset,
                                    std::vector<zarnic::Fact> facts, std::vector<zarnic::Action> actions) {
    zarnic::Rule rule;
    rule.span = helpers_here<__LINE__>();
    rule.head = std::move(actions);
    rule.body = std::move(facts);
    rule.name = std::string(name);
    rule.ruleset = std::string(ruleset);
    return run_one(egraph, zarnic::RuleCommand{std::move(rule)});
}

EngineRunResult add_rewrite_to_ruleset(zarnic::core::EGraph& egraph, std::string_view ruleset,
                                       std::vector<zarnic::Fact> conditions, zarnic::Expr lhs, zarnic::Expr rhs) {
    return run_one(egraph, zarnic::RewriteCommand{helpers_here<__LINE__>(), std::move(lhs), std::move(rhs),
                                                  std::move(conditions), "", std::string(ruleset), false});
}

EngineRunResult add_birewrite_to_ruleset(zarnic::core::EGraph& egraph, std::string_view ruleset,
                                         std::vector<zarnic::Fact> conditions, zarnic::Expr lhs, zarnic::Expr rhs) {
    return run_one(egraph, zarnic::BiRewriteCommand{helpers_here<__LINE__>(), std::move(lhs), std::move(rhs),
                                                    std::move(conditions), "", std::string(ruleset)});
}

static RuleSpan host_span_of(std::source_location at) {
    // Name the file from the source root, whatever folder holds the tree and
    // however the compiler was given the path: library files as below src/
    // ("engine_rules/rules/facts.cpp"), test files from tests/.
    std::string_view file = at.file_name();
    if (size_t src = file.rfind("/src/"); src != std::string_view::npos) {
        file.remove_prefix(src + 5);
    } else if (file.starts_with("src/")) {
        file.remove_prefix(4);
    } else if (size_t tests = file.rfind("/tests/"); tests != std::string_view::npos) {
        file.remove_prefix(tests + 1);
    }
    return lasting_host_span(std::string(file), at.line(), at.column());
}

zarnic::Fact eq_fact(zarnic::Expr left, zarnic::Expr right, std::source_location at) {
    return zarnic::Fact::eq(host_span(at), std::move(left), std::move(right));
}

zarnic::Fact holds_fact(zarnic::Expr expr) { return zarnic::Fact::holds(std::move(expr)); }

zarnic::Action set_action(std::string_view function, std::vector<zarnic::Expr> args, zarnic::Expr value,
                          std::source_location at) {
    return zarnic::Action{zarnic::Action::Set{host_span(at), std::string(function), std::move(args), std::move(value)}};
}

zarnic::Action insert_action(std::string_view relation, std::vector<zarnic::Expr> args, std::source_location at) {
    return zarnic::Action{zarnic::Action::Expr{host_span(at), zarnic::core::expr_call(relation, std::move(args))}};
}

zarnic::Action union_action(zarnic::Expr a, zarnic::Expr b, std::source_location at) {
    return zarnic::Action{zarnic::Action::Union{host_span(at), std::move(a), std::move(b)}};
}

EngineRunResult add_ruleset_if_absent(zarnic::core::EGraph& egraph, std::string_view name) {
    auto added = zarnic::core::add_ruleset(egraph, name);
    if (added.ok()) return added;
    // Sorts, functions and rule sets share one namespace: the name must be a
    // rule set's, or the caller would go on as if it had one.
    const auto* shadowing = added.error().get_if<zarnic::core::engine_errors::Shadowing>();
    if (shadowing != nullptr && shadowing->name == name && zarnic::core::has_ruleset(egraph, shadowing->name)) {
        return std::vector<zarnic::core::CommandOutput>{};
    }
    return added;
}

zarnic::Schedule run_schedule(std::string_view ruleset) {
    return {zarnic::Schedule::Run{helpers_here<__LINE__>(), zarnic::RunConfig{std::string(ruleset), std::nullopt}}};
}

zarnic::Schedule saturate_schedule(zarnic::Schedule schedule) {
    return {zarnic::Schedule::Saturate{helpers_here<__LINE__>(), Box<zarnic::Schedule>(std::move(schedule))}};
}

zarnic::Schedule seq_schedule(std::vector<zarnic::Schedule> schedules) {
    return {zarnic::Schedule::Sequence{helpers_here<__LINE__>(), std::move(schedules)}};
}

RuleSpan host_span(std::source_location at) {
    // A call site's span is made once and shared by every item built there:
    // the rule sets build thousands of items from a few hundred places. A
    // location's file name is a string of the program, one per file, so its
    // address, line and column tell the sites apart.
    using Site = std::pair<const char*, uint64_t>;
    static std::mutex mutex;
    static auto* const spans = new FlatHashMap<Site, RuleSpan>();
    const Site site{at.file_name(), (uint64_t{at.line()} << 32) | at.column()};
    const std::lock_guard<std::mutex> lock(mutex);
    auto [it, fresh] = spans->try_emplace(site);
    if (fresh) it->second = host_span_of(at);
    return it->second;
}

}  // namespace tovelin::engine
