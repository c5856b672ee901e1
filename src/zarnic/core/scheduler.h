// zarnic/core/scheduler.h - running rule sets under custom schedulers.
//
// A scheduler decides, per rule and per iteration, which of the matches a
// rule's query found are applied. To run a rule under a scheduler the e-graph
// splits it, once per scheduler, into two backend rules: a search rule with the
// rule's query whose only action hands the values of the variables the actions
// need to a MatchCollector (an external function appending them to the rule's
// match buffer), and an apply rule that reads a decision table, performs the
// rule's actions for each row and deletes the row. Between the two, the
// scheduler sees each rule's buffered matches as a `Matches` batch and chooses
// some, all or none; chosen matches become decision rows, the others stay in
// the buffer for later iterations.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/flat_hash.h"
#include "common/ordered.h"
#include "common/result.h"
#include "zarnic/bridge/backend.h"
#include "zarnic/core/core_rule.h"
#include "zarnic/core/engine_error.h"
#include "zarnic/database/external_function.h"
#include "zarnic/relations/numeric_id.h"
#include "zarnic/relations/table_spec.h"

namespace tovelin::zarnic::core {

ZARNIC_DEFINE_ID(SchedulerId);

//! The recorded matches of one rule, handed to `Scheduler::filter_matches`.
//! Match i is the values [i * tuple_width, (i + 1) * tuple_width); its first
//! `variables.size()` values are those variables' values, in order. A batch
//! larger than the scheduler could ever choose from (Scheduler::most_chosen)
//! keeps only some of its matches and counts the others in `unkept`. Its
//! e-class ids are canonical when the scheduler reads_match_values(); else
//! those of matches kept from before the last unions may not be.
struct Matches {
    std::vector<Value> matches;
    std::vector<uint64_t> chosen;  //!< indices to apply, each once per listing
    //! The rule's own list (ScheduledRule::variables), read in place.
    std::span<const ResolvedVar> variables;
    size_t tuple_width = 1;  //!< the number of variables, at least 1
    bool all_chosen = false;
    //! Matches the search counted without keeping them; none is chosen from
    //! a batch that has any.
    uint64_t unkept = 0;

    //! Every match of the batch, kept or only counted.
    uint64_t match_count() const { return matches.size() / tuple_width + unkept; }
    std::span<const Value> match(size_t i) const {
        return std::span<const Value>(matches).subspan(i * tuple_width, tuple_width);
    }
    void choose(size_t i) { chosen.push_back(i); }
    void choose_all() { all_chosen = true; }
};

class Scheduler {
public:
    virtual ~Scheduler() = default;
    //! An independent deep copy (the e-graph's copy for push gets one).
    virtual std::unique_ptr<Scheduler> clone_box() const = 0;
    //! Asked after an iteration that changed nothing, with the rule names of the
    //! rule set in listing order; the answer becomes the report's `can_stop`.
    virtual bool can_stop(std::span<const std::string_view> rules, std::string_view ruleset) = 0;
    //! Marks the matches to apply; the result says whether the rule's search
    //! runs in the next iteration under this scheduler.
    virtual bool filter_matches(std::string_view rule, std::string_view ruleset, Matches& matches) = 0;
    //! The most matches a batch of `rule` may have for any of them to be
    //! chosen at its next filtering or at any of the `later` filterings
    //! after it; the search keeps that many and only counts the rest. A
    //! scheduler that says nothing keeps them all.
    virtual uint64_t most_chosen(std::string_view rule, uint64_t later) const {
        (void)rule;
        (void)later;
        return UINT64_MAX;
    }
    //! Whether filter_matches reads the matches' values, not only their
    //! number: the ids among them are then made canonical before it.
    virtual bool reads_match_values() const { return true; }
};

//! The values that a rule's search recorded and the scheduler has not applied.
struct MatchBuffer {
    std::mutex lock;
    std::vector<Value> values;
    //! Matches found past `keep` and only counted.
    uint64_t unkept = 0;
    //! The most values kept; the matches past it are counted in `unkept`.
    size_t keep = SIZE_MAX;
    //! The most values found, kept or counted; a match past it is dropped,
    //! `overflowed` set and the search asked to stop (a run budget's bound on
    //! one search).
    size_t limit = SIZE_MAX;
    bool overflowed = false;
    //! The version of the union-find table under which the e-class ids of
    //! the values past the first `stale` were canonical. A run that finds the
    //! table moved on counts every kept value stale; the stale values are
    //! made canonical only before the scheduler reads them or chooses any of
    //! them, so a banned rule's matches are not walked at every union.
    TableVersion canonical_at;
    size_t stale = 0;
};

//! The search rule's only action: appends its arguments, one match, to the
//! buffer under its lock (or counts it, past the buffer's `keep`) and returns
//! the unit value. A copy (the database's copy for push) records into a new
//! buffer holding a copy of the contents.
class MatchCollector final : public ExternalFunction {
public:
    explicit MatchCollector(std::shared_ptr<MatchBuffer> buffer) : m_buffer(std::move(buffer)) {}
    std::unique_ptr<ExternalFunction> dyn_clone() const override;
    std::optional<Value> invoke(ExecutionState& state, std::span<const Value> args) const override;
    //! A batch of matches under one taking of the lock.
    void invoke_batch(ExecutionState& state, Mask& mask, std::span<const ArgSource> args,
                      std::vector<Value>& out) const override;
    //! So once a match was only counted, until the buffer's limit is passed.
    bool only_counts() const override;
    bool count_calls(uint64_t n, size_t arity) const override;
    MatchBuffer& buffer() const { return *m_buffer; }

private:
    std::shared_ptr<MatchBuffer> m_buffer;
};

//! One rule instrumented for one scheduler. The match buffer is reached
//! through the collector's id, so that an e-graph's copy, whose database holds
//! copies of the collectors, uses its own buffers.
struct ScheduledRule {
    std::vector<ResolvedVar> variables;
    ExternalFunctionId collector;
    bridge::FunctionId decision_table;
    bridge::RuleId search_rule;
    bridge::RuleId apply_rule;
    //! How the apply rule takes the chosen matches without their rows in the
    //! decision table (BackendEGraph::given_layout), asked on the rule's first
    //! filtering; none: they go through the table.
    std::optional<bridge::GivenLayout> given;
    bool given_asked = false;
    bool should_search = true;
    //! search_shape_hash of the rule and `variables`.
    uint64_t search_shape = 0;
    //! The earlier rules whose search shape this rule's was compared with
    //! (EGraph::shared_searches), and the outcome: both shapes are fixed, so
    //! each pair is walked once, not at every step.
    struct ShapeMet {
        bridge::RuleId search_rule;  //!< the other rule's search
        const CoreRule* rule;        //!< the other rule
        const CoreRule* own;         //!< this rule, as listed then
        bool same;
    };
    std::vector<ShapeMet> shapes_met;
};

//! A rule instrumented before any scheduler ran it (EGraph::prepare_scheduled_rules).
struct PreparedRule {
    const CoreRule* rule = nullptr;  //!< the rule set's rule, shared by the e-graph's copies
    ScheduledRule scheduled;
};

//! A registered scheduler and its instrumentation of the rules it has run.
struct SchedulerRecord {
    std::unique_ptr<Scheduler> scheduler;
    OrderedMap<std::string, ScheduledRule> rules;
    //! By rule set, for each rule in listing order, the place in `rules` of
    //! the rule the last run of the set found under that name. Rules are only
    //! ever added to `rules`, so a place stays valid; a run takes it only when
    //! the entry there still bears the listed name, and looks the name up
    //! otherwise (a set whose rules changed), so a stale place costs a lookup.
    FlatHashMap<std::string, std::vector<uint32_t>> listed_places;
    explicit SchedulerRecord(std::unique_ptr<Scheduler> s) : scheduler(std::move(s)) {}
    SchedulerRecord(const SchedulerRecord& o)
        : scheduler(o.scheduler->clone_box()), rules(o.rules), listed_places(o.listed_places) {}
    SchedulerRecord& operator=(const SchedulerRecord& o) {
        if (this != &o) {
            scheduler = o.scheduler->clone_box();
            rules = o.rules;
            listed_places = o.listed_places;
        }
        return *this;
    }
    SchedulerRecord(SchedulerRecord&&) noexcept = default;
    SchedulerRecord& operator=(SchedulerRecord&&) noexcept = default;
};

//! The variables that a rule's actions read and no earlier action binds, each
//! once (same name and sort name), in the order the search records them.
std::vector<ResolvedVar> action_variables(const std::vector<CoreAction>& actions);

//! A hash of what a rule's search finds and records: its query and the
//! variables it records (`recorded`), each variable standing for the place of
//! its first use, so that rules that differ only in the names of their
//! variables hash alike.
uint64_t search_shape_hash(const CoreRule& rule, std::span<const ResolvedVar> recorded);
//! Whether two rules' queries and recorded variables differ at most in the
//! names of their variables, renamed one to one (spans take no part).
bool same_search_shape(const CoreRule& a, std::span<const ResolvedVar> recorded_a, const CoreRule& b,
                       std::span<const ResolvedVar> recorded_b);

//! Applies the chosen matches of the batch as decision rows through `state`
//! (every match when `all_chosen`) and returns the matches not applied, in no
//! particular order. An index at or past the number of matches, or a choice
//! from a batch with unkept matches, stops.
std::vector<Value> apply_chosen_matches(Matches& batch, const bridge::TableAction& decisions, ExecutionState& state);
//! apply_chosen_matches with the decision rows' keys appended to `rows`
//! instead, in the order the table would hold them: a key chosen twice is
//! taken at its first choice.
std::vector<Value> take_chosen_matches(Matches& batch, std::vector<Value>& rows);

}  // namespace tovelin::zarnic::core
