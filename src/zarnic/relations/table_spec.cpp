// zarnic/relations/table_spec.cpp - the shared defaults of the table interface.
#include "zarnic/relations/table_spec.h"

#include <fmt/format.h>

#include "zarnic/relations/wrapped_table.h"

namespace tovelin::zarnic {

// Eq reads `arg` as the number of a second column, the other kinds as a constant. The doubled
// braces print as single ones: an EqConst with column 1 and `arg` 5 gives "EqConst { col: Col(1),
// val: Value(5) }".
std::string ColumnConstraint::debug() const {
    switch (kind) {
        case ConstraintKind::Eq:
            return fmt::format("Eq {{ l_col: Col({}), r_col: Col({}) }}", col.rep, arg);
        case ConstraintKind::EqConst:
            return fmt::format("EqConst {{ col: Col({}), val: Value({}) }}", col.rep, arg);
        case ConstraintKind::LtConst:
            return fmt::format("LtConst {{ col: Col({}), val: Value({}) }}", col.rep, arg);
        case ConstraintKind::GtConst:
            return fmt::format("GtConst {{ col: Col({}), val: Value({}) }}", col.rep, arg);
        case ConstraintKind::LeConst:
            return fmt::format("LeConst {{ col: Col({}), val: Value({}) }}", col.rep, arg);
        case ConstraintKind::GeConst:
            return fmt::format("GeConst {{ col: Col({}), val: Value({}) }}", col.rep, arg);
    }
    return {};
}

// A skipped row still takes up its `width` Values: with width 3 and `which` {1, 0, 1}, the 9
// Values stage [0, 3) and [6, 9).
void MutationBuffer::stage_inserts(std::span<const Value> rows, size_t width, std::span<const uint8_t> which) {
    TOVELIN_ASSERT(rows.size() == which.size() * width, "staged rows of no shape");
    for (size_t i = 0; i < which.size(); ++i)
        if (which[i] != 0) stage_insert(rows.subspan(i * width, width));
}

// `n` is passed separately because keys of width 0 leave `keys` empty whatever their number.
void MutationBuffer::stage_removes(std::span<const Value> keys, size_t width, size_t n) {
    TOVELIN_ASSERT(keys.size() == n * width, "staged keys of no shape");
    for (size_t i = 0; i < n; ++i) stage_remove(keys.subspan(i * width, width));
}

std::unique_ptr<Rebuilder> Table::rebuilder(std::span<const ColumnId>) const { return nullptr; }

bool Table::rows_canonical(const RowBuffer&, size_t, std::span<const ColumnId>) const { return false; }

bool Table::apply_rebuild(TableId, TableView, Value, ExecutionState*) { return false; }

// Drops `tasks`, so a table that overrides only apply_rebuild answers both calls alike.
bool Table::apply_rebuild_with(TableId source_id, TableView source, Value next_ts, ExecutionState* state,
                               const TaskStates*) {
    return apply_rebuild(source_id, source, next_ts, state);
}

bool Table::apply_rebuild_incremental(std::span<const Value>, Value) { return false; }

// Relies on live rows holding a value below STALE in column 0; a row at or above it is dropped.
Subset Table::refine_live(Subset subset) const {
    return refine_one(std::move(subset), ColumnConstraint::lt_const(ColumnId(0), STALE));
}

// An empty `cs` returns the subset unchanged, stale rows included.
Subset Table::refine(Subset subset, std::span<const ColumnConstraint> cs) const {
    for (const ColumnConstraint& c : cs) subset = refine_one(std::move(subset), c);
    return subset;
}

Subset Table::refine_borrowed(SubsetRef subset, std::span<const ColumnConstraint> cs, bool live_only) const {
    Subset s = subset.to_owned();
    // Stale rows go first, so the constraints then run over live rows only.
    if (live_only) s = refine_live(std::move(s));
    for (const ColumnConstraint& c : cs) s = refine_one(std::move(s), c);
    return s;
}

size_t Table::split_fast_slow(std::span<const ColumnConstraint> cs, std::vector<ColumnConstraint>& fast,
                              Subset& subset, std::span<size_t> slow) const {
    TOVELIN_ASSERT(slow.size() >= cs.size(), "no room for the positions of the slow constraints");
    subset = all();
    size_t n_slow = 0;
    for (size_t i = 0; i < cs.size(); ++i) {
        // An empty subset is still an answer and counts as fast; only an absent one makes the
        // constraint slow.
        std::optional<Subset> f = fast_subset(cs[i]);
        if (!f) {
            slow[n_slow++] = i;
            continue;
        }
        // The loop goes on even once `subset` is empty, since the caller needs every constraint
        // placed in `fast` or `slow`.
        subset.intersect(f->as_ref());
        // Reserved only here, so a list of slow constraints alone allocates nothing in `fast`.
        if (fast.capacity() == 0) fast.reserve(cs.size());
        fast.push_back(cs[i]);
    }
    return n_slow;
}

}  // namespace tovelin::zarnic
