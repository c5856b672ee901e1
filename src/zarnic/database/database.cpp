// zarnic/database/database.cpp - declaring tables, pushdown statistics and merging staged writes.
#include "zarnic/database/database.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>

#include <absl/container/inlined_vector.h>

#include "zarnic/database/shared_default_rows.h"
#include "zarnic/relations/sorted_table.h"
#include "zarnic/relations/parallel_settings.h"
#include "zarnic/relations/pool.h"
#include "zarnic/relations/parallel.h"

namespace tovelin::zarnic {
namespace {

//! EqConst answered through the column's index: moves the constraint to `fast`
//! and narrows the subset; false when the constraint no longer needs checking.
//! `room`: how many constraints `fast` may come to hold, reserved at its first.
bool pushdown_eq_const(const DeclaredTable& entry, ProcessedConstraints& pc, const ColumnConstraint& c, size_t room) {
    if (c.kind != ConstraintKind::EqConst) return true;
    if (entry.spec.is_uncacheable(c.col)) return true;
    if (pc.fast.capacity() == 0) pc.fast.reserve(room);
    pc.fast.push_back(c);
    entry.narrow_to_value(c.col, c.val(), pc.subset);
    return false;
}

}  // namespace

Database::Database() : m_dirty(DirtyTableSet::create()), m_planned(std::make_unique<Planned>()) {}

Database::Database(const Database& o)
    : m_tables(o.m_tables), m_counters(o.m_counters), m_funcs(o.m_funcs), m_base_values(o.m_base_values), m_graph(o.m_graph),
      m_dirty(std::make_shared<DirtyTableSet>(*o.m_dirty)),
      m_containers(o.m_containers ? o.m_containers->clone() : nullptr),
      m_planned(std::make_unique<Planned>()), m_total_size(o.m_total_size) {}

Database::Database(Database&&) noexcept = default;

Database::~Database() {
    // What this thread's pools kept for the database's work is let go with it;
    // the storage of its tables, released as its parts go below, then returns
    // to the emptied pools under their usual rules.
    clear_thread_pools();
}

const std::shared_ptr<DecompositionCache>& Database::decompositions(
    absl::FunctionRef<std::shared_ptr<DecompositionCache>()> make) const {
    std::call_once(m_planned->once, [&] { m_planned->decompositions = make(); });
    return m_planned->decompositions;
}

SharedDefaultRows& Database::run_default_rows(bool concurrent) {
    if (!m_run_default_rows) m_run_default_rows = std::make_unique<SharedDefaultRows>(concurrent);
    m_run_default_rows->reset(concurrent);
    return *m_run_default_rows;
}

uint64_t Database::last_run_matches(uint64_t key) const { return run_matches(key).last; }

Database::RunMatches Database::run_matches(uint64_t key) const {
    auto it = m_run_matches.find(key);
    return it == m_run_matches.end() ? RunMatches{} : it->second;
}

TableId Database::add_table(WrappedTable table, std::optional<std::string> name, std::optional<TableSpec> spec) {
    return add_table_with_deps(std::move(table), std::move(name), {}, {}, std::move(spec));
}

TableId Database::add_table_with_deps(WrappedTable table, std::optional<std::string> name,
                                      std::span<const TableId> read_deps, std::span<const TableId> write_deps,
                                      std::optional<TableSpec> spec) {
    TableSpec s = spec ? std::move(*spec) : table.table().spec();
    m_total_size += table.table().len();
    TableId id = m_tables.push(DeclaredTable(std::move(table), std::move(s), std::move(name)));
    m_graph.add_table_with_deps(id, read_deps, write_deps);
    return id;
}

void Database::throw_undeclared() {
    throw InternalError("must access a table that has been declared in this database");
}

bool Database::number_next_inserts(TableId table, ColumnId col, CounterId counter) {
    WrappedTable& t = entry_mut(table).table;
    if (t.view().kind() != TableKind::Sorted) return false;
    static_cast<SortedTable&>(t.table_mut()).number_next_inserts(col, m_counters.read(counter));
    return true;
}

void Database::take_numbered_inserts(TableId table, CounterId counter) {
    WrappedTable& t = entry_mut(table).table;
    TOVELIN_ASSERT(t.view().kind() == TableKind::Sorted, "numbered inserts of a table that is not sorted");
    const uint64_t n = static_cast<SortedTable&>(t.table_mut()).take_numbers_taken();
    if (n != 0) (void)m_counters.reserve(counter, n);
}

void Database::drop_staged_inserts(TableId table) {
    WrappedTable& t = entry_mut(table).table;
    if (t.view().kind() == TableKind::Sorted) static_cast<SortedTable&>(t.table_mut()).drop_staged_inserts();
}

void Database::drop_all_staged() {
    for (TableId t : m_dirty->drain()) entry_mut(t).table.table_mut().drop_staged();
}

ProcessedConstraints Database::process_constraints(TableId table, std::span<const ColumnConstraint> constraints) const {
    const DeclaredTable& e = entry(table);
    // The constraints the table answers itself narrow the subset first, in
    // order; the others are pushed down through the column indexes after them.
    // An atom has a handful: the positions of the others stay on the stack,
    // and `fast` has room for all of them after the split. The lists come
    // from the thread's pool when they get their first constraint (most
    // atoms have no slow one).
    ProcessedConstraints pc;
    if (!constraints.empty()) pc.fast = ConstraintVec::taken();
    absl::InlinedVector<size_t, 8> rest(constraints.size());
    const size_t n_rest = e.table.table().split_fast_slow(constraints, pc.fast, pc.subset, rest);
    for (size_t k = 0; k < n_rest; ++k) {
        const ColumnConstraint& c = constraints[rest[k]];
        if (!pushdown_eq_const(e, pc, c, constraints.size())) continue;
        if (pc.slow.capacity() == 0) pc.slow = ConstraintVec::taken();
        pc.slow.push_back(c);
    }
    return pc;
}

std::pair<size_t, size_t> Database::column_stats(TableId table, ColumnId column, bool build_index) const {
    const DeclaredTable& e = entry(table);
    return {e.table.table().len(), e.distinct_values(column, build_index)};
}

size_t Database::estimate_size(TableId table, const std::optional<ColumnConstraint>& c) const {
    const DeclaredTable* e = m_tables.get(table);
    if (e == nullptr) throw InternalError("table must be declared in the current database");
    const Table& t = e->table.table();
    if (!c) return t.len();
    if (std::optional<Subset> fast = t.fast_subset(*c)) return fast->size();
    return t.refine_one(t.refine_live(t.all()), *c).size();
}

namespace {

//! Fresh states of a database for the tasks of a table's parallel merge,
//! noting whether any of them recorded a change; they take the place of the
//! table's merge among its level's (ExecutionState::merge_place).
class FreshTaskStates final : public TaskStates {
public:
    explicit FreshTaskStates(Database& db, uint64_t merge_place = 0) : m_db(db), m_merge_place(merge_place) {}
    void with_state(const std::function<void(ExecutionState*)>& f) const override {
        ExecutionState s = m_db.new_state();
        s.set_merge_place(m_merge_place);
        f(&s);
        if (s.changed()) m_changed.store(true, std::memory_order_relaxed);
    }
    bool changed() const { return m_changed.load(std::memory_order_relaxed); }

private:
    Database& m_db;
    uint64_t m_merge_place;
    mutable std::atomic<bool> m_changed{false};
};

}  // namespace

bool Database::merge_table(TableId id, ExecutionState& state) {
    Table& t = entry_mut(id).table.table_mut();
    m_total_size -= t.len();
    // A merge function that stages into other tables stages in the order of
    // the rows it merges only on this thread: tasks by shard would publish
    // their writes (unions, fresh ids) in the order they end.
    FreshTaskStates tasks(*this, state.merge_place());
    TableChange ch = t.merge_with(&state, merge_writes_nothing(id) ? &tasks : nullptr);
    m_total_size += t.len();
    return ch.added || ch.removed || state.changed() || tasks.changed();
}

bool Database::merge_writes_unions_only(TableId id) const {
    if (m_graph.merge_in_order(id)) return false;
    for (TableId w : m_graph.write_deps(id))
        if (entry(w).table.view().kind() != TableKind::Displaced) return false;
    return true;
}

namespace {

//! Whether a database-wide step runs on the installed pool: the database is
//! large enough and two or more workers are installed.
bool db_level_parallel(uint64_t total_size) {
    return should_run_parallel(total_size, parallel_cutoffs().db_level_op_cutoff);
}

}  // namespace

uint64_t Database::staged_rows(std::span<const TableId> tables) const {
    uint64_t n = 0;
    for (TableId t : tables) n += entry(t).table.table().staged_rows();
    return n;
}

bool Database::merge_tables_parallel(std::span<const TableId> tables) {
    // Tables of one level read only tables of lower levels, so their merges
    // run side by side. What a merge stages into another table (the unions of
    // a merge function) stays in its state until every merge has ended and is
    // published then in the level's order, where merging the tables one by
    // one publishes it. A merge that may take fresh ids or stage rows into
    // other function tables (a merge function that looks up a function)
    // merges on this thread in its place: ids and rows taken by tasks would
    // follow the order the tasks run in. A panic keeps the message of the
    // first table in the level's order that panics (merge_place).
    struct Result {
        bool changed = false;
        int64_t growth = 0;
    };
    std::vector<size_t> pooled;
    pooled.reserve(tables.size());
    for (size_t i = 0; i < tables.size(); ++i)
        if (merge_writes_unions_only(tables[i])) pooled.push_back(i);
    std::vector<std::optional<ExecutionState>> states(pooled.size());
    const uint64_t level_merge = ++m_level_merges & 0xffffffffu;
    auto place = [&](size_t i) { return level_merge << 32 | (i + 1); };
    std::vector<Result> results = par_map_indexed(std::span<const size_t>(pooled), [&](size_t k, size_t i) {
        const TableId id = tables[i];
        Table& t = entry_mut(id).table.table_mut();
        ExecutionState& state = states[k].emplace(new_state());
        state.set_merge_place(place(i));
        const int64_t before = static_cast<int64_t>(t.len());
        FreshTaskStates tasks(*this, place(i));
        TableChange ch = t.merge_with(&state, merge_writes_nothing(id) ? &tasks : nullptr);
        return Result{ch.added || ch.removed || state.changed() || tasks.changed(),
                      static_cast<int64_t>(t.len()) - before};
    });
    bool changed = false;
    for (size_t i = 0, k = 0; i < tables.size(); ++i) {
        if (k < pooled.size() && pooled[k] == i) {
            states[k].reset();  // publishes what the merge staged
            changed |= results[k].changed;
            m_total_size = static_cast<uint64_t>(static_cast<int64_t>(m_total_size) + results[k].growth);
            ++k;
            continue;
        }
        ExecutionState state = new_state();
        state.set_merge_place(place(i));
        changed |= merge_table(tables[i], state);
    }
    return changed;
}

bool Database::merge_all() {
    bool changed = false;
    const bool pooled = current_num_threads() >= 2;
    DirtyTableSet::List drained = m_dirty->drain();
    // Level mode while sweeps drain four or more tables; per-table mode from the
    // first smaller sweep on.
    absl::InlinedVector<std::pair<size_t, TableId>, 16> by_level;
    while (drained.size() >= 4) {
        // The sweep's tables by level, then by id within a level: a sweep
        // drains a few of the database's tables, so they are sorted
        // themselves rather than picked out of every level's list.
        by_level.clear();
        for (TableId t : drained) by_level.emplace_back(m_graph.level_of(t).index(), t);
        std::sort(by_level.begin(), by_level.end());
        absl::InlinedVector<TableId, 16> level;
        for (size_t first = 0; first < by_level.size();) {
            size_t end = first + 1;
            while (end < by_level.size() && by_level[end].first == by_level[first].first) ++end;
            level.clear();
            for (size_t i = first; i < end; ++i) level.push_back(by_level[i].second);
            first = end;
            // What a level's merge costs is the rows staged into its tables,
            // whatever the tables already hold: a few hundred rows merge on
            // the calling thread however large the database is.
            if (pooled && level.size() >= 2 && db_level_parallel(staged_rows(level))) {
                changed |= merge_tables_parallel(level);
                continue;
            }
            for (TableId t : level) {
                ExecutionState state = new_state();
                changed |= merge_table(t, state);
            }
        }
        drained = m_dirty->drain();
    }
    while (!drained.empty()) {
        for (TableId t : drained) {
            ExecutionState state = new_state();
            changed |= merge_table(t, state);
        }
        drained = m_dirty->drain();
    }
    return changed;
}

bool Database::apply_rebuild(TableId func_table, std::span<const TableId> tables, Value next_ts) {
    const DeclaredTable& source = entry(func_table);
    for (TableId t : tables) TOVELIN_ASSERT(t != func_table, "a table rebuilt through itself");
    // Tables are rebuilt reading only the union-find table; the tasks of a
    // table's parallel rebuild get fresh states. On one thread the tables take
    // turns with one state (a rebuild stages its rows into the table's own
    // buffer, not through the state); tables rebuilt on the pool get one each.
    // A table that holds no live row has nothing to rewrite, and most of a
    // pass's tables are such: they are passed over without a visit. Their
    // record of rows found canonical stays as it was, which only makes the
    // visit once they hold rows read the unions since then as well.
    auto rebuild = [&](TableId t, ExecutionState& state, const FreshTaskStates& tasks) {
        Table& table = entry_mut(t).table.table_mut();
        if (table.len() == 0) return;
        if (table.apply_rebuild_with(func_table, source.table.view(), next_ts, &state, &tasks)) m_dirty->mark(t);
    };
    if (!db_level_parallel(m_total_size)) {
        ExecutionState state = new_state();
        FreshTaskStates tasks(*this);
        for (TableId t : tables) rebuild(t, state, tasks);
    } else {
        par_for_each(tables, [&](size_t, TableId t) {
            ExecutionState state = new_state();
            FreshTaskStates tasks(*this);
            rebuild(t, state, tasks);
        });
    }
    return merge_all();
}

bool Database::apply_rebuild_incremental(std::span<const TableId> tables, std::span<const Value> changed_ids,
                                         Value next_ts) {
    if (changed_ids.empty()) return false;
    for_each_table(tables, [&](TableId t) {
        if (entry_mut(t).table.table_mut().apply_rebuild_incremental(changed_ids, next_ts)) m_dirty->mark(t);
    });
    return merge_all();
}

void Database::for_each_table(std::span<const TableId> tables, const std::function<void(TableId)>& f) {
    if (!db_level_parallel(m_total_size)) {
        for (TableId t : tables) f(t);
        return;
    }
    par_for_each(tables, [&f](size_t, TableId t) { f(t); });
}

ContainerRebuildReport Database::rebuild_containers(TableId func_table) {
    // Taken out for the duration and put back even when the rebuild stops.
    struct PutBack {
        std::unique_ptr<ContainerValueRegistry>& slot;
        std::unique_ptr<ContainerValueRegistry> registry;
        ~PutBack() { slot = std::move(registry); }
    } taken{m_containers, std::move(m_containers)};
    const DeclaredTable& source = entry(func_table);
    if (!taken.registry) return {};
    ExecutionState state = new_state();
    return taken.registry->rebuild_all(func_table, source.table.table(), state);
}  // dropping the state publishes what the registry staged

void Database::clear_table(TableId table) {
    DeclaredTable& e = entry_mut(table);
    size_t n = e.table.table().len();
    e.table.table_mut().clear();
    e.reset_column_indexes();
    m_total_size -= n;
}

}  // namespace tovelin::zarnic
