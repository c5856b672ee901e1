// zarnic/core/scheduler.cpp - instrumented rules and scheduled iterations.
#include "zarnic/core/scheduler.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/flat_hash.h"
#include "common/hash.h"
#include "common/internal_error.h"
#include "common/interrupt.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/rule_translator.h"
#include "zarnic/core/run_budget.h"
#include "zarnic/relations/db_hash.h"

namespace tovelin::zarnic::core {

std::unique_ptr<ExternalFunction> MatchCollector::dyn_clone() const {
    auto copy = std::make_shared<MatchBuffer>();
    {
        std::lock_guard<std::mutex> guard(m_buffer->lock);
        copy->values = m_buffer->values;
        copy->unkept = m_buffer->unkept;
        copy->canonical_at = m_buffer->canonical_at;
        copy->stale = m_buffer->stale;
    }
    return std::make_unique<MatchCollector>(std::move(copy));
}

namespace {

//! Whether `more` values fit the buffer's limit, the counted ones included;
//! past it the buffer is marked.
bool fits(MatchBuffer& buffer, uint64_t more, size_t width) {
    const uint64_t found = buffer.values.size() + buffer.unkept * width;
    if (found <= buffer.limit && more <= buffer.limit - found) return true;
    buffer.overflowed = true;
    return false;
}

//! fits, with the search stopped past the limit.
bool room_for(MatchBuffer& buffer, size_t more, size_t width, ExecutionState& state) {
    if (fits(buffer, more, width)) return true;
    state.request_stop();
    return false;
}

//! Whether `more` values fit the buffer's keep limit: none is kept once a
//! match was only counted.
bool keeps(const MatchBuffer& buffer, size_t more) {
    return buffer.unkept == 0 && more <= buffer.keep && buffer.values.size() <= buffer.keep - more;
}

}  // namespace

bool MatchCollector::only_counts() const {
    std::lock_guard<std::mutex> guard(m_buffer->lock);
    return m_buffer->unkept != 0 && !m_buffer->overflowed;
}

// As `n` calls of invoke_batch that find no room to keep their matches.
bool MatchCollector::count_calls(uint64_t n, size_t arity) const {
    std::lock_guard<std::mutex> guard(m_buffer->lock);
    const uint64_t more = arity != 0 && n > UINT64_MAX / arity ? UINT64_MAX : n * arity;
    if (!fits(*m_buffer, more, std::max<size_t>(arity, 1))) return false;
    m_buffer->unkept += n;
    return true;
}

std::optional<Value> MatchCollector::invoke(ExecutionState& state, std::span<const Value> args) const {
    std::lock_guard<std::mutex> guard(m_buffer->lock);
    if (!room_for(*m_buffer, args.size(), std::max<size_t>(args.size(), 1), state)) return Value(0);
    if (keeps(*m_buffer, args.size())) {
        m_buffer->values.insert(m_buffer->values.end(), args.begin(), args.end());
    } else {
        m_buffer->unkept += 1;
    }
    return Value(0);
}

void MatchCollector::invoke_batch(ExecutionState& state, Mask& mask, std::span<const ArgSource> args,
                                  std::vector<Value>& out) const {
    const size_t n = mask.len();
    const bool whole_batch = std::all_of(args.begin(), args.end(), [&](const ArgSource& s) {
        return !s.is_column() || s.len_or_value == n;
    });
    std::lock_guard<std::mutex> guard(m_buffer->lock);
    std::vector<Value>& values = m_buffer->values;
    const size_t width = std::max<size_t>(args.size(), 1);
    const size_t live = mask.count_live();
    std::span<const uint64_t> words = mask.words();
    // The live rows' indices, in order (every row's when all are live).
    auto each_live = [&](auto&& f) {
        if (live == n) {
            for (size_t i = 0; i < n; ++i) f(i);
            return;
        }
        for (size_t w = 0; w < words.size(); ++w)
            for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1)
                f(w * 64 + static_cast<size_t>(std::countr_zero(bits)));
    };
    // One output per row of a batch whose columns hold its rows: the unit
    // value for a live row, the placeholder for the others. A copy of the
    // batch's values is never needed for it.
    auto unit_results = [&] {
        const size_t out_first = out.size();
        out.resize(out_first + n, PLACEHOLDER_VALUE);
        Value* results = out.data() + out_first;
        each_live([&](size_t i) { results[i] = Value(0); });
    };
    const bool room = room_for(*m_buffer, live * args.size(), width, state);
    if (!room || !keeps(*m_buffer, live * args.size())) {
        // The matches are dropped, or past the buffer's keep limit only
        // counted; each row still gets its unit value. A search whose
        // matches the scheduler cannot choose from spends most of its time
        // here, so a whole batch gets its values without a walk over its rows.
        if (room) m_buffer->unkept += live;
        if (whole_batch) {
            unit_results();
            return;
        }
        MaskWalk(mask, args).collect_into(out, [](std::span<const Value>) -> std::optional<Value> { return Value(0); });
        return;
    }
    if (!whole_batch || args.empty()) {
        MaskWalk(mask, args).collect_into(out, [&](std::span<const Value> row) -> std::optional<Value> {
            values.insert(values.end(), row.begin(), row.end());
            return Value(0);
        });
        return;
    }
    // Every column holds the batch's rows: the live rows' values go into the
    // buffer a column at a time, with room for them taken once, and every live
    // row gets the unit value.
    const size_t first = values.size();
    values.resize(first + live * width);
    for (size_t k = 0; k < width; ++k) {
        Value* dst = values.data() + first + k;
        if (args[k].is_column()) {
            const Value* column = args[k].column;
            each_live([&](size_t i) {
                *dst = column[i];
                dst += width;
            });
        } else {
            const Value constant(static_cast<uint32_t>(args[k].len_or_value));
            for (size_t j = 0; j < live; ++j) dst[j * width] = constant;
        }
    }
    unit_results();
}

std::vector<ResolvedVar> action_variables(const std::vector<CoreAction>& actions) {
    // The variables are gathered as pointers into the actions and copied once
    // at the end: most that are added are removed again by the action binding them.
    std::vector<const ResolvedVar*> set;
    auto find = [&set](const ResolvedVar& v) {
        return std::find_if(set.begin(), set.end(), [&v](const ResolvedVar* p) { return *p == v; });
    };
    auto add = [&](const AtomTerm& t) {
        if (t.is_var() && find(t.var) == set.end()) set.push_back(&t.var);
    };
    auto remove = [&](const ResolvedVar& v) {
        auto it = find(v);
        if (it != set.end()) set.erase(it);
    };
    // Backwards: a variable that an action binds is not needed from the query
    // by the actions after it.
    for (auto a = actions.rbegin(); a != actions.rend(); ++a) {
        switch (a->kind) {
            case CoreAction::Kind::Let:
                for (const AtomTerm& t : a->terms) add(t);
                remove(a->var);
                break;
            case CoreAction::Kind::LetTerm:
                add(a->terms.at(0));
                remove(a->var);
                break;
            case CoreAction::Kind::Set:
                for (const AtomTerm& t : a->terms) add(t);
                add(*a->value);
                break;
            case CoreAction::Kind::Change:
                for (const AtomTerm& t : a->terms) add(t);
                break;
            case CoreAction::Kind::Union:
                add(a->terms.at(0));
                add(a->terms.at(1));
                break;
            case CoreAction::Kind::Panic: break;
        }
    }
    std::vector<ResolvedVar> out;
    out.reserve(set.size());
    for (const ResolvedVar* v : set) out.push_back(*v);
    return out;
}

namespace {

//! Walks a rule's query in order, each variable standing for the place of its
//! first use (globals by name): two rules that differ only in the names of
//! their variables give equal walks. `on` gets each step's number, name or
//! literal term; a hash or a comparison of two walks is made from them.
class ShapeWalk {
public:
    template <typename Step>
    void query(const CoreRule& rule, std::span<const ResolvedVar> recorded, Step&& on) {
        on.number(rule.query.size());
        for (const CoreAtom& atom : rule.query) {
            on.number(atom.head.has_value());
            if (atom.head) on.call(*atom.head);
            on.number(atom.args.size());
            for (const AtomTerm& t : atom.args) term(t, on);
        }
        // What the search records for the actions, in its order.
        on.number(recorded.size());
        for (const ResolvedVar& v : recorded) var(v, on);
    }

private:
    template <typename Step>
    void term(const AtomTerm& t, Step& on) {
        on.number(static_cast<uint64_t>(t.kind));
        if (t.kind == AtomTerm::Kind::Literal) {
            on.literal(t);
        } else {
            var(t.var, on);
        }
    }

    template <typename Step>
    void var(const ResolvedVar& v, Step& on) {
        on.name(v.sort->name());
        if (v.is_global_ref) {
            on.number(1);
            on.name(v.name);
            return;
        }
        auto [it, fresh] = m_places.try_emplace(v.name, m_places.size());
        on.number(2 + it->second);
    }

    FlatHashMap<std::string_view, uint64_t> m_places;
};

//! Hashes a walk.
struct ShapeHash {
    FxHasher h;
    void number(uint64_t n) { h.add_u64(n); }
    void name(std::string_view s) { h.add_bytes(s.data(), s.size()); h.add_u64(s.size()); }
    void call(const ResolvedCall& c) { number(static_cast<uint64_t>(c.kind())); name(c.name()); }
    void literal(const AtomTerm& t) { number(AtomTermHash{}(t)); }
};

//! Records a walk's steps, for a comparison with another walk.
struct ShapeSteps {
    enum class Kind : uint8_t { Number, Name, Call, Literal };
    struct Item {
        Kind kind;
        uint64_t number = 0;
        std::string_view name;
        const ResolvedCall* call = nullptr;
        const AtomTerm* literal = nullptr;
    };
    std::vector<Item> items;
    void number(uint64_t n) { items.push_back({Kind::Number, n, {}, nullptr, nullptr}); }
    void name(std::string_view s) { items.push_back({Kind::Name, 0, s, nullptr, nullptr}); }
    void call(const ResolvedCall& c) { items.push_back({Kind::Call, 0, {}, &c, nullptr}); }
    void literal(const AtomTerm& t) { items.push_back({Kind::Literal, 0, {}, nullptr, &t}); }

    friend bool operator==(const ShapeSteps& a, const ShapeSteps& b) {
        if (a.items.size() != b.items.size()) return false;
        for (size_t i = 0; i < a.items.size(); ++i) {
            const Item& x = a.items[i];
            const Item& y = b.items[i];
            if (x.kind != y.kind) return false;
            switch (x.kind) {
                case Kind::Number: if (x.number != y.number) return false; break;
                case Kind::Name: if (x.name != y.name) return false; break;
                case Kind::Call: if (!(*x.call == *y.call)) return false; break;
                case Kind::Literal: if (!(*x.literal == *y.literal)) return false; break;
            }
        }
        return true;
    }
};

constexpr uint32_t kOwnSearch = UINT32_MAX;

//! Rewrites the e-class ids among the matches in `values` to their classes'
//! canonical ids (`uf`'s): matches a rule kept across unions (banned, or not
//! chosen) would otherwise reach its actions with ids that no longer stand
//! for a class. Values of base sorts stay as they are.
void canonicalize_kept(std::span<Value> values, std::span<const ResolvedVar> variables,
                       const bridge::BackendEGraph& backend, const Table& uf) {
    if (values.empty() || variables.empty()) return;
    const std::unique_ptr<Rebuilder> rebuilder = uf.rebuilder({});
    const size_t width = variables.size();
    std::vector<size_t> ids;
    for (size_t k = 0; k < width; ++k)
        if (variables[k].sort->column_ty(backend).is_id()) ids.push_back(k);
    if (ids.size() == width) {
        (void)rebuilder->rebuild_slice(values);
        return;
    }
    for (size_t at = 0; at < values.size(); at += width)
        for (size_t k : ids) values[at + k] = rebuilder->rebuild_val(values[at + k]);
}

//! Whether two buffers hold the same matches under the same limits.
bool same_buffers(MatchBuffer& a, MatchBuffer& b) {
    const std::scoped_lock guard(a.lock, b.lock);
    return a.values == b.values && a.unkept == b.unkept && a.keep == b.keep && a.limit == b.limit && !a.overflowed &&
           !b.overflowed;
}

}  // namespace

uint64_t search_shape_hash(const CoreRule& rule, std::span<const ResolvedVar> recorded) {
    ShapeHash hash;
    ShapeWalk().query(rule, recorded, hash);
    return hash.h.finish();
}

bool same_search_shape(const CoreRule& a, std::span<const ResolvedVar> recorded_a, const CoreRule& b,
                       std::span<const ResolvedVar> recorded_b) {
    ShapeSteps x, y;
    ShapeWalk().query(a, recorded_a, x);
    ShapeWalk().query(b, recorded_b, y);
    return x == y;
}

namespace {

//! The batch's matches that were not chosen, in no particular order; `chosen`
//! holds valid indices.
std::vector<Value> unchosen_matches(Matches& batch) {
    const size_t width = batch.tuple_width;
    const size_t n = batch.matches.size() / width;
    if (batch.all_chosen) {
        batch.matches.clear();
        batch.matches.shrink_to_fit();
        return std::move(batch.matches);
    }
    if (batch.chosen.empty()) return std::move(batch.matches);
    std::sort(batch.chosen.begin(), batch.chosen.end());
    batch.chosen.erase(std::unique(batch.chosen.begin(), batch.chosen.end()), batch.chosen.end());
    // Each removed match takes the current last match's place, highest index first.
    size_t live = n;
    for (auto it = batch.chosen.rbegin(); it != batch.chosen.rend(); ++it) {
        const size_t i = static_cast<size_t>(*it);
        --live;
        if (i != live) {
            std::copy_n(batch.matches.begin() + static_cast<std::ptrdiff_t>(live * width), width,
                        batch.matches.begin() + static_cast<std::ptrdiff_t>(i * width));
        }
    }
    batch.matches.resize(live * width);
    return std::move(batch.matches);
}

//! Checks a choice: none from a batch with unkept matches, every index in range.
void check_choice(const Matches& batch) {
    // A batch whose matches were not all kept is too large for any choice.
    TOVELIN_ASSERT(batch.unkept == 0 || (!batch.all_chosen && batch.chosen.empty()),
                   "a choice from matches that were only counted");
    const size_t n = batch.matches.size() / batch.tuple_width;
    if (batch.all_chosen) return;
    for (uint64_t i : batch.chosen) TOVELIN_ASSERT(i < n, "chosen match index out of range");
}

// Inserts `count` decision rows into `decisions`: the first `keys` values of
// the `index(j)`-th match of `matches` (of `stride` values each) and the unit output.
template <typename Index>
void insert_decision_rows(const bridge::TableAction& decisions, ExecutionState& state,
                          std::span<const Value> matches, size_t stride, size_t keys, size_t count, Index index) {
    const std::vector<Value> unit_row(keys + 1, Value(0));
    decisions.insert_each(state, unit_row, count, [&](size_t j, std::span<Value> row) {
        std::copy_n(matches.begin() + static_cast<std::ptrdiff_t>(index(j) * stride), keys, row.begin());
    });
}

}  // namespace

std::vector<Value> apply_chosen_matches(Matches& batch, const bridge::TableAction& decisions, ExecutionState& state) {
    const size_t width = batch.tuple_width;
    const size_t keys = batch.variables.size();
    check_choice(batch);
    const size_t n = batch.matches.size() / width;
    // A decision row is the match's variable values and the unit output.
    if (batch.all_chosen) {
        insert_decision_rows(decisions, state, batch.matches, width, keys, n, [](size_t j) { return j; });
    } else if (!batch.chosen.empty()) {
        insert_decision_rows(decisions, state, batch.matches, width, keys, batch.chosen.size(),
                             [&](size_t j) { return static_cast<size_t>(batch.chosen[j]); });
    }
    return unchosen_matches(batch);
}

std::vector<Value> take_chosen_matches(Matches& batch, std::vector<Value>& rows) {
    const size_t width = batch.tuple_width;
    const size_t keys = batch.variables.size();
    check_choice(batch);
    const size_t n = batch.matches.size() / width;
    const size_t count = batch.all_chosen ? n : batch.chosen.size();
    if (count == 0) return unchosen_matches(batch);
    auto index = [&](size_t j) { return batch.all_chosen ? j : static_cast<size_t>(batch.chosen[j]); };
    auto key = [&](size_t j) { return std::span<const Value>(batch.matches).subspan(index(j) * width, keys); };
    // The choices by the hash of their keys, the earlier choice first among
    // equal hashes: a choice whose key an earlier one has is left out.
    std::vector<std::pair<uint64_t, uint32_t>> order(count);
    for (size_t j = 0; j < count; ++j) order[j] = {hash_values(key(j)), static_cast<uint32_t>(j)};
    std::sort(order.begin(), order.end());
    std::vector<uint8_t> repeated(count, 0);
    std::vector<uint32_t> distinct;
    for (size_t first = 0, end = 0; first < count; first = end) {
        end = first + 1;
        while (end < count && order[end].first == order[first].first) ++end;
        if (end - first == 1) continue;
        // A run of equal hashes: each choice is compared with the distinct
        // keys before it in the run (mostly one).
        distinct.assign(1, order[first].second);
        for (size_t j = first + 1; j < end; ++j) {
            const uint32_t c = order[j].second;
            const bool seen = std::ranges::any_of(distinct, [&](uint32_t d) { return std::ranges::equal(key(d), key(c)); });
            if (seen)
                repeated[c] = 1;
            else
                distinct.push_back(c);
        }
    }
    for (size_t j = 0; j < count; ++j) {
        if (repeated[j] != 0) continue;
        const std::span<const Value> k = key(j);
        rows.insert(rows.end(), k.begin(), k.end());
    }
    return unchosen_matches(batch);
}

Result<void, EngineError> collect_ruleset_rules(const std::string& name, const OrderedMap<std::string, Ruleset>& rulesets,
                                                std::vector<ListedRule>& out) {
    // Depth first over combined members, in member order, without recursion.
    std::vector<const std::string*> pending{&name};
    while (!pending.empty()) {
        const std::string* next = pending.back();
        pending.pop_back();
        auto it = rulesets.find(*next);
        if (it == rulesets.end()) return Err(EngineError(engine_errors::Backend{"no such ruleset: " + *next}));
        const Ruleset& set = it->second;
        if (set.combined) {
            for (auto m = set.members.rbegin(); m != set.members.rend(); ++m) pending.push_back(&*m);
        } else {
            for (const auto& [rule_name, rule] : set.rules) out.push_back(ListedRule{&rule_name, rule.rule.get()});
        }
    }
    return {};
}

SchedulerId EGraph::add_scheduler(std::unique_ptr<Scheduler> scheduler) {
    return m_schedulers.push(SchedulerRecord(std::move(scheduler)));
}

const Scheduler* EGraph::scheduler(SchedulerId id) const {
    const SchedulerRecord* record = m_schedulers.get(id);
    return record == nullptr ? nullptr : record->scheduler.get();
}

Result<ScheduledRule, EngineError> EGraph::instrument_rule(const CoreRule& rule, const std::string& name) {
    ScheduledRule out;
    out.variables = action_variables(rule.actions);
    out.search_shape = search_shape_hash(rule, out.variables);
    const SortRef* unit = m_type_info.sort("Unit");
    if (unit == nullptr) throw InternalError("internal error: the Unit sort is missing");
    const bridge::ColumnTy unit_column = (*unit)->column_ty(*m_backend);
    const bridge::QueryEntry unit_value = bridge::QueryEntry::constant(Value(0), unit_column);

    out.collector = m_backend->db().add_external_function(std::make_unique<MatchCollector>(std::make_shared<MatchBuffer>()));
    bridge::FunctionSpec spec;
    for (const ResolvedVar& v : out.variables) spec.schema.push_back(v.sort->column_ty(*m_backend));
    spec.schema.push_back(unit_column);
    spec.default_value = bridge::DefaultValue::constant(Value(0));
    spec.name = "backend";
    out.decision_table = m_backend->add_table(std::move(spec));

    // The search and apply rules share the rule's name, and the variables
    // that the search records share their names in both.
    auto shared_name = std::make_shared<const std::string>(name);
    std::vector<bridge::QueryEntry> args;
    {
        RuleTranslator search(m_backend->new_rule(shared_name, true), *this, false);
        // The search records what the actions read: the query counts those
        // reads as its rule's, so that it computes every value they need.
        auto query = search.query(rule.query, false, &rule.actions);
        if (!query) return Err(std::move(query).error());
        args.reserve(out.variables.size() + 1);
        for (const ResolvedVar& v : out.variables) args.push_back(search.var_entry(v));
        if (args.empty()) args.push_back(unit_value);
        (void)search.builder().call_primitive(out.collector, args, unit_column,
                                              [] { return std::string("the match collector never fails"); });
        out.search_rule = std::move(search).build();
    }
    {
        RuleTranslator apply(m_backend->new_rule(std::move(shared_name), false), *this, true);
        // Room for the variables and the actions' terms at once, as the
        // actions would take it after the variables.
        apply.reserve_entries(out.variables.size() + RuleTranslator::action_entries(rule.actions));
        std::vector<bridge::QueryEntry> key;
        key.reserve(out.variables.size());
        for (size_t i = 0; i < out.variables.size(); ++i) {
            const ResolvedVar& v = out.variables[i];
            const bridge::QueryEntry& searched = args[i];
            key.push_back(searched.is_var() && searched.var.name != nullptr
                              ? apply.var_entry_named(v, searched.var.name)
                              : apply.var_entry(v));
        }
        std::vector<bridge::QueryEntry> row;
        row.reserve(key.size() + 1);
        row.assign(key.begin(), key.end());
        row.push_back(unit_value);
        auto atom = apply.builder().query_table(out.decision_table, row, std::nullopt);
        if (!atom) throw InternalError("internal error: " + atom.error().chain());
        auto actions = apply.actions(rule.actions);
        if (!actions) return Err(std::move(actions).error());
        apply.builder().remove(out.decision_table, key);
        out.apply_rule = std::move(apply).build();
    }
    return out;
}

Result<void, EngineError> EGraph::prepare_scheduled_rules(std::span<const std::string_view> rulesets) {
    std::vector<ListedRule> listed;
    for (std::string_view name : rulesets) {
        auto collected = collect_ruleset_rules(std::string(name), m_rulesets, listed);
        if (!collected) return Err(std::move(collected).error());
    }
    for (const ListedRule& r : listed) {
        if (m_prepared_rules.contains(*r.name)) continue;
        auto scheduled = instrument_rule(*r.rule, *r.name);
        if (!scheduled) return Err(std::move(scheduled).error());
        const bridge::RuleId both[] = {scheduled->search_rule, scheduled->apply_rule};
        if (auto planned = m_backend->compile_rules(both); !planned.ok()) {
            return Err(EngineError(engine_errors::Backend{planned.error().chain()}));
        }
        scheduled->given = m_backend->given_layout(scheduled->apply_rule, scheduled->decision_table);
        scheduled->given_asked = true;
        m_prepared_rules.emplace(*r.name, PreparedRule{r.rule, std::move(scheduled).value()});
    }
    return {};
}

bool EGraph::set_sharing_searches(bool on) { return std::exchange(m_sharing_searches, on); }

std::vector<uint32_t> EGraph::shared_searches(std::span<const ListedRule> listed,
                                              std::span<ScheduledRule* const> rules, std::span<MatchBuffer* const> buffers,
                                              std::span<const uint32_t> places) {
    std::vector<uint32_t> shared(rules.size(), kOwnSearch);
    if (!m_sharing_searches) return shared;
    // A rule listed twice is filtered twice a run: it searches on its own.
    auto listed_once = [&](size_t i) { return std::count(places.begin(), places.end(), places[i]) == 1; };
    // The searching rules by shape hash, each hash's rules in listing order:
    // a rule is compared with the earlier rules of its hash only, in the
    // order a walk over every earlier rule meets them.
    std::vector<std::pair<uint64_t, uint32_t>> by_shape;
    by_shape.reserve(rules.size());
    for (size_t i = 0; i < rules.size(); ++i)
        if (rules[i]->should_search) by_shape.emplace_back(rules[i]->search_shape, static_cast<uint32_t>(i));
    std::sort(by_shape.begin(), by_shape.end());
    // Per rule, its place in by_shape and the place of its hash's first rule.
    std::vector<uint32_t> place(rules.size(), 0);
    std::vector<uint32_t> group_start(rules.size(), 0);
    for (size_t k = 0; k < by_shape.size(); ++k) {
        const bool starts = k == 0 || by_shape[k].first != by_shape[k - 1].first;
        place[by_shape[k].second] = static_cast<uint32_t>(k);
        group_start[by_shape[k].second] = starts ? static_cast<uint32_t>(k) : group_start[by_shape[k - 1].second];
    }
    // Whether the shape of `r` (of `rule`) is that of `s` (of `other`), walked
    // once per pair.
    auto same_shape_as = [](ScheduledRule& r, const CoreRule& rule, const ScheduledRule& s, const CoreRule& other) {
        for (const ScheduledRule::ShapeMet& met : r.shapes_met)
            if (met.search_rule == s.search_rule && met.rule == &other && met.own == &rule) return met.same;
        const bool same = same_search_shape(other, s.variables, rule, r.variables);
        r.shapes_met.push_back(ScheduledRule::ShapeMet{s.search_rule, &other, &rule, same});
        return same;
    };
    for (size_t i = 1; i < rules.size(); ++i) {
        const ScheduledRule& r = *rules[i];
        if (!r.should_search) continue;
        for (size_t g = group_start[i]; g < place[i]; ++g) {
            const size_t j = by_shape[g].second;
            const ScheduledRule& s = *rules[j];
            if (shared[j] != kOwnSearch) continue;
            if (!listed_once(i) || !listed_once(j)) continue;
            if (!same_shape_as(*rules[i], *listed[i].rule, s, *listed[j].rule)) continue;
            if (!same_buffers(*buffers[j], *buffers[i])) continue;
            if (!m_backend->same_search(s.search_rule, r.search_rule)) continue;
            shared[i] = static_cast<uint32_t>(j);
            break;
        }
    }
    return shared;
}

Result<RunReport, EngineError> EGraph::run_ruleset_with_scheduler(SchedulerId id, const std::string& ruleset,
                                                                  uint64_t later_runs) {
    std::vector<ListedRule> listed;
    auto collected = collect_ruleset_rules(ruleset, m_rulesets, listed);
    if (!collected) return Err(std::move(collected).error());
    SchedulerRecord* record = m_schedulers.get_mut(id);
    if (record == nullptr) throw InternalError("internal error: no scheduler " + id.debug());

    // Each listed rule's place in the record: the last run's place when the
    // entry there bears the name, else found by name, else made (in listing
    // order, as the rules are instrumented).
    std::vector<uint32_t>& places = record->listed_places[ruleset];
    places.resize(listed.size(), UINT32_MAX);
    for (size_t i = 0; i < listed.size(); ++i) {
        const std::string& name = *listed[i].name;
        if (places[i] < record->rules.size() && record->rules.nth(places[i])->first == name) continue;
        auto found = record->rules.find(name);
        if (found == record->rules.end()) {
            auto prepared = m_prepared_rules.find(name);
            if (prepared != m_prepared_rules.end() && prepared->second.rule == listed[i].rule) {
                found = record->rules.emplace(name, prepared->second.scheduled).first;
                m_prepared_rules.unordered_erase(prepared);
            } else {
                auto scheduled = instrument_rule(*listed[i].rule, name);
                if (!scheduled) return Err(std::move(scheduled).error());
                found = record->rules.emplace(name, std::move(scheduled).value()).first;
            }
        }
        places[i] = static_cast<uint32_t>(found - record->rules.begin());
    }
    std::vector<ScheduledRule*> rules;
    rules.reserve(listed.size());
    for (uint32_t place : places) rules.push_back(&record->rules.nth(place).value());
    // Each rule's match buffer, found once for the whole run through its
    // collector (an e-graph's copy reaches its own buffers so).
    std::vector<MatchBuffer*> buffers;
    buffers.reserve(rules.size());
    for (const ScheduledRule* r : rules) {
        buffers.push_back(
            &dynamic_cast<const MatchCollector&>(m_backend->db().external_functions().get(r->collector)).buffer());
    }

    // Under a run budget no search keeps more matches than the rows the
    // budget has left: a rule with more would pass it in this one step.
    const RunBudget* budget = extension_state<RunBudget>();
    const uint64_t rows = m_backend->db().total_size();
    const uint64_t room = budget == nullptr ? UINT64_MAX : (budget->max_rows > rows ? budget->max_rows - rows : 0);
    // Nor does a search keep more matches than the scheduler could choose
    // from in this run or the `later_runs` after it: past that it only counts
    // them, for a count is all the scheduler reads of such a batch. A rule
    // listed twice is filtered twice a run, and keeps all.
    auto values_of = [](uint64_t matches, uint64_t width) {
        return matches > SIZE_MAX / width ? SIZE_MAX : static_cast<size_t>(matches * width);
    };
    std::vector<uint32_t> sorted_places;
    if (later_runs != UINT64_MAX) {
        sorted_places = places;
        std::sort(sorted_places.begin(), sorted_places.end());
    }
    auto listed_once = [&](uint32_t place) {
        auto [from, to] = std::equal_range(sorted_places.begin(), sorted_places.end(), place);
        return to - from == 1;
    };
    // What each buffer held before the search: a search that is stopped
    // part-way is done again whole by the next run, and the matches it had
    // found are not kept twice.
    struct Held {
        size_t values;
        uint64_t unkept;
    };
    std::vector<Held> held(listed.size());
    // What the buffers kept from earlier runs counts as stale once unions
    // came after it: the search adds canonical matches behind it.
    const TableVersion uf_now = m_backend->db().get_table(m_backend->uf_table()).version();
    for (size_t i = 0; i < listed.size(); ++i) {
        ScheduledRule& r = *rules[i];
        MatchBuffer& buffer = *buffers[i];
        const uint64_t chosen = later_runs != UINT64_MAX && listed_once(places[i])
                                    ? record->scheduler->most_chosen(*listed[i].name, later_runs)
                                    : UINT64_MAX;
        const std::lock_guard<std::mutex> guard(buffer.lock);
        const uint64_t width = std::max<size_t>(r.variables.size(), 1);
        buffer.limit = values_of(room, width);
        buffer.keep = values_of(chosen, width);
        buffer.overflowed = false;
        held[i] = {buffer.values.size(), buffer.unkept};
        if (buffer.canonical_at != uf_now) {
            buffer.canonical_at = uf_now;
            buffer.stale = buffer.values.size();
        }
    }
    // A rule whose search an earlier listed rule's search is, up to the names
    // of its variables (the two directions of rewrites that mirror each
    // other, say), takes that rule's new matches instead of searching: the
    // two are stamped, planned and buffered alike, so its own search would
    // find the same matches in the same order. It is filtered and applied
    // on its own all the same.
    const std::vector<uint32_t> shared = shared_searches(listed, rules, buffers, places);
    std::vector<bridge::RuleId> ids;
    std::vector<bridge::RuleId> riding;
    for (size_t i = 0; i < rules.size(); ++i) {
        if (!rules[i]->should_search) continue;
        (shared[i] == kOwnSearch ? ids : riding).push_back(rules[i]->search_rule);
    }
    auto as_before_search = [&] {
        for (size_t i = 0; i < listed.size(); ++i) {
            MatchBuffer& buffer = *buffers[i];
            const std::lock_guard<std::mutex> guard(buffer.lock);
            buffer.values.resize(held[i].values);
            buffer.unkept = held[i].unkept;
        }
    };
    auto search = [&] {
        // A search left by an exception is done again whole as well, unless
        // it left its rules' new stamps (once its merge began): the next run
        // then searches from them, and the matches found stay.
        bool gave_back = true;
        try {
            return m_backend->run_rules(ids, nullptr, riding, &gave_back);
        } catch (...) {
            if (gave_back) as_before_search();
            throw;
        }
    }();
    if (!search) return Err(EngineError(engine_errors::Backend{search.error().chain()}));
    {
        bool overflowed = false;
        for (MatchBuffer* buffer : buffers) {
            const std::lock_guard<std::mutex> guard(buffer->lock);
            overflowed = overflowed || buffer->overflowed;
        }
        if (overflowed) {
            // The step would pass the budget: it applies nothing, and the budget is spent.
            for (MatchBuffer* b : buffers) {
                MatchBuffer& buffer = *b;
                const std::lock_guard<std::mutex> guard(buffer.lock);
                buffer.values.clear();
                buffer.unkept = 0;
                buffer.stale = 0;
                buffer.overflowed = false;
                buffer.limit = SIZE_MAX;
                buffer.keep = SIZE_MAX;
            }
            spend_run_budget(*this);
            return RunReport{};
        }
    }
    if (search->rule_set_report.stopped) {
        // Stopped otherwise (the thread's cancellation): the search's rules
        // keep the stamps they had, and nothing is filtered or applied. A
        // panic came back as an error and an overflow was handled above, so
        // the cancellation's poll throws.
        as_before_search();
        poll_cancellation();
        throw InternalError("internal error: a search stopped by neither its room nor a cancellation");
    }
    // A rule that took another's search ends it with that rule's buffer, and
    // with its report under its own name.
    for (size_t i = 0; i < listed.size(); ++i) {
        if (shared[i] == kOwnSearch) continue;
        const size_t j = shared[i];
        MatchBuffer& from = *buffers[j];
        MatchBuffer& to = *buffers[i];
        {
            const std::scoped_lock guard(from.lock, to.lock);
            to.values = from.values;
            to.unkept = from.unkept;
            to.stale = from.stale;
        }
        auto& reports = search->rule_set_report.rule_reports;
        if (auto found = reports.find(*listed[j].name); found != reports.end()) {
            auto copy = found->second;
            reports[*listed[i].name] = std::move(copy);
        }
        ++m_shared_searches;
    }

    // Filter and replay: the chosen matches become decision rows, or, for
    // a rule whose apply rule can take them so (ScheduledRule::given), the
    // matches handed to it: their keys go into `handed`, rule by rule, each
    // rule's from `handed_from[i]`.
    std::vector<Value> handed;
    std::vector<size_t> handed_from(listed.size() + 1, 0);
    std::vector<uint8_t> hands(listed.size(), 0);
    bool any_handed = false;
    // A rule listed twice applies what both its filterings chose at both
    // listings: its matches go through the table.
    const bool may_hand = [&] {
        std::vector<uint32_t> sorted = places;
        std::sort(sorted.begin(), sorted.end());
        return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
    }();
    {
        ExecutionState state = m_backend->db().new_state();
        // One batch serves every rule in turn, each field set anew for each:
        // the variables are copied into the room the previous rule's took.
        Matches batch;
        for (size_t i = 0; i < listed.size(); ++i) {
            ScheduledRule& r = *rules[i];
            MatchBuffer& buffer = *buffers[i];
            size_t stale = 0;
            {
                std::lock_guard<std::mutex> guard(buffer.lock);
                batch.matches = std::move(buffer.values);
                batch.unkept = buffer.unkept;
                stale = buffer.stale;
                buffer.values.clear();
            }
            batch.chosen.clear();
            batch.all_chosen = false;
            batch.variables = r.variables;
            batch.tuple_width = std::max<size_t>(r.variables.size(), 1);
            TOVELIN_ASSERT(batch.matches.size() % batch.tuple_width == 0,
                           "matches.len().is_multiple_of(tuple_width)");
            auto canonicalize_stale = [&] {
                canonicalize_kept(std::span<Value>(batch.matches).first(stale), r.variables, *m_backend,
                                  m_backend->db().get_table(m_backend->uf_table()));
                stale = 0;
            };
            if (stale != 0 && record->scheduler->reads_match_values()) canonicalize_stale();
            r.should_search = record->scheduler->filter_matches(*listed[i].name, ruleset, batch);
            // A batch of which nothing is chosen stays as it is, its stale matches in front.
            if (stale != 0 && (batch.all_chosen || !batch.chosen.empty())) canonicalize_stale();
            if (!r.given_asked) {
                r.given = m_backend->given_layout(r.apply_rule, r.decision_table);
                r.given_asked = true;
            }
            handed_from[i] = handed.size();
            std::vector<Value> rest;
            // Rows still in the table (put there by an apply run that was
            // cancelled) are applied with the new ones by a scan of it.
            if (r.given && may_hand && m_backend->table_size(r.decision_table) == 0) {
                hands[i] = 1;
                any_handed = true;
                rest = take_chosen_matches(batch, handed);
            } else {
                rest = apply_chosen_matches(batch, m_backend->table_action(r.decision_table), state);
            }
            std::lock_guard<std::mutex> guard(buffer.lock);
            buffer.stale = stale;
            buffer.values = std::move(rest);
            // What was only counted stays unapplied with the rest.
            buffer.unkept = batch.unkept;
        }
        state.flush_buffers();
    }
    handed_from[listed.size()] = handed.size();
    m_backend->flush_updates();

    ids.clear();
    for (const ScheduledRule* r : rules) ids.push_back(r->apply_rule);
    auto apply = [&] {
        if (!any_handed) return m_backend->run_rules(ids);
        std::vector<GivenMatches> given(listed.size());
        std::vector<const GivenMatches*> given_of(listed.size(), nullptr);
        for (size_t i = 0; i < listed.size(); ++i) {
            const ScheduledRule& r = *rules[i];
            if (hands[i] == 0) continue;
            const size_t width = r.given->vars.size();
            given[i] = GivenMatches{std::span<const Value>(handed).subspan(handed_from[i], handed_from[i + 1] - handed_from[i]),
                                    width, r.given->vars, r.given->num_vars, &r.given->instrs};
            given_of[i] = &given[i];
        }
        auto run = m_backend->run_rules_given(ids, given_of);
        if (run && run->rule_set_report.stopped) {
            // A run stopped (by a cancellation) merges nothing: the chosen
            // matches wait in the decision tables, as they would have.
            ExecutionState state = m_backend->db().new_state();
            for (size_t i = 0; i < listed.size(); ++i) {
                if (given_of[i] == nullptr || given[i].rows.empty()) continue;
                const size_t width = given[i].width;
                insert_decision_rows(m_backend->table_action(rules[i]->decision_table), state, given[i].rows, width,
                                     width, given[i].rows.size() / width, [](size_t j) { return j; });
            }
            state.flush_buffers();
            (void)m_backend->db().merge_all();
        }
        return run;
    }();
    if (!apply) return Err(EngineError(engine_errors::Backend{apply.error().chain()}));

    RunReport report = step_report(ruleset, std::move(search).value());
    report.updated = false;
    report.num_matches_per_rule.clear();
    RunReport applied = step_report(ruleset, std::move(apply).value());
    if (applied.updated) {
        applied.can_stop = false;
    } else {
        std::vector<std::string_view> names;
        names.reserve(listed.size());
        for (const ListedRule& r : listed) names.push_back(*r.name);
        applied.can_stop = record->scheduler->can_stop(names, ruleset);
    }
    report.merge(std::move(applied));
    return report;
}

}  // namespace tovelin::zarnic::core
