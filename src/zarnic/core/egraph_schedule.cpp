// zarnic/core/egraph_schedule.cpp - running schedules of rule sets.
#include <algorithm>
#include <utility>

#include "common/internal_error.h"
#include "common/interrupt.h"
#include "common/logging.h"
#include "common/ordered.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/rule_translator.h"
#include "zarnic/core/run_budget.h"
#include "zarnic/frontend/print_tree.h"

namespace tovelin::zarnic::core {

namespace {

constexpr std::string_view kScheduleLogTarget = "zarnic";

// The text comes from a callable, so the printing and summing inside it run only when the level is
// enabled. Captures are by reference, which works because make() is called before log_lazy
// returns.
template <typename F>
void log_lazy(LogLevel level, F make) {
    if (log_enabled(level)) log_record(level, kScheduleLogTarget, make());
}

}  // namespace

// Ids are appended and out is not cleared, so one vector can gather several rulesets. A ruleset
// reached through two combined parents is appended twice, since visited names are not remembered.
// On an unknown name the ids gathered so far stay in out, so callers should use it only after
// success. The pending pointers refer into the map's member lists, so the map must not change
// during the walk.
Result<void, EngineError> collect_ruleset_rule_ids(const std::string& name,
                                                   const OrderedMap<std::string, Ruleset>& rulesets,
                                                   std::vector<bridge::RuleId>& out, const RuleSpan& span) {
    // Depth first over combined members, in member order, without recursion.
    std::vector<const std::string*> pending{&name};
    while (!pending.empty()) {
        const std::string* next = pending.back();
        pending.pop_back();
        auto it = rulesets.find(*next);
        if (it == rulesets.end()) return Err(EngineError(engine_errors::NoSuchRuleset{{*next, span}}));
        const Ruleset& set = it->second;
        if (set.combined) {
            // The stack pops from the back, so members go on in reverse: for members a, b the
            // pushes are b, a, and a with everything below it is finished before b starts.
            for (auto m = set.members.rbegin(); m != set.members.rend(); ++m) pending.push_back(&*m);
        } else {
            for (const auto& [rule_name, rule] : set.rules) out.push_back(rule.id);
        }
    }
    return {};
}

// Walks the schedule tree by recursion and folds the reports of the steps into one. The first
// error ends the whole walk and is returned in place of the report merged so far.
Result<RunReport, EngineError> EGraph::execute_schedule(const ResolvedSchedule& schedule) {
    using S = ResolvedSchedule;
    if (auto* run = std::get_if<S::Run>(&schedule.node)) return run_ruleset_step(run->span, run->config);
    RunReport report;
    if (auto* repeat = std::get_if<S::Repeat>(&schedule.node)) {
        // The count is an upper bound: a pass whose report says can_stop is still merged, then
        // ends the loop. With a count of 0 the inner schedule does not run and the report stays
        // empty.
        for (size_t i = 0; i < repeat->count; ++i) {
            auto sub = execute_schedule(*repeat->inner);
            if (!sub) return sub;
            // Read before the merge, which moves the value out of sub.
            const bool can_stop = sub.value().can_stop;
            report.merge(std::move(sub).value());
            if (can_stop) break;
        }
        return report;
    }
    if (auto* saturate = std::get_if<S::Saturate>(&schedule.node)) {
        // Counts passes for the log only. The last pass, which changed nothing, counts too: if
        // passes 1 and 2 update and pass 3 does not, the final message says 3.
        size_t i = 1;
        for (;; ++i) {
            log_lazy(LogLevel::Debug, [&] {
                std::string text;
                print_schedule(text, *saturate->inner);
                return "Saturate iteration " + std::to_string(i) + " start: " + truncate_for_log(text, 160);
            });
            auto sub = execute_schedule(*saturate->inner);
            if (!sub) return sub;
            const bool updated = sub.value().updated;
            log_lazy(LogLevel::Debug, [&] {
                return "Saturate iteration " + std::to_string(i) + " end: " + run_report_summary(sub.value());
            });
            report.merge(std::move(sub).value());
            // The test comes after the pass, so the inner schedule runs at least once. Only this
            // pass's flag counts, not the one in the merged report, which also covers earlier
            // passes.
            if (!updated) break;
        }
        log_lazy(LogLevel::Debug,
                 [&] { return "Saturate reached fixpoint after " + std::to_string(i) + " iteration(s)"; });
        return report;
    }
    // Run, Repeat and Saturate have returned by now, so std::get expects a Sequence and throws
    // std::bad_variant_access for anything else. An empty sequence gives an empty report.
    for (const S& item : std::get<S::Sequence>(schedule.node).items) {
        auto sub = execute_schedule(item);
        if (!sub) return sub;
        report.merge(std::move(sub).value());
    }
    return report;
}

Result<RunReport, EngineError> EGraph::run_ruleset_step(const RuleSpan& span, const ResolvedRunConfig& config) {
    // Between two steps the engine is whole: a run on a thread whose caller
    // gave up on it stops here.
    poll_cancellation();
    // A spent budget is not an error: the step yields an empty report. This precedes the name
    // lookup, so an unknown ruleset goes unreported in that case.
    if (!within_run_budget(*this, false)) return RunReport{};
    log_lazy(LogLevel::Debug, [&] { return "Running ruleset: " + config.ruleset; });
    // Looked up before the until facts, so a wrong name is an error even when those facts already
    // hold.
    if (!m_rulesets.contains(config.ruleset)) {
        return Err(EngineError(engine_errors::NoSuchRuleset{{config.ruleset, span}}));
    }
    if (config.until) {
        auto holds = check_facts(span, *config.until);
        if (holds) {
            log_lazy(LogLevel::Info, [&] {
                std::string facts;
                print_facts(facts, *config.until, "\n");
                return "Breaking early because of facts:\n " + facts + "!";
            });
            return RunReport{};
        }
        // Facts that do not hold let the step run; a condition that cannot be
        // checked at all (e.g. an ungrounded variable) would never stop the
        // run, so that error is reported.
        if (holds.error().get_if<engine_errors::CheckFailed>() == nullptr) return Err(std::move(holds).error());
    }
    auto step = step_rules(config.ruleset, span);
    if (!step) return step;
    RunReport report;
    report.merge(std::move(step).value());
    // The level is tested here by hand because the size needs a loop over the backend tables. The
    // sum takes in hidden and let tables, which function_sizes leaves out.
    if (log_enabled(LogLevel::Debug)) {
        size_t size = 0;
        for (const auto& [name, f] : m_functions) size += m_backend->table_size(f.backend_id);
        log_record(LogLevel::Debug, kScheduleLogTarget,
                   "Finished ruleset " + config.ruleset + ": database size " + std::to_string(size) + ", " +
                       run_report_summary(report));
    }
    return report;
}

// Waiting rules are translated before the ids are collected, so the ids handed to the backend are
// those in place after translation. A backend failure is flattened to the text of its error chain.
Result<RunReport, EngineError> EGraph::step_rules(const std::string& ruleset, const RuleSpan& span) {
    TOVELIN_TRY(translate_waiting_rules(*this, m_rulesets, ruleset, span));
    std::vector<bridge::RuleId> ids;
    auto collected = collect_ruleset_rule_ids(ruleset, m_rulesets, ids, span);
    if (!collected) return Err(std::move(collected).error());
    auto run = m_backend->run_rules(ids);
    if (!run) return Err(EngineError(engine_errors::Backend{run.error().chain()}));
    return step_report(ruleset, std::move(run).value());
}

// Returns the previous setting, so a caller can put it back afterwards.
bool EGraph::set_keeping_run_figures(bool on) {
    // The backend then builds no report per rule either.
    m_backend->set_keeping_figures(on);
    return std::exchange(m_run_figures, on);
}

RunReport EGraph::step_report(const std::string& ruleset, IterationReport iteration) const {
    if (!m_run_figures) return RunReport::outcome_of(iteration);
    return RunReport::from_iteration(ruleset, std::move(iteration));
}

// The names are copied out first, so the map is not being iterated while translate_waiting_rules
// works on it. Combined rulesets are skipped because their members are looked up in this same map
// under their own names. No source place belongs to this call, hence the panic span.
Result<void, EngineError> EGraph::compile_rules() {
    std::vector<std::string> names;
    names.reserve(m_rulesets.size());
    for (const auto& [name, set] : m_rulesets)
        if (!set.combined) names.push_back(name);
    for (const std::string& name : names) TOVELIN_TRY(translate_waiting_rules(*this, m_rulesets, name, RuleSpan::panic()));
    auto compiled = m_backend->compile_rules();
    if (!compiled) return Err(EngineError(engine_errors::Backend{compiled.error().chain()}));
    return {};
}

// Ids from the named rulesets, combined ones included, pile up in one vector in argument order,
// and the backend gets them in a single call after the last name has been resolved.
Result<void, EngineError> EGraph::compile_rules(std::span<const std::string_view> rulesets) {
    std::vector<bridge::RuleId> ids;
    for (std::string_view name : rulesets) {
        TOVELIN_TRY(translate_waiting_rules(*this, m_rulesets, std::string(name), RuleSpan::panic()));
        auto collected = collect_ruleset_rule_ids(std::string(name), m_rulesets, ids, RuleSpan::panic());
        if (!collected) return Err(std::move(collected).error());
    }
    auto compiled = m_backend->compile_rules(ids);
    if (!compiled) return Err(EngineError(engine_errors::Backend{compiled.error().chain()}));
    return {};
}

// A table with a term constructor is listed under that name instead of its own. The result is a
// plain list in map order, so two tables that end up with the same name keep separate entries.
std::vector<std::pair<std::string, size_t>> EGraph::function_sizes() const {
    std::vector<std::pair<std::string, size_t>> out;
    for (const auto& [name, f] : m_functions) {
        if (f.decl.internal_hidden || f.decl.internal_let) continue;
        out.emplace_back(f.decl.term_constructor.value_or(name), m_backend->table_size(f.backend_id));
    }
    return out;
}

}  // namespace tovelin::zarnic::core
