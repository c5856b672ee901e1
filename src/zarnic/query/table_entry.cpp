// zarnic/query/table_entry.cpp - column index caches and counters.
#include "zarnic/query/table_entry.h"

#include "zarnic/relations/offsets.h"

namespace tovelin::zarnic {

namespace {

//! Takes the rows added since the entry's version into a uniform entry; false
//! (the entry unchanged) when one of them holds another value or a row of the
//! range was removed before it was seen, so that the rows must be listed.
bool take_uniform_rows(ColumnIndexEntry& e, TableView table, TableVersion v) {
    // Only under the same major version can the scan go on from the rows already taken; otherwise
    // it starts again at row 0 and the old value does not count.
    const bool same_major = e.started && v.major == e.seen.major;
    const Subset subset = same_major ? table.table().updates_since(e.seen.minor.index()) : table.table().all();
    const SubsetRef ref = subset.as_ref();
    const size_t first = same_major ? e.rows : 0;
    // The rows to take must form one range without gaps from `first` to the minor version. With 5
    // rows taken and minor version 8, that is [5, 8).
    if (!ref.is_dense() || ref.range().start.index() != first || ref.range().end.index() != v.minor.index())
        return false;
    // False means that no value is fixed yet, so the first row scanned sets it.
    bool any = same_major && e.rows != 0;
    Value value = e.value;
    size_t next = first;
    bool broken = false;
    const size_t col = e.listed->cols[0].index();
    table.dispatch([&](const auto& t) {
        std::optional<size_t> pos = 0;
        while (pos && !broken) {
            // Scans in bounded steps, each resuming at the returned position. The callback cannot
            // end a step early, so it ignores the remaining rows once `broken` is set.
            pos = t.scan_generic_bounded(ref, *pos, 1024, {}, [&](RowId row, std::span<const Value> vals) {
                if (broken) return;
                TOVELIN_ASSERT(col < vals.size(), "column past the end of the row");
                // A jump in row numbers shows a removed row: after row 5 `next` is 6, and seeing
                // row 7 breaks the run.
                if (row.index() != next || (any && vals[col] != value)) {
                    broken = true;
                    return;
                }
                value = vals[col];
                any = true;
                ++next;
            });
        }
    });
    // Also catches rows missing at the end, where no later row shows the gap. The entry is written
    // only below this check, because `list_uniform_rows` needs the old value and row count after a
    // failure.
    if (broken || next != v.minor.index()) return false;
    e.value = value;
    e.rows = next;
    return true;
}

//! Lists the rows of a uniform entry in its index, as taking them in one
//! version at a time lists them, and leaves uniform mode for good; the rows
//! since are then taken in by the index's own refresh.
void list_uniform_rows(ColumnIndexEntry& e, TableVersion v) {
    e.uniform = false;
    {
        std::lock_guard g(e.listed->lock);
        // The join's index, built already, lists the rows its own way.
        if (e.listed->built) e.listed = std::make_shared<TupleIndexEntry>(e.listed->cols);
    }
    TupleIndexEntry& listed = *e.listed;
    // The first guard has ended by now; without a replacement this is the same lock, and taking it
    // twice would block.
    std::lock_guard g(listed.lock);
    listed.index.clear();
    // The index takes over the entry's version, so the refresh continues from there: with 5 rows
    // seen and 8 present, rows 0 to 4 are listed here and 5 to 7 by the refresh.
    listed.built = e.started;
    listed.seen = e.seen;
    if (e.rows == 0 || !e.started || v.major != e.seen.major) return;
    std::vector<RowId> rows(e.rows);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = RowId::from_index(i);
    Value key[] = {e.value};
    listed.index.insert_rows(key, rows);
}

}  // namespace

// Finds or makes the column's entry under `m_lock`, then updates it under its own lock, so a long
// scan does not hold up other columns. That lock is handed out in `guard`; the caller must keep it
// while reading the entry.
std::shared_ptr<ColumnIndexEntry> DeclaredTable::column_index(ColumnId col, std::unique_lock<std::mutex>& guard) const {
    std::shared_ptr<ColumnIndexEntry> e;
    {
        std::lock_guard g(m_lock);
        if (col.index() >= m_column_indexes.size()) m_column_indexes.resize(col.index() + 1);
        auto& slot = m_column_indexes[col.index()];
        if (!slot)
            slot = std::make_shared<ColumnIndexEntry>(index_cache.get_or_create(std::span<const ColumnId>(&col, 1)));
        // Copied while `m_lock` is held, since a resize by another thread can move the slots
        // afterwards.
        e = slot;
    }
    guard = std::unique_lock(e->lock);
    TableView view = table.view();
    if (e->uniform) {
        TableVersion v = view.table().version();
        if (e->started && v == e->seen) return e;
        if (take_uniform_rows(*e, view, v)) {
            e->seen = v;
            e->started = true;
            return e;
        }
        list_uniform_rows(*e, v);
    }
    std::lock_guard g(e->listed->lock);
    refresh_tuple_index(*e->listed, view);
    return e;
}

void DeclaredTable::narrow_to_value(ColumnId col, Value value, Subset& subset) const {
    std::unique_lock<std::mutex> guard;
    std::shared_ptr<ColumnIndexEntry> e = column_index(col, guard);
    if (!e->uniform) {
        Value key[] = {value};
        std::span<const RowId> rows = e->listed->index.lookup(key);
        if (rows.empty())
            subset = Subset();
        else
            subset.intersect(SubsetRef::sparse(rows));
        return;
    }
    if (e->rows == 0 || e->value != value) {
        subset = Subset();
        return;
    }
    // The listed rows would be 0, 1, ..., rows - 1: intersect as with that list.
    const RowId end = RowId::from_index(e->rows);
    // With 10 uniform rows, [4, 8) stays as it is, [4, 12) becomes the list 4 to 9, and [12, 15)
    // becomes empty.
    if (subset.is_dense()) {
        OffsetRange r = subset.range();
        RowId lo = std::min(r.start, end), hi = std::min(r.end, end);
        if (lo < hi && hi.index() - lo.index() == r.size()) return;
        if (lo < hi) {
            std::vector<RowId> rows;
            rows.reserve(hi.index() - lo.index());
            for (uint32_t i = lo.rep; i < hi.rep; ++i) rows.push_back(RowId(i));
            SortedOffsetVector v;
            v.extend_nonoverlapping(rows);
            subset = Subset::sparse(std::move(v));
        } else {
            subset = Subset();
        }
        return;
    }
    std::vector<RowId>& v = subset.sparse_vec().raw();
    // The offsets are sorted, so cutting at the first one not below `end` is enough: {2, 7, 11}
    // with end 10 leaves {2, 7}.
    v.resize(lower_bound(v, end));
}

size_t DeclaredTable::distinct_values(ColumnId col) const {
    std::unique_lock<std::mutex> guard;
    std::shared_ptr<ColumnIndexEntry> e = column_index(col, guard);
    if (e->uniform) return e->rows == 0 ? 0 : 1;
    return e->listed->index.num_keys();
}

void DeclaredTable::reset_column_indexes() {
    std::lock_guard g(m_lock);
    // A count of 1 means only the slot holds the entry. Slots go first, as a freed entry also lets
    // go of its index in `index_cache`.
    for (auto& slot : m_column_indexes)
        if (slot && slot.use_count() == 1) slot.reset();
    index_cache.drop_unheld();
}

Counters::Counters(const Counters& o) {
    m_counters.reserve(o.m_counters.size());
    for (const auto& c : o.m_counters) m_counters.push_back(std::make_unique<std::atomic<uint64_t>>(c->load()));
}

CounterId Counters::add() {
    CounterId id = CounterId::from_index(m_counters.size());
    m_counters.push_back(std::make_unique<std::atomic<uint64_t>>(0));
    return id;
}

std::atomic<uint64_t>& Counters::at(CounterId c) const {
    TOVELIN_ASSERT(c.index() < m_counters.size(), "a counter that does not exist");
    return *m_counters[c.index()];
}

uint64_t Counters::read(CounterId c) const { return at(c).load(); }

uint64_t Counters::inc(CounterId c) { return at(c).fetch_add(1); }

uint64_t Counters::reserve(CounterId c, uint64_t n) { return at(c).fetch_add(n); }

void Counters::give_back(CounterId c, uint64_t end, uint64_t used_end) {
    // After a reservation of [10, 15) used up to 12, the counter returns to 12 only if it still
    // reads 15; otherwise 12 to 14 stay unused.
    if (used_end < end) at(c).compare_exchange_strong(end, used_end);
}

}  // namespace tovelin::zarnic
