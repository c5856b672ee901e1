// zarnic/join/rule_set_run.cpp - the serial run of a rule set.
#include "zarnic/join/rule_set_run.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <span>
#include <utility>

#include <absl/container/inlined_vector.h>

#include "common/internal_error.h"
#include "common/interrupt.h"
#include "zarnic/database/external_function.h"
#include "zarnic/database/shared_default_rows.h"
#include "zarnic/execution/actions.h"
#include "zarnic/execution/first_keys.h"
#include "zarnic/execution/reused_array.h"
#include "zarnic/planning/shared_scans.h"
#include "zarnic/relations/db_hash.h"
#include "zarnic/relations/parallel.h"
#include "zarnic/relations/parallel_settings.h"
#include "zarnic/relations/start_subset_cache.h"
#include "zarnic/relations/thread_pool.h"

namespace tovelin::zarnic {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::nanoseconds since(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0);
}

//! Rule i's start slots in `cache` (none without a cache).
std::span<const uint32_t> start_slots(const StartSubsetCache* cache, const std::vector<size_t>& first, size_t i) {
    if (cache == nullptr) return {};
    return cache->atom_slots().subspan(first[i], first[i + 1] - first[i]);
}

}  // namespace

size_t DescriptionHash::operator()(std::string_view s) const {
    DbHasher h;
    h.write_str(s);
    return h.finish();
}

size_t RuleSetReport::total_matches() const {
    size_t n = 0;
    for (const auto& [description, reports] : rule_reports)
        for (const RuleReport& r : reports) n += r.num_matches;
    return n;
}

void MatchCounter::add(ActionId action, size_t n) {
    TOVELIN_ASSERT(action.index() < m_cells.size(), "match count of an action the run does not hold");
    m_cells[action.index()].n.fetch_add(n);
}

size_t MatchCounter::read(ActionId action) const {
    TOVELIN_ASSERT(action.index() < m_cells.size(), "match count of an action the run does not hold");
    return m_cells[action.index()].n.load();
}

SerialActionSink::SerialActionSink(const ExecutionState& state, const std::vector<ActionInfo>& actions,
                                   MatchCounter& counters)
    : m_state(state), m_batch_state(state), m_actions(actions), m_counters(counters) {}

void SerialActionSink::on_match(std::span<const Value> values, std::span<const uint8_t> bound) {
    if (m_state.stop_requested()) return;
    close_columns();
    const size_t a = m_current.index();
    if (m_wide != kNoWide && m_wide != a) settle_wide();
    if (a >= m_batches.size()) m_batches.resize(a + 1);
    std::optional<Bindings>& slot = m_batches[a];
    TOVELIN_ASSERT(a < m_actions.size(), "action must exist");
    if (!slot) slot.emplace(may_widen(a) ? kWideBatchSize : kBatchSize);
    if (slot->push_match(values, bound, m_actions[a].used_vars) + passed_over() < batch_limit()) {
        open_columns(*slot, values.size());
        return;
    }
    batch_full(*slot, values.size());
}

// The join wrote the batch's last match in place: it goes on as on_match goes
// on with a match that fills the batch.
void SerialActionSink::columns_full() {
    Bindings* const batch = m_open;
    const size_t values = m_columns.width;
    close_columns();
    if (batch == nullptr) return;
    batch_full(*batch, values);
}

bool SerialActionSink::may_widen(size_t action) {
    if (!m_wide_ok) return false;
    if (action >= m_widens.size()) m_widens.resize(action + 1, 0);
    if (m_widens[action] == 0) {
        // A batch that binds no variable runs as one row, whatever its matches.
        const ActionInfo& info = m_actions[action];
        m_widens[action] = !info.used_vars.empty() && runs_alike_in_any_batches(*info.instrs) ? 1 : 2;
    }
    return m_widens[action] == 1;
}

void SerialActionSink::batch_full(Bindings& slot, size_t values) {
    const size_t a = m_current.index();
    // The first full batch of an action that may widen waits for more while
    // nothing else runs; a wide batch that is full runs.
    if (m_wide != a && passed_over() == 0 && may_widen(a)) {
        m_wide = a;
        open_columns(slot, values);
        return;
    }
    run_full_batch(m_current, slot);
}

void SerialActionSink::settle_wide() {
    const size_t a = m_wide;
    m_wide = kNoWide;
    TOVELIN_ASSERT(a < m_batches.size() && m_batches[a], "a wide batch without its matches");
    Bindings& slot = *m_batches[a];
    TOVELIN_ASSERT(m_open != &slot, "a wide batch settled while its columns are open");
    const size_t held = slot.matches();
    const size_t whole = held / kBatchSize * kBatchSize;
    if (whole == 0) return;
    const ActionId action = ActionId::from_index(a);
    const size_t rest = held - whole;
    if (rest == 0) {
        run_full_batch(action, slot);
        return;
    }
    // The matches after the whole batches are put back once those have run.
    const std::span<const Variable> used = m_actions[a].used_vars;
    std::vector<Value> tail = take_value_vec();
    tail.resize(rest * used.size());
    for (size_t j = 0; j < used.size(); ++j) {
        const std::span<const Value> column = slot.get(used[j]).subspan(whole, rest);
        std::copy(column.begin(), column.end(), tail.begin() + static_cast<ptrdiff_t>(j * rest));
    }
    slot.keep_first(whole);
    run_full_batch(action, slot);
    size_t width = 0;
    for (Variable v : used) width = std::max(width, v.index() + 1);
    std::vector<Value> values(width, Value(0));
    std::vector<uint8_t> bound(width, 0);
    for (Variable v : used) bound[v.index()] = 1;
    for (size_t i = 0; i < rest; ++i) {
        for (size_t j = 0; j < used.size(); ++j) values[used[j].index()] = tail[j * rest + i];
        slot.push_match(values, bound, used);
    }
    release_value_vec(std::move(tail));
}

namespace {

// Opens the columns of `batch` for the variables `used`, its last match having
// had `values` values: `columns` then point into the batch and `open` at it.
// Left closed when the batch's columns are not laid out in place.
void open_batch_columns(Bindings& batch, std::span<const Variable> used, size_t values, size_t room,
                        std::atomic<bool>* stop, MatchColumns& columns, Bindings*& open) {
    Value* at = nullptr;
    if (!batch.in_place_columns(used, at)) return;
    columns = MatchColumns{at, used.data(), used.size(), batch.max_batch_size(), batch.matches(), room, values, stop};
    open = &batch;
}

// Counts the matches written into the open columns in their batch, and closes them.
void close_batch_columns(MatchColumns& columns, Bindings*& open) {
    if (open == nullptr) return;
    open->set_matches(columns.filled);
    open = nullptr;
    columns.filled = columns.room = 0;
}

}  // namespace

void SerialActionSink::open_columns(Bindings& batch, size_t values) {
    // The matches passed over take their room in the batch.
    open_batch_columns(batch, m_actions[m_current.index()].used_vars, values, batch_limit() - passed_over(),
                       m_state.stop_flag().get(), m_columns,
                       m_open);
}

void SerialActionSink::close_columns() { close_batch_columns(m_columns, m_open); }

namespace {

//! The function an action's lone call calls (with a fallback or not: a
//! function that only counts gives every call a value), after nothing but
//! reads of counters (which write only a column of the batch); null for
//! any other action.
const ExternalFunction* lone_call(const ExecutionState& state, const ActionInfo& action) {
    const auto& instrs = *action.instrs;
    size_t i = 0;
    while (i < instrs.size() && instrs[i].kind == ActionKind::ReadCounter) ++i;
    if (i + 1 != instrs.size() || instrs[i].on_demand) return nullptr;
    const ActionKind kind = instrs[i].kind;
    if (kind != ActionKind::CallExternal && kind != ActionKind::CallExternalWithFallback) return nullptr;
    return &state.external_functions().get(instrs[i].func);
}

}  // namespace

void SerialActionSink::run_batch(ExecutionState& state, ActionId action, Bindings& batch) {
    const ActionInfo& info = m_actions[action.index()];
    // A call that would only count the batch's matches: they are counted as it
    // counts them, without running it over the batch for its results.
    const bool counting =
        action.index() < m_counting.size() && m_counting[action.index()] != 0 && !batch.binds_nothing();
    const size_t n = counting ? batch.matches() : run_actions(state, *info.instrs, batch);
    batch.clear();
    if (action.index() < m_passed.size()) m_passed[action.index()] = 0;
    if (counting) {
        if (!count_lone_calls(state, action, n)) state.request_stop();
        return;
    }
    m_counters.add(action, n);
    // A function that only counts its calls goes on doing so for the run:
    // the join may count the matches it would hand to it.
    if (const ExternalFunction* f = lone_call(state, info); f != nullptr && f->only_counts()) {
        if (action.index() >= m_counting.size()) m_counting.resize(action.index() + 1, 0);
        m_counting[action.index()] = 1;
    }
}

bool SerialActionSink::count_lone_calls(const ExecutionState& state, ActionId action, uint64_t n) {
    const ActionInfo& info = m_actions[action.index()];
    const ExternalFunction* f = lone_call(state, info);
    TOVELIN_ASSERT(f != nullptr, "matches counted for an action that is not a lone call");
    m_counters.add(action, static_cast<size_t>(n));
    return f->count_calls(n, info.instrs->back().args.size());
}

// Every match would reach the lone call and be counted there, whatever its
// batch: the batches already held run as they would have.
void SerialActionSink::count_matches(uint64_t n) {
    if (n == 0 || m_state.stop_requested()) return;
    if (m_wide != kNoWide) settle_wide();
    if (!count_lone_calls(m_state, m_current, n)) m_state.stop_flag()->store(true);
}

void SerialActionSink::run_full_batch(ActionId action, Bindings& batch) {
    m_unpublished += batch.matches();
    run_batch(m_batch_state, action, batch);
    if (m_unpublished < kPublishMatches) return;
    m_unpublished = 0;
    m_batch_state.flush_buffers();
}

// A batch that the matches passed over fill runs at once, as a serial run
// runs a full batch; a batch of those matches alone would do nothing.
void SerialActionSink::pass_over(size_t n) {
    if (n == 0 || m_state.stop_requested()) return;
    close_columns();
    if (m_wide != kNoWide) settle_wide();
    const size_t a = m_current.index();
    if (a >= m_batches.size()) m_batches.resize(a + 1);
    if (a >= m_passed.size()) m_passed.resize(a + 1, 0);
    std::optional<Bindings>& slot = m_batches[a];
    while (n > 0) {
        const size_t held = slot ? slot->matches() : 0;
        const size_t take = std::min(n, kBatchSize - held - m_passed[a]);
        m_passed[a] += take;
        n -= take;
        if (held + m_passed[a] < kBatchSize) return;
        m_passed[a] = 0;
        if (held == 0) continue;
        run_full_batch(m_current, *slot);
    }
}

void SerialActionSink::flush_all(ExecutionState& state) {
    close_columns();
    if (m_wide != kNoWide) settle_wide();
    m_unpublished = 0;
    m_batch_state.flush_buffers();
    for (size_t a = 0; a < m_batches.size(); ++a)
        if (m_batches[a] && m_batches[a]->matches() != 0) run_batch(state, ActionId::from_index(a), *m_batches[a]);
    std::fill(m_passed.begin(), m_passed.end(), 0);
}

void SerialActionSink::end_action() {
    if (m_wide != kNoWide) settle_wide();
    const size_t a = m_current.index();
    if (a < m_passed.size()) m_passed[a] = 0;
    if (a >= m_batches.size() || !m_batches[a] || m_batches[a]->matches() == 0) return;
    m_unpublished += m_batches[a]->matches();
    run_batch(m_batch_state, m_current, *m_batches[a]);
}

void SerialActionSink::set_publish_order(std::vector<uint32_t> order) {
    close_columns();
    if (m_wide != kNoWide) settle_wide();
    // The buffers made from here on take the new place; dropping the old ones
    // publishes their rows at theirs.
    m_batch_state.set_publish_order(std::move(order));
    m_batch_state.flush_buffers();
    m_unpublished = 0;
}

namespace {

// Runs the actions of a batch through a copy of `state` at its place `order`
// in the publish order; dropping the copy publishes what the batch staged.
void run_batch_in_order(const ExecutionState& state, const ActionInfo& action, MatchCounter& counters, ActionId id,
                        Bindings& batch, std::vector<uint32_t> order) {
    ExecutionState copy(state);
    copy.set_publish_order(std::move(order));
    counters.add(id, run_actions(copy, *action.instrs, batch));
}

}  // namespace

ForkingActionSink::ForkingActionSink(const ExecutionState& state, const std::vector<ActionInfo>& actions,
                                     MatchCounter& counters, Scope& scope, size_t batch_size)
    : m_state(state), m_actions(actions), m_counters(counters), m_scope(scope),
      m_batch_size(std::max<size_t>(1, batch_size)) {}

void ForkingActionSink::on_match(std::span<const Value> values, std::span<const uint8_t> bound) {
    if (m_state.stop_requested()) return;
    close_columns();
    m_pushed = true;
    if (m_current.index() >= m_batches.size()) m_batches.resize(m_current.index() + 1);
    std::optional<Bindings>& slot = m_batches[m_current.index()];
    TOVELIN_ASSERT(m_current.index() < m_actions.size(), "action must exist");
    const ActionInfo& action = m_actions[m_current.index()];
    if (!slot) slot.emplace(first_batch_room(action));
    const size_t n = slot->push_match(values, bound, action.used_vars);
    if (n == slot->max_batch_size()) batch_filled(*slot);
    open_columns(*slot, values.size());
}

// The join wrote the batch's last match in place: it goes on as on_match goes
// on with a match that fills the batch.
void ForkingActionSink::columns_full() {
    Bindings* const batch = m_open;
    const size_t values = m_columns.width;
    close_columns();
    if (batch == nullptr) return;
    batch_filled(*batch);
    open_columns(*batch, values);
}

void ForkingActionSink::batch_filled(Bindings& slot) {
    const size_t n = slot.matches();
    if (n < m_batch_size) {
        // Room for twice as many matches: the columns move apart in place.
        slot.grow_room(std::min(2 * n, m_batch_size), m_actions[m_current.index()].used_vars);
        return;
    }
    // The full batch moves to its task, and the join goes on with a fresh
    // one, while a worker may be free for the task. With a job waiting for
    // every worker already, the task would only queue behind them (behind
    // the forked parts of the join itself, which fill batches far faster
    // than the queue drains), its matches held all the while: nearly all the
    // matches of a step of a closure (~65 MB of them) were held at once, in
    // pages first touched for them. The batch then runs here, at its own
    // place in the publish order, and its storage takes the next matches.
    if (ThreadPoolShared* pool = installed_pool(); pool != nullptr && pool->job_waiting_for_each()) {
        run_batch_in_order(m_state, m_actions[m_current.index()], m_counters, m_current, slot, next_order());
        slot.clear();
        return;
    }
    spawn_batch(m_current, std::exchange(slot, Bindings(m_batch_size)));
}

void ForkingActionSink::open_columns(Bindings& batch, size_t values) {
    if (batch.matches() == batch.max_batch_size()) return;
    open_batch_columns(batch, m_actions[m_current.index()].used_vars, values, batch.max_batch_size(),
                       m_state.stop_flag().get(), m_columns,
                       m_open);
}

void ForkingActionSink::close_columns() { close_batch_columns(m_columns, m_open); }

std::vector<uint32_t> ForkingActionSink::next_order() {
    std::vector<uint32_t> order;
    order.reserve(m_order.size() + 1);
    order = m_order;
    order.push_back(m_next++);
    return order;
}

void ForkingActionSink::spawn_batch(ActionId id, Bindings&& matches) {
    auto batch = std::make_shared<Bindings>(std::move(matches));
    m_scope.spawn([batch, &state = m_state, &action = m_actions[id.index()], &counters = m_counters, id,
                   order = next_order()]() mutable {
        run_batch_in_order(state, action, counters, id, *batch, std::move(order));
    });
}

// Most forked parts of a join see few matches or none; laying out columns of
// `action_batch_size` rows for each would cost more than the matches. A batch
// starts with room for 128 matches and doubles until it holds a full batch,
// which alone is handed to a task. An action that reads no variable keeps no
// columns, so its batch gets the full size at once.
size_t ForkingActionSink::first_batch_room(const ActionInfo& action) const {
    if (action.used_vars.empty()) return m_batch_size;
    return std::min(m_batch_size, SerialActionSink::kBatchSize);
}

std::shared_ptr<ForkableSink> ForkingActionSink::fork() {
    close_columns();
    for (size_t a = 0; a < m_batches.size(); ++a) {
        std::optional<Bindings>& slot = m_batches[a];
        if (!slot || slot->matches() == 0) continue;
        spawn_batch(ActionId::from_index(a), std::exchange(*slot, Bindings(first_batch_room(m_actions[a]))));
    }
    auto sink = std::make_shared<ForkingActionSink>(m_state, m_actions, m_counters, m_scope, m_batch_size);
    sink->begin(m_current);
    sink->set_order(next_order());
    return sink;
}

void ForkingActionSink::finish() {
    close_columns();
    if (!m_pushed) return;
    ExecutionState flush_state(m_state);
    flush_state.set_publish_order(next_order());
    flush_all(flush_state);
}

void ForkingActionSink::flush_all(ExecutionState& state) {
    close_columns();
    for (size_t a = 0; a < m_batches.size(); ++a) {
        if (!m_batches[a] || m_batches[a]->matches() == 0) continue;
        m_counters.add(ActionId::from_index(a), run_actions(state, *m_actions[a].instrs, *m_batches[a]));
        m_batches[a]->clear();
    }
}

namespace {

//! Per rule, its stage counters when plan reports are asked for (else none).
using StageCounters = std::vector<std::unique_ptr<JoinStageCounters>>;

//! The matches of one rule's join in their order, kept for the later rules of
//! the run whose joins are the same. A join with more values than
//! kMaxValues is not kept (`complete` turns false): those rules run their own.
//! Keeping a match costs about what finding it again costs once the join
//! has few candidates per match (the join hands a kept match on one by one,
//! not into the sink's columns, and the later rule is handed it again), so
//! only the joins with few matches are kept: they are those where a join's
//! search outweighs its matches, and a join of many matches (the mirrored
//! rewrites of a large e-graph, whose matches are mostly only counted) runs
//! again faster than it is kept.
//! The bound flags of a join's matches seldom change from one match to the
//! next (a flag once set stays set), so they are kept only where they do.
struct RecordedMatches {
    static constexpr size_t kMaxValues = size_t(1) << 15;
    //! The values go into blocks of at least kBlockValues that never grow
    //! past the room they were made with (so that recording never moves
    //! them); a match lies in one block.
    static constexpr size_t kBlockValues = size_t(1) << 12;
    std::vector<std::vector<Value>> blocks;
    std::vector<size_t> block_first;  //!< per block, its first match
    std::vector<size_t> ends;         //!< per match, the end of its values in its block
    size_t num_values = 0;
    //! The flags of each change, back to back, and per change the first
    //! match it holds for and the end of its flags.
    std::vector<uint8_t> bound;
    std::vector<std::pair<size_t, size_t>> bound_from;
    bool complete = true;
};

//! Hands every match on to `inner` and keeps it in `out`.
class RecordingSink final : public JoinSink {
public:
    RecordingSink(JoinSink& inner, RecordedMatches& out)
        : m_inner(inner), m_columns(inner.match_columns()), m_out(out) {}
    void on_match(std::span<const Value> values, std::span<const uint8_t> bound) override {
        if (m_out.complete) record(values, bound);
        hand_match(m_inner, m_columns, values, bound);
    }

private:
    void record(std::span<const Value> values, std::span<const uint8_t> bound) {
        RecordedMatches& m = m_out;
        if (m.num_values + values.size() > RecordedMatches::kMaxValues) {
            m = RecordedMatches{};
            m.complete = false;
            return;
        }
        if (m.blocks.empty() || m.blocks.back().capacity() - m.blocks.back().size() < values.size()) {
            m.blocks.emplace_back().reserve(std::max(RecordedMatches::kBlockValues, values.size()));
            m.block_first.push_back(m.ends.size());
        }
        std::vector<Value>& block = m.blocks.back();
        block.insert(block.end(), values.begin(), values.end());
        m.num_values += values.size();
        const size_t last = m.bound_from.empty() ? 0 : m.bound_from.back().second;
        const size_t first = m.bound_from.size() < 2 ? 0 : m.bound_from[m.bound_from.size() - 2].second;
        if (m.bound_from.empty() || last - first != bound.size() ||
            (!bound.empty() && std::memcmp(m.bound.data() + first, bound.data(), bound.size()) != 0)) {
            m.bound.insert(m.bound.end(), bound.begin(), bound.end());
            m.bound_from.emplace_back(m.ends.size(), m.bound.size());
        }
        m.ends.push_back(block.size());
    }

    JoinSink& m_inner;
    MatchColumns* m_columns;
    RecordedMatches& m_out;
};

//! The matches rule `i` of the set is handed, or null.
const GivenMatches* given_matches(const RuleSet& rules, size_t i) {
    return i < rules.given.size() ? rules.given[i] : nullptr;
}

//! Hands the given matches to the sink as the rule's join would hand them.
void hand_given(JoinSink& sink, const GivenMatches& given) {
    std::vector<Value> vals(given.num_vars, Value(0));
    std::vector<uint8_t> bound(given.num_vars, 0);
    for (Variable v : given.vars) bound[v.index()] = 1;
    MatchColumns* const columns = sink.match_columns();
    const size_t width = given.width;
    for (size_t at = 0; at + width <= given.rows.size(); at += width) {
        for (size_t k = 0; k < width; ++k) vals[given.vars[k].index()] = given.rows[at + k];
        hand_match(sink, columns, vals, bound);
    }
}

//! Per rule, the first rule of the set whose join is the same as its own
//! (same_join): its own index when there is none. The tables do not change
//! while a set searches, so such rules find the same matches in the same
//! order (the two directions of two rewrites that mirror each other, say).
std::vector<size_t> first_same_joins(const RuleSet& rules) {
    std::vector<size_t> first(rules.rules.size());
    FlatHashMap<uint64_t, absl::InlinedVector<size_t, 2>> by_hash;
    for (size_t i = 0; i < rules.rules.size(); ++i) {
        first[i] = i;
        const Plan& plan = rules.rules[i].plan;
        if (!plan.join_text || given_matches(rules, i) != nullptr) continue;
        absl::InlinedVector<size_t, 2>& seen = by_hash[same_join_hash(plan)];
        for (size_t j : seen) {
            if (!same_join(rules.rules[j].plan, plan)) continue;
            first[i] = j;
            break;
        }
        if (first[i] == i) seen.push_back(i);
    }
    return first;
}

// A rule whose join an earlier rule of the set has run already gets that
// rule's matches again instead of running the join: the same matches reach
// its actions in the same order, batch by batch as its own join would hand
// them on. Plan reports count each rule's own stages, so with them every join runs.
void run_serial(const Database& db, const RuleSet& rules, const std::vector<ActionInfo>& actions,
                const ExecutionState& base, MatchCounter& counters, StartSubsetCache* cache,
                const std::vector<size_t>& slots_from, StageCounters& stage_counters, std::vector<RuleReport>& reports,
                bool plan_reports) {
    SerialActionSink sink(base, actions, counters);
    sink.allow_wide_batches();
    std::vector<size_t> first;
    if (!plan_reports) first = first_same_joins(rules);
    // By rule, the matches kept for later rules with the same join.
    FlatHashMap<size_t, RecordedMatches> kept;
    for (size_t i = 0; i < first.size(); ++i)
        if (first[i] != i) kept.try_emplace(first[i]);
    for (size_t i = 0; i < rules.rules.size(); ++i) {
        const CompiledRule& rule = rules.rules[i];
        RuleReport& r = reports[i];
        const Clock::time_point t0 = Clock::now();
        sink.begin(rule.plan.action);
        const size_t from = first.empty() ? i : first[i];
        auto k = kept.find(from);
        if (const GivenMatches* given = given_matches(rules, i); given != nullptr) {
            hand_given(sink, *given);
        } else if (from != i && k->second.complete) {
            const RecordedMatches& m = k->second;
            MatchColumns* const columns = sink.match_columns();
            size_t start = 0, change = 0, block = 0;
            std::span<const uint8_t> bound;
            for (size_t i = 0; i < m.ends.size(); ++i) {
                if (change < m.bound_from.size() && m.bound_from[change].first == i) {
                    const size_t from = change == 0 ? 0 : m.bound_from[change - 1].second;
                    bound = std::span<const uint8_t>(m.bound.data() + from, m.bound_from[change].second - from);
                    ++change;
                }
                if (block + 1 < m.blocks.size() && m.block_first[block + 1] == i) {
                    ++block;
                    start = 0;
                }
                const size_t end = m.ends[i];
                hand_match(sink, columns, std::span<const Value>(m.blocks[block].data() + start, end - start),
                           bound);
                start = end;
            }
        } else if (from == i && k != kept.end()) {
            RecordingSink recording(sink, k->second);
            run_query_stages(db, rule.plan, recording, base.stop_flag().get(), cache, stage_counters[i].get(),
                             start_slots(cache, slots_from, i));
        } else {
            run_query_stages(db, rule.plan, sink, base.stop_flag().get(), cache, stage_counters[i].get(),
                             start_slots(cache, slots_from, i));
        }
        r.search_and_apply_time = since(t0);
    }
    ExecutionState flush_state(base);
    sink.flush_all(flush_state);
}

//! Whether the actions must run in the order of a serial run for their
//! results to be the same: a lookup that may add a row with fresh numbers of a
//! counter (new e-class ids), or a call of a function that needs the serial
//! order (see ExternalFunction::needs_serial_order), or two instructions that
//! add rows to one table: a batch stages the first one's rows for all its
//! matches before the second one's, so where the batches start decides the
//! order of that table's rows, and the pool's batches start elsewhere than
//! the serial run's. An action that reads no variable runs once per batch,
//! as one row whatever its matches, so where the batches end decides how
//! often its writes meet a table's merge (an adding merge counts them).
bool needs_serial_order(const ActionInfo& action, const ExternalFunctions& funcs) {
    if (action.used_vars.empty()) return true;
    absl::InlinedVector<TableId, 4> adds_to;
    auto adds_again = [&adds_to](TableId t) {
        if (std::find(adds_to.begin(), adds_to.end(), t) != adds_to.end()) return true;
        adds_to.push_back(t);
        return false;
    };
    for (const ActionInstr& in : *action.instrs) {
        switch (in.kind) {
            case ActionKind::LookupOrInsertDefault:
                for (const DefaultVal& d : in.defaults)
                    if (d.tag == DefaultVal::Tag::Counter) return true;
                if (adds_again(in.table)) return true;
                break;
            case ActionKind::Insert: case ActionKind::InsertIfEq: case ActionKind::InsertMissing:
                if (adds_again(in.table)) return true;
                break;
            case ActionKind::LookupOrCallExternal:
            case ActionKind::CallExternal:
                if (funcs.get(in.func).needs_serial_order()) return true;
                break;
            case ActionKind::CallExternalWithFallback:
                if (funcs.get(in.func).needs_serial_order() || funcs.get(in.fallback).needs_serial_order())
                    return true;
                break;
            case ActionKind::LookupWithDefault: case ActionKind::Lookup: case ActionKind::Remove:
            case ActionKind::AssertEq: case ActionKind::AssertNe: case ActionKind::AssertAnyNe:
            case ActionKind::ReadCounter: break;
        }
    }
    return false;
}

//! What matches_walked_before_kept_reruns reads.
std::atomic<uint64_t> g_walked_before_reruns{0};

//! One part of the matches of a rule whose actions need the serial order: the
//! matches one sink of the rule's forked join was handed between two forks,
//! at its place in the join's order (numbered as ForkingActionSink numbers its
//! batches and forks, so that the parts in the order of their places are the
//! matches in the order of the serial join).
struct KeptPart {
    //! A chunk of the matches handed to the part of which the filter dropped
    //! some: where it starts among them and which of its `n` matches were
    //! kept.
    struct Gap {
        uint64_t start;
        uint32_t n;
        uint32_t kept;
        uint64_t which[StoredKeyFilter::kMaxMatches / 64];
    };
    std::vector<uint32_t> place;
    RowVec values;  //!< per match kept, the values of the variables its actions read
    size_t matches = 0;
    //! The matches handed to the part, those the filter dropped included.
    uint64_t seen = 0;
    std::vector<Gap> gaps;
};

//! The parts of one rule's matches, from the tasks of its join. Keeping every
//! match of a join of many would hold them all at once, where the serial run
//! holds a batch: past max_values values kept (ParallelCutoffs) the rule keeps
//! none, its join stops at once (too_many is its sinks' own stop), and once
//! every task is done the join runs again, serially, at the rule's turn
//! (run_kept_matches); nothing the stopped join left is read. The values kept
//! grow with the matches alone, so whether a rule gets there is the same at
//! any thread count.
struct KeptMatches {
    const size_t max_values = parallel_cutoffs().kept_match_values;
    std::mutex lock;
    std::vector<KeptPart> parts;
    //! The values of the matches kept so far, and whether they went past max_values.
    std::atomic<size_t> values{0};
    std::atomic<bool> too_many{false};
    //! The matches the rule's sinks were handed (kept, dropped by the filter,
    //! or handed once the rule kept too many).
    std::atomic<uint64_t> handed{0};
    //! The matches the filter dropped, counted once the rule's are known to be kept.
    std::atomic<uint64_t> passed{0};
};

//! The sink of a rule task (and of the tasks its join forks) whose actions
//! need the serial order: it keeps the matches instead of running them. The
//! join writes them in place into columns of StoredKeyFilter::kMaxMatches
//! matches; each time those fill, the matches that the action's filter finds
//! nothing to do for are counted as passed (towards the action's matches once
//! every task is done), and only the others are kept.
class KeepingSink final : public ForkableSink {
public:
    KeepingSink(const ExecutionState& state, const ActionInfo& action, const StoredKeyFilter* filter,
                KeptMatches& kept, std::vector<uint32_t> place)
        : m_state(state), m_action(action), m_used(action.used_vars), m_filter(filter), m_kept(kept),
          m_place(std::move(place)) {
        m_columns.vars = m_used.data();
        m_columns.num_vars = m_used.size();
        m_columns.stride = kChunk;
        m_columns.stop = m_state.stop_flag().get();
    }
    void on_match(std::span<const Value> values, std::span<const uint8_t> bound) override {
        (void)bound;
        if (m_state.stop_requested()) return;
        if (m_columns.room == 0) {
            // The first match: the columns open, and the join writes the next ones there.
            m_chunk.resize(std::max<size_t>(1, m_used.size() * kChunk));
            m_columns.at = m_chunk.data();
            m_columns.room = kChunk;
            m_columns.width = values.size();
        }
        Value* const at = m_chunk.data() + m_columns.filled;
        for (size_t j = 0; j < m_used.size(); ++j) at[j * kChunk] = values[m_used[j].index()];
        if (++m_columns.filled == kChunk) take_chunk();
    }
    MatchColumns* match_columns() override { return &m_columns; }
    void columns_full() override { take_chunk(); }
    //! Once the rule keeps too many matches, its join stops.
    const std::atomic<bool>* own_stop() const override { return &m_kept.too_many; }
    //! The matches so far make a part; the fork's come after them.
    std::shared_ptr<ForkableSink> fork() override {
        take_chunk();
        close_part();
        return std::make_shared<KeepingSink>(m_state, m_action, m_filter, m_kept, next_place());
    }
    void finish() override {
        take_chunk();
        close_part();
    }

private:
    static constexpr size_t kChunk = StoredKeyFilter::kMaxMatches;

    std::vector<uint32_t> next_place() {
        std::vector<uint32_t> place;
        place.reserve(m_place.size() + 1);
        place = m_place;
        place.push_back(m_next++);
        return place;
    }
    //! The matches in the columns go to the part, but for those the filter drops.
    void take_chunk() {
        const size_t n = std::exchange(m_columns.filled, 0);
        if (n != 0) m_kept.handed.fetch_add(n, std::memory_order_relaxed);
        if (m_kept.too_many.load(std::memory_order_relaxed)) {
            m_part = KeptPart{};
            return;
        }
        if (n == 0) return;
        uint64_t stored[kChunk / 64] = {};
        const size_t dropped =
            m_filter != nullptr ? m_filter->find_stored(m_state, m_chunk.data(), kChunk, n, stored) : 0;
        const size_t adding = (n - dropped) * m_used.size();
        if (m_kept.values.fetch_add(adding, std::memory_order_relaxed) + adding > m_kept.max_values) {
            // The join runs again (run_kept_matches): what is kept goes.
            m_kept.too_many.store(true, std::memory_order_relaxed);
            m_part = KeptPart{};
            std::vector<KeptPart> parts;
            std::lock_guard g(m_kept.lock);
            parts.swap(m_kept.parts);
            return;
        }
        if (dropped != 0) {
            m_kept.passed.fetch_add(dropped, std::memory_order_relaxed);
            KeptPart::Gap& gap = m_part.gaps.emplace_back();
            gap.start = m_part.seen;
            gap.n = static_cast<uint32_t>(n);
            gap.kept = static_cast<uint32_t>(n - dropped);
            for (size_t w = 0; w < kChunk / 64; ++w) gap.which[w] = ~stored[w];
        }
        const size_t w = m_used.size();
        RowVec& values = m_part.values;  // grown unfilled: every Value added is written below
        size_t end = values.size();
        values.resize(end + (n - dropped) * w);
        for (size_t m = 0; m < n; ++m) {
            if ((stored[m >> 6] >> (m & 63)) & 1) continue;
            for (size_t j = 0; j < w; ++j) values[end++] = m_chunk[j * kChunk + m];
        }
        m_part.matches += n - dropped;
        m_part.seen += n;
    }
    void close_part() {
        if (m_part.seen == 0 || m_kept.too_many.load(std::memory_order_relaxed)) return;
        m_part.place = next_place();
        std::lock_guard g(m_kept.lock);
        m_kept.parts.push_back(std::exchange(m_part, KeptPart{}));
    }

    const ExecutionState& m_state;
    const ActionInfo& m_action;
    std::span<const Variable> m_used;
    const StoredKeyFilter* m_filter;
    KeptMatches& m_kept;
    std::vector<uint32_t> m_place;
    uint32_t m_next = 0;
    //! Per used variable, room for kChunk matches.
    std::vector<Value> m_chunk;
    MatchColumns m_columns;
    KeptPart m_part;
};

//! The row that the one lookup-or-insert of a kept rule's action builds for a
//! match with a key that has no stored row, column by column: a value of the
//! match, a constant (or the value of a counter the action reads, which the
//! run's numbering leaves alone), a copy of an earlier column, or a fresh
//! number of the action's counter (the columns `fresh` marks, with the
//! copies of such a column, as the shared default rows mark them).
struct NumberedRow {
    enum class From : uint8_t { Match, Const, Copy, Fresh };
    struct Column {
        From from = From::Const;
        uint32_t at = 0;  //!< Match: the used variable; Copy: the column
        Value value{0};   //!< Const
    };
    TableId table;
    CounterId counter;
    size_t key_len = 0;
    size_t width = 0;
    uint64_t fresh = 0;
    absl::InlinedVector<Column, 8> columns;
    absl::InlinedVector<CounterId, 2> reads;

    //! The row of a match whose values (of the used variables) start at
    //! `match`, its fresh columns 0.
    void lay_out(const Value* match, Value* row) const {
        for (size_t c = 0; c < width; ++c) {
            const Column& col = columns[c];
            switch (col.from) {
                case From::Match: row[c] = match[col.at]; break;
                case From::Const: row[c] = col.value; break;
                case From::Copy: row[c] = row[col.at]; break;
                case From::Fresh: row[c] = Value(0); break;
            }
        }
    }
    //! Whether a row of this layout, `later`, finds `earlier`, of this shape,
    //! among the shared rows: their columns but the fresh ones are equal.
    bool same_key(const Value* earlier, const Value* later) const {
        for (size_t c = 0; c < width; ++c) {
            if (c >= key_len && ((fresh >> (c - key_len)) & 1) != 0) continue;
            if (earlier[c] != later[c]) return false;
        }
        return true;
    }
    //! Writes `number` into the fresh columns of `row`, and the copies of them.
    void number(Value* row, Value number) const {
        for (size_t c = key_len; c < width; ++c) {
            if (((fresh >> (c - key_len)) & 1) == 0) continue;
            row[c] = columns[c].from == From::Fresh ? number : row[columns[c].at];
        }
    }

    //! The layout of `action` when it is counter reads and then one
    //! lookup-or-insert whose result nothing reads, of a key the matches give,
    //! with one column of fresh numbers; none otherwise.
    static std::optional<NumberedRow> of(const ActionInfo& action, const ExecutionState& state);
};

std::optional<NumberedRow> NumberedRow::of(const ActionInfo& action, const ExecutionState& state) {
    const std::span<const ActionInstr> instrs = *action.instrs;
    const std::span<const Variable> used = action.used_vars;
    if (instrs.empty() || used.empty()) return std::nullopt;
    const ActionInstr& lookup = instrs.back();
    if (lookup.kind != ActionKind::LookupOrInsertDefault || lookup.args.size() > SharedDefaultRows::kMaxKey ||
        lookup.defaults.size() > SharedDefaultRows::kMaxTail)
        return std::nullopt;
    NumberedRow out;
    for (size_t k = 0; k + 1 < instrs.size(); ++k) {
        if (instrs[k].kind != ActionKind::ReadCounter ||
            std::binary_search(used.begin(), used.end(), instrs[k].dst_var))
            return std::nullopt;
        out.reads.push_back(instrs[k].counter);
    }
    auto source = [&](const AtomArg& a, Column& col) {
        if (!a.is_var()) {
            col = {From::Const, 0, a.value()};
            return true;
        }
        // A counter read binds its variable for the rest of the action.
        for (size_t k = instrs.size() - 1; k-- > 0;) {
            if (instrs[k].dst_var != a.variable()) continue;
            col = {From::Const, 0, Value::from_index(state.read_counter(instrs[k].counter))};
            return true;
        }
        const auto at = std::lower_bound(used.begin(), used.end(), a.variable());
        if (at == used.end() || *at != a.variable()) return false;
        col = {From::Match, static_cast<uint32_t>(at - used.begin()), Value(0)};
        return true;
    };
    out.table = lookup.table;
    out.key_len = lookup.args.size();
    out.width = out.key_len + lookup.defaults.size();
    out.columns.resize(out.width);
    for (size_t c = 0; c < out.key_len; ++c)
        if (!source(lookup.args[c], out.columns[c])) return std::nullopt;
    size_t counters = 0;
    for (size_t j = 0; j < lookup.defaults.size(); ++j) {
        const DefaultVal& d = lookup.defaults[j];
        Column& col = out.columns[out.key_len + j];
        switch (d.tag) {
            case DefaultVal::Tag::Arg:
                if (!source(d.arg, col)) return std::nullopt;
                break;
            case DefaultVal::Tag::Counter:
                ++counters;
                out.counter = d.counter;
                col = {From::Fresh, 0, Value(0)};
                out.fresh |= uint64_t(1) << j;
                break;
            case DefaultVal::Tag::CopyColumn:
                if (d.column >= out.key_len + j) return std::nullopt;
                col = {From::Copy, static_cast<uint32_t>(d.column), Value(0)};
                if (d.column >= out.key_len && ((out.fresh >> (d.column - out.key_len)) & 1) != 0)
                    out.fresh |= uint64_t(1) << j;
                break;
        }
    }
    if (counters != 1) return std::nullopt;
    return out;
}

//! A run of kept matches of one rule, in the order the serial run hands
//! them to its actions: matches [begin, end) of the rule (its parts back to
//! back), which take the positions from `first` on, and their rows the
//! values from `values` on.
struct KeptRun {
    uint32_t rule;  //!< among the numbered rules
    size_t matches;
    size_t first = 0;
    size_t values = 0;
};

//! The kept matches of one rule, for their numbering.
struct NumberedRule {
    size_t index;  //!< in the rule set
    ActionId action;
    const NumberedRow* row;  //!< null for a rule that kept no match
    const std::vector<KeptPart>* parts;
    size_t row_values;  //!< values per match
    //! Per part, the end of its kept matches among the rule's.
    std::vector<size_t> part_ends;
    size_t matches() const { return part_ends.empty() ? 0 : part_ends.back(); }
    //! The values of kept match m, whose part is `part` or one after it.
    const Value* match(size_t m, size_t& part) const {
        while (m >= part_ends[part]) ++part;
        const size_t begin = part == 0 ? 0 : part_ends[part - 1];
        return (*parts)[part].values.data() + (m - begin) * row_values;
    }
};

//! The order in which the serial run hands the kept matches of `rules` to
//! its actions: rule after rule, each rule's in the order of its join (the
//! serial sink runs a rule's last batch before the next rule's matches come).
std::vector<KeptRun> serial_runs(const std::vector<NumberedRule>& rules) {
    std::vector<KeptRun> runs;
    for (uint32_t t = 0; t < rules.size(); ++t)
        if (rules[t].matches() != 0) runs.push_back({t, rules[t].matches()});
    size_t first = 0, values = 0;
    for (KeptRun& r : runs) {
        r.first = first;
        r.values = values;
        first += r.matches;
        values += r.matches * rules[r.rule].row->width;
    }
    return runs;
}

//! The calling thread's room for the arrays of number_kept_in_parallel.
struct NumberingRoom {
    ReusedArray<Value> rows;
    ReusedArray<uint64_t> hashes;
    ReusedArray<uint32_t> numbers;
    ReusedArray<uint8_t> skip, which;
};

NumberingRoom& numbering_room() { return thread_scratch<NumberingRoom>(); }

// The kept matches of rules whose actions each add one row with a fresh
// number for a key the run has not met (NumberedRow) get their numbers in
// parallel, as the serial sink would hand them out: the matches are put in
// the order it runs them (serial_runs), which is cut into pieces, one task
// each; the tasks lay out each match's row, number_first_keys numbers the
// first row of each key that the run's shared rows do not hold, and the
// tasks write the numbers and stage their pieces' new rows, which are
// published piece by piece in the serial order. False, with nothing done,
// when some kept rule's action is not such (or its filter may have left a
// match with a stored key), when the matches are too few for the pool, when
// the counter would run out, or when some rule kept too many matches (its
// join runs again): the serial walk then runs them.
bool number_kept_in_parallel(const RuleSet& rules, const ExecutionState& base, MatchCounter& counters,
                             std::vector<std::unique_ptr<KeptMatches>>& kept,
                             const std::vector<std::optional<StoredKeyFilter>>& filters,
                             std::vector<RuleReport>& reports) {
    for (const std::unique_ptr<KeptMatches>& k : kept)
        if (k && k->too_many) return false;
    const Clock::time_point t0 = Clock::now();
    std::vector<std::optional<NumberedRow>> layouts(rules.actions.size());
    std::vector<uint8_t> tried(rules.actions.size(), 0);
    std::vector<NumberedRule> todo;
    size_t total = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (!kept[i] || kept[i]->parts.empty()) continue;
        std::vector<KeptPart>& parts = kept[i]->parts;
        std::sort(parts.begin(), parts.end(), [](const KeptPart& a, const KeptPart& b) { return a.place < b.place; });
        const ActionId action = rules.rules[i].plan.action;
        const size_t a = action.index();
        NumberedRule r{i, action, nullptr, &parts, rules.actions[a].used_vars.size(), {}};
        r.part_ends.reserve(parts.size());
        size_t end = 0;
        for (const KeptPart& p : parts) {
            r.part_ends.push_back(end += p.matches);
        }
        if (end != 0) {
            if (!tried[a]) {
                tried[a] = 1;
                layouts[a] = NumberedRow::of(rules.actions[a], base);
            }
            if (!layouts[a] || !filters[i] || !filters[i]->looks_up_every_key(base)) return false;
            r.row = &*layouts[a];
        }
        total += end;
        todo.push_back(std::move(r));
    }
    if (todo.empty() || base.stop_requested() || total >= kNotFirstKey ||
        !should_run_parallel(total, parallel_cutoffs().db_level_op_cutoff))
        return false;
    // One counter for every row, read by none of the actions: the numbers of
    // a serial walk are then the counter's next ones in the walk's order.
    const CounterId counter =
        std::find_if(todo.begin(), todo.end(), [](const NumberedRule& r) { return r.row != nullptr; })->row->counter;
    for (const NumberedRule& r : todo) {
        if (r.row == nullptr) continue;
        if (r.row->counter != counter) return false;
        for (CounterId c : r.row->reads)
            if (c == counter) return false;
    }
    Counters& numbers_from = *base.view().counters;
    if (numbers_from.read(counter) + total > (uint64_t(1) << 32)) return false;

    const std::vector<KeptRun> runs = serial_runs(todo);
    // Where other rules ran their actions on the pool, their writes are placed
    // rule by rule, and the numbered rows take their rule's place among them:
    // the pieces here would cross from one rule's place to the next, so only
    // one rule's rows are numbered here (the serial walk places the others).
    const bool placed = base.shared_default_rows()->concurrent();
    if (placed && runs.size() != 1) return false;
    const KeptRun& last = runs.back();
    const size_t n_values = last.values + last.matches * todo[last.rule].row->width;
    NumberingRoom& room = numbering_room();
    Value* const rows = room.rows.take(n_values);
    uint64_t* const hashes = room.hashes.take(total);
    uint32_t* const numbers = room.numbers.take(total);
    // The run's shared rows hold what the rules that ran on the pool added
    // (none when every rule's matches are kept); no state adds rows now.
    const SharedDefaultRows& shared = *base.shared_default_rows();
    const bool any_shared = shared.size() != 0;
    uint8_t* const skip = any_shared ? room.skip.take(total) : nullptr;
    // A few pieces per worker, each a task of every phase.
    const size_t workers = current_num_threads();
    const size_t n_pieces = std::clamp<size_t>((total + 4095) / 4096, 1, 4 * workers);
    std::vector<size_t> piece_ends(n_pieces);
    for (size_t k = 0; k < n_pieces; ++k) piece_ends[k] = total * (k + 1) / n_pieces;
    auto piece_begin = [&](size_t k) { return k == 0 ? size_t(0) : piece_ends[k - 1]; };
    auto run_of = [&](size_t p) {
        return static_cast<size_t>(
            std::upper_bound(runs.begin(), runs.end(), p, [](size_t q, const KeptRun& r) { return q < r.first; }) -
            runs.begin() - 1);
    };
    auto row_at = [&](const KeptRun& r, size_t p) { return rows + r.values + (p - r.first) * todo[r.rule].row->width; };
    // Calls f(run, from, to) for the pieces of runs that make up piece k.
    auto for_each_run_of = [&](size_t k, auto&& f) {
        const size_t end = piece_ends[k];
        for (size_t p = piece_begin(k), r = p < end ? run_of(p) : 0; p < end; ++r) {
            const size_t to = std::min(end, runs[r].first + runs[r].matches);
            f(runs[r], p, to);
            p = to;
        }
    };
    std::vector<size_t> pieces(n_pieces);
    for (size_t k = 0; k < n_pieces; ++k) pieces[k] = k;
    par_for_each(std::span<size_t>(pieces), [&](size_t, size_t k) {
        for_each_run_of(k, [&](const KeptRun& r, size_t from, size_t to) {
            const NumberedRule& rule = todo[r.rule];
            const NumberedRow& layout = *rule.row;
            size_t part = static_cast<size_t>(std::upper_bound(rule.part_ends.begin(), rule.part_ends.end(),
                                                               from - r.first) -
                                              rule.part_ends.begin());
            for (size_t p = from; p < to; ++p) {
                Value* row = row_at(r, p);
                layout.lay_out(rule.match(p - r.first, part), row);
                hashes[p] = SharedDefaultRows::hash_of(layout.table, std::span<const Value>(row, layout.key_len));
                if (any_shared)
                    skip[p] = shared.holds(hashes[p], layout.table, layout.key_len,
                                           std::span<const Value>(row, layout.width), layout.fresh);
            }
        });
    });
    // Two rows have one key when their tables, shapes and the columns
    // other than the later row's fresh ones are equal, as the shared rows
    // compare them. Rows all of one table and shape lie a row's width apart.
    const NumberedRow* one_shape = nullptr;
    for (const NumberedRule& r : todo) {
        if (r.row == nullptr) continue;
        const NumberedRow& b = *r.row;
        if (one_shape == nullptr) {
            one_shape = &b;
        } else if (one_shape->table != b.table || one_shape->key_len != b.key_len || one_shape->width != b.width ||
                   one_shape->fresh != b.fresh) {
            one_shape = nullptr;
            break;
        }
    }
    auto same = [&](size_t i, size_t j) {
        if (one_shape != nullptr) return one_shape->same_key(rows + i * one_shape->width,
                                                             rows + j * one_shape->width);
        const KeptRun& ri = runs[run_of(i)];
        const KeptRun& rj = runs[run_of(j)];
        const NumberedRow& a = *todo[ri.rule].row;
        const NumberedRow& b = *todo[rj.rule].row;
        return a.table == b.table && a.key_len == b.key_len && a.width == b.width &&
               b.same_key(row_at(ri, i), row_at(rj, j));
    };
    const size_t n_new = number_first_keys(std::span<const uint64_t>(hashes, total), piece_ends,
                                           any_shared ? std::span<const uint8_t>(skip, total)
                                                      : std::span<const uint8_t>(),
                                           same, std::span<uint32_t>(numbers, total));
    const uint64_t first_number = numbers_from.reserve(counter, n_new);
    // Each piece stages its new rows in a state of its own, without marking
    // their tables: the tables are marked below in the order their first new
    // rows come, as the serial walk marks them.
    std::vector<ExecutionState> states;
    states.reserve(n_pieces);
    for (size_t k = 0; k < n_pieces; ++k) {
        states.emplace_back(base);
        if (placed) states.back().set_publish_order({static_cast<uint32_t>(todo[runs[0].rule].index)});
    }
    uint8_t* const which = room.which.take(total);
    //! Per piece, the tables it stages into with the number of their first new row there.
    std::vector<absl::InlinedVector<std::pair<TableId, uint32_t>, 2>> firsts(n_pieces);
    par_for_each(std::span<size_t>(pieces), [&](size_t, size_t k) {
        for_each_run_of(k, [&](const KeptRun& r, size_t from, size_t to) {
            const NumberedRow& layout = *todo[r.rule].row;
            uint32_t least = kNotFirstKey;
            for (size_t p = from; p < to; ++p) {
                const uint32_t n = numbers[p];
                which[p] = n != kNotFirstKey;
                if (n == kNotFirstKey) continue;
                least = std::min(least, n);
                layout.number(row_at(r, p), Value::from_index(first_number + n));
            }
            if (least == kNotFirstKey) return;
            firsts[k].emplace_back(layout.table, least);
            states[k].buffer_for(layout.table).stage_inserts(
                std::span<const Value>(row_at(r, from), (to - from) * layout.width), layout.width,
                std::span<const uint8_t>(which + from, to - from));
        });
        // The pieces publish in their order from this thread below; what
        // readying their rows takes is done here, on the pool.
        states[k].prepare_publish();
    });
    std::vector<std::pair<uint32_t, TableId>> marks;
    for (const auto& f : firsts)
        for (const auto& [table, n] : f) marks.emplace_back(n, table);
    std::sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ExecutionState marking(base);
    for (const auto& mark : marks) marking.writes_to(mark.second);
    for (ExecutionState& s : states) s.flush_buffers();
    // Every match passes the action.
    const double elapsed = static_cast<double>(since(t0).count());
    for (const NumberedRule& r : todo) {
        if (r.matches() == 0) continue;
        counters.add(r.action, r.matches());
        reports[r.index].search_and_apply_time +=
            std::chrono::nanoseconds(static_cast<int64_t>(elapsed * r.matches() / total));
    }
    for (const NumberedRule& r : todo) kept[r.index]->parts.clear();
    return true;
}

// The kept matches of the rules whose actions need the serial order (those
// their filters left) run from the calling thread as a serial run runs them:
// rule by rule through one serial sink, in the order of the serial join, full
// batches as they fill and the rest in a final flush; the matches the filters
// dropped are passed over in their places, so that the batches are the
// serial run's. Their lookups meet the rows of the run's other
// rules in the run's shared rows and build theirs row by row, so that fresh
// numbers go out as in a serial run. When other rules of the run wrote from
// the pool (their writes placed rule by rule), a kept rule's writes take its
// rule's place among them, and a batch left for the flush the place of the
// rule that fed it: without a place they would come before every placed
// write, and a table both write to would get its rows in another order.
// A rule that kept too many matches (see KeptMatches) runs its join again
// here, into the serial sink, as the serial run does; its stages count anew.
void run_kept_matches(const Database& db, const RuleSet& rules, const ExecutionState& base, MatchCounter& counters,
                      std::vector<std::unique_ptr<KeptMatches>>& kept,
                      const std::vector<std::optional<StoredKeyFilter>>& filters, StartSubsetCache* cache,
                      const std::vector<size_t>& slots_from, StageCounters& stage_counters,
                      std::vector<RuleReport>& reports) {
    for (size_t i = 0; i < kept.size(); ++i) {
        if (!kept[i]) continue;
        if (kept[i]->too_many)
            g_walked_before_reruns.fetch_add(kept[i]->handed.load(std::memory_order_relaxed), std::memory_order_relaxed);
        else
            counters.add(rules.rules[i].plan.action, kept[i]->passed);
    }
    if (number_kept_in_parallel(rules, base, counters, kept, filters, reports)) return;
    base.shared_default_rows()->look_up_in_row_order();
    // The rows are shared concurrently only when some rule ran its actions on the pool.
    const bool placed = base.shared_default_rows()->concurrent();
    std::optional<uint32_t> last_placed;
    SerialActionSink sink(base, rules.actions, counters);
    std::vector<Value> values;
    std::vector<uint8_t> bound;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (!kept[i]) continue;
        const Clock::time_point t0 = Clock::now();
        const CompiledRule& rule = rules.rules[i];
        const std::span<const Variable> used = rules.actions[rule.plan.action.index()].used_vars;
        std::vector<KeptPart>& parts = kept[i]->parts;
        // A match binds at least the variables its actions read (in increasing order).
        const size_t width = used.empty() ? 0 : used.back().index() + 1;
        values.assign(width, Value(0));
        bound.assign(width, 0);
        for (Variable v : used) bound[v.index()] = 1;
        // The batch the rule before left runs at that rule's place, before
        // this rule's writes take theirs.
        sink.begin(rule.plan.action);
        if (placed) {
            sink.set_publish_order({static_cast<uint32_t>(i)});
            last_placed = static_cast<uint32_t>(i);
        }
        if (kept[i]->too_many) {
            parts.clear();
            if (stage_counters[i]) stage_counters[i] = std::make_unique<JoinStageCounters>(rule.plan);
            run_query_stages(db, rule.plan, sink, base.stop_flag().get(), cache, stage_counters[i].get(),
                             start_slots(cache, slots_from, i));
            reports[i].search_and_apply_time += since(t0);
            continue;
        }
        std::sort(parts.begin(), parts.end(), [](const KeptPart& a, const KeptPart& b) { return a.place < b.place; });
        MatchColumns* const columns = sink.match_columns();
        for (KeptPart& part : parts) {
            const Value* at = part.values.data();
            auto hand = [&](size_t n) {
                for (size_t m = 0; m < n; ++m) {
                    for (Variable v : used) values[v.index()] = *at++;
                    hand_match(sink, columns, values, bound);
                }
            };
            // The matches the filter dropped are passed over where they came.
            size_t handed = 0;
            uint64_t end = 0;
            for (const KeptPart::Gap& g : part.gaps) {
                hand(static_cast<size_t>(g.start - end));
                handed += static_cast<size_t>(g.start - end);
                for (size_t j = 0; j < g.n;) {
                    const bool keep = ((g.which[j >> 6] >> (j & 63)) & 1) != 0;
                    size_t e = j + 1;
                    while (e < g.n && (((g.which[e >> 6] >> (e & 63)) & 1) != 0) == keep) ++e;
                    if (keep) {
                        hand(e - j);
                        handed += e - j;
                    } else {
                        sink.pass_over(e - j);
                    }
                    j = e;
                }
                end = g.start + g.n;
            }
            hand(part.matches - handed);
            part = KeptPart{};
        }
        reports[i].search_and_apply_time += since(t0);
    }
    // Only the last rule's batch can still hold matches: it runs at its place.
    ExecutionState flush_state(base);
    if (last_placed) flush_state.set_publish_order({*last_placed});
    sink.flush_all(flush_state);
}

// One task per rule, each with its own sink; the matches of the first stages
// of a rule's join and full action batches become tasks of the same scope.
// The rules `on_caller` marks run on the calling thread instead, after the
// others are queued: their sinks and places are those of a task, so the
// output is the same whichever thread runs them, and a rule of a few rows
// costs no wake-up. The rules whose actions need the serial order keep their
// matches, which run once every task is done (run_kept_matches). Reports are
// kept by rule, so their lists come out in rule order as in the serial run.
void run_parallel(ThreadPoolShared& pool, const Database& db, const RuleSet& rules,
                  const std::vector<ActionInfo>& actions, const ExecutionState& base, MatchCounter& counters,
                  StartSubsetCache* cache, const std::vector<size_t>& slots_from, StageCounters& stage_counters,
                  std::vector<RuleReport>& reports, std::vector<std::unique_ptr<KeptMatches>>& kept,
                  std::span<const uint8_t> on_caller) {
    const size_t batch = parallel_cutoffs().action_batch_size;
    const size_t fork_depth = parallel_cutoffs().free_join_fork_depth;
    const bool any_kept = std::ranges::any_of(kept, [](const auto& k) { return k != nullptr; });
    // Per rule whose matches are kept, what drops those its actions would do nothing for.
    std::vector<std::optional<StoredKeyFilter>> filters(rules.rules.size());
    for (size_t i = 0; i < rules.rules.size(); ++i) {
        if (!kept[i]) continue;
        const ActionInfo& action = rules.actions[rules.rules[i].plan.action.index()];
        filters[i] = StoredKeyFilter::of(*action.instrs, action.used_vars);
    }
    Scope scope(pool);
    auto run_rule = [&](size_t i) {
        const CompiledRule& rule = rules.rules[i];
        if (kept[i]) {
            const ActionId id = rule.plan.action;
            KeepingSink sink(base, rules.actions[id.index()], filters[i] ? &*filters[i] : nullptr, *kept[i],
                             {static_cast<uint32_t>(i)});
            const Clock::time_point t0 = Clock::now();
            run_query_stages_forking(db, rule.plan, sink, scope, fork_depth, base.stop_flag().get(), cache,
                                     stage_counters[i].get(), start_slots(cache, slots_from, i));
            sink.finish();
            reports[i].search_and_apply_time = since(t0);
            return;
        }
        ForkingActionSink sink(base, actions, counters, scope, batch);
        // Rule by rule, as the serial run stages their writes.
        sink.set_order({static_cast<uint32_t>(i)});
        const Clock::time_point t0 = Clock::now();
        sink.begin(rule.plan.action);
        run_query_stages_forking(db, rule.plan, sink, scope, fork_depth, base.stop_flag().get(), cache,
                                 stage_counters[i].get(), start_slots(cache, slots_from, i));
        reports[i].search_and_apply_time = since(t0);
        sink.finish();
    };
    for (size_t i = 0; i < rules.rules.size(); ++i)
        if (on_caller[i] == 0) scope.spawn([&run_rule, i] { run_rule(i); });
    // A failure here leaves through the scope, which waits for the queued tasks first.
    for (size_t i = 0; i < rules.rules.size(); ++i)
        if (on_caller[i] != 0) run_rule(i);
    scope.wait_and_raise();
    if (any_kept) run_kept_matches(db, rules, base, counters, kept, filters, cache, slots_from, stage_counters, reports);
}

//! The rows of a rule's smallest start: an atom's table, or the rows its
//! prefilters select when it has any (a rule with an atom that selects none
//! finds nothing); UINT64_MAX for a rule without a table.
uint64_t start_rows(const Database& db, const CompiledRule& rule) {
    uint64_t least = UINT64_MAX;
    for (size_t i = 0; i < rule.plan.atoms->size() && least != 0; ++i) {
        const std::optional<Atom>& atom = (*rule.plan.atoms)[i];
        if (!atom || !atom->has_table()) continue;
        uint64_t rows = UINT64_MAX;
        for (const ConstraintGroup& g : rule.plan.prefilters)
            if (g.atom.index() == i) rows = std::min<uint64_t>(rows, g.subset.size());
        if (rows == UINT64_MAX) rows = db.estimate_size(atom->table, std::nullopt);
        least = std::min(least, rows);
    }
    return least;
}

//! The key under which the database keeps the matches of rule `i` of a set
//! at the last run of the set kept under `key`.
uint64_t rule_key(uint64_t key, size_t i) {
    DbHasher h;
    h.write_word(key);
    h.write_word(static_cast<uint64_t>(i));
    return h.finish();
}

//! The start rows of the step's rules summed (start_rows; a rule without a
//! table adds none).
uint64_t step_start_rows(const Database& db, const RuleSet& rules) {
    uint64_t step_rows = 0;
    for (const CompiledRule& rule : rules.rules) {
        const uint64_t rows = start_rows(db, rule);
        if (rows != UINT64_MAX) step_rows += rows;
    }
    return step_rows;
}

//! The work of each rule of a step on the pool: the rows of its smallest
//! start, or its matches at the set's last run where those are more (a
//! closure's round joins the few rows of the round before with a small
//! table, and a few rows reach many).
std::vector<uint64_t> rule_work(const Database& db, const RuleSet& rules, uint64_t key) {
    std::vector<uint64_t> work(rules.rules.size(), 0);
    for (size_t i = 0; i < rules.rules.size(); ++i) {
        const uint64_t rows = start_rows(db, rules.rules[i]);
        work[i] = std::max(rows == UINT64_MAX ? 0 : rows, db.last_run_matches(rule_key(key, i)));
    }
    return work;
}

//! Per rule of a step run under a pool of `workers`, whether it runs on the
//! calling thread: the least rules, as long as what they take together stays
//! within the calling thread's share of the step's work (`total` over the
//! workers and itself). The others go to the pool.
std::vector<uint8_t> rules_on_caller(std::span<const uint64_t> work, uint64_t total, size_t workers) {
    std::vector<uint8_t> on_caller(work.size(), 0);
    std::vector<uint32_t> by_work(work.size());
    for (size_t i = 0; i < work.size(); ++i) by_work[i] = static_cast<uint32_t>(i);
    std::stable_sort(by_work.begin(), by_work.end(), [&](uint32_t a, uint32_t b) { return work[a] < work[b]; });
    const uint64_t share = total / (workers + 1);
    uint64_t taken = 0;
    for (uint32_t i : by_work) {
        if (work[i] > share - taken) break;
        taken += work[i];
        on_caller[i] = 1;
    }
    return on_caller;
}

//! The key under which the database keeps what runs of this set did: the
//! rules' descriptions, which every run of the same rules shares (the
//! variants of a semi-naive round included), whatever their order.
uint64_t run_key(const RuleSet& rules) {
    uint64_t key = rules.rules.size();
    for (const CompiledRule& rule : rules.rules) {
        DbHasher h;
        h.write_word(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(rule.description.get())));
        key += h.finish();
    }
    return key;
}

}  // namespace

uint64_t matches_walked_before_kept_reruns() { return g_walked_before_reruns.load(std::memory_order_relaxed); }

namespace {

//! A serial run whose rows with fresh numbers the merge numbers (see
//! numbered_by_merge): the table, its column of fresh numbers and their
//! counter, and the run's actions with each lookup-or-insert made an insert of
//! its default row.
struct MergeNumbering {
    TableId table;
    ColumnId col;
    CounterId counter;
    std::vector<ActionInfo> actions;
};

//! How one column of a lookup-or-insert's default row is made, for comparing
//! the rows of two actions: a constant, a counter read, the fresh number, or
//! a copy of a key column.
struct TailColumn {
    DefaultVal::Tag tag;
    Value value{0};
    CounterId counter;
    size_t column = 0;
    friend bool operator==(const TailColumn&, const TailColumn&) = default;
};

//! The numbering by merge of a serial run of `rules`, where it leaves what the
//! run's own lookups would: every action is counter reads and then one
//! lookup-or-insert whose result nothing reads, into one table (with no write
//! staged before the run) in one layout whose only column made from the
//! matches is the key, whose fresh column takes numbers of a counter no
//! action reads. Such a run only adds rows: each key the table lacks gets one
//! row, numbered in the order the run first meets the keys. Staging every
//! row as an insert and having the merge add, in staged order, the rows of the
//! keys it does not hold, numbered as it adds them, gives the same rows, row
//! numbers and fresh numbers, without the run looking up each key twice
//! (among the table's rows and among the run's default rows) before the merge
//! looks it up again. The merge's way stages a row per match rather than per
//! key the table lacks: a run whose set matched many more times than the table
//! has rows on its last run (a closure run again at its fixpoint) looks its
//! keys up as before. None for any other run.
std::optional<MergeNumbering> numbered_by_merge(const Database& db, const RuleSet& rules, uint64_t last_matches) {
    if (rules.actions.empty()) return std::nullopt;
    std::optional<TableId> table;
    std::optional<size_t> fresh;
    CounterId counter;
    std::vector<TailColumn> layout, tail;
    std::vector<ActionInfo> actions;
    actions.reserve(rules.actions.size());
    for (const ActionInfo& action : rules.actions) {
        const std::span<const ActionInstr> instrs = *action.instrs;
        if (instrs.empty()) return std::nullopt;
        const ActionInstr& lookup = instrs.back();
        if (lookup.kind != ActionKind::LookupOrInsertDefault || lookup.on_demand) return std::nullopt;
        for (size_t k = 0; k + 1 < instrs.size(); ++k)
            if (instrs[k].kind != ActionKind::ReadCounter || instrs[k].on_demand) return std::nullopt;
        const size_t key_len = lookup.args.size();
        // Made in the action, the row an insert stages in its place.
        std::vector<AtomArg> row(lookup.args.begin(), lookup.args.end());
        tail.clear();
        std::optional<size_t> own_fresh;
        CounterId own_counter;
        for (size_t j = 0; j < lookup.defaults.size(); ++j) {
            const DefaultVal& d = lookup.defaults[j];
            TailColumn c{d.tag, Value(0), CounterId(), 0};
            switch (d.tag) {
                case DefaultVal::Tag::Counter:
                    if (own_fresh) return std::nullopt;
                    own_fresh = key_len + j;
                    own_counter = d.counter;
                    c.counter = d.counter;
                    row.push_back(AtomArg::constant(Value(0)));  // numbered by the merge
                    break;
                case DefaultVal::Tag::CopyColumn:
                    if (d.column >= key_len) return std::nullopt;
                    c.column = d.column;
                    row.push_back(lookup.args[d.column]);
                    break;
                case DefaultVal::Tag::Arg: {
                    if (!d.arg.is_var()) {
                        c.value = d.arg.value();
                        row.push_back(d.arg);
                        break;
                    }
                    // Only a counter read of the action, the same for every match.
                    const ActionInstr* read = nullptr;
                    for (size_t k = 0; k + 1 < instrs.size(); ++k)
                        if (instrs[k].dst_var == d.arg.variable()) read = &instrs[k];
                    if (read == nullptr) return std::nullopt;
                    c.counter = read->counter;
                    row.push_back(d.arg);
                    break;
                }
            }
            tail.push_back(c);
        }
        if (!own_fresh) return std::nullopt;
        if (!table) {
            // The table's own checks come before any program is rewritten:
            // most steps stop here.
            const DeclaredTable& e = db.entry(lookup.table);
            if (e.table.view().kind() != TableKind::Sorted || e.table.table().staged_rows() != 0) return std::nullopt;
            const SortedTable& t = static_cast<const SortedTable&>(e.table.table());
            if (t.n_keys() + tail.size() != t.n_columns() || *own_fresh < t.n_keys()) return std::nullopt;
            constexpr uint64_t kMatchesPerRow = 4, kFewMatches = uint64_t(1) << 20;
            if (last_matches > kFewMatches && last_matches / kMatchesPerRow > t.len()) return std::nullopt;
            table = lookup.table;
            fresh = own_fresh;
            counter = own_counter;
            layout = tail;
        } else if (*table != lookup.table || *fresh != *own_fresh || !(layout == tail)) {
            return std::nullopt;
        }
        ActionInstr insert;
        insert.kind = ActionKind::Insert;
        insert.table = lookup.table;
        insert.args = std::move(row);
        InstrVec program = InstrVec::taken();
        for (size_t k = 0; k + 1 < instrs.size(); ++k) program.push_back(instrs[k]);
        program.push_back(std::move(insert));
        actions.push_back(ActionInfo{std::make_shared<const InstrVec>(std::move(program)), action.used_vars});
    }
    // The fresh numbers' counter is read by no action (the run would see it step).
    for (const ActionInfo& action : rules.actions)
        for (const ActionInstr& in : *action.instrs)
            if (in.kind == ActionKind::ReadCounter && in.counter == counter) return std::nullopt;
    return MergeNumbering{*table, ColumnId::from_index(*fresh), counter, std::move(actions)};
}

}  // namespace

RuleSetReport run_rule_set(Database& db, const RuleSet& rules, bool plan_reports, void* context, bool figures,
                           RunEnd* end) {
    RuleSetReport report;
    plan_reports = plan_reports && figures;
    if (rules.rules.empty()) return report;
    const uint64_t key = run_key(rules);
    MatchCounter counters(rules.actions.size());
    std::vector<size_t> slots_from;
    std::shared_ptr<StartSubsetCache> cache = start_subset_cache(rules, slots_from);
    const Clock::time_point search_start = Clock::now();
    std::optional<MergeNumbering> numbering;
    // A run left by an exception before its merge drops what it staged (its
    // states, dropped first, have published it), as a stopped run does. One
    // left in its merge keeps the numbers the merge handed out, and leaves no
    // row staged for numbering to a later merge, which would take it as it is.
    RunEnd own;
    if (end == nullptr) end = &own;
    struct DropOnThrow {
        Database& db;
        const std::optional<MergeNumbering>& numbering;
        const RunEnd& end;
        const int uncaught = std::uncaught_exceptions();
        ~DropOnThrow() {
            if (std::uncaught_exceptions() <= uncaught) return;
            if (!end.merging) {
                db.drop_all_staged();
                return;
            }
            if (!numbering) return;
            db.take_numbered_inserts(numbering->table, numbering->counter);
            db.drop_staged_inserts(numbering->table);
        }
    } drop_on_throw{db, numbering, *end};
    std::vector<RuleReport> reports(rules.rules.size());
    StageCounters stage_counters(rules.rules.size());
    if (plan_reports)
        for (size_t i = 0; i < rules.rules.size(); ++i)
            stage_counters[i] = std::make_unique<JoinStageCounters>(rules.rules[i].plan);
    bool pooled = false;
    {
        ThreadPoolShared* pool = installed_pool();
        // The step goes to the pool when its rules start from many rows, or
        // when the set's run is expected to have many matches (a few rows
        // may reach many; the last two runs tell), only where the split
        // repays the pool's cost (step_on_pool); else the calling thread runs
        // it alone, with no table, task or wake-up of the pool's. A step
        // that stays there costs what it costs without a pool but for the
        // test itself: the set's record is looked up once, and the rules'
        // own records and shares only for a step on the pool.
        const Database::RunMatches last = db.run_matches(key);
        const bool parallel = pool != nullptr && pool->num_threads() >= 2 && rules.given.empty() &&
                              step_on_pool(step_start_rows(db, rules), expected_matches(last.last, last.before),
                                           last.pooled);
        pooled = parallel;
        // The merge may number the step's rows (see numbered_by_merge), on
        // the calling thread or on the pool: a pooled run publishes its
        // inserts in the serial run's order, which the merge numbers them in.
        // That order is the serial one for the matches of one rule; the
        // serial sink may publish the batches of several rules otherwise, so
        // a pooled run numbers by merge only where one rule can match.
        if (!parallel || std::ranges::count_if(rules.rules, [&](const CompiledRule& r) {
                             return start_rows(db, r) != 0;
                         }) <= 1)
            numbering = numbered_by_merge(db, rules, last.last);
        const std::vector<ActionInfo>& actions = numbering ? numbering->actions : rules.actions;
        // In a pooled run, the matches of the rules whose actions need the
        // serial order are kept (see run_parallel). When every rule's are, no
        // action runs on the pool: the run's default rows are then those of a
        // serial run, which the calling thread alone reads and writes.
        std::vector<std::unique_ptr<KeptMatches>> kept(parallel ? rules.rules.size() : 0);
        bool all_kept = parallel;
        for (size_t i = 0; i < kept.size(); ++i) {
            const ActionInfo& action = actions[rules.rules[i].plan.action.index()];
            if (needs_serial_order(action, db.external_functions()))
                kept[i] = std::make_unique<KeptMatches>();
            else
                all_kept = false;
        }
        // The base state is only copied: rules and batches stage through copies,
        // which share the run's default rows.
        const ExecutionState base = [&] {
            ExecutionState s = db.new_state();
            s.set_run_context(context);
            s.share_default_rows(&db.run_default_rows(parallel && !all_kept));
            if (!parallel) s.set_stages_alone();
            return s;
        }();
        // The run stops at its stop flag, as for a panic, once the thread
        // that asked for it is cancelled: its workers watch nothing else.
        const CancellationLink cancellation_stops_run(*base.stop_flag());
        if (parallel) {
            const std::vector<uint64_t> work = rule_work(db, rules, key);
            uint64_t total_work = 0;
            for (uint64_t w : work) total_work = std::max(total_work, total_work + w);
            const std::vector<uint8_t> on_caller = rules_on_caller(work, total_work, pool->num_threads());
            run_parallel(*pool, db, rules, actions, base, counters, cache.get(), slots_from, stage_counters, reports,
                         kept, on_caller);
            base.shared_default_rows()->give_back_spares(*base.view().counters);
        } else {
            if (cache) cache->keep_to_one_thread();
            run_serial(db, rules, actions, base, counters, cache.get(), slots_from, stage_counters, reports,
                       plan_reports);
        }
        report.stopped = base.stop_requested();
    }
    size_t matches = 0;
    for (size_t i = 0; i < rules.rules.size(); ++i) {
        const CompiledRule& rule = rules.rules[i];
        TOVELIN_ASSERT(rule.description != nullptr, "a rule without a description");
        const size_t n = counters.read(rule.plan.action);
        matches += n;
        db.set_last_run_matches(rule_key(key, i), n);
        if (!figures) continue;
        reports[i].num_matches = n;
        if (plan_reports)
            reports[i].plan = PlanReport{describe_plan(rule.plan, *rule.symbols), stage_counters[i]->in_description_order()};
        report.rule_reports[SharedName(rule.description)].push_back(std::move(reports[i]));
    }
    // What total_matches() would sum over the reports.
    db.set_last_run_matches(key, matches, pooled);
    report.search_and_apply_time = since(search_start);
    if (report.stopped && (!end->keeps_stopped || !end->keeps_stopped())) {
        // Nothing of a stopped run is merged: its caller runs the step again
        // whole (the rules keep the stamps they had), and the writes staged
        // here would then be applied twice, an adding merge's counted twice.
        db.drop_all_staged();
        end->dropped = true;
        return report;
    }
    end->merging = true;
    const Clock::time_point merge_start = Clock::now();
    if (numbering && !db.number_next_inserts(numbering->table, numbering->col, numbering->counter))
        throw InternalError("internal error: numbered inserts into a table that is not sorted");
    report.changed = db.merge_all();
    if (numbering) db.take_numbered_inserts(numbering->table, numbering->counter);
    report.merge_time = since(merge_start);
    return report;
}

}  // namespace tovelin::zarnic
