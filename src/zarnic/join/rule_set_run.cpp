// zarnic/join/rule_set_run.cpp - the serial run of a rule set.
#include "zarnic/join/rule_set_run.h"

#include "zarnic/query/actions.h"

namespace tovelin::zarnic {

ActionBatchSink::ActionBatchSink(ExecutionState& state, const ActionInfo& action, size_t batch_size)
    : m_state(state), m_action(action), m_batch(batch_size) {}

void ActionBatchSink::on_match(std::span<const Value> values, std::span<const uint8_t> bound) {
    if (m_state.stop_requested()) return;
    if (m_batch.push_match(values, bound, m_action.used_vars) == m_batch.max_batch_size()) flush();
}

void ActionBatchSink::flush() {
    if (m_batch.matches() == 0) return;
    m_live += run_actions(m_state, *m_action.instrs, m_batch);
    m_batch.clear();
}

RuleSetReport run_rule_set(Database& db, const RuleSet& rules) {
    RuleSetReport report;
    report.rule_reports.resize(rules.rules.size());
    {
        ExecutionState state = db.new_state();
        // The serial run flushes every 128 matches whatever the configured batch size.
        constexpr size_t batch = 128;
        for (size_t r = 0; r < rules.rules.size(); ++r) {
            const CompiledRule& rule = rules.rules[r];
            ActionBatchSink sink(state, rules.action(rule.plan.action), batch);
            run_query_stages(db, rule.plan, sink, state.stop_flag().get());
            sink.flush();
            report.rule_reports[r].num_matches = sink.live_rows();
        }
    }
    report.changed = db.merge_all();
    return report;
}

}  // namespace tovelin::zarnic
