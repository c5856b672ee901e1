// zarnic/execution/actions.cpp - the action interpreter and the default rows of lookups.
#include "zarnic/execution/actions.h"

#include <algorithm>
#include <bit>

#include "zarnic/database/external_function.h"
#include "zarnic/database/shared_default_rows.h"
#include "zarnic/relations/pool.h"

namespace tovelin::zarnic {
namespace {

ArgSource source_of(const AtomArg& a, const Bindings& b) {
    return a.is_var() ? ArgSource::of_column(b.get(a.variable())) : ArgSource::of_const(a.value());
}

ArgSources sources_of(std::span<const AtomArg> args, const Bindings& b) {
    ArgSources out;
    out.reserve(args.size());
    for (const AtomArg& a : args) out.push_back(source_of(a, b));
    return out;
}

Value value_at(const ArgSource& s, size_t i) {
    if (!s.is_column()) return Value(static_cast<uint32_t>(s.len_or_value));
    if (i >= s.len_or_value) throw_walk_index(i, s.len_or_value);
    return s.column[i];
}

//! The lookups of a batch's keys in a sorted table by its batch lookup (see
//! SortedTable::lookup_column_batch), with what TableView's lookups give: the
//! `col` Value of each live row's key in `out` (resized to the batch, every
//! row written: the growth leaves it unwritten), STALE at the other rows, and
//! the rows without a row of their key cleared from the mask. With `hashes`
//! (room for the batch), each row's key hash. False, with nothing done, for a
//! table or key that the batch lookup does not take.
bool lookup_sorted_into(TableView view, Mask& mask, const Bindings& bindings, std::span<const AtomArg> args,
                        ColumnId col, RowVec& out, uint64_t* hashes) {
    if (view.kind() != TableKind::Sorted) return false;
    const SortedTable& t = static_cast<const SortedTable&>(view.table());
    const size_t n = mask.len();
    if (args.size() != t.n_keys() || col.index() >= t.n_columns()) return false;
    absl::InlinedVector<SortedTable::KeyColumn, 4> keys;
    keys.reserve(args.size());
    for (const AtomArg& a : args) {
        if (!a.is_var()) {
            keys.push_back({nullptr, a.value()});
            continue;
        }
        std::span<const Value> c = bindings.get(a.variable());
        if (c.size() < n) return false;
        keys.push_back({c.data(), Value(0)});
    }
    out.resize(n);
    t.lookup_column_batch(keys, n, mask.words_mut(), col, out.data(), STALE, hashes);
    return true;
}

//! lookup_sorted_into with the Values bound to `dst`.
bool lookup_sorted(TableView view, Mask& mask, Bindings& bindings, std::span<const AtomArg> args, ColumnId col,
                   Variable dst, uint64_t* hashes) {
    RowVec out = take_row_vec();
    const bool done = lookup_sorted_into(view, mask, bindings, args, col, out, hashes);
    if (done) bindings.insert(dst, std::span<const Value>(out));
    release_row_vec(std::move(out));
    return done;
}

//! The lookups of TableView's lookup_row_vectorized, by the batch lookup where
//! it takes the table; true when it did (and `hashes`, if given, is filled).
bool lookup_rows(const TableView& view, Mask& mask, Bindings& bindings, std::span<const AtomArg> args, ColumnId col,
                 Variable dst, uint64_t* hashes = nullptr) {
    if (lookup_sorted(view, mask, bindings, args, col, dst, hashes)) return true;
    view.lookup_row_vectorized(mask, bindings, args, col, dst);
    return false;
}

//! The lookups of TableView's lookup_with_default_vectorized, by the batch
//! lookup where it takes the table: a live row without a row of its key gets
//! the default operand's Value and stays selected, as there. False, with
//! nothing done, where the batch lookup does not take the table or key.
bool lookup_sorted_with_default(const TableView& view, const Mask& mask, Bindings& bindings,
                                std::span<const AtomArg> args, ColumnId col, AtomArg fallback, Variable dst) {
    std::span<const Value> fallback_column;
    if (fallback.is_var()) {
        fallback_column = bindings.get(fallback.variable());
        if (fallback_column.size() < mask.len()) return false;
    }
    Mask found = mask;
    RowVec out = take_row_vec();
    if (!lookup_sorted_into(view, found, bindings, args, col, out, nullptr)) {
        release_row_vec(std::move(out));
        return false;
    }
    found.xor_with(mask);  // now: the live rows whose key is missing
    const std::span<const uint64_t> words = found.words();
    for (size_t w = 0; w < words.size(); ++w)
        for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
            const size_t i = w * 64 + static_cast<size_t>(std::countr_zero(bits));
            out[i] = fallback.is_var() ? fallback_column[i] : fallback.value();
        }
    bindings.insert(dst, std::span<const Value>(out));
    release_row_vec(std::move(out));
    return true;
}

//! Stages a write of each live row's operands: the table's buffer is looked
//! up, and the table marked, at the first row rather than at every row.
template <typename Write>
void stage_each(ExecutionState& state, Mask& mask, const ActionInstr& instr, const Bindings& bindings, Write write) {
    ArgSources srcs = sources_of(instr.args, bindings);
    MutationBuffer* buffer = nullptr;
    MaskWalk(mask, srcs).for_each_live([&](size_t, std::span<const Value> row) {
        if (buffer == nullptr) buffer = &state.writes_to(instr.table);
        write(*buffer, row);
    });
}

//! A selection of `n` rows that takes every one: the thread's, kept at its longest.
std::span<const uint8_t> every_row(size_t n) {
    struct Ones {
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t>& ones = thread_scratch<Ones>().bytes;
    if (ones.size() < n) ones.assign(std::bit_ceil(n), 1);
    return {ones.data(), n};
}

//! Whether every column operand of `srcs` covers the mask's rows (a walk
//! over the mask then visits exactly its live rows and cannot fail).
bool covers_mask(std::span<const ArgSource> srcs, const Mask& mask) {
    const size_t len = mask.len();
    for (const ArgSource& s : srcs)
        if (s.is_column() && s.len_or_value < len) return false;
    return true;
}

//! Writes the operands of the mask's `n` live rows (covers_mask holds) into
//! `room`, a row of srcs.size() Values per live row in the mask's order, an
//! operand at a time.
void lay_out_live_rows(const Mask& mask, std::span<const ArgSource> srcs, size_t n, Value* room) {
    const size_t width = srcs.size();
    const std::span<const uint64_t> words = mask.words();
    for (size_t k = 0; k < width; ++k) {
        const ArgSource& src = srcs[k];
        Value* out = room + k;
        if (!src.is_column()) {
            const Value v(static_cast<uint32_t>(src.len_or_value));
            for (size_t r = 0; r < n; ++r, out += width) *out = v;
            continue;
        }
        const Value* const column = src.column;
        if (n == mask.len()) {
            // Every row is live (nearly always): the column is read as it lies.
            for (size_t r = 0; r < n; ++r, out += width) *out = column[r];
            continue;
        }
        for (size_t w = 0; w < words.size(); ++w)
            for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1, out += width)
                *out = column[w * 64 + static_cast<size_t>(std::countr_zero(bits))];
    }
}

//! Stages an insert of each live row's operands. When every column operand
//! covers the mask (the walk then visits exactly its live rows and cannot
//! fail), the rows are laid out a batch at a time, an operand at a time, in
//! the table's buffer (or handed to it at once), in the batch's order as one
//! stage_insert per row would stage them.
void stage_rows(ExecutionState& state, Mask& mask, const ActionInstr& instr, const Bindings& bindings) {
    const ArgSources srcs = sources_of(instr.args, bindings);
    if (srcs.empty() || !covers_mask(srcs, mask)) {
        stage_each(state, mask, instr, bindings,
                   [](MutationBuffer& b, std::span<const Value> row) { b.stage_insert(row); });
        return;
    }
    const size_t n = mask.count_live();
    if (n == 0) return;
    const size_t width = srcs.size();
    // The rows are laid out where the table's buffer keeps its staged rows
    // when it lends that room; else apart, and handed over.
    MutationBuffer& buffer = state.writes_to(instr.table);
    Value* room = buffer.insert_room(n, width);
    const bool in_room = room != nullptr;
    RowVec rows;
    if (!in_room) {
        rows = take_row_vec();
        rows.resize(n * width);
        room = rows.data();
    }
    lay_out_live_rows(mask, srcs, n, room);
    if (in_room) {
        buffer.stage_written(n);
        return;
    }
    buffer.stage_inserts(std::span<const Value>(rows.data(), n * width), width, every_row(n));
    release_row_vec(std::move(rows));
}

//! Stages the removal of each live row's key, in the mask's order. When every
//! column operand covers the mask, the keys are laid out a batch at a time and
//! handed to the table's buffer at once (a scheduler's apply rule removes its
//! decision row at every match).
void stage_removals(ExecutionState& state, Mask& mask, const ActionInstr& instr, const Bindings& bindings) {
    const ArgSources srcs = sources_of(instr.args, bindings);
    if (srcs.empty() || !covers_mask(srcs, mask)) {
        stage_each(state, mask, instr, bindings,
                   [](MutationBuffer& b, std::span<const Value> key) { b.stage_remove(key); });
        return;
    }
    const size_t n = mask.count_live();
    if (n == 0) return;
    const size_t width = srcs.size();
    RowVec keys = take_row_vec();
    keys.resize(n * width);
    lay_out_live_rows(mask, srcs, n, keys.data());
    state.writes_to(instr.table).stage_removes(std::span<const Value>(keys.data(), n * width), width, n);
    release_row_vec(std::move(keys));
}

void fill_default_rows_hashed(ExecutionState& state, const Mask& missing, const ActionInstr& instr,
                              const Bindings& bindings, std::span<Value> column, const uint64_t* key_hashes);

//! The rows of a batch at which a variable holds a number its counter handed
//! out in this rule-set run: a lookup-or-insert's fresh column, at the rows
//! whose key the table lacked. Every row a table stores was merged before
//! the run began, so no stored row holds such a number (unless an action
//! read the counter's value: see looks_up_fresh_column), and a stored-row
//! lookup of a key holding one can only miss: it is not made. Kept only in
//! a run with shared default rows, which the run starts empty and merges
//! after its last batch.
class FreshRows {
public:
    //! The rows at which `v`, just bound for the rows of `ran`, holds a fresh number.
    void bound(Variable v, const Mask& ran, const Mask& fresh) {
        std::span<uint64_t> w = words_of(v, ran.words().size());
        const std::span<const uint64_t> r = ran.words(), f = fresh.words();
        for (size_t k = 0; k < w.size(); ++k) w[k] = (w[k] & ~(k < r.size() ? r[k] : 0)) | (k < f.size() ? f[k] : 0);
    }
    //! `v` bound by an instruction that hands out no fresh number.
    void forget(Variable v) {
        for (Entry& e : m_entries)
            if (e.var == v) std::fill(e.words.begin(), e.words.end(), 0);
    }
    //! `v` just bound, for the live rows of `ran`, by a call that gives one
    //! of its arguments `args` or a stored value: it holds a fresh number at
    //! the rows where it equals an argument that holds one there.
    void bound_by_call(Variable v, const Mask& ran, std::span<const AtomArg> args, const Bindings& bindings) {
        forget(v);
        if (m_entries.empty()) return;
        const std::span<const uint64_t> r = ran.words();
        absl::InlinedVector<uint64_t, 4> fresh(r.size(), 0);
        bool any = false;
        const std::span<const Value> out = bindings.get(v);
        for (const AtomArg& a : args) {
            if (!a.is_var() || a.variable() == v) continue;
            for (const Entry& e : m_entries) {
                if (e.var != a.variable()) continue;
                const std::span<const Value> in = bindings.get(a.variable());
                for (size_t k = 0; k < r.size() && k < e.words.size(); ++k)
                    for (uint64_t bits = r[k] & e.words[k] & ~fresh[k]; bits != 0; bits &= bits - 1) {
                        const size_t i = k * 64 + static_cast<size_t>(std::countr_zero(bits));
                        if (i < out.size() && i < in.size() && out[i] == in[i]) {
                            fresh[k] |= uint64_t(1) << (i & 63);
                            any = true;
                        }
                    }
            }
        }
        if (!any) return;
        std::span<uint64_t> w = words_of(v, fresh.size());
        for (size_t k = 0; k < fresh.size(); ++k) w[k] |= fresh[k];
    }
    //! Clears from `rows` those at which a variable of `key` holds a fresh
    //! number; true when it cleared any.
    bool clear_fresh_keys(std::span<const AtomArg> key, Mask& rows) const {
        if (m_entries.empty()) return false;
        bool any = false;
        std::span<uint64_t> w = rows.words_mut();
        for (const AtomArg& a : key) {
            if (!a.is_var()) continue;
            for (const Entry& e : m_entries) {
                if (e.var != a.variable()) continue;
                for (size_t k = 0; k < w.size() && k < e.words.size(); ++k) {
                    any = any || (w[k] & e.words[k]) != 0;
                    w[k] &= ~e.words[k];
                }
            }
        }
        return any;
    }

private:
    struct Entry {
        Variable var;
        absl::InlinedVector<uint64_t, 4> words;
    };
    std::span<uint64_t> words_of(Variable v, size_t words) {
        for (Entry& e : m_entries)
            if (e.var == v) {
                if (e.words.size() < words) e.words.resize(words, 0);
                return e.words;
            }
        m_entries.push_back(Entry{v, absl::InlinedVector<uint64_t, 4>(words, 0)});
        return m_entries.back().words;
    }
    absl::InlinedVector<Entry, 4> m_entries;
};

//! Whether the looked-up column of a lookup-or-insert's default row takes a
//! fresh number of a counter (or a copy of one) that no stored row can hold:
//! one whose value no action has read, as a read leaves the number it gave
//! to the counter, which hands it out later.
bool looks_up_fresh_column(const ActionInstr& instr, const Counters& counters) {
    const size_t key_len = instr.args.size();
    size_t c = instr.col.index();
    while (c >= key_len && c - key_len < instr.defaults.size()) {
        const DefaultVal& d = instr.defaults[c - key_len];
        if (d.tag == DefaultVal::Tag::Counter) return !counters.read_out_before(d.counter);
        if (d.tag != DefaultVal::Tag::CopyColumn || d.column >= c) return false;
        c = d.column;
    }
    return false;
}

//! With `fresh_rows`, the rows whose key holds a fresh number skip the
//! stored-row lookup, and the rows the lookup-or-insert numbers are noted.
void run_lookup_or_insert_default(ExecutionState& state, Mask& mask, const ActionInstr& instr, Bindings& bindings,
                                  FreshRows* fresh_rows) {
    state.buffer_for(instr.table);
    TableView view = state.entry(instr.table).table.view();
    Mask found = mask;
    // The key hashes of a sorted table's lookups also place the missing rows
    // among the run's shared default rows. The batch lookup writes the hash
    // of every row, so the room is left unwritten; where it does not take the
    // table, the hashes are not read.
    HashVec hashes = take_hash_words();
    hashes.resize(mask.len());
    // A sorted table's missing rows get their default values in the looked-up
    // column before it is bound.
    RowVec out = take_row_vec();
    // The rows skipped have no key hash: the default rows then hash every key.
    const bool skipped = fresh_rows != nullptr && fresh_rows->clear_fresh_keys(instr.args, found);
    if (lookup_sorted_into(view, found, bindings, instr.args, instr.col, out, hashes.data())) {
        found.xor_with(mask);  // now: the live rows whose key is missing
        if (found.any_live())
            fill_default_rows_hashed(state, found, instr, bindings, out, skipped ? nullptr : hashes.data());
        bindings.insert(instr.dst_var, std::span<const Value>(out));
        if (fresh_rows != nullptr) {
            if (looks_up_fresh_column(instr, *state.view().counters))
                fresh_rows->bound(instr.dst_var, mask, found);
            else
                fresh_rows->forget(instr.dst_var);
        }
        release_row_vec(std::move(out));
        release_hash_words(std::move(hashes));
        return;
    }
    if (skipped) found = mask;
    release_row_vec(std::move(out));
    const bool hashed = lookup_rows(view, found, bindings, instr.args, instr.col, instr.dst_var, hashes.data());
    found.xor_with(mask);  // now: the live rows whose key is missing
    if (found.any_live()) {
        std::optional<TakenColumn> taken = bindings.take(instr.dst_var);
        TOVELIN_ASSERT(taken.has_value(), "a lookup left its result unbound");
        fill_default_rows_hashed(state, found, instr, bindings, taken->column, hashed ? hashes.data() : nullptr);
        bindings.put_back(std::move(*taken));
    }
    if (fresh_rows != nullptr) fresh_rows->forget(instr.dst_var);
    release_hash_words(std::move(hashes));
}

void run_lookup_or_call(ExecutionState& state, Mask& mask, const ActionInstr& instr, Bindings& bindings) {
    TableView view = state.entry(instr.table).table.view();
    Mask found = mask;
    lookup_rows(view, found, bindings, instr.args, instr.col, instr.dst_var);
    Mask missing = found;
    missing.xor_with(mask);
    if (!missing.any_live()) return;
    const ExternalFunction& f = state.external_functions().get(instr.func);
    call_external_batch_into(f, state, missing, bindings, instr.call_args, instr.dst_var);
    found.union_with(missing);
    mask = std::move(found);
}

void run_call_with_fallback(ExecutionState& state, Mask& mask, const ActionInstr& instr, Bindings& bindings) {
    const ExternalFunction& f = state.external_functions().get(instr.func);
    Mask ok = mask;
    call_external_batch(f, state, ok, bindings, instr.args, instr.dst_var);
    Mask failed = ok;
    failed.xor_with(mask);
    if (!failed.any_live()) return;
    const ExternalFunction& g = state.external_functions().get(instr.fallback);
    call_external_batch_into(g, state, failed, bindings, instr.fallback_args, instr.dst_var);
    ok.union_with(failed);
    mask = std::move(ok);
}

void run_insert_if_eq(ExecutionState& state, Mask& mask, const ActionInstr& instr, const Bindings& bindings) {
    if (!instr.l.is_var() && !instr.r.is_var()) {
        if (instr.l.payload == instr.r.payload) stage_rows(state, mask, instr, bindings);
        return;
    }
    ArgSource l = source_of(instr.l, bindings), r = source_of(instr.r, bindings);
    ArgSources srcs = sources_of(instr.args, bindings);
    MaskWalk(mask, srcs).for_each_live([&](size_t i, std::span<const Value> row) {
        if (value_at(l, i) == value_at(r, i)) state.stage_insert(instr.table, row);
    });
}

void run_assert(Mask& mask, const ActionInstr& instr, const Bindings& bindings, bool want_equal) {
    if (!instr.l.is_var() && !instr.r.is_var()) {
        if ((instr.l.payload == instr.r.payload) != want_equal)
            for (size_t i = 0; i < mask.len(); ++i)
                if (mask.is_live(i)) mask.clear_row(i);
        return;
    }
    ArgSource srcs[] = {source_of(instr.l, bindings), source_of(instr.r, bindings)};
    const size_t len = mask.len();
    auto covers = [&](const ArgSource& s) { return !s.is_column() || s.len_or_value >= len; };
    if (covers(srcs[0]) && covers(srcs[1])) {
        // Operands that cover the batch (always, but for a failure the walk
        // reports): the live rows are found from the mask's words and each
        // pair of values compared in place.
        auto at = [](const ArgSource& s, size_t i) {
            return s.is_column() ? s.column[i] : Value(static_cast<uint32_t>(s.len_or_value));
        };
        std::span<uint64_t> words = mask.words_mut();
        for (size_t w = 0; w < words.size(); ++w)
            for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
                const size_t i = w * 64 + static_cast<size_t>(std::countr_zero(bits));
                if ((at(srcs[0], i) == at(srcs[1], i)) != want_equal) words[w] &= ~(uint64_t(1) << (i & 63));
            }
        return;
    }
    MaskWalk(mask, srcs).keep_if([&](size_t, std::span<const Value> v) { return (v[0] == v[1]) == want_equal; });
}

void run_assert_any_ne(Mask& mask, const ActionInstr& instr, const Bindings& bindings) {
    ArgSources srcs = sources_of(instr.args, bindings);
    size_t split = instr.split;
    MaskWalk(mask, srcs).keep_if([&](size_t, std::span<const Value> v) {
        TOVELIN_ASSERT(split <= v.size(), "a comparison split past its operands");
        size_t m = std::min(split, v.size() - split);
        for (size_t k = 0; k < m; ++k)
            if (v[k] != v[split + k]) return true;
        return false;
    });
}

void run_read_counter(ExecutionState& state, const ActionInstr& instr, Bindings& bindings) {
    Value v = Value::from_index(state.read_counter(instr.counter));
    std::vector<Value> column = take_value_vec();
    column.assign(bindings.matches(), v);
    bindings.insert(instr.dst_var, column);
    release_value_vec(std::move(column));
}

}  // namespace

namespace {

//! The fresh numbers of the one counter that a lookup's default rows take,
//! reserved with one step of the shared counter for all the rows the batch may
//! still build instead of one step per row, which threads building rows at once
//! would fight over. The numbers are reserved when the first row takes one,
//! not before: a batch whose rows others have built takes none. They go out in
//! the order the rows are built, so one thread gets those that stepping once
//! per row gives. What is left is handed back to the counter when no number was
//! taken after the reservation, and otherwise, in a parallel run, kept with the
//! run's shared rows for its later batches to take first.
class CounterBlock {
public:
    CounterBlock(ExecutionState& state, const ActionInstr& instr, const Mask& missing) {
        size_t counters = 0;
        for (const DefaultVal& d : instr.defaults)
            if (d.tag == DefaultVal::Tag::Counter) {
                ++counters;
                m_counter = d.counter;
            }
        if (counters != 1) return;
        const size_t rows = missing.count_live();
        if (rows < 2) return;
        m_counters = state.view().counters;
        m_wanted = rows;
        SharedDefaultRows* shared = state.shared_default_rows();
        if (shared != nullptr && shared->concurrent()) m_spares = shared;
    }
    //! What is left goes back, or to the place made for it with the numbers:
    //! lost, its numbers would be skipped by the run's later batches, which
    //! would then number their rows otherwise than at other thread counts.
    ~CounterBlock() {
        if (m_next != m_end && !m_counters->give_back(m_counter, m_end, m_next) && m_placed) {
            m_spares->keep_spare(m_counter, m_next, m_end);
            return;
        }
        if (m_placed) m_spares->drop_spare_place();
    }
    CounterBlock(const CounterBlock&) = delete;
    CounterBlock& operator=(const CounterBlock&) = delete;

    Value fresh(ExecutionState& state, CounterId counter) {
        if (m_counters == nullptr) return state.fresh_counter_value(counter);
        if (m_next == m_end) {
            if (m_wanted == 0) return state.fresh_counter_value(counter);
            if (m_spares != nullptr && m_spares->take_spare(m_counter, m_next, m_end, m_placed)) {
                m_placed = true;
            } else {
                // The place of what the block may leave, before the numbers.
                if (m_spares != nullptr && !m_placed) m_spares->make_spare_place();
                m_placed = m_spares != nullptr;
                m_next = m_counters->reserve(m_counter, m_wanted);
                m_end = m_next + m_wanted;
            }
        }
        if (m_wanted > 0) --m_wanted;
        return Value::from_index(m_next++);
    }

private:
    Counters* m_counters = nullptr;
    SharedDefaultRows* m_spares = nullptr;
    //! Whether the block holds a place among m_spares' kept ranges.
    bool m_placed = false;
    CounterId m_counter;
    size_t m_wanted = 0;  // rows of the batch that may still take a number
    uint64_t m_next = 0;
    uint64_t m_end = 0;
};

}  // namespace

namespace {

//! The default rows of a batch that one thread runs, whose only fresh
//! numbers are those of one counter (a constructor's new ids, and copies of
//! them), in one pass over the missing rows `at` (see SharedDefaultRows::
//! find_or_add_numbered): each row is built from the operands, looked up
//! among the run's shared rows and, on its first sighting, numbered and
//! written where the rows staged next lie; the numbers go out in the order of
//! the rows, as the batch's row by row lookups hand them out. False, with
//! nothing done, where the batch needs those lookups: a pooled state's or a
//! parallel run's rows, more than one counter, or no key hashes.
template <typename CheckCovers>
bool numbered_default_rows(ExecutionState& state, const ActionInstr& instr, const Bindings& bindings,
                           const ArgSources& key_srcs, uint64_t fresh_cols, std::span<const uint32_t> at,
                           const uint64_t* key_hashes, Value* rows, std::span<Value> column,
                           const CheckCovers& check_covers) {
    using Column = SharedDefaultRows::NumberedColumn;
    SharedDefaultRows& shared = *state.shared_default_rows();
    if (key_hashes == nullptr || shared.concurrent() || state.publishes_in_order() || at.back() >= column.size())
        return false;
    size_t counters = 0;
    CounterId counter;
    for (const DefaultVal& d : instr.defaults)
        if (d.tag == DefaultVal::Tag::Counter) {
            ++counters;
            counter = d.counter;
        }
    if (counters != 1) return false;
    const size_t key_len = key_srcs.size();
    const size_t width = key_len + instr.defaults.size();
    auto of_source = [](const ArgSource& s) {
        Column c;
        if (s.is_column()) {
            c.column = s.column;
        } else {
            c.value = Value(static_cast<uint32_t>(s.len_or_value));
        }
        return c;
    };
    absl::InlinedVector<Column, 4> columns(width);
    for (size_t k = 0; k < key_len; ++k) columns[k] = of_source(key_srcs[k]);
    for (size_t j = 0; j < instr.defaults.size(); ++j) {
        const DefaultVal& d = instr.defaults[j];
        Column& c = columns[key_len + j];
        if (((fresh_cols >> j) & 1) != 0) {
            c.copy = d.tag == DefaultVal::Tag::Counter ? Column::kNumber : static_cast<uint32_t>(d.column);
        } else if (d.tag == DefaultVal::Tag::CopyColumn) {
            c = columns[d.column];  // the same operand as the column copied
        } else {
            const ArgSource s = source_of(d.arg, bindings);
            check_covers(s);
            c = of_source(s);
        }
    }
    size_t kept = 0;
    // The rows kept are staged also when a later row stops the batch: the
    // shared rows hold them as staged.
    auto stage = [&] {
        if (kept != 0)
            state.stage_default_rows(instr.table, std::span<const Value>(rows, kept * width), width, every_row(kept));
    };
    try {
        shared.find_or_add_numbered(instr.table, key_len, columns, fresh_cols, at, key_hashes, *state.view().counters,
                                    counter, rows, kept, column.data(), instr.col.index());
    } catch (...) {
        stage();
        throw;
    }
    stage();
    return true;
}

//! fill_default_rows with the run's shared default rows: the batch's missing
//! rows are laid out with placeholders where fresh numbers go and looked up
//! together, and only a row kept takes its numbers. The rows are laid out an
//! operand at a time over the live rows, as stage_rows lays out an insert.
void fill_shared_default_rows(ExecutionState& state, const Mask& missing, const ActionInstr& instr,
                              const Bindings& bindings, std::span<Value> column, const ArgSources& key_srcs,
                              const uint64_t* key_hashes) {
    const size_t key_len = key_srcs.size();
    const size_t tail_len = instr.defaults.size();
    const size_t width = key_len + tail_len;
    // The columns that take fresh numbers: counters, and copies of them.
    uint64_t fresh_cols = 0;
    for (size_t j = 0; j < tail_len; ++j) {
        const DefaultVal& d = instr.defaults[j];
        TOVELIN_ASSERT(d.tag != DefaultVal::Tag::CopyColumn || d.column < key_len + j,
                       "a default row copies a column it has not built yet");
        if (d.tag == DefaultVal::Tag::Counter ||
            (d.tag == DefaultVal::Tag::CopyColumn && d.column >= key_len && ((fresh_cols >> (d.column - key_len)) & 1)))
            fresh_cols |= uint64_t(1) << j;
    }
    TOVELIN_ASSERT(instr.col.index() < width, "a lookup column past the end of its default row");
    const size_t live = missing.count_live();
    if (live == 0) return;
    // The room only grows: every entry a batch reads it writes first, and a
    // shrink would have the next larger batch clear the room again.
    struct Scratch {
        std::vector<Value> rows;
        std::vector<uint64_t> hashes;
        std::vector<uint32_t> at;
        std::vector<uint8_t> added;
    };
    Scratch& scratch = thread_scratch<Scratch>();
    if (scratch.at.size() < live) {
        scratch.hashes.resize(live);
        scratch.at.resize(live);
        scratch.added.resize(live);
    }
    if (scratch.rows.size() < live * width) scratch.rows.resize(live * width);
    uint32_t* const at = scratch.at.data();
    size_t n = 0;
    const std::span<const uint64_t> words = missing.words();
    for (size_t w = 0; w < words.size(); ++w)
        for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1)
            at[n++] = static_cast<uint32_t>(w * 64 + static_cast<size_t>(std::countr_zero(bits)));
    // Rows past the end of an operand's column stop the batch before any is
    // looked up, at the first such row.
    const size_t last = at[n - 1];
    auto check_covers = [&](const ArgSource& s) {
        if (!s.is_column() || last < s.len_or_value) return;
        const uint32_t* first = std::lower_bound(at, at + n, static_cast<uint32_t>(s.len_or_value));
        throw_walk_index(*first, s.len_or_value);
    };
    for (const ArgSource& s : key_srcs) check_covers(s);
    Value* const rows = scratch.rows.data();
    if (numbered_default_rows(state, instr, bindings, key_srcs, fresh_cols, std::span<const uint32_t>(at, n), key_hashes,
                              rows, column, check_covers))
        return;
    auto lay_out_operand = [&](const ArgSource& s, size_t c) {
        Value* out = rows + c;
        if (!s.is_column()) {
            const Value v(static_cast<uint32_t>(s.len_or_value));
            for (size_t g = 0; g < n; ++g, out += width) *out = v;
            return;
        }
        const Value* const src = s.column;
        for (size_t g = 0; g < n; ++g, out += width) *out = src[at[g]];
    };
    for (size_t k = 0; k < key_len; ++k) lay_out_operand(key_srcs[k], k);
    // Then each column after the key: a placeholder for a fresh number, a
    // copy of an earlier column, or an operand. The fresh columns are listed
    // for `complete`, which fills them in a row it keeps.
    struct Fresh {
        uint32_t col;   // column of the row
        uint32_t copy;  // the column copied, or kCounter
        CounterId counter;  // the counter numbering it (kCounter)
    };
    constexpr uint32_t kCounter = UINT32_MAX;
    absl::InlinedVector<Fresh, 2> fresh_at;
    for (size_t j = 0; j < tail_len; ++j) {
        const DefaultVal& d = instr.defaults[j];
        const size_t c = key_len + j;
        if (((fresh_cols >> j) & 1) != 0) {
            fresh_at.push_back({static_cast<uint32_t>(c),
                                d.tag == DefaultVal::Tag::Counter ? kCounter : static_cast<uint32_t>(d.column),
                                d.counter});
            Value* out = rows + c;
            for (size_t g = 0; g < n; ++g, out += width) *out = Value(0);
        } else if (d.tag == DefaultVal::Tag::CopyColumn) {
            Value* out = rows + c;
            for (size_t g = 0; g < n; ++g, out += width) *out = out[static_cast<ptrdiff_t>(d.column) - static_cast<ptrdiff_t>(c)];
        } else {
            const ArgSource s = source_of(d.arg, bindings);
            check_covers(s);
            lay_out_operand(s, c);
        }
    }
    uint64_t* const hashes = scratch.hashes.data();
    if (key_hashes != nullptr) {
        for (size_t g = 0; g < n; ++g) hashes[g] = SharedDefaultRows::hash_of_key_hash(instr.table, key_hashes[at[g]]);
    } else {
        for (size_t g = 0; g < n; ++g)
            hashes[g] = SharedDefaultRows::hash_of(instr.table, std::span<const Value>(rows + g * width, key_len));
    }
    CounterBlock fresh(state, instr, missing);
    // Called for every row kept: the fresh columns are read through a plain pointer.
    const Fresh* const fresh_cols_at = fresh_at.data();
    const size_t num_fresh = fresh_at.size();
    auto complete = [&](std::span<Value> built) {
        for (size_t f = 0; f < num_fresh; ++f) {
            const Fresh& c = fresh_cols_at[f];
            built[c.col] = c.copy == kCounter ? fresh.fresh(state, c.counter) : built[c.copy];
        }
    };
    // A parallel run looks the rows up shard by shard, a serial one in their
    // order (see SharedDefaultRows::find_or_add_batch).
    std::span<Value> laid(rows, n * width);
    state.shared_default_rows(instr.table, key_len, width, laid, std::span<const uint64_t>(hashes, n), fresh_cols,
                              complete, std::span<uint8_t>(scratch.added.data(), n));
    if (last >= column.size()) throw_walk_index(*std::lower_bound(at, at + n, static_cast<uint32_t>(column.size())), column.size());
    const Value* in = rows + instr.col.index();
    for (size_t g = 0; g < n; ++g, in += width) column[at[g]] = *in;
}

}  // namespace

void fill_default_rows(ExecutionState& state, const Mask& missing, const ActionInstr& instr, const Bindings& bindings,
                       std::span<Value> column) {
    fill_default_rows_hashed(state, missing, instr, bindings, column, nullptr);
}

namespace {

//! fill_default_rows, with the key hash of each missing row when `key_hashes`
//! is not null (indexed by row of the batch).
void fill_default_rows_hashed(ExecutionState& state, const Mask& missing, const ActionInstr& instr,
                              const Bindings& bindings, std::span<Value> column, const uint64_t* key_hashes) {
    ArgSources key_srcs = sources_of(instr.args, bindings);
    if (state.shared_default_rows() != nullptr && key_srcs.size() <= SharedDefaultRows::kMaxKey &&
        instr.defaults.size() <= SharedDefaultRows::kMaxTail)
        return fill_shared_default_rows(state, missing, instr, bindings, column, key_srcs, key_hashes);
    CounterBlock fresh(state, instr, missing);
    absl::InlinedVector<Value, 4> key(key_srcs.size());
    for (size_t i = 0; i < missing.len(); ++i) {
        if (!missing.is_live(i)) continue;
        for (size_t k = 0; k < key_srcs.size(); ++k) key[k] = value_at(key_srcs[k], i);
        std::span<const Value> row =
            state.default_row(instr.table, std::span<const Value>(key.data(), key.size()), [&](std::vector<Value>& built) {
                const size_t first = built.size() - key.size();
                for (const DefaultVal& d : instr.defaults) {
                    switch (d.tag) {
                        case DefaultVal::Tag::Arg:
                            built.push_back(d.arg.is_var()
                                                ? value_at(ArgSource::of_column(bindings.get(d.arg.variable())), i)
                                                : d.arg.value());
                            break;
                        case DefaultVal::Tag::Counter:
                            built.push_back(fresh.fresh(state, d.counter));
                            break;
                        case DefaultVal::Tag::CopyColumn:
                            TOVELIN_ASSERT(first + d.column < built.size(),
                                           "a default row copies a column it has not built yet");
                            built.push_back(built[first + d.column]);
                            break;
                    }
                }
            });
        TOVELIN_ASSERT(instr.col.index() < row.size(), "a lookup column past the end of its default row");
        if (i >= column.size()) throw_walk_index(i, column.size());
        column[i] = row[instr.col.index()];
    }
}

//! The rows of a batch for which each on-demand instruction of its program
//! has run: a range of words per position in the program, made when the first
//! InsertMissing asks for one (in place for the programs of the proof
//! encoding over a batch of the join's size).
class OnDemandRows {
public:
    std::span<uint64_t> of(size_t at, size_t words, size_t program_len) {
        if (m_words.empty()) {
            m_stride = words;
            m_words.assign(words * program_len, 0);
        }
        TOVELIN_ASSERT(words == m_stride && at < program_len, "on-demand rows of another batch");
        return {m_words.data() + at * m_stride, m_stride};
    }

private:
    absl::InlinedVector<uint64_t, 64> m_words;
    size_t m_stride = 0;
};

//! Runs the on-demand lookup-or-insert `instr` for the live rows of `rows`,
//! keeping the values its variable holds at the rows it ran for before.
void run_on_demand(ExecutionState& state, const Mask& rows, const ActionInstr& instr, Bindings& bindings,
                   FreshRows* fresh_rows) {
    std::optional<TakenColumn> before = bindings.take(instr.dst_var);
    Mask m = rows;
    run_lookup_or_insert_default(state, m, instr, bindings, fresh_rows);
    if (!before) return;
    std::span<const Value> now = bindings.get(instr.dst_var);
    for (size_t i = 0; i < rows.len(); ++i)
        if (rows.is_live(i)) before->column[i] = now[i];
    bindings.put_back(std::move(*before));
}

//! InsertMissing: the live rows whose key has no stored row run the
//! instructions the insert needs (each only for the rows it has not run for
//! yet), then stage their rows. A table the batch lookup does not take has
//! every row staged, as an Insert would. With `fresh_rows`, a key holding a
//! fresh number is known to be missing without a lookup.
void run_insert_missing(ExecutionState& state, Mask& mask, std::span<const ActionInstr> program,
                        const ActionInstr& instr, Bindings& bindings, OnDemandRows& done, FreshRows* fresh_rows) {
    TOVELIN_ASSERT(instr.split <= instr.args.size(), "an insert's key longer than its row");
    Mask missing = mask;
    {
        Mask stored = mask;
        const std::span<const AtomArg> key(instr.args.data(), instr.split);
        const bool skipped = fresh_rows != nullptr && fresh_rows->clear_fresh_keys(key, stored);
        if (!skipped || stored.any_live()) {
            RowVec out = take_row_vec();
            if (lookup_sorted_into(state.entry(instr.table).table.view(), stored, bindings, key,
                                   ColumnId::from_index(instr.split), out, nullptr))
                missing.xor_with(stored);
            release_row_vec(std::move(out));
        }
    }
    if (!missing.any_live()) return;
    if (!instr.needs.empty() && instr.needs.back() >= program.size())
        throw InternalError("internal error: an insert of missing keys run without the program it reads");
    const size_t words = (missing.len() + 63) / 64;
    for (uint32_t at : instr.needs) {
        std::span<uint64_t> ran = done.of(at, words, program.size());
        Mask todo = missing;
        std::span<uint64_t> w = todo.words_mut();
        bool any = false;
        for (size_t k = 0; k < words; ++k) {
            w[k] &= ~ran[k];
            any = any || w[k] != 0;
        }
        if (!any) continue;
        run_on_demand(state, todo, program[at], bindings, fresh_rows);
        for (size_t k = 0; k < words; ++k) ran[k] |= w[k];
    }
    stage_rows(state, missing, instr, bindings);
}

}  // namespace

void run_action_instrs(ExecutionState& state, Mask& mask, const ActionInstr& instr, Bindings& bindings) {
    switch (instr.kind) {
        case ActionKind::LookupOrInsertDefault:
            run_lookup_or_insert_default(state, mask, instr, bindings, nullptr);
            return;
        case ActionKind::LookupWithDefault: {
            const TableView view = state.entry(instr.table).table.view();
            if (!lookup_sorted_with_default(view, mask, bindings, instr.args, instr.col, instr.default_arg,
                                            instr.dst_var))
                view.lookup_with_default_vectorized(mask, bindings, instr.args, instr.col, instr.default_arg,
                                                    instr.dst_var);
            return;
        }
        case ActionKind::Lookup:
            lookup_rows(state.entry(instr.table).table.view(), mask, bindings, instr.args, instr.col, instr.dst_var);
            return;
        case ActionKind::LookupOrCallExternal:
            run_lookup_or_call(state, mask, instr, bindings);
            return;
        case ActionKind::Insert:
            stage_rows(state, mask, instr, bindings);
            return;
        case ActionKind::InsertIfEq:
            run_insert_if_eq(state, mask, instr, bindings);
            return;
        case ActionKind::Remove:
            stage_removals(state, mask, instr, bindings);
            return;
        case ActionKind::CallExternal:
            call_external_batch(state.external_functions().get(instr.func), state, mask, bindings, instr.args,
                                instr.dst_var);
            return;
        case ActionKind::CallExternalWithFallback:
            run_call_with_fallback(state, mask, instr, bindings);
            return;
        case ActionKind::AssertEq:
            run_assert(mask, instr, bindings, true);
            return;
        case ActionKind::AssertNe:
            run_assert(mask, instr, bindings, false);
            return;
        case ActionKind::AssertAnyNe:
            run_assert_any_ne(mask, instr, bindings);
            return;
        case ActionKind::ReadCounter:
            run_read_counter(state, instr, bindings);
            return;
        case ActionKind::InsertMissing: {
            OnDemandRows done;
            run_insert_missing(state, mask, {}, instr, bindings, done, nullptr);
            return;
        }
    }
    throw InternalError("internal error: unknown action instruction");
}

bool runs_alike_in_any_batches(std::span<const ActionInstr> instrs) {
    const ActionInstr* write = nullptr;
    for (const ActionInstr& in : instrs) {
        if (in.on_demand) return false;
        switch (in.kind) {
            case ActionKind::LookupOrInsertDefault:
            case ActionKind::Insert:
                if (write != nullptr) return false;
                write = &in;
                break;
            case ActionKind::Lookup:
            case ActionKind::AssertEq:
            case ActionKind::AssertNe:
            case ActionKind::AssertAnyNe:
            case ActionKind::ReadCounter:
                break;
            case ActionKind::LookupWithDefault:
            case ActionKind::LookupOrCallExternal:
            case ActionKind::InsertIfEq:
            case ActionKind::Remove:
            case ActionKind::CallExternal:
            case ActionKind::CallExternalWithFallback:
            case ActionKind::InsertMissing:
                return false;
        }
    }
    if (write == nullptr) return false;
    // A counter read takes one value for the whole batch: the write must not step it.
    for (const ActionInstr& in : instrs) {
        if (in.kind != ActionKind::ReadCounter) continue;
        for (const DefaultVal& d : write->defaults)
            if (d.tag == DefaultVal::Tag::Counter && d.counter == in.counter) return false;
    }
    return true;
}

std::optional<StoredKeyFilter> StoredKeyFilter::of(std::span<const ActionInstr> instrs,
                                                   std::span<const Variable> used) {
    StoredKeyFilter filter;
    for (const ActionInstr& in : instrs) {
        if (in.kind == ActionKind::ReadCounter) continue;
        if (in.kind != ActionKind::LookupOrInsertDefault) return std::nullopt;
        Probe probe{in.table, in.col, {}};
        for (const AtomArg& a : in.args) {
            KeyPart part;
            if (a.is_var()) {
                const auto at = std::lower_bound(used.begin(), used.end(), a.variable());
                if (at == used.end() || *at != a.variable()) return std::nullopt;
                part.column = static_cast<uint32_t>(at - used.begin());
            } else {
                part.value = a.value();
            }
            probe.key.push_back(part);
        }
        filter.m_probes.push_back(std::move(probe));
    }
    if (filter.m_probes.empty()) return std::nullopt;
    return filter;
}

size_t StoredKeyFilter::find_stored(const ExecutionState& state, const Value* columns, size_t stride, size_t n,
                                    std::span<uint64_t> stored) const {
    TOVELIN_ASSERT(n <= kMaxMatches && stored.size() * 64 >= n, "a filtered batch longer than its mask");
    std::fill(stored.begin(), stored.end(), 0);
    for (size_t m = 0; m < n; ++m) stored[m >> 6] |= uint64_t(1) << (m & 63);
    auto none = [&] {
        std::fill(stored.begin(), stored.end(), 0);
        return size_t(0);
    };
    Value found[kMaxMatches];
    absl::InlinedVector<SortedTable::KeyColumn, 4> keys;
    auto any = [&] { return std::any_of(stored.begin(), stored.end(), [](uint64_t w) { return w != 0; }); };
    for (const Probe& p : m_probes) {
        if (!any()) return 0;
        const TableView view = state.entry(p.table).table.view();
        if (view.kind() != TableKind::Sorted) return none();
        const SortedTable& t = static_cast<const SortedTable&>(view.table());
        if (p.key.size() != t.n_keys() || p.col.index() >= t.n_columns()) return none();
        keys.clear();
        for (const KeyPart& k : p.key)
            keys.push_back(k.column == KeyPart::kConst ? SortedTable::KeyColumn{nullptr, k.value}
                                                       : SortedTable::KeyColumn{columns + k.column * stride, Value(0)});
        t.lookup_column_batch(keys, n, stored, p.col, found, STALE, nullptr);
    }
    size_t count = 0;
    for (uint64_t w : stored) count += static_cast<size_t>(__builtin_popcountll(w));
    return count;
}

bool StoredKeyFilter::looks_up_every_key(const ExecutionState& state) const {
    for (const Probe& p : m_probes) {
        const TableView view = state.entry(p.table).table.view();
        if (view.kind() != TableKind::Sorted) return false;
        const SortedTable& t = static_cast<const SortedTable&>(view.table());
        if (p.key.size() != t.n_keys() || p.col.index() >= t.n_columns()) return false;
    }
    return true;
}

namespace {

//! The call `instr` of a function that gives its last argument where that
//! holds a fresh number: made for the other live rows of `mask` only, the
//! value at those rows being the argument itself. False, with nothing done,
//! when no live row's last argument holds a fresh number.
bool call_skipping_fresh_last_argument(ExecutionState& state, Mask& mask, const ActionInstr& instr,
                                       Bindings& bindings, const FreshRows& fresh) {
    if (instr.args.empty() || !instr.args.back().is_var() || instr.args.back().variable() == instr.dst_var)
        return false;
    Mask called = mask;
    if (!fresh.clear_fresh_keys(std::span<const AtomArg>(&instr.args.back(), 1), called)) return false;
    Mask given = mask;
    given.xor_with(called);  // the live rows whose last argument is fresh
    run_action_instrs(state, called, instr, bindings);
    std::optional<TakenColumn> out = bindings.take(instr.dst_var);
    TOVELIN_ASSERT(out.has_value(), "a call left its result unbound");
    const std::span<const Value> last = bindings.get(instr.args.back().variable());
    const std::span<const uint64_t> words = given.words();
    for (size_t w = 0; w < words.size(); ++w)
        for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
            const size_t i = w * 64 + static_cast<size_t>(std::countr_zero(bits));
            if (i >= out->column.size()) throw_walk_index(i, out->column.size());
            if (i >= last.size()) throw_walk_index(i, last.size());
            out->column[i] = last[i];
        }
    bindings.put_back(std::move(*out));
    called.union_with(given);
    mask = std::move(called);
    return true;
}

}  // namespace

size_t run_actions(ExecutionState& state, std::span<const ActionInstr> instrs, Bindings& bindings) {
    if (bindings.binds_nothing()) bindings.run_as_single_row();
    bindings.stop_taking_matches();
    Mask mask = Mask::new_all_live(bindings.matches());
    OnDemandRows done;
    FreshRows fresh;
    FreshRows* const fresh_rows = state.shared_default_rows() != nullptr ? &fresh : nullptr;
    for (const ActionInstr& instr : instrs) {
        if (!mask.any_live()) break;
        if (instr.on_demand) continue;
        switch (instr.kind) {
            case ActionKind::InsertMissing:
                run_insert_missing(state, mask, instrs, instr, bindings, done, fresh_rows);
                continue;
            case ActionKind::LookupOrInsertDefault:
                run_lookup_or_insert_default(state, mask, instr, bindings, fresh_rows);
                continue;
            case ActionKind::CallExternal:
            case ActionKind::CallExternalWithFallback: {
                // A call that gives one of its arguments keeps the fresh
                // numbers it gives known, so that the rows keyed by them
                // skip their lookups as well (a built term's home, the larger
                // or smaller of a union's two terms). The fallback of a call
                // has arguments of its own (a panic has none). Where no row
                // is made fresh, none is known either.
                if (fresh_rows == nullptr) {
                    run_action_instrs(state, mask, instr, bindings);
                    continue;
                }
                const ExternalFunctions& functions = state.external_functions();
                const ExternalFunction& called = functions.get(instr.func);
                if (!called.gives_its_fresh_last_argument() ||
                    !call_skipping_fresh_last_argument(state, mask, instr, bindings, fresh))
                    run_action_instrs(state, mask, instr, bindings);
                const bool fallback = instr.kind == ActionKind::CallExternalWithFallback;
                if (called.gives_an_argument_or_stored() &&
                    (!fallback ||
                     (instr.fallback_args.empty() && functions.get(instr.fallback).gives_an_argument_or_stored())))
                    fresh.bound_by_call(instr.dst_var, mask, instr.args, bindings);
                else
                    fresh.forget(instr.dst_var);
                continue;
            }
            case ActionKind::LookupWithDefault:
            case ActionKind::Lookup:
            case ActionKind::LookupOrCallExternal:
            case ActionKind::ReadCounter:
                fresh.forget(instr.dst_var);
                break;
            case ActionKind::Insert:
            case ActionKind::InsertIfEq:
            case ActionKind::Remove:
            case ActionKind::AssertEq:
            case ActionKind::AssertNe:
            case ActionKind::AssertAnyNe:
                break;
        }
        run_action_instrs(state, mask, instr, bindings);
    }
    return mask.count_live();
}

}  // namespace tovelin::zarnic
