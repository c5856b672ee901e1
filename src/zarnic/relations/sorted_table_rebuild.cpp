// zarnic/relations/sorted_table_rebuild.cpp - canonicalising a sorted table after unions.
//
// A sorted table never rewrites a row in place: it stages the removal of the old
// row's key and the insertion of the canonical row stamped with the next
// timestamp, and the next merge applies both (removals first).
#include <algorithm>
#include <bit>
#include <cassert>

#include "zarnic/relations/parallel.h"
#include "zarnic/relations/parallel_settings.h"
#include "zarnic/relations/sorted_table.h"
#include "zarnic/relations/wrapped_table.h"

namespace tovelin::zarnic {
namespace {

constexpr size_t kRebuildChunk = 2048;
constexpr size_t kIndexPathMinRows = 10001;
//! How many rows or changed values ahead the rebuild index's slots are fetched.
constexpr size_t kLookupAhead = 16;
//! How many rebuilds of a generation read the rows before the index is built.
constexpr unsigned kRebuildReads = 2;
//! At most this many wanted ids are compared with each cell directly when the
//! rows are read for them (see collect_few_held).
constexpr size_t kFewWanted = 4;
//! Up to this many rows a table is checked whole before a rebuild is set up.
constexpr size_t kCheckedWholeRows = 64;

//! Stages the insertion of `row` stamped with `ts` in the sort column, if any.
void stage_restamped(SortedBuffer& buffer, std::span<const Value> row, std::optional<ColumnId> sort_by, Value ts,
                     std::vector<Value>& scratch) {
    scratch.assign(row.begin(), row.end());
    if (sort_by) scratch[sort_by->index()] = ts;
    buffer.stage_insert(scratch);
}

}  // namespace

struct SortedTable::HeldIds {
    static constexpr uint32_t kNone = UINT32_MAX;
    uint64_t generation = 0;
    //! Rows [0, rows) of `generation` have their rebuild columns listed.
    size_t rows = 0;
    //! (row, the entry of the same id before it, or kNone): each id's rows
    //! form a chain down from its latest entry, in one flat list for every id.
    std::vector<std::pair<uint32_t, uint32_t>> entries;

    //! The latest entry of each id held, in an open-addressing table at most
    //! half full (kNone: an empty slot); an id is looked up once per cell
    //! added, so the table is a plain one made for that.
    struct Slot {
        uint32_t id;
        uint32_t last;
    };
    std::vector<Slot> slots;
    size_t used = 0;
    unsigned shift = 64;

    void clear() {
        entries.clear();
        slots.clear();
        used = 0;
        shift = 64;
        rows = 0;
    }
    size_t home(uint32_t id) const { return static_cast<size_t>((uint64_t(id) * 0x9E3779B97F4A7C15ull) >> shift); }
    const Slot* find(uint32_t id) const {
        if (slots.empty()) return nullptr;
        const size_t mask = slots.size() - 1;
        for (size_t i = home(id);; i = (i + 1) & mask) {
            if (slots[i].last == kNone) return nullptr;
            if (slots[i].id == id) return &slots[i];
        }
    }
    //! The slot of `id`, made (with no entry yet) when the id is new.
    Slot& find_or_add(uint32_t id) {
        if ((used + 1) * 2 > slots.size()) grow();
        const size_t mask = slots.size() - 1;
        for (size_t i = home(id);; i = (i + 1) & mask) {
            Slot& s = slots[i];
            if (s.last == kNone) {
                s.id = id;
                ++used;
                return s;
            }
            if (s.id == id) return s;
        }
    }
    void grow() {
        std::vector<Slot> old = std::move(slots);
        const size_t n = old.empty() ? 64 : old.size() * 2;
        slots.assign(n, Slot{0, kNone});
        shift = 64 - static_cast<unsigned>(std::countr_zero(n));
        const size_t mask = n - 1;
        for (const Slot& s : old) {
            if (s.last == kNone) continue;
            size_t i = home(s.id);
            while (slots[i].last != kNone) i = (i + 1) & mask;
            slots[i] = s;
        }
    }
};

void SortedTable::HeldIdsDelete::operator()(HeldIds* ids) const { delete ids; }

bool SortedTable::rows_unions_reach(TableView source, ColumnId hint, TableVersion since, size_t rows,
                                    std::vector<uint32_t>& reached) {
    reached.clear();
    const TableVersion now = source.table().version();
    if (now.major != since.major || now.minor < since.minor) return false;
    const Subset unions = source.table().updates_since(since.minor.index());
    // A look-up of the held ids costs a few row visits of a scan.
    if (unions.size() * 4 > rows) return false;
    if (!m_held_ids) m_held_ids.reset(new HeldIds);
    HeldIds& held = *m_held_ids;
    if (held.generation != m_generation || held.rows > m_data.size()) {
        held.clear();
        held.generation = m_generation;
    }
    if (rows > held.rows) {
        // Room for the new rows' cells at most; the list grows by doubling, as
        // rows arrive a few at a time between rebuilds and an exact reserve
        // would copy every entry at each of them.
        const size_t need = held.entries.size() + (rows - held.rows) * m_rebuild_columns.size();
        if (need > held.entries.capacity()) held.entries.reserve(std::max(need, 2 * held.entries.capacity()));
    }
    // Stale rows hold nothing a rebuild reads: they are left out.
    for (size_t r = held.rows; r < rows; ++r) {
        const Value* row = m_data.row_ptr(r);
        if (row[0] == STALE) continue;
        for (ColumnId c : m_rebuild_columns) {
            HeldIds::Slot& slot = held.find_or_add(row[c.index()].rep);
            // A row that holds an id in two columns is listed once.
            if (slot.last != HeldIds::kNone && held.entries[slot.last].first == r) continue;
            held.entries.emplace_back(static_cast<uint32_t>(r), slot.last);
            slot.last = static_cast<uint32_t>(held.entries.size() - 1);
        }
    }
    held.rows = std::max(held.rows, rows);
    ColumnId hint_col[1] = {hint};
    source.scan_project(unions.as_ref(), hint_col, 0, SIZE_MAX, {}, [&](RowId, std::span<const Value> v) {
        const HeldIds::Slot* slot = held.find(v[0].rep);
        if (slot == nullptr) return;
        for (uint32_t e = slot->last; e != HeldIds::kNone; e = held.entries[e].second)
            if (held.entries[e].first < rows) reached.push_back(held.entries[e].first);
    });
    std::sort(reached.begin(), reached.end());
    reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
    return true;
}

bool SortedTable::staging_loop(const TaggedRowBuffer& rows, Value next_ts, SortedBuffer& buffer) const {
    bool staged = false;
    std::vector<Value> scratch;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::span<const Value> row = rows.row(i);
        if (row[0] == STALE) continue;
        RowId tag = rows.tag(i);
        TOVELIN_ASSERT(tag.index() < m_data.size(), "rebuilt row tagged past the end of the rows");
        std::span<const Value> old = m_data.get_row(tag.index());
        if (old[0] != STALE) buffer.stage_remove(old.first(m_n_keys));
        stage_restamped(buffer, row, m_sort_by, next_ts, scratch);
        staged = true;
    }
    return staged;
}

std::pair<bool, bool> SortedTable::stage_groups_parallel(
    size_t groups, const TaskStates& tasks, Value next_ts,
    const std::function<bool(size_t, TaggedRowBuffer&, ExecutionState*)>& fill) {
    struct Group {
        std::unique_ptr<SortedBuffer> buffer;
        bool filled = false;
        bool staged = false;
    };
    std::vector<Group> work(groups);
    try {
        par_for_each(std::span<Group>(work), [&](size_t g, Group& group) {
            TaggedRowBuffer tagged(m_n_columns);
            tasks.with_state([&](ExecutionState* state) { group.filled = fill(g, tagged, state); });
            if (tagged.empty()) return;
            group.buffer = std::make_unique<SortedBuffer>(m_pending, m_n_keys, m_n_columns, m_shift, true, m_sort_by);
            group.staged = staging_loop(tagged, next_ts, *group.buffer);
        });
    } catch (...) {
        // As when a serial rebuild stops before it stages: nothing is published.
        for (Group& group : work)
            if (group.buffer) group.buffer->discard();
        throw;
    }
    std::pair<bool, bool> result{false, false};
    for (Group& group : work) {
        result.first |= group.filled;
        result.second |= group.staged;
        if (group.buffer) group.buffer->flush();
    }
    return result;
}

bool SortedTable::rebuild_all_rows(const Rebuilder& rebuilder, RowId from, std::span<const uint32_t> reached,
                                   Value next_ts, ExecutionState* state, const TaskStates* tasks, bool& any_changed) {
    const size_t rows = m_data.size();
    size_t first = std::min(from.index(), rows);
    if (tasks != nullptr && should_run_parallel(rows - first, parallel_cutoffs().rebuild_cutoff)) {
        // The tasks read every row: the rows below `from` that are not listed
        // do not change, so the rows staged are the same.
        if (!reached.empty()) first = 0;
        // Whole chunks per task, in order.
        const size_t chunks = (rows - first + kRebuildChunk - 1) / kRebuildChunk;
        const size_t per_group = parallel_chunk_size(chunks) * kRebuildChunk;
        const size_t groups = (rows - first + per_group - 1) / per_group;
        std::pair<bool, bool> done =
            stage_groups_parallel(groups, *tasks, next_ts, [&](size_t g, TaggedRowBuffer& out, ExecutionState* st) {
                const size_t start = first + g * per_group;
                const size_t end = std::min(rows, start + per_group);
                for (size_t s = start; s < end; s += kRebuildChunk) {
                    size_t e = std::min(s + kRebuildChunk, end);
                    rebuilder.rebuild_buf(m_data, RowId::from_index(s), RowId::from_index(e), out, st);
                }
                return !out.empty();
            });
        any_changed = done.first;
        return done.second;
    }
    TaggedRowBuffer tagged(m_n_columns);
    // The listed rows, then the rest from `from`: in row order, as one read
    // of every row finds the rows that change.
    for (size_t i = 0; i < reached.size();) {
        size_t j = i + 1;
        while (j < reached.size() && reached[j] == reached[j - 1] + 1) ++j;
        TOVELIN_ASSERT(reached[j - 1] < first, "a listed row at or past the rows read in full");
        rebuilder.rebuild_buf(m_data, RowId::from_index(reached[i]), RowId::from_index(reached[j - 1] + 1), tagged,
                              state);
        i = j;
    }
    for (size_t s = first; s < rows; s += kRebuildChunk) {
        size_t e = std::min(s + kRebuildChunk, rows);
        rebuilder.rebuild_buf(m_data, RowId::from_index(s), RowId::from_index(e), tagged, state);
    }
    any_changed = !tagged.empty();
    if (tagged.empty()) return false;
    SortedBuffer buffer(m_pending, m_n_keys, m_n_columns, m_shift, true, m_sort_by);
    return staging_loop(tagged, next_ts, buffer);
}

void SortedTable::refresh_rebuild_index() {
    if (m_rebuild_index == nullptr) m_rebuild_index = std::make_unique<TupleIndex>(1);
    TableVersion v = version();
    if (!m_rebuild_index_version || m_rebuild_index_version->major != v.major) {
        // Full build: collect (Value, row) pairs and load them sorted, which
        // touches the index once per distinct Value instead of once per cell.
        std::vector<uint64_t> pairs;
        pairs.reserve(len() * m_rebuild_columns.size());
        for (size_t r = 0; r < m_data.size(); ++r) {
            const Value* row = m_data.row_ptr(r);
            if (row[0] == STALE) continue;
            for (ColumnId c : m_rebuild_columns) pairs.push_back(uint64_t(row[c.index()].rep) << 32 | r);
        }
        m_rebuild_index->load_sorted_pairs(pairs);
        m_rebuild_index_version = v;
        return;
    }
    // Rows merged in parallel come in no order of their ids: the key slot of a
    // row some rows ahead is fetched while this one is added.
    m_rebuild_index->reserve_more((m_data.size() - m_rebuild_index_version->minor.index()) * m_rebuild_columns.size());
    Value key[1];
    for (size_t r = m_rebuild_index_version->minor.index(); r < m_data.size(); ++r) {
        if (r + kLookupAhead < m_data.size()) {
            const Value* ahead = m_data.row_ptr(r + kLookupAhead);
            for (ColumnId c : m_rebuild_columns) m_rebuild_index->prefetch(ahead[c.index()]);
        }
        const Value* row = m_data.row_ptr(r);
        if (row[0] == STALE) continue;
        for (ColumnId c : m_rebuild_columns) {
            key[0] = row[c.index()];
            m_rebuild_index->insert(key, RowId::from_index(r));
        }
    }
    m_rebuild_index_version = v;
}

bool SortedTable::reads_rows_for_rebuild() {
    if (m_rebuild_index_version && m_rebuild_index_version->major == m_generation) return false;
    if (m_rebuild_reads_generation != m_generation) {
        m_rebuild_reads_generation = m_generation;
        m_rebuild_reads = 0;
    }
    if (m_rebuild_reads >= kRebuildReads) return false;
    ++m_rebuild_reads;
    return true;
}

void SortedTable::for_rows_holding(std::span<const Value> values,
                                   absl::FunctionRef<void(std::span<const RowId>)> visit) const {
    if (values.empty()) return;
    std::vector<uint32_t> wanted;
    wanted.reserve(values.size());
    for (Value v : values) wanted.push_back(v.rep);
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    assert(!wanted.empty());
    std::vector<uint64_t> pairs;
    if (wanted.size() <= kFewWanted) {
        collect_few_held(wanted, pairs);
    } else {
        collect_held(wanted, pairs);
    }
    if (pairs.empty()) return;
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    std::vector<RowId> hits;
    for (Value v : values) {
        auto it = std::lower_bound(pairs.begin(), pairs.end(), uint64_t(v.rep) << 32);
        hits.clear();
        for (; it != pairs.end() && (*it >> 32) == v.rep; ++it) hits.push_back(RowId(static_cast<uint32_t>(*it)));
        if (!hits.empty()) visit(hits);
    }
}

// A rebuild after a union or two wants a few ids: each cell is compared with
// them all at once, one rebuild column at a time down the rows (no bit table
// to look up, no second test), and a row is checked for staleness only when a
// cell of it holds one.
void SortedTable::collect_few_held(std::span<const uint32_t> wanted, std::vector<uint64_t>& pairs) const {
    const size_t n = m_data.size();
    if (n == 0) return;
    uint32_t w[kFewWanted];
    for (size_t i = 0; i < kFewWanted; ++i) w[i] = wanted[std::min(i, wanted.size() - 1)];
    static_assert(kFewWanted == 4, "the comparison below names each wanted id");
    const Value* base = m_data.row_ptr(0);
    const size_t arity = m_data.arity();
    for (ColumnId c : m_rebuild_columns) {
        const size_t col = c.index();
        for (size_t r = 0; r < n; ++r) {
            const uint32_t v = base[r * arity + col].rep;
            if ((v == w[0]) | (v == w[1]) | (v == w[2]) | (v == w[3])) [[unlikely]] {
                if (base[r * arity] != STALE) pairs.push_back(uint64_t(v) << 32 | r);
            }
        }
    }
}

void SortedTable::collect_held(std::span<const uint32_t> wanted, std::vector<uint64_t>& pairs) const {
    const uint32_t top = wanted.back();
    // Nearly every cell holds no wanted value: a cell is tested against one
    // bit by its value's low bits, and only a set bit is confirmed. When
    // the bits reach the largest wanted value (it is below 32 per wanted
    // one: nearly always) a set bit of a value they reach is a wanted one;
    // else the sorted list confirms it.
    const size_t bit_count = std::max<size_t>(64, std::bit_ceil(std::min<size_t>(size_t(top) + 1, 32 * wanted.size())));
    const uint32_t mask = static_cast<uint32_t>(bit_count - 1);
    const bool exact = top <= mask;
    std::vector<uint64_t> bits(bit_count / 64, 0);
    for (uint32_t v : wanted) bits[(v & mask) >> 6] |= uint64_t(1) << (v & 63);
    // (value, row) of every cell holding a wanted value, listed row by row
    // (then sorted by the caller: each value's rows ascending and once, as
    // the index loads them).
    for (size_t r = 0; r < m_data.size(); ++r) {
        const Value* row = m_data.row_ptr(r);
        if (row[0] == STALE) continue;
        for (ColumnId c : m_rebuild_columns) {
            const uint32_t v = row[c.index()].rep;
            if ((bits[(v & mask) >> 6] >> (v & 63) & 1) == 0) continue;
            if (exact ? v <= mask : std::binary_search(wanted.begin(), wanted.end(), v))
                pairs.push_back(uint64_t(v) << 32 | r);
        }
    }
}

bool SortedTable::apply_rebuild(TableId source_id, TableView source, Value next_ts, ExecutionState* state) {
    return apply_rebuild_with(source_id, source, next_ts, state, nullptr);
}

bool SortedTable::apply_rebuild_with(TableId source_id, TableView source, Value next_ts, ExecutionState* state,
                                     const TaskStates* tasks) {
    if (m_rebuild_columns.empty()) return false;
    const TableVersion source_version = source.table().version();
    const TableVersion own = version();
    const size_t rows = m_data.size();
    // Rows that a rebuild found canonical stay so while the source is
    // unchanged: only the rows added since are read. With no row added, a
    // table read in full (as every table below the index path's size is)
    // has nothing to rebuild.
    const std::optional<CanonicalRows> canonical = std::exchange(m_canonical, std::nullopt);
    const bool same_rows = canonical && canonical->source == source_id && canonical->rows.major == own.major &&
                           canonical->rows.minor <= own.minor;
    bool known = same_rows && canonical->source_version == source_version;
    if (known && canonical->rows.minor == own.minor && rows < kIndexPathMinRows) {
        m_canonical = canonical;
        return false;
    }
    if (rows == 0) {
        m_canonical = CanonicalRows{source_id, source_version, own};
        return false;
    }
    // A rebuild pass visits every table, and most are a few rows that no
    // union since reaches: the source checks them in place, with no rebuilder
    // or buffers made. Rows it leaves as they are would be staged by none.
    if (rows <= kCheckedWholeRows && source.table().rows_canonical(m_data, rows, m_rebuild_columns)) {
        m_canonical = CanonicalRows{source_id, source_version, own};
        return false;
    }
    std::unique_ptr<Rebuilder> rebuilder = source.table().rebuilder(m_rebuild_columns);
    if (!rebuilder) return false;
    std::optional<ColumnId> hint = rebuilder->rebuild_hint();
    // Unions since the rows were found canonical change only the rows that
    // hold an id they absorbed: those are read, and the rows added since.
    std::vector<uint32_t> reached;
    if (!known && same_rows && hint && rows < kIndexPathMinRows)
        known = rows_unions_reach(source, *hint, canonical->source_version, canonical->rows.minor.index(), reached);
    const RowId from = known ? canonical->rows.minor : RowId(0);
    auto all_rows = [&](const Rebuilder& rebuilder) {
        bool any_changed = true;
        const bool staged = rebuild_all_rows(rebuilder, from, reached, next_ts, state, tasks, any_changed);
        // The rows found to change are staged for removal along with their
        // canonical forms: once merged, the rows read are canonical or stale.
        m_canonical = CanonicalRows{source_id, source_version, own};
        return staged;
    };
    if (!hint) return all_rows(*rebuilder);

    Subset changed = changes_since_last_seen(m_last_seen_versions, source_id, source.table());
    size_t n = changed.size();
    // The path taken does not depend on the number of workers: reading every
    // row stages the rows in row order, the index path in the order of the
    // changed values, and the rows' order after the merge follows.
    const bool parallel = should_run_parallel(n, parallel_cutoffs().rebuild_cutoff);
    if (rows < kIndexPathMinRows || n * 8 > rows) return all_rows(*rebuilder);

    const bool read_rows = reads_rows_for_rebuild();
    if (!read_rows) refresh_rebuild_index();
    std::vector<Value> values;
    values.reserve(n);
    ColumnId hint_col[1] = {*hint};
    source.scan_project(changed.as_ref(), hint_col, 0, SIZE_MAX, {},
                        [&](RowId, std::span<const Value> v) { values.push_back(v[0]); });
    TableView self(*this);
    if (!read_rows && parallel && tasks != nullptr) {
        // Consecutive changed Values per task, in order.
        const size_t per_group = parallel_chunk_size(values.size());
        const size_t groups = (values.size() + per_group - 1) / per_group;
        return stage_groups_parallel(groups, *tasks, next_ts,
                                     [&](size_t g, TaggedRowBuffer& out, ExecutionState* st) {
                                         bool hit = false;
                                         const size_t end = std::min(values.size(), (g + 1) * per_group);
                                         for (size_t i = g * per_group; i < end; ++i) {
                                             if (i + kLookupAhead < end)
                                                 m_rebuild_index->prefetch(values[i + kLookupAhead]);
                                             Value key[1] = {values[i]};
                                             std::span<const RowId> hits = m_rebuild_index->lookup(key);
                                             if (hits.empty()) continue;
                                             rebuilder->rebuild_subset(self, SubsetRef::sparse(hits), out, st);
                                             hit = true;
                                         }
                                         return hit;
                                     })
            .first;
    }
    bool found = false;
    TaggedRowBuffer tagged(m_n_columns);
    auto rebuild_hits = [&](std::span<const RowId> hits) {
        rebuilder->rebuild_subset(self, SubsetRef::sparse(hits), tagged, state);
        found = true;
    };
    if (read_rows) {
        // The rows each value reaches, value by value, as the index hands them out.
        for_rows_holding(values, rebuild_hits);
    } else {
        for (size_t i = 0; i < values.size(); ++i) {
            if (i + kLookupAhead < values.size()) m_rebuild_index->prefetch(values[i + kLookupAhead]);
            Value key[1] = {values[i]};
            std::span<const RowId> hits = m_rebuild_index->lookup(key);
            if (!hits.empty()) rebuild_hits(hits);
        }
    }
    if (!tagged.empty()) {
        SortedBuffer buffer(m_pending, m_n_keys, m_n_columns, m_shift, true, m_sort_by);
        staging_loop(tagged, next_ts, buffer);
    }
    return found;
}

bool SortedTable::apply_rebuild_incremental(std::span<const Value> values, Value next_ts) {
    if (values.empty() || m_rebuild_columns.empty()) return false;
    refresh_rebuild_index();
    std::vector<RowId> rows;
    for (Value v : values) {
        Value key[1] = {v};
        std::span<const RowId> hits = m_rebuild_index->lookup(key);
        rows.insert(rows.end(), hits.begin(), hits.end());
    }
    if (rows.empty()) return false;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    SortedBuffer buffer(m_pending, m_n_keys, m_n_columns, m_shift, true, m_sort_by);
    std::vector<Value> scratch;
    bool staged = false;
    for (RowId r : rows) {
        std::span<const Value> row = m_data.get_row(r.index());
        if (row[0] == STALE) continue;
        buffer.stage_remove(row.first(m_n_keys));
        stage_restamped(buffer, row, m_sort_by, next_ts, scratch);
        staged = true;
    }
    return staged;
}

}  // namespace tovelin::zarnic
