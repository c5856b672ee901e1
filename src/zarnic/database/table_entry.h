// zarnic/database/table_entry.h - a declared table with its caches, and the counters.
//
// Each table of a database is held with its specification, its optional name
// and the indexes built over it on demand: one per single column (used by
// constraint pushdown and column statistics) and one per column list (used by
// joins). A cached index follows its table by version, so it stays valid across
// merges. Copies of an entry share no index: the copy builds its own on demand;
// a moved entry keeps them.
// A column whose rows all hold one value (the subsumed flag of a table where
// nothing is subsumed) keeps only that value and how many rows hold it; its
// rows are listed once a second value or a row removed before it was seen
// turns up, and it answers as the listed index would have all along.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zarnic/relations/tuple_index.h"
#include "zarnic/relations/wrapped_table.h"

namespace tovelin::zarnic {

class Subset;

//! The single-column index of a declared table, brought up to the table's version.
struct ColumnIndexEntry {
    explicit ColumnIndexEntry(std::shared_ptr<TupleIndexEntry> index) : listed(std::move(index)) {}

    //! The rows by value: built once the column is not uniform. It is the
    //! table's cached index of the column list {col}, which the join reads too,
    //! unless the join had built that one before the column stopped being
    //! uniform: then the entry lists the rows in one of its own, as it lists them.
    std::shared_ptr<TupleIndexEntry> listed;
    //! While set, `listed` is not built and every row of [0, rows) held
    //! `value` and was live when it was taken in (no row when `rows` is 0).
    bool uniform = true;
    Value value;
    size_t rows = 0;
    TableVersion seen{0, RowId(0)};
    bool started = false;
    //! The values of the rows taken in so far, kept for statistics that were
    //! read without building `listed` (DeclaredTable::distinct_values); none
    //! until then.
    std::shared_ptr<struct ColumnValueCount> counted;
    std::mutex lock;  //!< held while the entry is refreshed or read
};

class DeclaredTable {
public:
    DeclaredTable(WrappedTable table, TableSpec spec, std::optional<std::string> name)
        : table(std::move(table)), spec(std::move(spec)), name(std::move(name)) {}
    DeclaredTable(const DeclaredTable& o) : table(o.table), spec(o.spec), name(o.name), index_cache(o.index_cache) {}
    DeclaredTable(DeclaredTable&& o) noexcept
        : table(std::move(o.table)), spec(std::move(o.spec)), name(std::move(o.name)),
          index_cache(std::move(o.index_cache)), m_column_indexes(std::move(o.m_column_indexes)) {}

    //! Narrows `subset` to the rows the index of `col` lists under `value` (the
    //! index brought up to the table's version); none listed leaves the empty subset.
    void narrow_to_value(ColumnId col, Value value, Subset& subset) const;
    //! The number of distinct values the index of `col` lists. Without
    //! `build_index`, a column whose index is not built (or was built before
    //! the table's rows were replaced) has its values counted instead, and
    //! the index is left to whoever reads it: the values seen are kept and
    //! the rows added since are taken in as the index takes them in, so the
    //! count is the index's count however the table changes.
    size_t distinct_values(ColumnId col, bool build_index = true) const;
    //! Forgets every column and join index that no one else holds (after a clear).
    void reset_column_indexes();

    WrappedTable table;
    TableSpec spec;
    std::optional<std::string> name;
    mutable TupleIndexCache index_cache;  //!< shared indexes over column lists, built on demand

private:
    mutable std::mutex m_lock;
    //! The index of `col`, refreshed (its listed rows too unless
    //! `refresh_listed` is false); its lock is held by the caller's guard.
    std::shared_ptr<ColumnIndexEntry> column_index(ColumnId col, std::unique_lock<std::mutex>& guard,
                                                   bool refresh_listed = true) const;

    mutable std::vector<std::shared_ptr<ColumnIndexEntry>> m_column_indexes;  // by ColumnId
};

//! The database's counters: atomic 64-bit numbers by CounterId.
class Counters {
public:
    Counters() = default;
    //! A copy holds the values read at the time of the copy.
    Counters(const Counters& o);
    Counters& operator=(const Counters&) = delete;

    CounterId add();
    uint64_t read(CounterId c) const;
    //! Reads the value for a row of a run's actions: the number stays the
    //! counter's, so a row may hold the number it hands out next.
    uint64_t read_out(CounterId c) const;
    //! Whether an action ever read the value of `c` (read_out): then a row
    //! may hold a number `c` hands out later.
    bool read_out_before(CounterId c) const;
    //! Adds 1 and returns the value before.
    uint64_t inc(CounterId c);
    //! Adds n and returns the value before: the numbers [before, before + n) are the caller's.
    uint64_t reserve(CounterId c, uint64_t n);
    //! Hands back the numbers [used_end, end) of a reservation ending at `end`
    //! when no number was taken after it (the counter still reads `end`);
    //! false when they could not be handed back.
    bool give_back(CounterId c, uint64_t end, uint64_t used_end);
    size_t size() const { return m_counters.size(); }

private:
    struct Slot {
        std::atomic<uint64_t> value{0};
        std::atomic<bool> read_out{false};
    };
    std::atomic<uint64_t>& at(CounterId c) const;
    Slot& slot(CounterId c) const;
    std::vector<std::unique_ptr<Slot>> m_counters;
};

}  // namespace tovelin::zarnic
