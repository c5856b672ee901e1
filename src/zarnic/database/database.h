// zarnic/database/database.h - the rule database: tables, counters, functions, merging.
//
// The Database owns every declared table with its caches, the counters, the
// external functions and the DependencyGraph that orders merges. Rules never
// write a table directly: they stage through ExecutionStates made here, each
// staged write marks its table dirty, and `merge_all` applies what was staged,
// sweeping until no table is dirty. A Database can be copied; the copy shares
// nothing with the original.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <absl/functional/function_ref.h>

#include "common/flat_hash.h"

#include "zarnic/database/dependency_graph.h"
#include "zarnic/database/execution_state.h"
#include "zarnic/database/external_function.h"
#include "zarnic/database/query.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic {

//! What a rebuild of container values reports: the containers whose value
//! changed, each once in the order found, and whether anything changed.
struct ContainerRebuildReport {
    std::vector<Value> changed;
    bool any_change = false;
};

//! The container values kept with a database (sets, vectors, maps of other
//! values, each interned as one Value). After unions the database asks the
//! registry to canonicalise every container's contents through the union-find
//! table; the registry stages the rows that change through the given state.
class ContainerValueRegistry {
public:
    virtual ~ContainerValueRegistry() = default;
    virtual std::unique_ptr<ContainerValueRegistry> clone() const = 0;
    virtual ContainerRebuildReport rebuild_all(TableId func_table, const Table& table, ExecutionState& state) = 0;
};

class DecompositionCache;

//! Chooses the surviving Value when a rebuilt container equals a stored one:
//! (state, existing, incoming) -> survivor.
using ContainerMergeFn = std::function<Value(ExecutionState&, Value, Value)>;


class Database {
public:
    Database();
    Database(const Database& o);
    Database& operator=(const Database&) = delete;
    Database(Database&&) noexcept;
    ~Database();

    //! Declares a table (reading and writing no other table when merged).
    TableId add_table(WrappedTable table, std::optional<std::string> name = std::nullopt,
                      std::optional<TableSpec> spec = std::nullopt);
    //! Declares a table whose merge reads `read_deps` and may stage into `write_deps`.
    TableId add_table_with_deps(WrappedTable table, std::optional<std::string> name, std::span<const TableId> read_deps,
                                std::span<const TableId> write_deps, std::optional<TableSpec> spec = std::nullopt);
    //! Marks a table whose merge function may take fresh numbers or stage
    //! rows beyond its write dependencies (see DependencyGraph::set_merge_in_order).
    void set_merge_in_order(TableId table) { m_graph.set_merge_in_order(table); }
    //! The declared table's entry; an undeclared id stops.
    const DeclaredTable& entry(TableId table) const {
        const DeclaredTable* e = m_tables.get(table);
        if (e == nullptr) [[unlikely]] throw_undeclared();
        return *e;
    }
    const Table& get_table(TableId table) const { return entry(table).table.table(); }
    size_t table_count() const { return m_tables.slot_count(); }

    CounterId add_counter() { return m_counters.add(); }
    uint64_t read_counter(CounterId c) const { return m_counters.read(c); }
    uint64_t inc_counter(CounterId c) { return m_counters.inc(c); }

    ExternalFunctionId add_external_function(std::unique_ptr<ExternalFunction> f) { return m_funcs.add(std::move(f)); }
    ExternalFunctionId add_shared_external_function(std::shared_ptr<const ExternalFunction> f) {
        return m_funcs.add_shared(std::move(f));
    }
    void free_external_function(ExternalFunctionId id) { m_funcs.free(id); }
    void replace_external_function(ExternalFunctionId id, std::unique_ptr<ExternalFunction> f) {
        m_funcs.replace(id, std::move(f));
    }
    const ExternalFunctions& external_functions() const { return m_funcs; }

    //! The table's own fast constraints, then EqConst answered by a column index.
    ProcessedConstraints process_constraints(TableId table, std::span<const ColumnConstraint> constraints) const;
    //! (live rows, distinct values in `column`) of a declared table. Unless
    //! `build_index`, the distinct values of a column without a built index
    //! are counted without building one (DeclaredTable::distinct_values).
    std::pair<size_t, size_t> column_stats(TableId table, ColumnId column, bool build_index = true) const;
    //! Rows of the table, or its live rows satisfying `c`.
    size_t estimate_size(TableId table, const std::optional<ColumnConstraint>& c) const;

    //! A state for a run over this database.
    ExecutionState new_state() { return ExecutionState(view(), m_dirty); }
    DatabaseView view() { return DatabaseView{&m_tables, &m_counters, &m_funcs, &m_base_values, &m_containers}; }

    //! The base value types of the database and their interned values.
    BaseValues& base_values() { return m_base_values; }
    const BaseValues& base_values() const { return m_base_values; }

    //! Applies every staged write, sweeping until no table is dirty; whether
    //! anything changed. When a pool of two or more workers is installed and
    //! more rows than the parallel cut-off are staged into the tables of one
    //! dependency level, those tables merge as tasks of the pool (with the same
    //! result); the size of the database does not count.
    bool merge_all();
    //! Has the next merge of `table`, a sorted table, number its inserts in
    //! column `col` with the next numbers of `counter` (see
    //! SortedTable::number_next_inserts); false, with nothing asked, for a
    //! table of another kind.
    bool number_next_inserts(TableId table, ColumnId col, CounterId counter);
    //! After that merge: steps `counter` past the numbers the merge handed out
    //! (none when it has not run, and then the next merge is asked nothing).
    void take_numbered_inserts(TableId table, CounterId counter);
    //! Drops the inserts staged into `table`, a sorted table, and not merged,
    //! with what number_next_inserts asked of it.
    void drop_staged_inserts(TableId table);
    //! Drops every write staged into the tables and not merged, as though the
    //! states that staged them had staged nothing.
    void drop_all_staged();
    //! Empties a table.
    void clear_table(TableId table);
    //! Canonicalises the rows of `tables` through `func_table`'s rebuilder, marks
    //! the tables that re-staged rows, and merges; whether anything changed.
    //! Above the parallel cut-off the tables are rebuilt as tasks of the pool.
    bool apply_rebuild(TableId func_table, std::span<const TableId> tables, Value next_ts);
    //! The same for the rows that mention one of `changed_ids` (false at once when empty).
    bool apply_rebuild_incremental(std::span<const TableId> tables, std::span<const Value> changed_ids, Value next_ts);

    //! Keeps `registry` as the database's container values (replacing any).
    void set_container_values(std::unique_ptr<ContainerValueRegistry> registry) { m_containers = std::move(registry); }
    const ContainerValueRegistry* container_values() const { return m_containers.get(); }
    ContainerValueRegistry* container_values_mut() { return m_containers.get(); }
    //! Canonicalises the container values through `func_table`: the registry is
    //! taken out of the database while it runs (its state sees none) and put back
    //! after; what it staged is published, not merged. Without a registry nothing
    //! changes.
    ContainerRebuildReport rebuild_containers(TableId func_table);

    //! The default rows that the states of one rule-set run share, empty; one
    //! record serves run after run, so that its room is made once.
    SharedDefaultRows& run_default_rows(bool concurrent);
    //! The matches of the last run of the rule set that `key` names (0 for
    //! a set not run yet): a run's step counts what the set's next run is likely
    //! to do. Any key will do whose runs share it; a copy starts without any.
    uint64_t last_run_matches(uint64_t key) const;
    //! The record of the set's last runs, from one look-up: the matches of the
    //! last run and of the one before it (0 where there was none), and whether
    //! the last run went to the pool.
    struct RunMatches {
        uint64_t last = 0;
        uint64_t before = 0;
        bool pooled = false;
    };
    RunMatches run_matches(uint64_t key) const;
    //! Records a run's matches and whether it went to the pool; the count it
    //! replaces becomes the one before.
    void set_last_run_matches(uint64_t key, uint64_t matches, bool pooled = false) {
        RunMatches& m = m_run_matches[key];
        m.before = m.last;
        m.last = matches;
        m.pooled = pooled;
    }

    const DependencyGraph& dependency_graph() const { return m_graph; }
    const std::shared_ptr<DirtyTableSet>& dirty_tables() const { return m_dirty; }
    //! The bag decompositions of the rules planned over this database, which
    //! `make` makes when the first plan asks for them (a copy of the database
    //! starts without any). Safe to call from several threads.
    const std::shared_ptr<DecompositionCache>& decompositions(
        absl::FunctionRef<std::shared_ptr<DecompositionCache>()> make) const;
    //! Those made so far: null until the first plan asked for them.
    const std::shared_ptr<DecompositionCache>& decompositions() const { return m_planned->decompositions; }
    uint64_t total_size() const { return m_total_size; }

private:
    DeclaredTable& entry_mut(TableId table) {
        DeclaredTable* e = m_tables.get_mut(table);
        if (e == nullptr) [[unlikely]] throw_undeclared();
        return *e;
    }
    [[noreturn]] static void throw_undeclared();
    bool merge_table(TableId id, ExecutionState& state);
    //! Whether the merge of `id` stages into no other table: its rows may then
    //! be merged by the tasks of a pool, whose states publish as they end.
    bool merge_writes_nothing(TableId id) const {
        return m_graph.write_deps(id).empty() && !m_graph.merge_in_order(id);
    }
    //! Whether the merge of `id` stages at most unions (no fresh ids, no rows
    //! of other function tables): it may run beside the other merges of its
    //! level once its state publishes in the level's order.
    bool merge_writes_unions_only(TableId id) const;
    //! Rows staged into the tables and not merged yet.
    uint64_t staged_rows(std::span<const TableId> tables) const;
    //! Merges the tables (of one level) on the installed pool; whether any changed.
    bool merge_tables_parallel(std::span<const TableId> tables);
    //! Runs `f` for each table: as tasks of the installed pool when the
    //! database is above the parallel cut-off, else in list order.
    void for_each_table(std::span<const TableId> tables, const std::function<void(TableId)>& f);

    DenseIdMap<TableId, DeclaredTable> m_tables;
    Counters m_counters;
    ExternalFunctions m_funcs;
    BaseValues m_base_values;
    DependencyGraph m_graph;
    std::shared_ptr<DirtyTableSet> m_dirty;
    std::unique_ptr<ContainerValueRegistry> m_containers;
    std::unique_ptr<SharedDefaultRows> m_run_default_rows;
    //! What the planner keeps with the database, made once on first use.
    struct Planned {
        std::once_flag once;
        std::shared_ptr<DecompositionCache> decompositions;
    };
    std::unique_ptr<Planned> m_planned;
    FlatHashMap<uint64_t, RunMatches> m_run_matches;
    uint64_t m_total_size = 0;
    //! The level merges run side by side so far (see ExecutionState::merge_place).
    uint64_t m_level_merges = 0;
};

}  // namespace tovelin::zarnic
