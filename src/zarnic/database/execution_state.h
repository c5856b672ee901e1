// zarnic/database/execution_state.h - the per-run view of the database that actions use.
//
// Actions and external functions read the declared tables, the counters and the
// external functions through an ExecutionState and stage their writes in its
// per-table MutationBuffers (created on the first write); every staged write
// marks its table in the run's DirtyTableSet. A copy is a state for another
// task: fresh buffers, no remembered default rows, `changed` clear, but the same
// view, dirty set, stop flag and run context (an opaque pointer to the caller's
// state for the run, which external functions may read).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <absl/functional/function_ref.h>

#include "zarnic/database/table_entry.h"
#include "zarnic/relations/dirty_table_set.h"
#include "zarnic/relations/pool.h"

namespace tovelin::zarnic {

//! Values by TableId, made a page of 64 at a time: a state touches a few
//! tables, and one that writes to the newest of many tables makes room for
//! its page, not for every table before it.
template <typename T>
class ByTable {
public:
    static constexpr size_t kPage = 64;
    ByTable() = default;
    ByTable(ByTable&&) noexcept = default;
    ByTable& operator=(ByTable&&) noexcept = default;
    //! The values go in table order (a buffer publishes its writes as it goes).
    ~ByTable() {
        for_each([](T& v) { v = T(); });
    }
    //! The value of `table`, value-initialised on first use.
    T& operator[](TableId table) {
        const size_t p = table.index() / kPage;
        if (p >= m_pages.size()) m_pages.resize(p + 1);
        std::unique_ptr<std::array<T, kPage>>& page = m_pages[p];
        if (!page) page = std::make_unique<std::array<T, kPage>>();
        return (*page)[table.index() % kPage];
    }
    //! Calls f(value) for the values of the pages made, in table order.
    template <typename F>
    void for_each(F&& f) {
        for (std::unique_ptr<std::array<T, kPage>>& page : m_pages)
            if (page)
                for (T& v : *page) f(v);
    }

private:
    std::vector<std::unique_ptr<std::array<T, kPage>>> m_pages;
};

class ExternalFunctions;
class BaseValues;
class ContainerValueRegistry;
class SharedDefaultRows;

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
    //! Column `col` of that row, which is built in storage this state keeps.
    Value lookup_or_stage_column(TableId table, std::span<const Value> key, std::span<const DefaultColumn> defaults,
                                 size_t col);

    //! The table's buffer, made on first use.
    MutationBuffer& buffer_for(TableId table);
    //! The table's buffer for writes staged straight into it (a batch's rows):
    //! the table is marked dirty and the state changed, as stage_insert does.
    MutationBuffer& writes_to(TableId table);
    //! The default row of `key`: the one this state staged for it before, or
    //! the key followed by what `build(row)` appends to it, staged and
    //! remembered (no `changed`). One search of the remembered rows either
    //! way; the row is valid until the next default row is staged.
    template <typename Build>
    std::span<const Value> default_row(TableId table, std::span<const Value> key, Build&& build);
    //! Publishes every buffer's staged writes to its table now.
    void flush_buffers();
    //! Readies every buffer's staged rows for publication (MutationBuffer::prepare_publish).
    void prepare_publish();
    //! The publish order of the buffers this state makes from now on (see
    //! MutationBuffer::set_publish_order): a task of a pooled run gives its
    //! writes the place a serial run gives them. A copy starts without one.
    void set_publish_order(std::vector<uint32_t> order) {
        m_order = std::move(order);
        m_place = kPlaceNotAsked;
    }
    //! Every state copied from this one from now on stages on the thread
    //! that runs the step, with no task staging beside it (see
    //! MutationBuffer::stage_alone): a serial step of a run under a pool.
    void set_stages_alone() { m_stages_alone = true; }

    //! Default rows shared with every state copied from this one from now on
    //! (a rule-set run's states, which `rows` outlives), in place of rows
    //! remembered per state.
    void share_default_rows(SharedDefaultRows* rows) { m_shared_defaults = rows; }
    SharedDefaultRows* shared_default_rows() const { return m_shared_defaults; }
    //! The shared default row of `row`'s key (see SharedDefaultRows::find_or_add),
    //! copied into `row`; a row this state builds is staged. Needs shared rows.
    void shared_default_row(TableId table, size_t key_len, std::span<Value> row, uint64_t fresh,
                            absl::FunctionRef<void(std::span<Value>)> complete);
    //! The same with the hash of (table, key) from SharedDefaultRows::hash_of.
    void shared_default_row(uint64_t hash, TableId table, size_t key_len, std::span<Value> row, uint64_t fresh,
                            absl::FunctionRef<void(std::span<Value>)> complete);
    //! The same for rows laid out back to back (see SharedDefaultRows::
    //! find_or_add_batch); the rows this state builds are staged in the order
    //! of `rows`, and `added` marks them. A state of a pooled run also stages
    //! the rows it finds whose copy may be the one the merge keeps.
    void shared_default_rows(TableId table, size_t key_len, size_t width, std::span<Value> rows,
                             std::span<const uint64_t> hashes, uint64_t fresh,
                             absl::FunctionRef<void(std::span<Value>)> complete, std::span<uint8_t> added);

    //! Whether this state's writes take a place in a pooled run's serial order
    //! (set_publish_order).
    bool publishes_in_order() const { return !m_order.empty(); }
    //! Stages the default rows `which` selects among `rows` (`width` values
    //! each), built by the caller over the run's shared rows, and marks their
    //! table (no `changed`, as for every default row).
    void stage_default_rows(TableId table, std::span<const Value> rows, size_t width, std::span<const uint8_t> which);

    bool changed() const { return m_changed; }
    void set_changed(bool c) { m_changed = c; }
    bool stop_requested() const { return m_stop_flag->load(std::memory_order_relaxed); }
    void request_stop() { m_stop_flag->store(true); }
    const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return m_stop_flag; }
    const std::shared_ptr<DirtyTableSet>& dirty_tables() const { return m_dirty; }
    const DatabaseView& view() const { return m_view; }
    //! Room for `rows` more remembered default rows (default_row) at once,
    //! so that their slots do not grow while they are made; a hint only.
    void reserve_default_rows(size_t rows);
    //! The place of the merge this state runs among the merges of one level
    //! merged side by side: the high half numbers the level's merge, the low
    //! one the table's place in it (0: none). A panic keeps the message of
    //! the first place, as merging the tables one by one does.
    uint64_t merge_place() const { return m_merge_place; }
    void set_merge_place(uint64_t place) { m_merge_place = place; }
    //! The caller's state for the run, or null.
    void* run_context() const { return m_context; }
    void set_run_context(void* context) { m_context = context; }

private:
    //! A remembered default row: where it lies in `m_default_values` (its key
    //! first), its table and the length of its key.
    struct RememberedRow {
        uint32_t start = 0;
        uint32_t width = 0;
        uint32_t table = 0;
        uint32_t key_len = 0;
    };
    static constexpr uint32_t kNoRow = UINT32_MAX;
    //! Slots the remembered rows' table makes on first use (room for a batch of matches).
    static constexpr size_t kRememberedSlots = 256;
    //! The 32 high bits of the hash of (table, key): they pick a row's first
    //! slot and are kept in its slot.
    static uint32_t default_tag(TableId table, std::span<const Value> key);
    //! The slot of the remembered row of (table, key), of tag `tag`, or the
    //! free slot where it goes; the slots must exist.
    size_t default_slot(uint32_t tag, TableId table, std::span<const Value> key) const;
    //! shared_default_rows for a state of a pooled run.
    void pooled_default_rows(TableId table, size_t key_len, size_t width, std::span<Value> rows,
                             std::span<const uint64_t> hashes, uint64_t fresh,
                             absl::FunctionRef<void(std::span<Value>)> complete, std::span<uint8_t> added);
    //! Room for one more remembered row: the slots stay at most half full.
    void reserve_default_slot();
    //! Moves the remembered rows into `slots` free slots (a power of two).
    void regrow_default_slots(size_t slots);
    //! Stages the row built at `start` of the remembered values (its key of
    //! `key_len` values first) and records it in the free slot `slot`.
    std::span<const Value> remember_default(TableId table, uint32_t tag, size_t slot, size_t start, size_t key_len);
    std::span<const Value> remembered(uint64_t slot_word) const {
        const RememberedRow& r = m_default_rows[static_cast<uint32_t>(slot_word) - 1];
        return std::span<const Value>(m_default_values).subspan(r.start, r.width);
    }

    DatabaseView m_view;
    std::shared_ptr<DirtyTableSet> m_dirty;
    //! Marks the table dirty unless this state did so since the set's last drain.
    void mark_dirty(TableId table);
    //! lookup_or_stage's row, into `out` (cleared first).
    void lookup_or_stage_into(TableId table, std::span<const Value> key, std::span<const DefaultColumn> defaults,
                              std::vector<Value>& out);

    ByTable<std::unique_ptr<MutationBuffer>> m_buffers;
    std::vector<uint32_t> m_order;
    std::vector<uint8_t> m_every_row;  //!< a mask of every row, for shared_default_rows
    ByTable<uint64_t> m_marked;  //!< 1 + the set's drain count at this state's last mark, 0 never
    //! The remembered default rows by (table, key): open addressing with
    //! linear probing, a power of two of slots or none before the first. A
    //! slot is one word, the row's place in `m_default_rows` plus one in the
    //! low half (0: a free slot) and its tag in the high half, so that a probe
    //! past another row's slot reads neither that row nor its key, and
    //! growing the slots reads no row at all.
    std::vector<uint64_t> m_default_slots;
    //! The remembered rows in the order they were made.
    std::vector<RememberedRow> m_default_rows;
    //! The remembered default rows, back to back.
    std::vector<Value> m_default_values;
    SharedDefaultRows* m_shared_defaults = nullptr;
    std::shared_ptr<std::atomic<bool>> m_stop_flag;
    void* m_context = nullptr;
    uint64_t m_merge_place = 0;
    bool m_changed = false;
    bool m_stages_alone = false;
    //! The row lookup_or_stage_column builds.
    std::vector<Value> m_lookup_row;
    //! The id of the publish order among the shared rows' places
    //! (SharedDefaultRows::place_id), asked for on the first batch that needs it.
    static constexpr uint32_t kPlaceNotAsked = UINT32_MAX - 1;
    uint32_t m_place = kPlaceNotAsked;
};

template <typename Build>
std::span<const Value> ExecutionState::default_row(TableId table, std::span<const Value> key, Build&& build) {
    reserve_default_slot();
    const uint32_t tag = default_tag(table, key);
    const size_t slot = default_slot(tag, table, key);
    if (const uint64_t found = m_default_slots[slot]; found != 0) return remembered(found);
    if (m_default_values.empty()) m_default_values = take_value_vec();
    const size_t start = m_default_values.size();
    try {
        m_default_values.insert(m_default_values.end(), key.begin(), key.end());
        build(m_default_values);
    } catch (...) {
        m_default_values.resize(start);
        throw;
    }
    return remember_default(table, tag, slot, start, key.size());
}

}  // namespace tovelin::zarnic
