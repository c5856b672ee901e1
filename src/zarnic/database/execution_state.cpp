// zarnic/database/execution_state.cpp - staging, counters and default rows of a run's state.
#include "zarnic/database/execution_state.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "zarnic/database/external_function.h"
#include "zarnic/database/shared_default_rows.h"
#include "zarnic/relations/db_hash.h"
#include "zarnic/relations/pool.h"
#include "zarnic/relations/sorted_table.h"

namespace tovelin::zarnic {


ExecutionState::ExecutionState(DatabaseView view, std::shared_ptr<DirtyTableSet> dirty_tables)
    : m_view(view), m_dirty(std::move(dirty_tables)), m_stop_flag(std::make_shared<std::atomic<bool>>(false)) {}

ExecutionState::~ExecutionState() { release_value_vec(std::move(m_default_values)); }

ExecutionState::ExecutionState(const ExecutionState& o)
    : m_view(o.m_view), m_dirty(o.m_dirty), m_shared_defaults(o.m_shared_defaults), m_stop_flag(o.m_stop_flag),
      m_context(o.m_context), m_merge_place(o.m_merge_place), m_stages_alone(o.m_stages_alone) {}

ExecutionState::ExecutionState(ExecutionState&&) noexcept = default;

const DeclaredTable& ExecutionState::entry(TableId table) const {
    const DeclaredTable* e = m_view.tables->get(table);
    if (e == nullptr) throw InternalError("must access a table that has been declared in this database");
    return *e;
}

const Table& ExecutionState::get_table(TableId table) const { return entry(table).table.table(); }

MutationBuffer& ExecutionState::buffer_for(TableId table) {
    auto& slot = m_buffers[table];
    if (!slot) {
        slot = get_table(table).new_buffer();
        if (m_stages_alone) slot->stage_alone();
        if (!m_order.empty()) slot->set_publish_order(m_order);
    }
    return *slot;
}

void ExecutionState::flush_buffers() {
    m_buffers.for_each([&](std::unique_ptr<MutationBuffer>& b) {
        if (!b) return;
        b = b->fresh_handle();  // dropping the old handle publishes its writes
        if (!m_order.empty()) b->set_publish_order(m_order);
    });
}

void ExecutionState::prepare_publish() {
    m_buffers.for_each([](std::unique_ptr<MutationBuffer>& b) {
        if (b) b->prepare_publish();
    });
}

void ExecutionState::mark_dirty(TableId table) {
    uint64_t& marked = m_marked[table];
    const uint64_t epoch = m_dirty->drains() + 1;
    if (marked == epoch) return;
    m_dirty->mark(table);
    marked = epoch;
}

MutationBuffer& ExecutionState::writes_to(TableId table) {
    MutationBuffer& buffer = buffer_for(table);
    mark_dirty(table);
    m_changed = true;
    return buffer;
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
    return m_view.external_functions->get(func).invoke(*this, args);
}

uint64_t ExecutionState::read_counter(CounterId counter) const { return m_view.counters->read_out(counter); }

uint64_t ExecutionState::inc_counter(CounterId counter) { return m_view.counters->inc(counter); }

Value ExecutionState::fresh_counter_value(CounterId counter) { return Value::from_index(inc_counter(counter)); }

uint32_t ExecutionState::default_tag(TableId table, std::span<const Value> key) {
    return static_cast<uint32_t>(((hash_values(key) + table.rep) * 0x9e3779b97f4a7c15ull) >> 32);
}

size_t ExecutionState::default_slot(uint32_t tag, TableId table, std::span<const Value> key) const {
    TOVELIN_ASSERT(!m_default_slots.empty(), "a remembered row searched before the slots exist");
    const size_t mask = m_default_slots.size() - 1;
    const int shift = 32 - std::countr_zero(m_default_slots.size());
    for (size_t i = tag >> shift;; i = (i + 1) & mask) {
        const uint64_t word = m_default_slots[i];
        if (word == 0) return i;
        if (static_cast<uint32_t>(word >> 32) != tag) continue;
        const RememberedRow& r = m_default_rows[static_cast<uint32_t>(word) - 1];
        if (r.table == table.rep && r.key_len == key.size() &&
            std::equal(key.begin(), key.end(), m_default_values.begin() + r.start))
            return i;
    }
}

void ExecutionState::reserve_default_slot() {
    if ((m_default_rows.size() + 1) * 2 <= m_default_slots.size()) return;
    regrow_default_slots(std::max(kRememberedSlots, 2 * m_default_slots.size()));
}

void ExecutionState::reserve_default_rows(size_t rows) {
    // A state over shared default rows keeps none of its own.
    if (m_shared_defaults != nullptr) return;
    const size_t wanted = (m_default_rows.size() + rows) * 2;
    if (wanted <= m_default_slots.size()) return;
    regrow_default_slots(std::max(kRememberedSlots, std::bit_ceil(wanted)));
    m_default_rows.reserve(m_default_rows.size() + rows);
}

void ExecutionState::regrow_default_slots(size_t slots) {
    // A tag picks a slot among 2^32 at most.
    if (slots > (size_t(1) << 32)) throw InternalError("too many default rows in one state");
    std::vector<uint64_t> grown(slots, 0);
    const size_t mask = slots - 1;
    const int shift = 32 - std::countr_zero(slots);
    for (uint64_t word : m_default_slots) {
        if (word == 0) continue;
        size_t i = static_cast<uint32_t>(word >> 32) >> shift;
        while (grown[i] != 0) i = (i + 1) & mask;
        grown[i] = word;
    }
    m_default_slots.swap(grown);
}

std::span<const Value> ExecutionState::remember_default(TableId table, uint32_t tag, size_t slot, size_t start,
                                                        size_t key_len) {
    if (m_default_values.size() >= kNoRow || m_default_rows.size() >= kNoRow - 1) {
        m_default_values.resize(start);
        throw InternalError("too many default rows in one state");
    }
    const RememberedRow r{static_cast<uint32_t>(start), static_cast<uint32_t>(m_default_values.size() - start),
                          table.rep, static_cast<uint32_t>(key_len)};
    m_default_rows.push_back(r);
    m_default_slots[slot] = (static_cast<uint64_t>(tag) << 32) | m_default_rows.size();
    std::span<const Value> row = std::span<const Value>(m_default_values).subspan(r.start, r.width);
    buffer_for(table).stage_insert(row);
    mark_dirty(table);
    return row;
}

void ExecutionState::shared_default_row(TableId table, size_t key_len, std::span<Value> row, uint64_t fresh,
                                        absl::FunctionRef<void(std::span<Value>)> complete) {
    shared_default_row(SharedDefaultRows::hash_of(table, row.first(key_len)), table, key_len, row, fresh, complete);
}

void ExecutionState::shared_default_row(uint64_t hash, TableId table, size_t key_len, std::span<Value> row,
                                        uint64_t fresh, absl::FunctionRef<void(std::span<Value>)> complete) {
    TOVELIN_ASSERT(m_shared_defaults != nullptr, "a shared default row without shared rows");
    // A state of a pooled run stages a row with fresh columns also when another
    // state built it first: the merge keeps the copy of the state that comes
    // first in the serial order, where a serial run stages it. Such rows are
    // a constructor's, whose merge unions, so the later copies change nothing.
    // A row of constants could meet a merge that does not keep an equal value:
    // its copies are staged as shared ones, of which the merge applies only
    // the first in the serial order.
    const bool pooled = !m_order.empty();
    const bool added = m_shared_defaults->find_or_add_hashed(hash, table, key_len, row, fresh, complete);
    if (pooled && fresh == 0 && buffer_for(table).stage_shared_insert(row)) {
        mark_dirty(table);
        return;
    }
    if (!added && !(pooled && fresh != 0)) return;
    buffer_for(table).stage_insert(row);
    mark_dirty(table);
}

void ExecutionState::shared_default_rows(TableId table, size_t key_len, size_t width, std::span<Value> rows,
                                         std::span<const uint64_t> hashes, uint64_t fresh,
                                         absl::FunctionRef<void(std::span<Value>)> complete,
                                         std::span<uint8_t> added) {
    TOVELIN_ASSERT(m_shared_defaults != nullptr, "a shared default row without shared rows");
    // The rows kept are staged also when a later row of the batch stops it:
    // other states take a kept row as staged.
    if (!m_order.empty()) return pooled_default_rows(table, key_len, width, rows, hashes, fresh, complete, added);
    auto stage_kept = [&] {
        if (std::find(added.begin(), added.end(), uint8_t(1)) == added.end()) return;
        MutationBuffer& buffer = buffer_for(table);
        mark_dirty(table);
        buffer.stage_inserts(rows, width, added);
    };
    try {
        m_shared_defaults->find_or_add_batch(table, key_len, width, rows, hashes, fresh, complete, added);
    } catch (...) {
        stage_kept();
        throw;
    }
    stage_kept();
}

void ExecutionState::stage_default_rows(TableId table, std::span<const Value> rows, size_t width,
                                        std::span<const uint8_t> which) {
    buffer_for(table).stage_inserts(rows, width, which);
    mark_dirty(table);
}

void ExecutionState::pooled_default_rows(TableId table, size_t key_len, size_t width, std::span<Value> rows,
                                         std::span<const uint64_t> hashes, uint64_t fresh,
                                         absl::FunctionRef<void(std::span<Value>)> complete,
                                         std::span<uint8_t> added) {
    // A state of a pooled run stages the rows it keeps and, as
    // shared_default_row does, the copies it finds that may come first in the
    // serial order: those with fresh columns as rows (a constructor's, whose
    // merge keeps the first copy), those of constants as shared copies. The
    // shared rows tell which copies a state before it stages already. Rows
    // that a batch stopped by a `complete` did not reach are not staged: their
    // fresh columns hold placeholders.
    if (m_place == kPlaceNotAsked) m_place = m_shared_defaults->place_id(m_order);
    auto stage = [&] {
        m_every_row.resize(added.size());
        // Through locals: the byte stores would otherwise have every pointer
        // and size read again for each row.
        uint8_t* const every = m_every_row.data();
        uint8_t* const marks = added.data();
        const size_t n = added.size();
        bool any = false;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t found = marks[i];
            const bool staged = found == SharedDefaultRows::kKept || found == SharedDefaultRows::kFirstCopy;
            every[i] = staged;
            any |= staged;
            marks[i] = found == SharedDefaultRows::kKept;
        }
        if (!any) return;
        MutationBuffer& buffer = buffer_for(table);
        if (fresh != 0) {
            buffer.stage_inserts(rows, width, m_every_row);
        } else if (!buffer.stage_shared_inserts(rows, width, m_every_row)) {
            // A table without shared copies takes the rows kept only.
            if (std::find(added.begin(), added.end(), uint8_t(1)) == added.end()) return;
            buffer.stage_inserts(rows, width, added);
        }
        mark_dirty(table);
    };
    try {
        m_shared_defaults->find_or_add_placed(table, key_len, width, rows, hashes, fresh, complete, added, m_order,
                                              m_place);
    } catch (...) {
        stage();
        throw;
    }
    stage();
}

namespace {

//! The default row of `key` made of `defaults` that `state`, which keeps its
//! own default rows, remembers (ExecutionState::default_row): the state has
//! changed when the row is new.
std::span<const Value> remembered_default_row(ExecutionState& state, TableId table, std::span<const Value> key,
                                              std::span<const DefaultColumn> defaults) {
    bool built = false;
    const std::span<const Value> row = state.default_row(table, key, [&](std::vector<Value>& values) {
        for (const DefaultColumn& d : defaults)
            values.push_back(d.tag == DefaultColumn::Tag::Counter ? state.fresh_counter_value(CounterId(d.payload))
                                                                  : Value(d.payload));
        built = true;
    });
    if (built) state.set_changed(true);
    return row;
}

}  // namespace

std::vector<Value> ExecutionState::lookup_or_stage(TableId table, std::span<const Value> key,
                                                   std::span<const DefaultColumn> defaults) {
    std::vector<Value> out = take_value_vec();
    lookup_or_stage_into(table, key, defaults, out);
    return out;
}

Value ExecutionState::lookup_or_stage_column(TableId table, std::span<const Value> key,
                                             std::span<const DefaultColumn> defaults, size_t col) {
    if (m_shared_defaults != nullptr) {
        lookup_or_stage_into(table, key, defaults, m_lookup_row);
        TOVELIN_ASSERT(col < m_lookup_row.size(), "a column past the end of the row looked up");
        return m_lookup_row[col];
    }
    // The column is read where the row lies, the stored one or the one this
    // state remembers: no row is copied out.
    if (std::optional<Value> stored = get_table(table).get_row_column(key, ColumnId(col))) return *stored;
    const std::span<const Value> row = remembered_default_row(*this, table, key, defaults);
    TOVELIN_ASSERT(col < row.size(), "a column past the end of the row looked up");
    return row[col];
}

void ExecutionState::lookup_or_stage_into(TableId table, std::span<const Value> key,
                                          std::span<const DefaultColumn> defaults, std::vector<Value>& out) {
    const Table& t = get_table(table);
    out.clear();
    if (std::optional<Row> row = t.get_row(key)) {
        out.assign(row->vals.begin(), row->vals.end());
        release_value_vec(std::move(row->vals));
        return;
    }
    if (m_shared_defaults != nullptr && key.size() <= SharedDefaultRows::kMaxKey &&
        defaults.size() <= SharedDefaultRows::kMaxTail) {
        out.assign(key.begin(), key.end());
        uint64_t fresh = 0;
        for (size_t j = 0; j < defaults.size(); ++j) {
            const bool counter = defaults[j].tag == DefaultColumn::Tag::Counter;
            out.push_back(counter ? Value(0) : Value(defaults[j].payload));
            if (counter) fresh |= uint64_t(1) << j;
        }
        bool built = false;
        shared_default_row(table, key.size(), out, fresh, [&](std::span<Value> row) {
            for (size_t j = 0; j < defaults.size(); ++j)
                if (defaults[j].tag == DefaultColumn::Tag::Counter)
                    row[key.size() + j] = fresh_counter_value(CounterId(defaults[j].payload));
            built = true;
        });
        if (built) m_changed = true;
        return;
    }
    const std::span<const Value> row = remembered_default_row(*this, table, key, defaults);
    out.assign(row.begin(), row.end());
}

}  // namespace tovelin::zarnic
