// zarnic/database/shared_default_rows.h - the default rows that every state of one
// rule-set run shares.
//
// A lookup-or-insert that misses builds a default row for its key: constant
// columns, columns copied from the match, and fresh numbers of a counter (new
// e-class ids). Matches of one run come in many batches, each with a state of
// its own; without a shared record, a key missed by two batches got two rows
// with two fresh ids that the merge then had to union. The run's states look
// such rows up here first: a row of the same table and key whose columns other
// than the fresh ones are equal is the row the batch would build, up to the
// naming of its fresh ids, and is taken as it is. One row per key and run is
// staged then, whichever state builds it first, and no union is left for the
// merge to make. Rows are kept in shards of their own locks when the run is
// parallel and in one unlocked shard when it is not.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <absl/functional/function_ref.h>

#include "zarnic/relations/ids.h"

namespace tovelin::zarnic {

class Counters;

class SharedDefaultRows {
public:
    explicit SharedDefaultRows(bool concurrent);
    ~SharedDefaultRows();
    SharedDefaultRows(const SharedDefaultRows&) = delete;
    SharedDefaultRows& operator=(const SharedDefaultRows&) = delete;

    //! Rows of longer keys or more columns after the key are not shared.
    static constexpr size_t kMaxTail = 64;
    static constexpr size_t kMaxKey = UINT16_MAX - kMaxTail;

    //! `row` holds a key of `key_len` values followed by the columns of its
    //! default row; bit j of `fresh` marks tail column j (column key_len + j) as
    //! one that takes a fresh value; `hash` is `hash_of(table, key)`. Finds the
    //! row of (table, key) whose other columns equal `row`'s and copies it into
    //! `row` (returns false), or else has `complete` write the fresh columns into
    //! `row`, keeps it and returns true: the caller stages it. `complete` runs
    //! under the shard's lock.
    bool find_or_add_hashed(uint64_t hash, TableId table, size_t key_len, std::span<Value> row, uint64_t fresh,
                            absl::FunctionRef<void(std::span<Value>)> complete);
    //! The same for `hashes.size()` rows of one table and shape laid out back
    //! to back in `rows`, `width` values each: `added[i]` says whether row i was
    //! kept (also, for the rows looked up before it, when a `complete` throws).
    //! In a parallel run the rows are worked shard by shard, each shard's lock
    //! taken once for all its rows (shards another thread holds are come back
    //! to), so `complete` sees them in an order of shards and not of rows; two
    //! rows of one key still meet in their order.
    void find_or_add_batch(TableId table, size_t key_len, size_t width, std::span<Value> rows,
                           std::span<const uint64_t> hashes, uint64_t fresh,
                           absl::FunctionRef<void(std::span<Value>)> complete, std::span<uint8_t> added);

    //! Where a column of the rows of find_or_add_numbered comes from: a match
    //! column read at the row's index, a constant, or (a fresh column) the
    //! row's number or a copy of an earlier column.
    struct NumberedColumn {
        static constexpr uint32_t kNumber = UINT32_MAX;
        const Value* column = nullptr;  //!< null: `value`, or a fresh column
        Value value{0};
        uint32_t copy = kNumber;  //!< a fresh column's source: kNumber or the column copied
    };
    //! find_or_add_batch for the rows of a run on one thread (not concurrent())
    //! whose fresh columns take numbers of one counter, in one pass: row g is
    //! built from `columns` (key then tail; bit j of `fresh` marks tail column
    //! j fresh) at index at[g] of the match columns, with the key hash
    //! key_hashes[at[g]] (as hash_of_key_hash takes it), looked up, and, when
    //! kept, numbered and written to `kept` after the rows kept before it.
    //! The numbers are the counter's next ones in the order the rows are kept:
    //! all n are reserved when the first row is kept and those left are given
    //! back, as a batch's lookups take them. `result[at[g]]` gets column
    //! `result_col` of row g's row. `n_kept` counts the rows written to `kept`
    //! (also when a row stops the batch with an error).
    void find_or_add_numbered(TableId table, size_t key_len, std::span<const NumberedColumn> columns, uint64_t fresh,
                              std::span<const uint32_t> at, const uint64_t* key_hashes, Counters& counters,
                              CounterId counter, Value* kept, size_t& n_kept, Value* result, size_t result_col);

    //! What find_or_add_placed says of a row.
    enum Found : uint8_t {
        kNotLookedUp = 0,  //!< a later row's `complete` threw first
        kKept = 1,         //!< kept by this lookup: the caller stages it
        kFirstCopy = 2,    //!< found, and no state before the caller's place stages it
        kLaterCopy = 3,    //!< found, and a state before the caller's place (or the caller) stages it
    };
    //! An id for a place in the serial order of a pooled run (the publish order
    //! of MutationBuffer::set_publish_order), for find_or_add_placed; kNoPlace
    //! for a place too deep to record, past the run's room, or in a serial
    //! run. Ids hold until the next reset.
    static constexpr uint32_t kNoPlace = UINT32_MAX;
    uint32_t place_id(std::span<const uint32_t> place);
    //! find_or_add_batch for a state of a pooled run at `place` (of id
    //! `place_id`, or kNoPlace), marking each row with a Found in `found`: the
    //! state stages the rows it keeps and the copies marked kFirstCopy, and
    //! only those. The merge keeps the copy of a row that comes first in the
    //! serial order; each row of a parallel run remembers the place of a state
    //! that stages it, the first of those that looked it up, so that a state
    //! further on knows its copy would be dropped. Without places (a serial
    //! run's rows) every copy found is a first one.
    void find_or_add_placed(TableId table, size_t key_len, size_t width, std::span<Value> rows,
                            std::span<const uint64_t> hashes, uint64_t fresh,
                            absl::FunctionRef<void(std::span<Value>)> complete, std::span<uint8_t> found,
                            std::span<const uint32_t> place, uint32_t place_id);
    //! Whether a row of (table, key) whose columns outside `fresh` equal
    //! `row`'s is kept (`hash` as for find_or_add_hashed). It takes no lock:
    //! only while no state of the run adds rows.
    bool holds(uint64_t hash, TableId table, size_t key_len, std::span<const Value> row, uint64_t fresh) const;
    static uint64_t hash_of(TableId table, std::span<const Value> key);
    //! hash_of(table, key) from `hash_values(key)`, which a sorted table's
    //! lookup of the key has worked out already.
    static uint64_t hash_of_key_hash(TableId table, uint64_t key_hash) {
        return (key_hash + table.rep) * 0x9e3779b97f4a7c15ull;
    }

    //! Forgets every row, for a run that is parallel or not; the slots keep
    //! their room (up to 2^21 slots over all shards, past which a shard's are
    //! cut to twice what the last run needed), and only the slots a run
    //! filled are cleared when it filled few.
    void reset(bool concurrent);

    //! Makes the place of one kept range, which a batch of a parallel run
    //! makes before it reserves numbers for its rows (where running out of
    //! memory is an error of the run), so that keeping what it leaves from
    //! its destructor allocates nothing.
    void make_spare_place();
    //! Gives back a place make_spare_place made (or take_spare handed over), unused.
    void drop_spare_place() noexcept;
    //! Numbers of a counter that a batch of a parallel run reserved for its
    //! rows and did not take, when other batches have stepped the counter
    //! since: they are kept for the run's later batches, which take them before
    //! they step the counter, rather than lost. Takes the batch's place
    //! (make_spare_place) and allocates nothing.
    void keep_spare(CounterId counter, uint64_t begin, uint64_t end) noexcept;
    //! Sets [begin, end) to a kept range of `counter`, no longer kept; false
    //! when there is none. The range's place becomes the caller's (to keep
    //! what it leaves, or to drop), unless `placed` says it holds one already.
    bool take_spare(CounterId counter, uint64_t& begin, uint64_t& end, bool placed);
    //! Hands the kept ranges that end where their counter stands back to it,
    //! from the top down, and forgets every kept range.
    void give_back_spares(Counters& counters);

    //! Until the next reset, the batches of a parallel run are looked up row
    //! by row in their order, as a serial run's are, so that the fresh numbers
    //! of their rows go out in that order (a batch run from one thread after
    //! the run's parallel part has ended).
    void look_up_in_row_order() { m_in_row_order = true; }

    //! Rows kept.
    size_t size() const;
    //! Whether the rows are kept for a parallel run (in shards of their own locks).
    bool concurrent() const { return m_concurrent; }

private:
    struct Shard;
    struct Hint;
    class ShardLock;
    struct Spares;
    //! The shard from the top bits of the hash, the slot from the low ones.
    size_t shard_index(uint64_t hash) const { return m_shard_bits == 0 ? 0 : hash >> (64 - m_shard_bits); }
    void make_shards(bool concurrent);
    //! Forgets the rows of the first `n` shards.
    void forget_shards(size_t n);
    struct Places;
    struct Batch;
    //! The shard-by-shard walk of a parallel run's batch: each shard's rows are
    //! looked up in one go, under its lock.
    void look_up_by_shard(const Batch& batch);
    //! The walk of look_up_in_row_order: row by row, each under its shard's lock.
    void look_up_in_order(const Batch& batch);
    std::unique_ptr<Shard[]> m_shards;
    std::unique_ptr<Hint[]> m_hints;
    std::unique_ptr<Spares> m_spares;
    std::unique_ptr<Places> m_places;  // parallel runs only
    unsigned m_shard_bits = 0;
    bool m_concurrent = false;
    bool m_in_row_order = false;
};

}  // namespace tovelin::zarnic
