// zarnic/query/execution_state.cpp - staging, counters and default rows of a run's state.
#include "zarnic/query/execution_state.h"

#include "zarnic/query/external_function.h"
#include "zarnic/relations/db_hash.h"
#include "zarnic/relations/pool.h"
#include "zarnic/relations/sorted_table.h"

namespace tovelin::zarnic {

// The table is hashed along with the key because one map holds the pending rows of all tables.
size_t DefaultRowKeyHash::operator()(const DefaultRowKey& k) const {
    DbHasher h;
    h.write_word(k.table.rep);
    h.write_word(k.key.size());
    for (Value v : k.key) h.write_value(v);
    return h.finish();
}

// A state built from a view gets its own stop flag; only copies of it share that flag.
ExecutionState::ExecutionState(DatabaseView view, std::shared_ptr<DirtyTableSet> dirty_tables)
    : m_view(view), m_dirty(std::move(dirty_tables)), m_stop_flag(std::make_shared<std::atomic<bool>>(false)) {}

ExecutionState::~ExecutionState() { release_value_vec(std::move(m_default_values)); }

// A copy shares the view, the dirty set, the stop flag and the context, but not the buffers, marks
// or pending default rows. It therefore cannot see default rows that the original has staged.
ExecutionState::ExecutionState(const ExecutionState& o)
    : m_view(o.m_view), m_dirty(o.m_dirty), m_stop_flag(o.m_stop_flag), m_context(o.m_context) {}

ExecutionState::ExecutionState(ExecutionState&&) noexcept = default;

const DeclaredTable& ExecutionState::entry(TableId table) const {
    const DeclaredTable* e = m_view.tables->get(table);
    if (e == nullptr) throw InternalError("must access a table that has been declared in this database");
    return *e;
}

const Table& ExecutionState::get_table(TableId table) const { return entry(table).table.table(); }

// Buffers are made on first use, so a state pays only for the tables it writes to.
MutationBuffer& ExecutionState::buffer_for(TableId table) {
    if (table.index() >= m_buffers.size()) m_buffers.resize(table.index() + 1);
    auto& slot = m_buffers[table.index()];
    if (!slot) slot = get_table(table).new_buffer();
    return *slot;
}

void ExecutionState::flush_buffers() {
    for (auto& b : m_buffers)
        if (b) b = b->fresh_handle();  // dropping the old handle publishes its writes
}

void ExecutionState::mark_dirty(TableId table) {
    if (table.index() >= m_marked.size()) m_marked.resize(table.index() + 1, 0);
    // The added 1 keeps the epoch above 0, the value of a table not yet marked. With no drains the
    // epoch is 1 and further marks are skipped; after one drain it is 2, so the table is marked
    // again. The epoch is read before marking, so a drain in between leads to a repeated mark
    // rather than a missed one.
    uint64_t epoch = m_dirty->drains() + 1;
    if (m_marked[table.index()] == epoch) return;
    m_dirty->mark(table);
    m_marked[table.index()] = epoch;
}

void ExecutionState::stage_insert(TableId table, std::span<const Value> row) {
    buffer_for(table).stage_insert(row);
    mark_dirty(table);
    m_changed = true;
}

void ExecutionState::stage_remove(TableId table, std::span<const Value> key) {
    buffer_for(table).stage_remove(key);
    mark_dirty(table);
    m_changed = true;
}

std::optional<Value> ExecutionState::call_external_func(ExternalFunctionId func, std::span<const Value> args) {
    // The function receives this state, so it can stage writes of its own through it.
    return m_view.external_functions->get(func).invoke(*this, args);
}

uint64_t ExecutionState::read_counter(CounterId counter) const { return m_view.counters->read(counter); }

uint64_t ExecutionState::inc_counter(CounterId counter) { return m_view.counters->inc(counter); }

Value ExecutionState::fresh_counter_value(CounterId counter) { return Value::from_index(inc_counter(counter)); }

// The returned span points into m_default_values and is valid only until another default row is
// appended, which may reallocate the storage.
std::optional<std::span<const Value>> ExecutionState::pending_default(TableId table,
                                                                      std::span<const Value> key) const {
    if (m_pending_defaults.empty()) return std::nullopt;
    auto it = m_pending_defaults.find(DefaultRowKey{table, {key.begin(), key.end()}});
    if (it == m_pending_defaults.end()) return std::nullopt;
    return std::span<const Value>(m_default_values).subspan(it->second.start, it->second.width);
}

// The caller must already have appended the row to m_default_values, from start to its end. The
// size is checked first because the slot stores 32-bit positions.
std::span<const Value> ExecutionState::remember_default(TableId table, DefaultRowSlot& slot, size_t start) {
    if (m_default_values.size() > UINT32_MAX) throw InternalError("too many default rows in one state");
    slot = DefaultRowSlot{static_cast<uint32_t>(start), static_cast<uint32_t>(m_default_values.size() - start)};
    std::span<const Value> row = std::span<const Value>(m_default_values).subspan(slot.start, slot.width);
    buffer_for(table).stage_insert(row);
    mark_dirty(table);
    return row;
}

// Stages the row and remembers it under its first n_keys values, so that pending_default() can
// find it before the write is published. Unlike stage_insert(), it leaves m_changed to the caller.
std::span<const Value> ExecutionState::stage_default_row(TableId table, size_t n_keys, std::span<const Value> row) {
    TOVELIN_ASSERT(n_keys <= row.size(), "a default row shorter than its key");
    buffer_for(table).stage_insert(row);
    mark_dirty(table);
    if (m_default_values.empty()) m_default_values = take_value_vec();
    if (m_default_values.size() + row.size() > UINT32_MAX) throw InternalError("too many default rows in one state");
    // The slot is made before the values are appended, since the row starts at the current size.
    const DefaultRowSlot slot{static_cast<uint32_t>(m_default_values.size()), static_cast<uint32_t>(row.size())};
    auto [it, inserted] = m_pending_defaults.try_emplace(
        DefaultRowKey{table, {row.begin(), row.begin() + static_cast<ptrdiff_t>(n_keys)}}, slot);
    TOVELIN_ASSERT(inserted, "a default row staged twice for one key");
    m_default_values.insert(m_default_values.end(), row.begin(), row.end());
    return std::span<const Value>(m_default_values).subspan(slot.start, slot.width);
}

// Looks in the table first, then among the rows this state has staged, and builds a new row only
// if both miss. The result is a copy, so later staging does not disturb it.
std::vector<Value> ExecutionState::lookup_or_stage(TableId table, std::span<const Value> key,
                                                   std::span<const DefaultColumn> defaults) {
    const Table& t = get_table(table);
    std::vector<Value> out = take_value_vec();
    if (std::optional<Row> row = t.get_row(key)) {
        out.assign(row->vals.begin(), row->vals.end());
        release_value_vec(std::move(row->vals));
        return out;
    }
    // Without this step, a second lookup of the same key would draw new counter values and stage a
    // second row.
    if (std::optional<std::span<const Value>> p = pending_default(table, key)) {
        out.assign(p->begin(), p->end());
        return out;
    }
    // The row is the key followed by the defaults: key (4, 7) with one counter column gives (4, 7,
    // n), where n is a fresh counter value.
    out.assign(key.begin(), key.end());
    for (const DefaultColumn& d : defaults)
        out.push_back(d.tag == DefaultColumn::Tag::Counter ? fresh_counter_value(CounterId(d.payload)) : Value(d.payload));
    stage_default_row(table, key.size(), out);
    m_changed = true;
    return out;
}

}  // namespace tovelin::zarnic
