// zarnic/query/execution_state.h - the per-run view of the database that actions use.
//
// Actions and external functions read the declared tables, the counters and the
// external functions through an ExecutionState and stage their writes in its
// per-table MutationBuffers (created on the first write); every staged write
// marks its table in the run's DirtyTableSet. A copy is a state for another
// task: fresh buffers, no remembered default rows, `changed` clear, but the same
// view, dirty set, stop flag and run context (an opaque pointer to the caller's
// state for the run, which external functions may read).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/flat_hash.h"
#include <absl/container/inlined_vector.h>

#include "zarnic/query/table_entry.h"
#include "zarnic/relations/dirty_table_set.h"
#include "zarnic/relations/pool.h"

namespace tovelin::zarnic {

class ExternalFunctions;
class BaseValues;
class ContainerValueRegistry;

//! What a state borrows of the database.
struct DatabaseView {
    const DenseIdMap<TableId, DeclaredTable>* tables = nullptr;
    Counters* counters = nullptr;
    const ExternalFunctions* external_functions = nullptr;
    const BaseValues* base_values = nullptr;
    //! The database's slot of container values (what it holds at the time of use).
    const std::unique_ptr<ContainerValueRegistry>* containers = nullptr;
};

//! One value column of the default row that `lookup_or_stage` builds.
struct DefaultColumn {
    enum class Tag : uint32_t { Counter = 0, Const = 1 };
    Tag tag = Tag::Const;
    uint32_t payload = 0;

    static DefaultColumn counter(CounterId c) { return {Tag::Counter, c.rep}; }
    static DefaultColumn constant(Value v) { return {Tag::Const, v.rep}; }
};

//! The key of a remembered default row: the table and the key values.
struct DefaultRowKey {
    TableId table;
    absl::InlinedVector<Value, 3> key;
    friend bool operator==(const DefaultRowKey&, const DefaultRowKey&) = default;
};
struct DefaultRowKeyHash {
    size_t operator()(const DefaultRowKey& k) const;
};

class ExecutionState {
public:
    ExecutionState(DatabaseView view, std::shared_ptr<DirtyTableSet> dirty_tables);
    ~ExecutionState();
    //! A state for another task (see the file comment).
    ExecutionState(const ExecutionState& o);
    ExecutionState& operator=(const ExecutionState&) = delete;
    ExecutionState(ExecutionState&&) noexcept;

    void stage_insert(TableId table, std::span<const Value> row);
    void stage_remove(TableId table, std::span<const Value> key);
    std::optional<Value> call_external_func(ExternalFunctionId func, std::span<const Value> args);
    //! The declared table; an undeclared one stops.
    const Table& get_table(TableId table) const;
    const DeclaredTable& entry(TableId table) const;
    const ExternalFunctions& external_functions() const { return *m_view.external_functions; }
    //! The base-value registry; interning through it is safe from any thread.
    const BaseValues& base_values() const { return *m_view.base_values; }
    uint64_t read_counter(CounterId counter) const;
    uint64_t inc_counter(CounterId counter);
    //! A fresh number from the counter as a Value (2^32 or more stops).
    Value fresh_counter_value(CounterId counter);

    //! The row of `key`: the stored row, the default row this state staged for
    //! it before, or a new default row (staged and remembered).
    std::vector<Value> lookup_or_stage(TableId table, std::span<const Value> key,
                                       std::span<const DefaultColumn> defaults);

    //! The table's buffer, made on first use.
    MutationBuffer& buffer_for(TableId table);
    //! Stages a default row into the table's buffer and remembers it (no
    //! `changed`); the remembered copy, valid until the next default row is staged.
    std::span<const Value> stage_default_row(TableId table, size_t n_keys, std::span<const Value> row);
    //! The default row this state staged for the key (valid as above), or none.
    std::optional<std::span<const Value>> pending_default(TableId table, std::span<const Value> key) const;
    //! The default row of `key`: the one this state staged for it before, or
    //! the key followed by what `build(row)` appends to it, staged and
    //! remembered. One search of the remembered rows either way; the row is
    //! valid until the next default row is staged.
    template <typename Build>
    std::span<const Value> default_row(TableId table, std::span<const Value> key, Build&& build);
    //! Publishes every buffer's staged writes to its table now.
    void flush_buffers();

    bool changed() const { return m_changed; }
    void set_changed(bool c) { m_changed = c; }
    bool stop_requested() const { return m_stop_flag->load(std::memory_order_relaxed); }
    void request_stop() { m_stop_flag->store(true); }
    const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return m_stop_flag; }
    const std::shared_ptr<DirtyTableSet>& dirty_tables() const { return m_dirty; }
    const DatabaseView& view() const { return m_view; }
    //! The caller's state for the run, or null.
    void* run_context() const { return m_context; }
    void set_run_context(void* context) { m_context = context; }

private:
    //! Where a remembered default row lies in `m_default_values`.
    struct DefaultRowSlot {
        uint32_t start = 0;
        uint32_t width = 0;
    };
    //! Room the remembered rows' map makes on first use (a batch of matches).
    static constexpr size_t kRememberedDefaults = 128;
    //! Stages the row built at `start` of the remembered values and records it in `slot`.
    std::span<const Value> remember_default(TableId table, DefaultRowSlot& slot, size_t start);

    DatabaseView m_view;
    std::shared_ptr<DirtyTableSet> m_dirty;
    //! Marks the table dirty unless this state did so since the set's last drain.
    void mark_dirty(TableId table);

    std::vector<std::unique_ptr<MutationBuffer>> m_buffers;  // by TableId
    std::vector<uint64_t> m_marked;  // by TableId: 1 + the set's drain count at this state's last mark, 0 never
    FlatHashMap<DefaultRowKey, DefaultRowSlot, DefaultRowKeyHash> m_pending_defaults;
    //! The remembered default rows, back to back.
    std::vector<Value> m_default_values;
    std::shared_ptr<std::atomic<bool>> m_stop_flag;
    void* m_context = nullptr;
    bool m_changed = false;
};

template <typename Build>
std::span<const Value> ExecutionState::default_row(TableId table, std::span<const Value> key, Build&& build) {
    if (m_pending_defaults.empty()) m_pending_defaults.reserve(kRememberedDefaults);
    auto [it, inserted] = m_pending_defaults.try_emplace(DefaultRowKey{table, {key.begin(), key.end()}});
    if (!inserted) return std::span<const Value>(m_default_values).subspan(it->second.start, it->second.width);
    if (m_default_values.empty()) m_default_values = take_value_vec();
    const size_t start = m_default_values.size();
    try {
        m_default_values.insert(m_default_values.end(), key.begin(), key.end());
        build(m_default_values);
    } catch (...) {
        m_default_values.resize(start);
        m_pending_defaults.erase(it);
        throw;
    }
    return remember_default(table, it->second, start);
}

}  // namespace tovelin::zarnic
