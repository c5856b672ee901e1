// zarnic/join/detail/executor_scratch.h - the buffers of a free-join executor: sub-results, frames, deferred rows.
//
// Included only by the executor's own sources in zarnic/join. Each thread
// keeps a few sets of these buffers for the executors it makes next
// (executor_scratch.cpp), so that a run of many rules lays them out once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "common/flat_hash.h"
#include "common/unwritten_vector.h"
#include "zarnic/join/binding_frames.h"
#include "zarnic/join/detail/row_sets.h"

namespace tovelin::zarnic::join_detail {

struct MatPiece;

//! Adds a row of `key` to rows held flat, each with its key's number among
//! `keys` (which `by_key` keeps), as a sub-result holds them while it fills.
inline void add_keyed_row(FlatHashMap<Key, uint32_t, KeyHash>& by_key, std::vector<Key>& keys,
                          std::vector<uint32_t>& row_keys, std::vector<Value>& values, const Key& key,
                          std::span<const Value> row) {
    auto [it, inserted] = by_key.try_emplace(key, static_cast<uint32_t>(keys.size()));
    if (inserted) keys.push_back(key);
    row_keys.push_back(it->second);
    values.insert(values.end(), row.begin(), row.end());
}

//! A materialised sub-result: key tuple -> value rows, keys in first-seen order.
//! While it is filled its rows are appended flat, each with its key's number;
//! `seal` then lays them out by key (a key's rows in the order they came), so
//! that the store holds a few flat arrays however many keys it has.
struct MatStore {
    size_t width = 1;
    std::vector<Key> keys;
    FlatHashMap<Key, uint32_t, KeyHash> by_key;

    void add(const Key& key, std::span<const Value> row) { add_keyed_row(by_key, keys, m_row_keys, m_values, key, row); }
    //! Lays the rows out by key; no row is added after.
    void seal() { seal(std::span<MatPiece>()); }
    //! seal, the rows of `pieces` coming after the store's own, in the order
    //! of the pieces, as if added one by one: each piece is emptied once its
    //! rows are laid out, so that the rows are held once, not once in the
    //! pieces and again in the store's rows before they are laid out.
    void seal(std::span<MatPiece> pieces);
    //! Empties the store for another run, keeping its storage unless it
    //! held more than `kept` Values.
    void reset(size_t kept);
    //! The rows of key number `e` (`width` values each), once sealed.
    std::span<const Value> rows(size_t e) const {
        return std::span<const Value>(m_sorted).subspan(size_t(m_starts[e]) * width,
                                                        size_t(m_starts[e + 1] - m_starts[e]) * width);
    }

private:
    std::vector<uint32_t> m_row_keys;  // per row added, its key's number
    std::vector<Value> m_values;       // the rows added, flat
    std::vector<uint32_t> m_starts;    // per key, its first row; then the row count
    std::vector<Value> m_sorted;       // the rows by key, flat
};

//! The rows one executor added to a sub-result between two of its forks, at
//! their place in the serial run's order (numbered as the forks are: see
//! Executor::fork), so that the pieces in the order of their places are the
//! rows in the order the serial run adds them. Held as a store holds its rows
//! before they are laid out: the piece's keys once each, in the order of
//! their first rows, and per row its key's number among them.
struct MatPiece {
    std::vector<uint32_t> place;
    std::vector<Key> keys;
    std::vector<uint32_t> row_keys;
    std::vector<Value> values;  //!< per row, the store's `width` values

    //! Adds a row of `key`, whose number among the piece's keys `by_key` (the
    //! filling executor's, emptied when the piece is handed in) keeps.
    void add(FlatHashMap<Key, uint32_t, KeyHash>& by_key, const Key& key, std::span<const Value> row) {
        add_keyed_row(by_key, keys, row_keys, values, key, row);
    }
};

//! The sub-results of a run. Forked tasks fill one concurrently: each adds
//! to a piece of its own and hands in its pieces under the lock; once every
//! task is done the store is sealed with the pieces in place order
//! (`seal_with_pieces`).
struct MatStores {
    std::vector<MatStore> stores;
    std::mutex lock;
    std::vector<MatPiece> pieces;

    //! Seals `store` with the pieces handed in, in the order of their places,
    //! and drops them.
    void seal_with_pieces(MatStore& store);
};

using Frames = BindingFrames<RowSetRef>;

//! The frames of each stage position, at fixed addresses while the list grows.
//! A copy starts empty: a forked task's frames are its own.
class FrameStack {
public:
    FrameStack() = default;
    FrameStack(const FrameStack&) {}
    FrameStack& operator=(const FrameStack&) = delete;

    Frames& at(size_t pos) {
        while (m_frames.size() <= pos) m_frames.push_back(std::make_unique<Frames>());
        m_used = std::max(m_used, pos + 1);
        return *m_frames[pos];
    }
    //! Drops what every position holds, keeping the storage: those past the
    //! ones asked for since the last clear hold nothing (a run of a small plan
    //! after one of many stages would empty every position of the large one).
    void clear() {
        for (size_t p = 0; p < m_used; ++p) m_frames[p]->clear();
        m_used = 0;
    }

private:
    std::vector<std::unique_ptr<Frames>> m_frames;
    //! One past the last position asked for since the last clear.
    size_t m_used = 0;
};

//! Which atoms the stages after one position read: those whose last reading
//! position (see LaterAtoms) lies after it.
class LaterReads {
public:
    LaterReads(const uint16_t* last, size_t pos) : m_last(last), m_pos(pos) {}
    //! Whether a stage after the position reads the atom numbered `atom`.
    bool operator[](size_t atom) const { return m_last[atom] > m_pos; }

private:
    const uint16_t* m_last;
    size_t m_pos;
};

//! One stage list being run: the plan's stages in an order revised as the join
//! goes deeper, and the sub-result it fills (none for the rule's own stages).
//! Per atom, the last position whose stage reads it (0 for none: no position
//! lies before the first), worked out on first use, so that the atoms read
//! after any position are known in room linear in the atoms. Reordering from
//! a position permutes the stages from there on only: the atoms read there
//! stay the same, and only theirs are worked out again.
struct LaterAtoms {
    absl::InlinedVector<uint16_t, 16> last;
    //! The first position whose stage may have changed since `last` was
    //! worked out (SIZE_MAX: none).
    size_t stale_from = 0;

    void invalidate_from(size_t pos) { stale_from = std::min(stale_from, pos); }
};

struct StageRun {
    const JoinStages* stages = nullptr;
    absl::InlinedVector<uint16_t, 16> order;
    //! By position: the stage there may be deferred (see set_defer_flags).
    absl::InlinedVector<uint8_t, 16> defer;
    std::optional<MatId> into;
    //! Each run (a forked task's copy included) keeps its own.
    LaterAtoms later;
    //! The position after the stages of one candidate at most that the last
    //! reorder put first (none: SIZE_MAX); the join reorders again there.
    size_t after_single = SIZE_MAX;
    //! after_single of the join's first order: the position reached once,
    //! after the stages of one candidate at most that the join starts with.
    size_t after_first_singles = SIZE_MAX;
};

//! The rows a deferred stage gathered: `width` Values each, back to back (a
//! stage that binds nothing still counts its rows).
class DeferredRowBuffer {
public:
    //! Room for `n` more rows, written through the pointer returned (its
    //! values are not cleared first); the rows that were not written are
    //! dropped by keep_rows.
    Value* room(size_t n) {
        resize_unwritten(m_values, (m_rows + n) * m_width);
        return m_values.data() + m_rows * m_width;
    }
    //! Keeps `n` rows of the last room (the first ones).
    void keep_rows(size_t n) {
        m_rows += n;
        m_values.resize(m_rows * m_width);
    }
    void add_row(std::span<const Value> row) {
        m_values.insert(m_values.end(), row.begin(), row.end());
        ++m_rows;
    }
    size_t size() const { return m_rows; }
    bool empty() const { return m_rows == 0; }
    size_t width() const { return m_width; }
    const Value* data() const { return m_values.data(); }
    //! The Values stored (their storage is kept by reset).
    size_t capacity() const { return m_values.capacity(); }
    //! Drops every row; rows of `width` Values from here on.
    void reset(size_t width) {
        m_values.clear();
        m_width = width;
        m_rows = 0;
    }

private:
    UnwrittenVector<Value> m_values;
    size_t m_width = 0;
    size_t m_rows = 0;
};

//! The rows of a deferred stage: per row the values of `vars`. A serial run
//! reads them from its stage position's buffer; where forked tasks may copy
//! the list, `owner` keeps them alive.
struct DeferredRows {
    //! The stage's (column, variable) pairs: the row's values bind their variables in order.
    std::span<const std::pair<ColumnId, Variable>> vars;
    const DeferredRowBuffer* rows = nullptr;
    std::shared_ptr<const DeferredRowBuffer> owner;
};

//! The deferred rows of each stage position, at fixed addresses while the list
//! grows, reused by every run of that position. A copy starts empty.
class DeferredBuffers {
public:
    DeferredBuffers() = default;
    DeferredBuffers(const DeferredBuffers&) {}
    DeferredBuffers& operator=(const DeferredBuffers&) = delete;

    //! The position's buffer, emptied, for rows of `arity` Values.
    DeferredRowBuffer& take(size_t pos, size_t arity) {
        while (m_buffers.size() <= pos) m_buffers.push_back(std::make_unique<DeferredRowBuffer>());
        m_used = std::max(m_used, pos + 1);
        DeferredRowBuffer& b = *m_buffers[pos];
        b.reset(arity);
        return b;
    }
    //! Drops the buffers whose storage holds more than `values` Values (so
    //! that kept buffers do not hold the storage of one large stage for good).
    //! Only those taken since the last trim can have grown past it.
    void trim(size_t values) {
        for (size_t p = 0; p < m_used; ++p)
            // Emptied in place: trimming runs in an executor's destructor,
            // also while an out-of-memory error unwinds, and must not allocate.
            if (m_buffers[p]->capacity() > values) *m_buffers[p] = DeferredRowBuffer();
        m_used = 0;
    }

private:
    std::vector<std::unique_ptr<DeferredRowBuffer>> m_buffers;
    //! One past the last position taken since the last trim.
    size_t m_used = 0;
};

//! What an executor reads of one atom's table.
struct AtomCtx {
    const DeclaredTable* entry = nullptr;
    const Table* table = nullptr;
    std::span<const ColumnConstraint> slow;
    std::vector<std::pair<Cols, std::shared_ptr<TupleIndexEntry>>> table_indexes;
    //! The rows of a sorted table and their width (null for a displaced one),
    //! read once per run: the table does not change while the join runs.
    const RowBuffer* sorted_rows = nullptr;
    size_t width = 0;
    //! No slow constraint and no stale row: every row the table's index
    //! holds matches, and none is read to find out.
    bool plain = false;

    //! Back to a new one's state, keeping the storage of `table_indexes`
    //! (the next executor of the thread fills it again).
    void reset() {
        entry = nullptr;
        table = nullptr;
        slow = {};
        table_indexes.clear();
        sorted_rows = nullptr;
        width = 0;
        plain = false;
    }
};

//! What Executor::reorder rates a stage by apart from the counts of the
//! atoms' constrained columns, read from the stage at its first rating: its
//! candidates (SIZE_MAX: not read yet), its width, and its bound, fixed or
//! the largest count of up to three atoms (kMany: read from the stage).
struct StageRatingParts {
    static constexpr uint8_t kMany = 0xFF;
    size_t size = SIZE_MAX;
    uint32_t width = 0;
    uint32_t fixed_bound = 0;
    uint32_t atoms[3] = {0, 0, 0};
    uint8_t num_atoms = 0;
};

//! The buffers of an executor that outlive it: the frames and deferred rows of
//! each stage position, the bindings and the atoms' row-set slots. Each thread
//! keeps a few for the executors it makes next, so that a run of many rules
//! lays them out once instead of once per rule.
struct ExecutorScratch {
    FrameStack frames;
    DeferredBuffers deferred_rows;
    std::vector<RowSetRef> cur;
    std::vector<Value> vals;
    std::vector<uint8_t> bound;
    std::vector<DeferredRows> deferred;
    //! Reset, not emptied, between executors (see AtomCtx::reset).
    std::vector<join_detail::AtomCtx> atoms;
    //! Row sets that executors let go while nothing else held them, emptied,
    //! to be reused for their next sets (see Executor::retire).
    std::vector<RowSetRef> free_sets;
    //! The sub-results of a serial run.
    MatStores mats;
    //! The stores of `mats` that runs filled since the last clear (the
    //! others are empty already, and are not emptied again).
    size_t mats_used = 0;
    //! Executor::reorder's counts per atom and what it rates each stage by (assigned at each use).
    std::vector<size_t> reorder_counts;
    std::vector<StageRatingParts> reorder_parts;

    //! Empties everything, keeping the storage (but not that of large deferred
    //! rows or sub-results).
    void clear();
    static constexpr size_t kKeptValues = 4096;
    static constexpr size_t kKeptSets = 64;
};

//! The thread's kept executor buffers (at most kKept).
class ScratchShelf {
public:
    static std::unique_ptr<ExecutorScratch> take();
    static void put(std::unique_ptr<ExecutorScratch> s);

private:
    static constexpr size_t kKept = 8;
    struct Shelf {
        std::vector<std::unique_ptr<ExecutorScratch>> kept;
        Shelf() { kept.reserve(kKept); }
    };
};

//! How a probe reaches an index: the set's own, or the table's clipped to a range.
struct IndexHandle {
    const TupleIndex* index = nullptr;
    bool table_level = false;
    OffsetRange clip{};
};

}  // namespace tovelin::zarnic::join_detail
