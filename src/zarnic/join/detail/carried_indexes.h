// zarnic/join/detail/carried_indexes.h - indexes over row sets kept from one run of a rule set to the next.
//
// Included only by the executor's own sources in zarnic/join.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "zarnic/join/detail/row_sets.h"

namespace tovelin::zarnic::join_detail {

//! Indexes over row sets, kept from one run of a rule set to the next and
//! between the rules of a run.
//!
//! A run starts each atom from the rows its constraints select and indexes
//! such a set on first use; the next run of the same rules, when the table did
//! not change in between, selects the same rows and would build the same index
//! again (the detection rules' start sets are thousands of rows of one
//! operation, indexed at every run). The same holds for the sets that those
//! start sets narrow to: a narrowing by one key is the same rows in every rule
//! that probes the same operation's table by it, and the detection rules
//! index the same few hundred narrowings of a thousand rows or more again and
//! again (more than half of their narrowed sets' indexes, by rows). An index
//! is kept with what it was made from: its table (through a weak reference to
//! one of the table's own index entries, which a copied or dropped table does
//! not share), the table's version and live row count (a merge that adds or
//! retires rows, or a compaction or clear, changes one of them), the rows of
//! the set, the key columns and the constraints its rows passed (none for a
//! set whose rows all passed them). Only sorted tables, whose rows change only
//! by being added or retired, are kept. Start sets and narrowed sets are kept
//! in lists of their own, so that the many narrowings do not push out the
//! start sets. Safe to use from forked tasks.
class CarriedIndexes {
public:
    struct Key {
        std::weak_ptr<TupleIndexEntry> table;
        const TupleIndexEntry* table_ptr = nullptr;
        TableVersion version;
        size_t live = 0;
        //! The rows: a start set's are its shared subset's own, held instead
        //! of copied (they never change); a narrowed set's a copy.
        std::shared_ptr<const Subset> rows;
        Cols cols;
        ConstraintVec slow;
    };

    //! The process's lists (never destroyed: tasks of pools may use them until exit).
    static CarriedIndexes& start_sets() {
        static CarriedIndexes* carried = new CarriedIndexes(64, size_t(1) << 20);
        return *carried;
    }
    static CarriedIndexes& narrowed_sets() {
        static CarriedIndexes* carried = new CarriedIndexes(64, size_t(1) << 18);
        return *carried;
    }

    //! The index kept for `key` (whose `rows` and `slow` are compared as given), or null.
    std::shared_ptr<const TupleIndex> find(const TupleIndexEntry* table, const TableVersion& version, size_t live,
                                           const Subset& rows, std::span<const ColumnId> cols,
                                           std::span<const ColumnConstraint> slow);

    //! Keeps `index` under `key`; drops what no longer can be found (entries of
    //! tables that are gone or that changed since), then the oldest past the limits.
    void keep(Key key, std::shared_ptr<const TupleIndex> index);

private:
    //! At most `entries` indexes, over at most `rows` rows in all.
    CarriedIndexes(size_t entries, size_t rows) : m_max_entries(entries), m_max_rows(rows) {}
    struct Kept {
        Key key;
        std::shared_ptr<const TupleIndex> index;
    };
    static bool same_rows(const Subset& x, const Subset& y);
    const size_t m_max_entries;
    const size_t m_max_rows;
    std::mutex m_lock;
    std::vector<Kept> m_kept;
};

}  // namespace tovelin::zarnic::join_detail
