// zarnic/database/dependency_graph.h - the order in which tables are merged.
//
// A table's merge may read other tables (a merge function that looks another
// function up) and stage rows into others. Each table sits on a level one above
// the highest level of the tables it reads, so merging level by level merges a
// table only after everything it reads; its write dependencies get buffers of
// their own while it merges.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <optional>
#include "zarnic/relations/ids.h"

namespace tovelin::zarnic {

class DependencyGraph {
public:
    void add_table(TableId table) { add_table_with_deps(table, {}, {}); }
    //! Adds a table after the tables it reads; adding one twice stops.
    void add_table_with_deps(TableId table, std::span<const TableId> read_deps, std::span<const TableId> write_deps);

    size_t level_count() const { return m_levels.size(); }
    //! The tables of a level in the order they were added (empty for a level without tables).
    std::span<const TableId> level(LevelId l) const;
    //! The level of an added table; an unknown table stops.
    LevelId level_of(TableId t) const;
    //! The write dependencies of an added table in insertion order.
    std::span<const TableId> write_deps(TableId t) const;
    //! Marks an added table whose merge may take fresh numbers or stage rows
    //! beyond its write dependencies: its merge function is called in the
    //! order of the rows, on one thread.
    void set_merge_in_order(TableId t);
    bool merge_in_order(TableId t) const { return t.index() < m_in_order.size() && m_in_order[t.index()] != 0; }

private:
    struct TableSet {
        std::vector<TableId> order;
        bool insert(TableId t);
    };

    std::vector<TableSet> m_levels;
    std::vector<std::optional<LevelId>> m_table_level;
    std::vector<TableSet> m_write_deps;
    std::vector<uint8_t> m_in_order;
};

}  // namespace tovelin::zarnic
