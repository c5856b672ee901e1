// zarnic/relations/wrapped_table.h - per-type scans, grouping, projection and lookups.
//
// The table interface costs one virtual call per operation. The inner loops
// (copying rows into a buffer, grouping, projecting, batched lookups) must not
// pay one per row, so a TableView knows the concrete type of its table and runs
// that type's own row visitors with the operation's visitor compiled in: one
// dispatch per operation, none per row. A WrappedTable owns its table.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "zarnic/relations/atom_arg.h"
#include "zarnic/relations/displaced_table.h"
#include "zarnic/relations/sorted_table.h"
#include "zarnic/relations/table_spec.h"
#include "zarnic/relations/tuple_index.h"

namespace tovelin::zarnic {

enum class TableKind : uint8_t { Sorted, Displaced };

//! A non-owning view of a table that knows its concrete type.
class TableView {
public:
    TableView(const SortedTable& t) : m_table(&t), m_kind(TableKind::Sorted) {}
    TableView(const DisplacedTable& t) : m_table(&t), m_kind(TableKind::Displaced) {}
    //! A view of a table behind the interface; a table of no known kind stops.
    static TableView of(const Table& t);

    const Table& table() const { return *m_table; }
    TableKind kind() const { return m_kind; }

    //! Calls f(concrete table) once.
    template <typename F>
    decltype(auto) dispatch(F&& f) const {
        if (m_kind == TableKind::Sorted) return f(static_cast<const SortedTable&>(*m_table));
        return f(static_cast<const DisplacedTable&>(*m_table));
    }

    //! Appends the live rows at positions [start, start + n) to `out`, tagged with
    //! their RowIds; returns the next position, absent when the subset is exhausted.
    std::optional<size_t> scan_bounded(SubsetRef subset, size_t start, size_t n, TaggedRowBuffer& out) const {
        return dispatch([&](const auto& t) {
            return t.scan_generic_bounded(subset, start, n, {},
                                          [&](RowId r, std::span<const Value> row) { out.add_row(r, row); });
        });
    }

    //! Every live row of the subset, keyed by its Values in `cols`.
    TupleIndex group_by_key(SubsetRef subset, std::span<const ColumnId> cols) const {
        TupleIndex index(cols.size());
        if (cols.empty()) return index;
        absl::InlinedVector<Value, 8> key(cols.size());
        dispatch([&](const auto& t) {
            t.scan_generic(subset, [&](RowId r, std::span<const Value> row) {
                for (size_t i = 0; i < cols.size(); ++i) key[i] = column_of(row, cols[i]);
                index.insert(key, r);
            });
        });
        return index;
    }

    //! Calls f(RowId, Value in `col`) for every live row of the subset.
    template <typename F>
    void scan_column(SubsetRef subset, ColumnId col, F&& f) const {
        dispatch([&](const auto& t) {
            t.scan_generic(subset, [&](RowId r, std::span<const Value> row) { f(r, column_of(row, col)); });
        });
    }

    //! Appends (Value in `col`, RowId) for every live row of the subset.
    void collect_column(SubsetRef subset, ColumnId col, std::vector<std::pair<Value, RowId>>& out) const {
        out.reserve(out.size() + subset.size());
        scan_column(subset, col, [&](RowId r, Value v) { out.emplace_back(v, r); });
    }

    //! Visits positions [start, start + n); calls f(RowId, projected Values) for
    //! live rows satisfying `cs`. An empty column list visits nothing.
    template <typename F>
    std::optional<size_t> scan_project(SubsetRef subset, std::span<const ColumnId> cols, size_t start, size_t n,
                                       std::span<const ColumnConstraint> cs, F&& f) const {
        if (cols.empty()) return std::nullopt;
        absl::InlinedVector<Value, 8> vals(cols.size());
        return dispatch([&](const auto& t) {
            return t.scan_generic_bounded(subset, start, n, cs, [&](RowId r, std::span<const Value> row) {
                for (size_t i = 0; i < cols.size(); ++i) vals[i] = column_of(row, cols[i]);
                f(r, std::span<const Value>(vals.data(), vals.size()));
            });
        });
    }

    //! Every live row of the subset, tagged with its RowId.
    TaggedRowBuffer scan(SubsetRef subset) const {
        TaggedRowBuffer out(m_table->spec().arity());
        if (scan_bounded(subset, 0, SIZE_MAX, out).has_value())
            throw InternalError(
                "assertion failed: self.scan_bounded(table, subset, Offset::new(0), usize::MAX,\n"
                "        &mut buf).is_none()");
        return out;
    }

    //! For each selected position of the batch, the `col` Value of the row keyed
    //! by `args`; positions without a row get STALE and are deselected.
    template <typename Bindings, typename Mask>
    void lookup_row_vectorized(Mask& mask, Bindings& bindings, std::span<const AtomArg> args, ColumnId col,
                               Variable out_var) const {
        lookup_impl(mask, bindings, args, col, nullptr, out_var);
    }

    //! As above, but a position without a row gets the default operand's Value
    //! and stays selected.
    template <typename Bindings, typename Mask>
    void lookup_with_default_vectorized(Mask& mask, Bindings& bindings, std::span<const AtomArg> args, ColumnId col,
                                        AtomArg fallback, Variable out_var) const {
        lookup_impl(mask, bindings, args, col, &fallback, out_var);
    }

private:
    static Value column_of(std::span<const Value> row, ColumnId c) {
        TOVELIN_ASSERT(c.index() < row.size(), "column past the end of the row");
        return row[c.index()];
    }

    template <typename Bindings, typename Mask>
    void lookup_impl(Mask& mask, Bindings& bindings, std::span<const AtomArg> args, ColumnId col,
                     const AtomArg* fallback, Variable out_var) const {
        // One source per operand: a constant, or a variable's bound column.
        struct Source {
            std::span<const Value> column;
            Value constant;
            bool is_var;
        };
        absl::InlinedVector<Source, 4> sources;
        for (const AtomArg& a : args) {
            if (a.is_var())
                sources.push_back({bindings.get(Variable(a.payload)), Value(0), true});
            else
                sources.push_back({{}, Value(a.payload), false});
        }
        std::optional<Source> def;
        if (fallback) {
            def = fallback->is_var() ? Source{bindings.get(Variable(fallback->payload)), Value(0), true}
                                          : Source{{}, Value(fallback->payload), false};
        }
        auto value_at = [](const Source& s, size_t i) {
            if (!s.is_var) return s.constant;
            TOVELIN_ASSERT(i < s.column.size(), "bound column shorter than the batch");
            return s.column[i];
        };
        std::vector<Value> out = take_value_vec();
        size_t batch = mask.len();
        out.reserve(batch);
        absl::InlinedVector<Value, 4> key(args.size());
        auto key_at = [&](size_t i) {
            for (size_t k = 0; k < sources.size(); ++k) key[k] = value_at(sources[k], i);
            return std::span<const Value>(key.data(), key.size());
        };
        dispatch([&](const auto& t) {
            // A sorted table's lookups of a large table each wait on memory twice
            // (key-index slot, then row): the slot of the key some positions
            // ahead and the row of a nearer one are fetched before they are needed.
            constexpr bool kHashed = std::is_same_v<std::decay_t<decltype(t)>, SortedTable>;
            constexpr size_t kAheadSlot = 16, kAheadRow = 8, kRing = 32;
            uint64_t hashes[kRing];
            auto hash_ahead = [&](size_t i) {
                if constexpr (kHashed) {
                    if (i >= batch || !mask.is_live(i)) return;
                    hashes[i & (kRing - 1)] = t.key_hash(key_at(i));
                    t.prefetch_slot(hashes[i & (kRing - 1)]);
                }
            };
            bool hinted = false;
            if constexpr (kHashed) hinted = batch >= 2 * kAheadSlot && key.size() >= t.n_keys();
            if (hinted)
                for (size_t i = 0; i < kAheadSlot; ++i) hash_ahead(i);
            for (size_t i = 0; i < batch; ++i) {
                if (hinted) {
                    hash_ahead(i + kAheadSlot);
                    if constexpr (kHashed)
                        if (i + kAheadRow < batch && mask.is_live(i + kAheadRow))
                            t.prefetch_row(hashes[(i + kAheadRow) & (kRing - 1)]);
                }
                if (!mask.is_live(i)) {
                    out.push_back(STALE);
                    continue;
                }
                std::span<const Value> k = key_at(i);
                std::optional<Value> v;
                if constexpr (kHashed) {
                    v = hinted ? t.get_row_column_hashed(k, hashes[i & (kRing - 1)], col) : t.get_row_column(k, col);
                } else {
                    v = t.get_row_column(k, col);
                }
                if (v) {
                    out.push_back(*v);
                } else if (def) {
                    out.push_back(value_at(*def, i));
                } else {
                    out.push_back(STALE);
                    mask.clear_row(i);
                }
            }
        });
        bindings.insert(out_var, std::span<const Value>(out));
        release_value_vec(std::move(out));
    }

    const Table* m_table;
    TableKind m_kind;
};

//! A table owned together with the knowledge of its concrete type.
class WrappedTable {
public:
    explicit WrappedTable(std::unique_ptr<SortedTable> t) : m_table(std::move(t)), m_kind(TableKind::Sorted) {}
    explicit WrappedTable(std::unique_ptr<DisplacedTable> t) : m_table(std::move(t)), m_kind(TableKind::Displaced) {}
    WrappedTable(const WrappedTable& o) : m_table(o.m_table->clone()), m_kind(o.m_kind) {}
    WrappedTable(WrappedTable&&) noexcept = default;
    WrappedTable& operator=(const WrappedTable& o) {
        if (this != &o) {
            m_table = o.m_table->clone();
            m_kind = o.m_kind;
        }
        return *this;
    }
    WrappedTable& operator=(WrappedTable&&) noexcept = default;

    const Table& table() const { return *m_table; }
    Table& table_mut() { return *m_table; }
    TableView view() const {
        if (m_kind == TableKind::Sorted) return TableView(static_cast<const SortedTable&>(*m_table));
        return TableView(static_cast<const DisplacedTable&>(*m_table));
    }
    operator TableView() const { return view(); }

private:
    std::unique_ptr<Table> m_table;
    TableKind m_kind;
};

}  // namespace tovelin::zarnic
