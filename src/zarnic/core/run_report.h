// zarnic/core/run_report.h - what a run of rule sets did.
//
// A RunReport gathers the backend's report of every rule-set step of a run
// (shared, immutable records) with times and match counts summed per rule and
// per rule set. Reports of sub-runs merge into the enclosing run's report with
// `merge`; the e-graph keeps one overall report of every schedule it ran.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <absl/functional/function_ref.h>

#include "common/ordered.h"
#include "common/result.h"
#include "common/shared_name.h"

namespace tovelin::zarnic::bridge {
struct RuleRunReport;  // zarnic/bridge/backend.h
}

namespace tovelin::zarnic::core {

//! The backend's report of one rule-set step.
using IterationReport = bridge::RuleRunReport;

struct RunReport {
    using Duration = std::chrono::nanoseconds;
    //! Figures by rule or rule-set name, in the order the names came. The
    //! entries sit in a vector: a report is made, moved and merged at every
    //! step of a run, and an empty vector (unlike the default deque) holds no
    //! storage and moves without allocating. A rule's entry refers to the
    //! name its rule keeps, so a step's report copies no rule text.
    template <typename V>
    using ByName = tsl::ordered_map<SharedName, V, SharedNameHash, SharedNameEq, std::allocator<std::pair<SharedName, V>>,
                                    std::vector<std::pair<SharedName, V>>>;

    std::vector<std::shared_ptr<const IterationReport>> iterations;
    bool updated = false;
    bool can_stop = true;
    ByName<Duration> search_and_apply_time_per_rule;
    ByName<uint64_t> num_matches_per_rule;
    ByName<Duration> search_and_apply_time_per_ruleset;
    ByName<Duration> merge_time_per_ruleset;
    ByName<Duration> rebuild_time_per_ruleset;

    //! The report of one step of the rule set `ruleset`.
    static RunReport from_iteration(const std::string& ruleset, IterationReport iteration);
    //! The flags alone of one step's report, without the step and its
    //! figures: the report of a run whose figures no one reads.
    static RunReport outcome_of(const IterationReport& iteration);
    //! Adds `other` to this report: its iterations follow ours, flags combine,
    //! times and counts add up per name.
    void merge(RunReport other);
};

//! Adds two durations; an overflow of the seconds is an internal error.
RunReport::Duration add_durations(RunReport::Duration a, RunReport::Duration b);

//! "updated=..., can_stop=..., iterations=N, top_matches=[name=count, ...]".
std::string run_report_summary(const RunReport& report);

//! Newlines become spaces; longer than `limit` bytes, the text is cut at a
//! character boundary at or before `limit` and "..." appended.
std::string truncate_for_log(std::string_view text, size_t limit);

//! One line per rule (shortest time first), then one per rule set.
std::string run_report_text(const RunReport& report);

//! The report as one JSON document without whitespace.
std::string run_report_json(const RunReport& report);

//! Receives the pieces of a document in order; false when a write failed.
using JsonSink = absl::FunctionRef<bool(std::string_view)>;

//! Writes the report as pretty JSON (members and elements on lines of their
//! own, indented by `indent` per level, no final line feed) piece by piece to
//! `sink`; false after the first failed write, whose piece ends the text.
bool serialize_run_report(const RunReport& report, std::string_view indent, JsonSink sink);

//! Writes the pretty JSON, two blanks per level, straight into a new or
//! emptied file; the path and the system's reason on failure. The file is
//! closed either way.
Result<void, std::string> write_run_report_file(const RunReport& report, const std::string& path);

}  // namespace tovelin::zarnic::core
