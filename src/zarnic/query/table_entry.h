// zarnic/query/table_entry.h - a declared table with its caches, and the counters.
//
// Each table of a database is held with its specification, its optional name
// and the indexes built over it on demand, one per column list (used by joins);
// the one-column lists also serve constraint pushdown and column statistics. A cached index follows its table by version, so it stays valid across
// merges. Copies of an entry share no index: the copy builds its own on demand.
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

class DeclaredTable {
public:
    DeclaredTable(WrappedTable table, TableSpec spec, std::optional<std::string> name)
        : table(std::move(table)), spec(std::move(spec)), name(std::move(name)) {}
    DeclaredTable(const DeclaredTable& o) : table(o.table), spec(o.spec), name(o.name), index_cache(o.index_cache) {}
    DeclaredTable(DeclaredTable&& o) noexcept
        : table(std::move(o.table)), spec(std::move(o.spec)), name(std::move(o.name)),
          index_cache(o.index_cache), m_column_indexes(std::move(o.m_column_indexes)) {}

    //! The index of the column list {col} in `index_cache`, brought up to the table's version.
    std::shared_ptr<TupleIndexEntry> column_index(ColumnId col) const;
    //! Forgets every index that no one else holds (after a clear).
    void reset_column_indexes();

    WrappedTable table;
    TableSpec spec;
    std::optional<std::string> name;
    mutable TupleIndexCache index_cache;  //!< shared indexes over column lists, built on demand

private:
    mutable std::mutex m_lock;
    mutable std::vector<std::shared_ptr<TupleIndexEntry>> m_column_indexes;  // by ColumnId, entries of index_cache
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
    //! Adds 1 and returns the value before.
    uint64_t inc(CounterId c);
    //! Adds n and returns the value before: the numbers [before, before + n) are the caller's.
    uint64_t reserve(CounterId c, uint64_t n);
    //! Hands back the numbers [used_end, end) of a reservation ending at `end`
    //! when no number was taken after it (the counter still reads `end`).
    void give_back(CounterId c, uint64_t end, uint64_t used_end);
    size_t size() const { return m_counters.size(); }

private:
    std::atomic<uint64_t>& at(CounterId c) const;
    std::vector<std::unique_ptr<std::atomic<uint64_t>>> m_counters;
};

}  // namespace tovelin::zarnic
