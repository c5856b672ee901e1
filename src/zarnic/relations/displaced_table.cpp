// zarnic/relations/displaced_table.cpp - unions, computed rows and the union-find rebuilder.
#include "zarnic/relations/displaced_table.h"

#include <algorithm>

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
        absl::InlinedVector<Value, 16> copy;
        for (size_t i = start.index(); i < end.index(); ++i) {
            std::span<const Value> row = rows.get_row(i);
            // Each column is looked up once; the row is copied at its first change.
            bool changed = false;
            for (ColumnId c : m_cols) {
                TOVELIN_ASSERT(c.index() < row.size(), "rebuild column past the end of the row");
                Value canon = m_table.canonical(row[c.index()]);
                if (canon == row[c.index()]) continue;
                if (!changed) copy.assign(row.begin(), row.end());
                changed = true;
                copy[c.index()] = canon;
            }
            if (changed) out.add_row(RowId::from_index(i), std::span<const Value>(copy.data(), copy.size()));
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
    std::vector<ColumnId> m_cols;
};

}  // namespace

DisplacedBuffer::~DisplacedBuffer() {
    if (std::shared_ptr<DisplacedPending> p = m_pending.lock()) {
        try {
            p->push(std::move(m_rows));
        } catch (...) {
            // Out of memory while publishing: the staged unions are dropped.
        }
    }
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

TableChange DisplacedTable::merge(ExecutionState*) {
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

std::unique_ptr<MutationBuffer> DisplacedTable::new_buffer() const {
    return std::make_unique<DisplacedBuffer>(m_pending);
}

}  // namespace tovelin::zarnic
