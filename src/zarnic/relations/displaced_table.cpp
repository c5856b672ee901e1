// zarnic/relations/displaced_table.cpp - unions, computed rows and the union-find rebuilder.
#include "zarnic/relations/displaced_table.h"

#include <algorithm>
#include <iterator>

#include <absl/container/inlined_vector.h>

#include "zarnic/relations/parallel.h"
#include "zarnic/relations/parallel_settings.h"
#include "zarnic/relations/uniform_column.h"
#include "zarnic/relations/wrapped_table.h"

namespace tovelin::zarnic {
namespace {

class UnionFindRebuilder final : public Rebuilder {
public:
    UnionFindRebuilder(const DisplacedTable& table, std::span<const ColumnId> cols)
        : m_table(table), m_cols(cols.begin(), cols.end()) {}

    Value rebuild_val(Value v) const override { return m_table.canonical(v); }
    bool rebuild_slice(std::span<Value> values) const override {
        return m_table.union_find().canonicalize_slice(values);
    }
    std::optional<ColumnId> rebuild_hint() const override { return ColumnId(0); }

    void rebuild_buf(const RowBuffer& rows, RowId start, RowId end, TaggedRowBuffer& out,
                     ExecutionState*) const override {
        if (start >= end) return;
        if (end.index() > rows.size()) throw InternalError("assertion failed: end.index() <= buf.len()");
        const size_t arity = rows.arity();
        for (ColumnId c : m_cols) TOVELIN_ASSERT(c.index() < arity, "rebuild column past the end of the row");
        const UnionFind& uf = m_table.union_find();
        for (size_t i = start.index(); i < end.index(); ++i) {
            const Value* row = rows.row_ptr(i);
            // Nearly every cell holds a root, which one read of its parent
            // shows: the row's cells are read up to the first that is not one
            // (a loop without calls, which keeps the parent vector at hand);
            // from there the row goes to `out` and its cells that are not
            // roots are walked to their root there.
            auto c = m_cols.begin();
            while (c != m_cols.end() && uf.is_root(row[c->index()])) ++c;
            if (c == m_cols.end()) continue;
            out.add_row(RowId::from_index(i), std::span<const Value>(row, arity));
            std::span<Value> copy = out.row_mut(out.size() - 1);
            for (; c != m_cols.end(); ++c) {
                const Value v = row[c->index()];
                if (!uf.is_root(v)) copy[c->index()] = uf.find_naive(v);
            }
        }
    }

    void rebuild_subset(TableView table, SubsetRef subset, TaggedRowBuffer& out, ExecutionState*) const override {
        if (out.size() > UINT32_MAX) throw InternalError("row buffer sizes should fit in a u32");
        size_t first = out.size();
        table.scan_bounded(subset, 0, SIZE_MAX, out);
        if (out.size() > UINT32_MAX) throw InternalError("row buffer sizes should fit in a u32");
        for (size_t i = first; i < out.size(); ++i) {
            std::span<Value> row = out.row_mut(i);
            bool changed = false;
            for (ColumnId c : m_cols) {
                TOVELIN_ASSERT(c.index() < row.size(), "rebuild column past the end of the row");
                Value canon = m_table.canonical(row[c.index()]);
                if (canon != row[c.index()]) {
                    row[c.index()] = canon;
                    changed = true;
                }
            }
            if (!changed) row[0] = STALE;
        }
    }

private:
    const DisplacedTable& m_table;
    //! A table's id columns, a few (each rebuild pass makes a rebuilder per table).
    absl::InlinedVector<ColumnId, 6> m_cols;
};

}  // namespace

DisplacedBuffer::~DisplacedBuffer() {
    // The place is made with the first union: a buffer without one staged
    // nothing, and queues nothing.
    if (!m_slot) return;
    std::shared_ptr<DisplacedPending> p = m_pending.lock();
    if (!p) return;
    // Publishing allocates nothing.
    p->push(m_slot, std::move(m_rows), std::move(m_order));
}

void DisplacedBuffer::stage_remove(std::span<const Value>) {
    throw InternalError("attempting to remove data from a DisplacedTable");
}

DisplacedTable::DisplacedTable() : m_pending(std::make_shared<DisplacedPending>()) {}

DisplacedTable::DisplacedTable(const DisplacedTable& o)
    : Table(),
      m_uf(o.m_uf),
      m_displaced(o.m_displaced),
      m_by_id(o.m_by_id),
      m_pending(std::make_shared<DisplacedPending>()),
      m_generation(o.m_generation) {}

std::unique_ptr<Table> DisplacedTable::clone() const { return std::make_unique<DisplacedTable>(*this); }

std::unique_ptr<Rebuilder> DisplacedTable::rebuilder(std::span<const ColumnId> cols) const {
    return std::make_unique<UnionFindRebuilder>(*this, cols);
}

bool DisplacedTable::rows_canonical(const RowBuffer& rows, size_t end, std::span<const ColumnId> cols) const {
    if (end > rows.size()) throw InternalError("assertion failed: end <= buf.len()");
    const size_t arity = rows.arity();
    for (ColumnId c : cols) TOVELIN_ASSERT(c.index() < arity, "rebuild column past the end of the row");
    // A stale row is never restaged, whatever it holds.
    for (size_t i = 0; i < end; ++i) {
        const Value* row = rows.row_ptr(i);
        if (row[0] == STALE) continue;
        for (ColumnId c : cols)
            if (!m_uf.is_root(row[c.index()])) return false;
    }
    return true;
}

TableSpec DisplacedTable::spec() const {
    TableSpec s;
    s.n_keys = 1;
    s.n_vals = 2;
    s.uncacheable_columns.insert(ColumnId(1), true);
    s.allows_delete = false;
    return s;
}

void DisplacedTable::clear() {
    m_uf.reset_all();
    m_displaced.clear();
    m_by_id.clear();
    ++m_generation;
}

Subset DisplacedTable::refine_one(Subset subset, const ColumnConstraint& c) const {
    return retain_rows(std::move(subset), [&](RowId r) {
        std::array<Value, 3> row = row_at(r.index());
        return c.holds(row);
    });
}

size_t DisplacedTable::first_timestamp_not_below(Value v) const {
    return static_cast<size_t>(
        std::partition_point(m_displaced.begin(), m_displaced.end(), [&](const Record& r) { return r.timestamp < v; }) -
        m_displaced.begin());
}

size_t DisplacedTable::first_timestamp_above(Value v) const {
    return static_cast<size_t>(std::partition_point(m_displaced.begin(), m_displaced.end(),
                                                    [&](const Record& r) { return r.timestamp <= v; }) -
                               m_displaced.begin());
}

std::pair<size_t, size_t> DisplacedTable::timestamp_range(Value v) const {
    return {first_timestamp_not_below(v), first_timestamp_above(v)};
}

std::optional<Subset> DisplacedTable::fast_subset(const ColumnConstraint& c) const {
    if (c.kind == ConstraintKind::Eq || c.col.index() == 1) return std::nullopt;
    size_t n = m_displaced.size();
    if (c.col.index() == 0) {
        if (c.kind != ConstraintKind::EqConst) return std::nullopt;
        auto it = m_by_id.find(c.arg);
        if (it == m_by_id.end()) return Subset::dense(0, 0);
        return Subset::dense(it->second, size_t(it->second) + 1);
    }
    Value v = c.val();
    switch (c.kind) {
        case ConstraintKind::EqConst: {
            auto [lo, hi] = timestamp_range(v);
            if (lo == hi) return std::nullopt;
            return Subset::dense(lo, hi);
        }
        case ConstraintKind::LtConst:
            return Subset::dense(0, first_timestamp_not_below(v));
        case ConstraintKind::LeConst:
            return Subset::dense(0, first_timestamp_above(v));
        case ConstraintKind::GtConst:
            return Subset::dense(first_timestamp_above(v), n);
        case ConstraintKind::GeConst:
            return Subset::dense(first_timestamp_not_below(v), n);
        case ConstraintKind::Eq:
            break;
    }
    return std::nullopt;
}

std::optional<Row> DisplacedTable::get_row(std::span<const Value> key) const {
    if (key.size() != 1) throw InternalError("attempt to lookup a row with the wrong key");
    auto it = m_by_id.find(key[0].rep);
    if (it == m_by_id.end()) return std::nullopt;
    std::array<Value, 3> row = row_at(it->second);
    Row out{RowId(it->second), take_value_vec()};
    out.vals.assign(row.begin(), row.end());
    return out;
}

std::optional<Value> DisplacedTable::get_row_column(std::span<const Value> key, ColumnId col) const {
    if (key.size() != 1) throw InternalError("attempt to lookup a row with the wrong key");
    if (col.index() == 1) return canonical(key[0]);
    TOVELIN_ASSERT(col.index() < 3, "column past the end of a union-find row");
    auto it = m_by_id.find(key[0].rep);
    if (it == m_by_id.end()) return std::nullopt;
    return row_at(it->second)[col.index()];
}

namespace {

//! Staged unions from which a merge first finds the roots of both ids of every
//! row on the installed pool.
constexpr size_t kParallelRootsMinRows = 16384;
constexpr size_t kRootsChunkRows = 4096;
//! Rows ahead of the union loop whose roots' parents are hinted to memory.
constexpr size_t kRootsPrefetchAhead = 16;
//! Ids from which the pass that points every id at its root is split over the workers.
constexpr size_t kParallelFlattenMinIds = 1 << 20;

}  // namespace

TableChange DisplacedTable::merge(ExecutionState* state) {
    if (current_num_threads() >= 2 && m_pending->rows() > kParallelRootsMinRows) return merge_parallel(state);
    return merge_serial();
}

TableChange DisplacedTable::merge_serial() {
    bool changed = false;
    uint32_t min_absorbed = UINT32_MAX;
    while (std::optional<RowBuffer> batch = m_pending->pop()) {
        if (batch->arity() != 3) throw InternalError("attempt to insert a row with the wrong arity");
        for (size_t i = 0; i < batch->size(); ++i) {
            std::span<const Value> row = batch->get_row(i);
            if (m_uf.find(row[0]) == m_uf.find(row[1])) continue;
            Value t = row[2];
            if (!m_displaced.empty() && t < m_displaced.back().timestamp)
                throw InternalError("must insert rows with increasing timestamps");
            UnionFind::UnionResult u = m_uf.union_(row[0], row[1]);
            RowId id = RowId::from_index(m_displaced.size());
            m_displaced.push_back({u.absorbed, t});
            m_by_id[u.absorbed.rep] = id.rep;
            min_absorbed = std::min(min_absorbed, u.absorbed.rep);
            changed = true;
        }
    }
    // Rows are canonicalised with read-only lookups that never shorten paths, so
    // keep every path one step long: only ids above an absorbed root can have
    // gained a step in this merge.
    if (changed) m_uf.flatten_from(Value(min_absorbed));
    return {changed, changed};
}

TableChange DisplacedTable::merge_parallel(ExecutionState*) {
    // The batches up to one of the wrong arity, which stops the merge after the
    // batches before it are applied, as the serial merge does.
    std::vector<RowBuffer> batches;
    size_t total = 0;
    bool bad_arity = false;
    while (std::optional<RowBuffer> batch = m_pending->pop()) {
        if (batch->arity() != 3) {
            bad_arity = true;
            break;
        }
        total += batch->size();
        batches.push_back(std::move(*batch));
    }
    if (total == 0) {
        if (bad_arity) throw InternalError("attempt to insert a row with the wrong arity");
        return {false, false};
    }
    // The roots of both ids of every row under the unions made before this
    // merge (read only, so the rows are split over the workers). A row whose
    // ids share a root unions nothing; any other row is unioned through its
    // roots, which stay in the ids' classes, so the loop below performs the
    // unions, in the same order, that unioning the ids themselves performs.
    struct Chunk {
        size_t batch, start, count, first;
    };
    std::vector<Chunk> chunks;
    for (size_t b = 0, first = 0; b < batches.size(); first += batches[b].size(), ++b)
        for (size_t s = 0; s < batches[b].size(); s += kRootsChunkRows)
            chunks.push_back({b, s, std::min(kRootsChunkRows, batches[b].size() - s), first + s});
    std::vector<std::array<Value, 2>> roots(total);
    std::vector<uint32_t> chunk_max = par_map_indexed(std::span<Chunk>(chunks), [&](size_t, Chunk& c) {
        uint32_t top = 0;
        for (size_t i = 0; i < c.count; ++i) {
            std::span<const Value> row = batches[c.batch].get_row(c.start + i);
            roots[c.first + i] = {m_uf.find_naive(row[0]), m_uf.find_naive(row[1])};
            top = std::max({top, row[0].rep, row[1].rep});
        }
        return top;
    });
    // The serial merge's lookups store every id of the rows; stored at once here.
    m_uf.cover(Value(*std::max_element(chunk_max.begin(), chunk_max.end())));
    size_t candidates = 0;
    for (const std::array<Value, 2>& r : roots) candidates += r[0] != r[1];
    const size_t first_record = m_displaced.size();
    m_displaced.reserve(m_displaced.size() + candidates);

    // The new records by id, with their slots hinted to memory ahead.
    auto index_new_records = [&] {
        m_by_id.reserve(m_by_id.size() + (m_displaced.size() - first_record));
        for (size_t r = first_record; r < m_displaced.size(); ++r) {
            if (r + kRootsPrefetchAhead < m_displaced.size())
                m_by_id.prefetch(m_displaced[r + kRootsPrefetchAhead].id.rep);
            m_by_id[m_displaced[r].id.rep] = static_cast<uint32_t>(r);
        }
    };
    bool changed = false;
    uint32_t min_absorbed = UINT32_MAX;
    size_t i = 0;
    for (size_t b = 0; b < batches.size(); ++b) {
        const RowBuffer& batch = batches[b];
        for (size_t r = 0; r < batch.size(); ++r, ++i) {
            if (i + kRootsPrefetchAhead < total) {
                m_uf.prefetch(roots[i + kRootsPrefetchAhead][0]);
                m_uf.prefetch(roots[i + kRootsPrefetchAhead][1]);
            }
            if (roots[i][0] == roots[i][1]) continue;
            Value ra = m_uf.find(roots[i][0]), rb = m_uf.find(roots[i][1]);
            if (ra == rb) continue;
            Value t = batch.get_row(r)[2];
            if (!m_displaced.empty() && t < m_displaced.back().timestamp) {
                // Stops as the serial merge does, leaving the batches it has not reached queued.
                index_new_records();
                m_pending->push_front(std::vector<RowBuffer>(std::make_move_iterator(batches.begin() + ptrdiff_t(b) + 1),
                                                             std::make_move_iterator(batches.end())));
                throw InternalError("must insert rows with increasing timestamps");
            }
            UnionFind::UnionResult u = m_uf.union_(ra, rb);
            (void)RowId::from_index(m_displaced.size());
            m_displaced.push_back({u.absorbed, t});
            min_absorbed = std::min(min_absorbed, u.absorbed.rep);
            changed = true;
        }
    }
    index_new_records();
    if (changed) {
        if (m_uf.size() - min_absorbed > kParallelFlattenMinIds) {
            m_uf.flatten_from_parallel(Value(min_absorbed));
        } else {
            m_uf.flatten_from(Value(min_absorbed));
        }
    }
    if (bad_arity) throw InternalError("attempt to insert a row with the wrong arity");
    return {changed, changed};
}

std::unique_ptr<MutationBuffer> DisplacedTable::new_buffer() const {
    return std::make_unique<DisplacedBuffer>(m_pending);
}

std::optional<Value> uniform_column(const DisplacedTable& t, size_t col, size_t lo, size_t hi) {
    TOVELIN_ASSERT(lo < hi && hi <= t.len() && col < 3, "uniform column check past the records");
    const Value value = t.row_at(lo)[col];
    for (size_t r = lo + 1; r < hi; ++r)
        if (t.row_at(r)[col] != value) return std::nullopt;
    return value;
}

}  // namespace tovelin::zarnic
