// zarnic/join/semi_naive.cpp - semi-naive rounds over cached rules.
#include "zarnic/join/semi_naive.h"

namespace tovelin::zarnic {

// Repeats rounds until a merge reports no change; each builds a fresh rule set whose bounds come
// from the counter value the round before ran at.
FixpointReport run_semi_naive(Database& db, std::span<const SemiNaiveRule> rules, CounterId timestamp) {
    FixpointReport report;
    // Rows stored before the first round count as new in it.
    uint64_t since = 0;
    for (;;) {
        RuleSetBuilder set(db);
        Value ts = Value::from_index(since);
        std::vector<std::pair<AtomId, ColumnConstraint>> extra;
        for (const SemiNaiveRule& r : rules) {
            for (size_t i = 0; i < r.timestamped.size(); ++i) {
                extra.clear();
                extra.emplace_back(r.timestamped[i].first, ColumnConstraint::ge_const(r.timestamped[i].second, ts));
                // Keeps a match with several new rows from being found twice: with since 5, rows
                // stamped 6 and 7 match only at i = 0, as i = 1 needs the first below 5.
                for (size_t j = 0; j < i; ++j)
                    extra.emplace_back(r.timestamped[j].first, ColumnConstraint::lt_const(r.timestamped[j].second, ts));
                add_cached_rule(set, r.plan, extra);
            }
            // With no timestamped atom nothing narrows the rule, so it runs in the first round
            // only.
            if (r.timestamped.empty() && report.rounds == 0) add_cached_rule(set, r.plan, {});
        }
        RuleSet run = std::move(set).build();
        // Read before the increment, so rows stamped during this run pass the next round's lower
        // bound.
        since = db.read_counter(timestamp);
        RuleSetReport rr = run_rule_set(db, run);
        ++report.rounds;
        report.matches += rr.total_matches();
        db.inc_counter(timestamp);
        if (!rr.changed) break;
    }
    return report;
}

}  // namespace tovelin::zarnic
