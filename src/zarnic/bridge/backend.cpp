// zarnic/bridge/backend.cpp - construction, function tables, rules, runs and rebuilds.
#include "zarnic/bridge/backend.h"

#include <absl/container/inlined_vector.h>
#include <algorithm>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/interrupt.h"
#include "zarnic/database/container_values.h"
#include "zarnic/relations/displaced_table.h"
#include "zarnic/relations/parallel_settings.h"
#include "zarnic/relations/sorted_table.h"

namespace tovelin::zarnic::bridge {

namespace {

//! The backend's pool, or none (serial), installed for the calling thread for
//! the guard's lifetime; the previous installation comes back afterwards.
using PoolScope = InstalledPool;

void push_unique(std::vector<TableId>& out, TableId t) {
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
}

//! The pool of `n` workers that every engine of `n` threads shares, as the
//! copies of one engine share theirs: made by the first such engine, and gone
//! with the last. Engines kept side by side (the analyses keep one per
//! vocabulary, and a copy ahead of each) would otherwise hold `n` threads
//! each, with their stacks and their allocator's arenas.
std::shared_ptr<ThreadPool> pool_of(size_t n) {
    // Never released: engines may outlive, at exit, the objects of this file.
    static std::mutex* const lock = new std::mutex;
    static auto* const pools = new std::vector<std::pair<size_t, std::weak_ptr<ThreadPool>>>;
    const std::lock_guard<std::mutex> held(*lock);
    std::weak_ptr<ThreadPool>* slot = nullptr;
    for (auto& [threads, pool] : *pools) {
        if (threads != n) continue;
        if (std::shared_ptr<ThreadPool> live = pool.lock()) return live;
        slot = &pool;
    }
    if (slot == nullptr) slot = &pools->emplace_back(n, std::weak_ptr<ThreadPool>()).second;
    auto made = std::make_shared<ThreadPool>(n);
    *slot = made;
    return made;
}

}  // namespace

BackendEGraph BackendEGraph::with_num_threads(size_t n) {
    if (n == 0) {
        unsigned hw = std::thread::hardware_concurrency();
        n = hw == 0 ? 1 : hw;
    }
    BackendEGraph b;
    // The workers start with the first step that goes to the pool; where the
    // system gives fewer threads then, the steps wait for those there are.
    if (n > 1) b.m_pool = pool_of(n);
    b.m_num_threads = b.m_pool ? b.m_pool->num_threads() : 1;
    {
        PoolScope pool(b.m_pool.get());
        b.m_db = std::make_unique<Database>();
        b.m_uf_table = b.m_db->add_table(WrappedTable(std::make_unique<DisplacedTable>()), "$uf");
        b.m_id_counter = b.m_db->add_counter();
        b.m_timestamp_counter = b.m_db->add_counter();
        b.m_db->inc_counter(b.m_timestamp_counter);
        b.m_db->set_container_values(std::make_unique<ContainerValues>());
    }
    b.m_panic_slot = std::make_shared<PanicSlot>();
    ExternalFunctionId primitive_panic = b.register_panic_function("primitive panicked");
    b.m_registry = std::make_shared<FunctionRegistry>();
    b.m_registry->uf_table = b.m_uf_table;
    b.m_registry->timestamp = b.m_timestamp_counter;
    b.m_registry->primitive_panic = primitive_panic;
    return b;
}

ContainerValues& BackendEGraph::container_values() {
    auto* values = dynamic_cast<ContainerValues*>(m_db->container_values_mut());
    if (values == nullptr) throw InternalError("must register container type before registering a value");
    return *values;
}

const ContainerValues& BackendEGraph::container_values() const {
    auto* values = dynamic_cast<const ContainerValues*>(m_db->container_values());
    if (values == nullptr) throw InternalError("must register container type before registering a value");
    return *values;
}

ContainerMergeFn BackendEGraph::container_merge() const { return UnionMerge{m_timestamp_counter, m_uf_table}; }

BackendEGraph BackendEGraph::deep_copy() const {
    BackendEGraph b;
    {
        PoolScope pool(m_pool.get());
        b.m_db = std::make_unique<Database>(*m_db);
    }
    b.m_rules = m_rules;
    b.m_functions = m_functions;
    b.m_panic_slot = std::make_shared<PanicSlot>();
    b.m_panic_funcs = m_panic_funcs;
    b.m_panic_ids = m_panic_ids;
    for (ExternalFunctionId id : m_panic_ids) {
        b.m_db->replace_external_function(
            id, rebind_panic_function(b.m_db->external_functions().get(id), b.m_panic_slot));
    }
    b.m_registry = std::make_shared<FunctionRegistry>();
    {
        std::shared_lock g(m_registry->lock);
        b.m_registry->functions = m_registry->functions;
        b.m_registry->uf_table = m_registry->uf_table;
        b.m_registry->timestamp = m_registry->timestamp;
        b.m_registry->primitive_panic = m_registry->primitive_panic;
    }
    b.m_num_threads = m_num_threads;
    b.m_pool = m_pool;
    b.m_uf_table = m_uf_table;
    b.m_id_counter = m_id_counter;
    b.m_timestamp_counter = m_timestamp_counter;
    b.m_report_plans = m_report_plans;
    b.m_keep_figures = m_keep_figures;
    return b;
}

void BackendEGraph::adopt_registry(const std::shared_ptr<FunctionRegistry>& registry) {
    if (registry == m_registry) return;
    {
        std::shared_lock from(m_registry->lock);
        std::unique_lock to(registry->lock);
        registry->functions = m_registry->functions;
        registry->uf_table = m_registry->uf_table;
        registry->timestamp = m_registry->timestamp;
        registry->primitive_panic = m_registry->primitive_panic;
    }
    m_registry = registry;
}

ExternalFunctionId BackendEGraph::register_panic_function(const std::string& message) {
    auto it = m_panic_funcs.find(message);
    if (it != m_panic_funcs.end()) return it->second;
    ExternalFunctionId id = m_db->add_external_function(make_panic_function(message, m_panic_slot));
    m_panic_funcs.emplace(message, id);
    m_panic_ids.push_back(id);
    return id;
}

ExternalFunctionId BackendEGraph::register_lazy_panic_function(MessageProducer producer) {
    ExternalFunctionId id = m_db->add_external_function(make_lazy_panic_function(std::move(producer), m_panic_slot));
    m_panic_ids.push_back(id);
    return id;
}

void BackendEGraph::free_panic_function(ExternalFunctionId id) {
    m_db->free_external_function(id);
    // The one freed is nearly always the last made (a run of actions frees its
    // own at once), and the list's order does not matter: look from the back
    // and move the last id into its place.
    auto it = std::find(m_panic_ids.rbegin(), m_panic_ids.rend(), id);
    if (it == m_panic_ids.rend()) return;
    *it = m_panic_ids.back();
    m_panic_ids.pop_back();
}

const FunctionRecord& BackendEGraph::function(FunctionId f) const {
    TOVELIN_ASSERT(f.index() < m_functions.size(), "undeclared function");
    return m_functions[f.index()];
}

const RuleRecord* BackendEGraph::rule(RuleId id) const {
    return m_rules.get(id);
}

TableAction BackendEGraph::table_action(FunctionId f) const {
    const FunctionRecord& rec = function(f);
    TableAction a;
    a.table = rec.table;
    a.table_math = rec.math();
    switch (rec.default_value.tag) {
        case DefaultValue::Tag::NewId:
            a.default_row = RowDefault::of_counter(m_id_counter);
            a.kind = FunctionSubtype::Constructor;
            break;
        case DefaultValue::Tag::Constant:
            a.default_row = RowDefault::constant(rec.default_value.value);
            break;
        case DefaultValue::Tag::NoDefault:
            break;
    }
    a.timestamp = m_timestamp_counter;
    return a;
}

std::vector<TableId> BackendEGraph::merge_table_deps(const MergeExpr& merge, bool reads) const {
    std::vector<TableId> out;
    auto walk = [&](auto&& self, const MergeExpr& e) -> void {
        switch (e.kind) {
            case MergeExpr::Kind::UnionIds:
                if (!reads) push_unique(out, m_uf_table);
                break;
            case MergeExpr::Kind::CallPrimitive:
                for (const MergeExpr& a : e.args) self(self, a);
                // A primitive whose value comes from its arguments alone stages nothing.
                if (!reads && merge_needs_call_order(e)) push_unique(out, m_uf_table);
                break;
            case MergeExpr::Kind::LookupFunction:
                push_unique(out, function(e.function).table);
                for (const MergeExpr& a : e.args) self(self, a);
                break;
            case MergeExpr::Kind::Illegal: case MergeExpr::Kind::OldValue: case MergeExpr::Kind::NewValue:
            case MergeExpr::Kind::Constant:
                break;
        }
    };
    walk(walk, merge);
    return out;
}

bool BackendEGraph::merge_needs_call_order(const MergeExpr& merge) const {
    std::vector<const MergeExpr*> stack{&merge};
    while (!stack.empty()) {
        const MergeExpr& e = *stack.back();
        stack.pop_back();
        if (e.kind == MergeExpr::Kind::LookupFunction) return true;
        if (e.kind == MergeExpr::Kind::CallPrimitive && e.pair == nullptr &&
            m_db->external_functions().get(e.primitive).needs_serial_order())
            return true;
        for (const MergeExpr& a : e.args) stack.push_back(&a);
    }
    return false;
}

ResolvedMerge BackendEGraph::merge_fn(const MergeExpr& merge, const std::string& function_name) {
    using K = MergeExpr::Kind;
    ResolvedMerge r;
    r.kind = merge.kind;
    switch (merge.kind) {
        case K::Illegal:
            r.panic = register_panic_function(fmt::format("Illegal merge attempted for function {}", function_name));
            break;
        case K::UnionIds:
            r.uf_table = m_uf_table;
            break;
        case K::CallPrimitive:
            for (const MergeExpr& a : merge.args) r.args.push_back(merge_fn(a, function_name));
            r.func = merge.primitive;
            r.pair = merge.pair;
            r.panic =
                register_panic_function(fmt::format("Merge function for {} primitive call failed", function_name));
            break;
        case K::LookupFunction: {
            const FunctionRecord& g = function(merge.function);
            if (g.schema.size() != merge.args.size() + 1)
                throw InternalError(fmt::format("Merge function for {} must match function arity for {}",
                                                function_name, *g.name));
            r.panic = register_panic_function(
                fmt::format("Lookup on {} failed in the merge function for {}", *g.name, function_name));
            for (const MergeExpr& a : merge.args) r.args.push_back(merge_fn(a, function_name));
            r.action = table_action(merge.function);
            break;
        }
        case K::OldValue:
        case K::NewValue:
            break;
        case K::Constant:
            r.value = merge.value;
            break;
    }
    return r;
}

FunctionId BackendEGraph::add_table(FunctionSpec spec) {
    if (spec.schema.empty()) throw InternalError("must have at least one column in schema");
    if (merge_depth(spec.merge) > kMaxMergeDepth)
        throw InternalError(fmt::format("the merge function of {} nests deeper than {}", spec.name, kMaxMergeDepth));
    const size_t n = spec.schema.size();
    std::vector<ColumnId> rebuild_cols;
    for (size_t i = 0; i < n; ++i)
        if (spec.schema[i].is_id()) rebuild_cols.push_back(ColumnId::from_index(i));
    FunctionId id = FunctionId::from_index(m_functions.size());
    std::vector<TableId> read_deps = merge_table_deps(spec.merge, true);
    std::vector<TableId> write_deps = merge_table_deps(spec.merge, false);
    const std::string& shown = spec.merge_shown_name.empty() ? spec.name : spec.merge_shown_name;
    MergeClosure closure{std::make_shared<const ResolvedMerge>(merge_fn(spec.merge, shown)), n, spec.can_subsume};
    if (spec.merge_trail) {
        const FunctionRecord& trail = function(*spec.merge_trail);
        if (trail.schema.size() != n + 2 || trail.can_subsume)
            throw InternalError(fmt::format("the merge trail of {} must have its keys, two values and the merged one",
                                            spec.name));
        closure.trail = trail.table;
        push_unique(write_deps, trail.table);
    }
    TableId table;
    {
        PoolScope pool(m_pool.get());
        auto merge = make_merge_fn(
            [closure](ExecutionState* state, std::span<const Value> current, std::span<const Value> incoming,
                      std::vector<Value>& out) {
                TOVELIN_ASSERT(state != nullptr, "a function table merged without an execution state");
                return closure.merge_rows(*state, current, incoming, out);
            },
            closure.keeps());
        size_t columns = n + 1 + (spec.can_subsume ? 1 : 0);
        table = m_db->add_table_with_deps(
            WrappedTable(std::make_unique<SortedTable>(n - 1, columns, ColumnId::from_index(n), std::move(rebuild_cols),
                                                       std::move(merge))),
            spec.name, read_deps, write_deps);
        // A trail takes the merges one at a time, in the order they are made.
        if (merge_needs_call_order(spec.merge) || spec.merge_trail) m_db->set_merge_in_order(table);
    }
    const bool keeps_old = spec.merge.kind == MergeExpr::Kind::OldValue;
    m_functions.push_back(FunctionRecord{std::move(spec.schema), table, spec.default_value,
                                         std::make_shared<const std::string>(spec.name), spec.can_subsume, keeps_old});
    TableAction action = table_action(id);
    {
        std::unique_lock g(m_registry->lock);
        m_registry->functions.insert_or_assign(spec.name, action);
    }
    return id;
}

RuleBuilder BackendEGraph::new_rule(std::string name, bool seminaive) {
    return new_rule(std::make_shared<const std::string>(std::move(name)), seminaive);
}

RuleBuilder BackendEGraph::new_rule(std::shared_ptr<const std::string> name, bool seminaive) {
    return RuleBuilder(*this, m_rules.reserve_slot(), std::move(name), seminaive);
}

void BackendEGraph::store_rule(RuleId id, RuleRecord record) {
    m_rules.insert(id, std::move(record));
}

void BackendEGraph::free_rule(RuleId id) {
    const RuleRecord* rec = m_rules.get(id);
    if (rec == nullptr) return;
    for (ExternalFunctionId f : rec->query->panic_functions) free_panic_function(f);
    m_rules.take(id);
}

size_t BackendEGraph::table_size(FunctionId f) const { return m_db->get_table(function(f).table).len(); }

void BackendEGraph::clear_table(FunctionId f) { m_db->clear_table(function(f).table); }

ColumnTy BackendEGraph::output_type(FunctionId f) const { return function(f).schema.back(); }

Timestamp BackendEGraph::current_timestamp() const {
    return Timestamp::from_index(m_db->read_counter(m_timestamp_counter));
}

size_t BackendEGraph::uf_rows() const { return m_db->get_table(m_uf_table).len(); }

void BackendEGraph::rebuild() {
    std::vector<TableId> tables;
    tables.reserve(m_functions.size());
    for (const FunctionRecord& f : m_functions) tables.push_back(f.table);
    // Each pass canonicalises the container values, rewrites every function
    // table through the union-find table, and restamps the rows that hold a
    // container value that changed; merges in a pass may stage more unions.
    // A pass that staged no union and changed no container value leaves every
    // row canonical (it rewrote rows through the same union-find table its
    // merges then read), so the pass after it would find nothing to do: the
    // rebuild ends there.
    for (;;) {
        const size_t unions_before = uf_rows();
        ContainerRebuildReport containers = m_db->rebuild_containers(m_uf_table);
        Value ts = Value::from_index(current_timestamp().index());
        bool changed = m_db->apply_rebuild(m_uf_table, tables, ts);
        bool restamped = m_db->apply_rebuild_incremental(tables, containers.changed, ts);
        m_db->inc_counter(m_timestamp_counter);
        if (!containers.any_change && !restamped && (!changed || uf_rows() == unions_before)) break;
    }
}

namespace {

//! Lowers the rule of `rec` into its query unless done already; `plan`
//! plans it too unless it is planned already.
Result<void, BackendError> compile_once(BackendEGraph& egraph, RuleRecord& rec, bool plan) {
    if (!rec.compiled) {
        Result<CompiledRule, BackendError> compiled = rec.query->compile_unplanned(egraph, *rec.name);
        if (!compiled.ok()) return Err(std::move(compiled).error());
        rec.compiled = std::move(compiled).value();
    }
    if (plan && !rec.compiled->cached) plan_compiled_rule(*rec.compiled, egraph.db());
    return {};
}

//! The stamps of the rules of a run as it found them, given back by
//! give_back, or when the run leaves by an exception before its merge, unless
//! dismissed.
class StampsBefore {
public:
    StampsBefore(RecyclingIdMap<RuleId, RuleRecord>& rules, size_t n) : m_rules(rules) { m_kept.reserve(n); }
    StampsBefore(const StampsBefore&) = delete;
    StampsBefore& operator=(const StampsBefore&) = delete;
    ~StampsBefore() {
        if (!end.merging) give_back();
        if (m_gave_back_to != nullptr) *m_gave_back_to = m_gave_back;
    }

    void keep(RuleId id, const RuleRecord& rec) { m_kept.push_back({id, rec.last_run, rec.own_writes_settled}); }
    void dismiss() { m_kept.clear(); }
    //! Where to tell, when the run ends, whether its stamps were given back.
    void tell_into(bool* gave_back) { m_gave_back_to = gave_back; }
    //! A rule listed twice was kept twice, with its stamp first: given back
    //! last to first, it ends with that one.
    void give_back() {
        for (auto k = m_kept.rbegin(); k != m_kept.rend(); ++k) {
            RuleRecord& rec = *m_rules.get_mut(k->id);
            rec.last_run = k->last_run;
            rec.own_writes_settled = k->own_writes_settled;
        }
        m_kept.clear();
        m_gave_back = true;
    }

    //! The run's end (see run_rule_set): an exception once its merge started
    //! leaves the run's stamps, for what it merged stays.
    RunEnd end;

private:
    struct Kept {
        RuleId id;
        Timestamp last_run;
        bool own_writes_settled;
    };
    RecyclingIdMap<RuleId, RuleRecord>& m_rules;
    absl::InlinedVector<Kept, 8> m_kept;
    bool m_gave_back = false;
    bool* m_gave_back_to = nullptr;
};

}  // namespace

Result<void, BackendError> BackendEGraph::compile_rules() {
    Result<void, BackendError> planned;
    m_rules.for_each_mut([&](RuleId, RuleRecord& rec) {
        if (planned.ok()) planned = compile_once(*this, rec, true);
    });
    return planned;
}

Result<void, BackendError> BackendEGraph::compile_rules(std::span<const RuleId> rules) {
    for (RuleId id : rules) {
        TOVELIN_ASSERT(rule(id) != nullptr, "a rule id without a rule");
        if (auto planned = compile_once(*this, *m_rules.get_mut(id), true); !planned.ok()) return planned;
    }
    return {};
}

void BackendEGraph::make_deferred_plans() const {
    m_rules.for_each([](RuleId, const RuleRecord& rec) {
        poll_cancellation();
        if (!rec.compiled || !rec.compiled->cached) return;
        const CachedPlan& cached = *rec.compiled->cached;
        (void)plan_of_rule(cached);
        // The plans of the semi-naive variants, one from each atom's new rows
        // (RuleQuery::add_to_rule_set), are made here too.
        if (!rec.query->seminaive) return;
        for (size_t i = 0; i < rec.query->atoms.size(); ++i) (void)plan_for_new_rows(cached, rec.compiled->atom_ids[i]);
    });
}

Result<RuleRunReport, BackendError> BackendEGraph::run_rules(std::span<const RuleId> rules, void* context) {
    return run_rules(rules, context, {});
}

bool BackendEGraph::same_search(RuleId a, RuleId b) {
    for (RuleId id : {a, b}) {
        TOVELIN_ASSERT(rule(id) != nullptr, "a rule id without a rule");
        RuleRecord& rec = *m_rules.get_mut(id);
        if (!compile_once(*this, rec, false).ok()) return false;
        if (!rec.compiled->cached && rec.query->may_match(*m_db)) plan_compiled_rule(*rec.compiled, *m_db);
    }
    const RuleRecord& x = *rule(a);
    const RuleRecord& y = *rule(b);
    if (x.last_run != y.last_run) return false;
    if (!x.compiled->cached || !y.compiled->cached) return !x.compiled->cached && !y.compiled->cached;
    return same_join(plan_of_rule(*x.compiled->cached), plan_of_rule(*y.compiled->cached));
}

void BackendEGraph::settle_own_writes(std::span<const RuleId> rules, std::span<const RuleId> riding) {
    const std::span<const RuleId> parts[] = {rules, riding};
    bool any = false;
    for (std::span<const RuleId> part : parts)
        for (RuleId id : part) any = any || rule(id)->query->own_writes_old;
    if (!any) {
        for (std::span<const RuleId> part : parts)
            for (RuleId id : part) m_rules.get_mut(id)->own_writes_settled = true;
        return;
    }
    // The rows a rule counts as old are its own only when no other rule of
    // the run added rows to their tables, nor the rule itself by making terms
    // or subsuming there.
    struct Write {
        TableId table;
        uint32_t writer;  //!< the rule's place in the run
        bool set;
    };
    std::vector<Write> writes;
    uint32_t k = 0;
    for (std::span<const RuleId> part : parts) {
        for (RuleId id : part) {
            const RuleQuery& q = *rule(id)->query;
            for (TableId table : q.written_tables) writes.push_back({table, k, true});
            for (TableId table : q.made_tables) writes.push_back({table, k, false});
            ++k;
        }
    }
    std::ranges::sort(writes, {}, &Write::table);
    k = 0;
    for (std::span<const RuleId> part : parts) {
        for (RuleId id : part) {
            RuleRecord& rec = *m_rules.get_mut(id);
            bool alone = true;
            for (TableId table : rec.query->written_tables) {
                if (!alone || !rec.query->reads_own_writes(table)) continue;
                auto same = std::ranges::equal_range(writes, table, {}, &Write::table);
                alone = std::ranges::all_of(same, [&](const Write& w) { return w.writer == k && w.set; });
            }
            rec.own_writes_settled = alone;
            ++k;
        }
    }
}

Result<RuleRunReport, BackendError> BackendEGraph::run_rules(std::span<const RuleId> rules, void* context,
                                                             std::span<const RuleId> riding, bool* gave_back) {
    return run_rule_list(rules, context, riding, gave_back, {});
}

Result<RuleRunReport, BackendError> BackendEGraph::run_rules_given(std::span<const RuleId> rules,
                                                                   std::span<const GivenMatches* const> given) {
    TOVELIN_ASSERT(given.size() == rules.size(), "given matches that are not one entry per rule");
    Result<RuleRunReport, BackendError> report = run_rule_list(rules, nullptr, {}, nullptr, given);
    // Run on their tables, the rules would have taken their rows out of them.
    if (report.ok() && std::ranges::any_of(given, [](const GivenMatches* g) { return g != nullptr && !g->rows.empty(); }))
        report->rule_set_report.changed = true;
    return report;
}

std::optional<GivenLayout> BackendEGraph::given_layout(RuleId id, FunctionId table) {
    if (m_report_plans || m_num_threads > 1) return std::nullopt;
    TOVELIN_ASSERT(rule(id) != nullptr, "a rule id without a rule");
    RuleRecord& rec = *m_rules.get_mut(id);
    const RuleQuery& query = *rec.query;
    const TableId t = function(table).table;
    if (query.atoms.size() != 1 || query.atoms[0].table != t || query.seminaive) return std::nullopt;
    if (!compile_once(*this, rec, true).ok()) return std::nullopt;
    const CachedPlan& cached = *rec.compiled->cached;
    const Plan& plan = plan_of_rule(cached);
    if (!plan.prefilters.empty() || plan.kind != Plan::Kind::Join) return std::nullopt;
    if (function(table).schema.size() < 2) return std::nullopt;
    const Atom* atom = nullptr;
    for (const std::optional<Atom>& a : *plan.atoms) {
        if (!a) continue;
        if (atom != nullptr) return std::nullopt;
        atom = &*a;
    }
    if (atom == nullptr || atom->table != t || !atom->constraints.fast.empty() || !atom->constraints.slow.empty())
        return std::nullopt;
    // Every key column binds a variable of its own, which the other columns
    // (the unit output, the stamp) do not bind; the actions read only those.
    const size_t keys = function(table).schema.size() - 1;
    GivenLayout out;
    out.vars.resize(keys);
    std::vector<uint8_t> seen(keys, 0);
    absl::InlinedVector<zarnic::Variable, 2> others;
    atom->for_each_var([&](ColumnId c, zarnic::Variable v) {
        out.num_vars = std::max(out.num_vars, v.index() + 1);
        if (c.index() >= keys) {
            others.push_back(v);
            return;
        }
        seen[c.index()] = 1;
        out.vars[c.index()] = v;
    });
    if (std::ranges::count(seen, 0) != 0) return std::nullopt;
    for (size_t i = 0; i < keys; ++i)
        for (size_t j = 0; j < i; ++j)
            if (out.vars[i] == out.vars[j]) return std::nullopt;
    for (zarnic::Variable v : others)
        if (std::ranges::find(out.vars, v) != out.vars.end()) return std::nullopt;
    for (zarnic::Variable v : cached.action.used_vars)
        if (std::ranges::find(out.vars, v) == out.vars.end()) return std::nullopt;
    // Actions that stop the run part-way (a failing call, look-up or check)
    // would leave rows in the table for a later run to take. The last action
    // takes the row out of the table, which given matches never enter.
    const InstrVec& instrs = *cached.action.instrs;
    if (instrs.empty() || instrs.back().kind != ActionKind::Remove || instrs.back().table != t) return std::nullopt;
    for (const ActionInstr& in : instrs) {
        switch (in.kind) {
            case ActionKind::LookupOrInsertDefault:
            case ActionKind::LookupWithDefault:
            case ActionKind::Insert:
            case ActionKind::Remove:
            case ActionKind::ReadCounter:
            case ActionKind::InsertMissing: break;
            case ActionKind::Lookup:
            case ActionKind::LookupOrCallExternal:
            case ActionKind::InsertIfEq:
            case ActionKind::CallExternal:
            case ActionKind::CallExternalWithFallback:
            case ActionKind::AssertEq:
            case ActionKind::AssertNe:
            case ActionKind::AssertAnyNe: return std::nullopt;
        }
    }
    InstrVec program = InstrVec::taken();
    for (size_t k = 0; k + 1 < instrs.size(); ++k) program.push_back(instrs[k]);
    out.instrs = std::make_shared<const InstrVec>(std::move(program));
    return out;
}

Result<RuleRunReport, BackendError> BackendEGraph::run_rule_list(std::span<const RuleId> rules, void* context,
                                                                 std::span<const RuleId> riding, bool* gave_back,
                                                                 std::span<const GivenMatches* const> given) {
    PoolScope pool(m_pool.get());
    Timestamp t = current_timestamp();
    size_t uf_before = uf_rows();

    // Every rule is lowered first, so that a faulty one stops the run before
    // any rule is added; a rule is planned only once every table it reads
    // holds a row: until then no variant of it can match.
    for (std::span<const RuleId> part : {rules, riding}) {
        for (RuleId id : part) {
            TOVELIN_ASSERT(rule(id) != nullptr, "a rule id without a rule");
            if (auto compiled = compile_once(*this, *m_rules.get_mut(id), false); !compiled.ok())
                return Err(std::move(compiled).error());
        }
    }
    RuleSetBuilder set(*m_db);
    // Room for a variant of every rule at once: most rules add one or none.
    set.rules().rules.reserve(rules.size());
    set.rules().actions.reserve(rules.size());
    // Each rule's stamp as the run found it: a run that stops (see
    // RuleSetReport::stopped), or leaves by an exception before its merge,
    // merges nothing and gives them back, so that the next run does the step
    // again whole.
    StampsBefore before(m_rules, rules.size() + riding.size());
    before.tell_into(gave_back);
    for (size_t k = 0; k < rules.size(); ++k) {
        const RuleId id = rules[k];
        RuleRecord& rec = *m_rules.get_mut(id);
        const GivenMatches* const handed = k < given.size() ? given[k] : nullptr;
        if (handed != nullptr) {
            // The rule's one scan is replaced by the matches: it is added as
            // a rule that is not semi-naive is, whose table holds its rows.
            if (!handed->rows.empty()) {
                const size_t at = set.rules().rules.size();
                (void)push_cached_rule(set, *rec.compiled->cached, {}, std::nullopt);
                set.rules().given.resize(at + 1, nullptr);
                set.rules().given[at] = handed;
                if (handed->instrs != nullptr) {
                    ActionInfo& action = set.rules().actions[set.rules().rules[at].plan.action.index()];
                    action.instrs = *handed->instrs;
                }
            }
        } else {
            if (!rec.compiled->cached && rec.query->may_match(*m_db)) plan_compiled_rule(*rec.compiled, *m_db);
            rec.query->add_to_rule_set(set, rec.last_run, *rec.compiled, rec.own_writes_settled);
        }
        before.keep(id, rec);
        rec.last_run = t;
        rec.own_writes_settled = false;
    }
    for (RuleId id : riding) {
        RuleRecord& rec = *m_rules.get_mut(id);
        if (!rec.compiled->cached && rec.query->may_match(*m_db)) plan_compiled_rule(*rec.compiled, *m_db);
        before.keep(id, rec);
        rec.last_run = t;
        rec.own_writes_settled = false;
    }
    RuleSet run = std::move(set).build();
    RuleRunReport report;
    // A run stopped by a panic keeps what it staged before it, as a failing
    // action does; any other stop leaves the tables as the run found them.
    before.end.keeps_stopped = [this] { return m_panic_slot->holds(); };
    if (!run.rules.empty())
        report.rule_set_report = run_rule_set(*m_db, run, m_report_plans, context, m_keep_figures, &before.end);
    const bool stopped = before.end.dropped;
    if (stopped) {
        before.give_back();
        // The step did not end, whatever it found: it is no fixpoint.
        report.rule_set_report.changed = true;
    } else {
        before.dismiss();
    }
    // A rebuild stamps the rows it rewrites with this run's stamp.
    const bool rebuilds = uf_rows() != uf_before;
    Result<void, BackendError> finished = finish_run(uf_before, &report.rebuild_time);
    if (!finished.ok()) return Err(std::move(finished).error());
    if (!rebuilds && !stopped) settle_own_writes(rules, riding);
    return report;
}

Result<void, BackendError> BackendEGraph::run_staged(absl::FunctionRef<void(ExecutionState&)> stage) {
    PoolScope pool(m_pool.get());
    const size_t uf_before = uf_rows();
    {
        // The state's staged writes reach the tables' buffers when it is dropped.
        ExecutionState state = m_db->new_state();
        stage(state);
    }
    m_db->merge_all();
    return finish_run(uf_before, nullptr);
}

Result<void, BackendError> BackendEGraph::finish_run(size_t uf_before, std::chrono::nanoseconds* rebuild_time) {
    if (std::optional<std::string> msg = m_panic_slot->take()) {
        // Unions staged before the stop are rebuilt now: a later query must not
        // see ids that are no longer canonical. Messages of the rebuild's own
        // merges come after the first one and are dropped.
        if (uf_rows() != uf_before) {
            rebuild();
            m_panic_slot->take();
        }
        return Err(BackendError(PanicError{std::move(*msg)}));
    }
    if (uf_rows() == uf_before) {
        m_db->inc_counter(m_timestamp_counter);
        return {};
    }
    auto start = std::chrono::steady_clock::now();
    rebuild();
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (rebuild_time != nullptr) {
        *rebuild_time =
            std::max(std::chrono::nanoseconds(0), std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
    }
    if (std::optional<std::string> msg = m_panic_slot->take()) return Err(BackendError(PanicError{std::move(*msg)}));
    return {};
}

bool BackendEGraph::flush_updates() {
    PoolScope pool(m_pool.get());
    size_t uf_before = uf_rows();
    bool changed = m_db->merge_all();
    m_db->inc_counter(m_timestamp_counter);
    if (uf_rows() != uf_before) rebuild();
    return changed;
}

void BackendEGraph::for_each_row(FunctionId f, RowVisitor visit) const {
    const FunctionRecord& rec = function(f);
    visit_function_rows(m_db->get_table(rec.table), rec.math(), visit);
}

void BackendEGraph::for_each_row_until(FunctionId f, RowVisitorUntil visit) const {
    const FunctionRecord& rec = function(f);
    visit_function_rows_until(m_db->get_table(rec.table), rec.math(), visit);
}

}  // namespace tovelin::zarnic::bridge
