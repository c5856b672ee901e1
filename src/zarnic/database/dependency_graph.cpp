// zarnic/database/dependency_graph.cpp - levels and write dependencies of tables.
#include "zarnic/database/dependency_graph.h"

#include <algorithm>

#include "common/internal_error.h"

namespace tovelin::zarnic {

// Places each table on a merge level when it is added, and keeps its write dependencies and
// in-order mark in vectors indexed by table id. A level is fixed from the levels of the tables
// read, so those must be added first. Write dependencies do not affect the level.
bool DependencyGraph::TableSet::insert(TableId t) {
    // A linear search keeps insertion order and drops a write dependency listed twice.
    if (std::find(order.begin(), order.end(), t) != order.end()) return false;
    order.push_back(t);
    return true;
}

void DependencyGraph::add_table_with_deps(TableId table, std::span<const TableId> read_deps,
                                          std::span<const TableId> write_deps) {
    if (table.index() >= m_write_deps.size()) m_write_deps.resize(table.index() + 1);
    for (TableId w : write_deps) m_write_deps[table.index()].insert(w);
    if (table.index() >= m_table_level.size()) m_table_level.resize(table.index() + 1);
    if (m_table_level[table.index()]) throw InternalError("table " + table.debug() + " already added to graph");
    size_t level = 0;
    // Reading tables on levels 0 and 2 gives level 3; reading none gives level 0.
    if (!read_deps.empty()) {
        size_t highest = 0;
        for (TableId r : read_deps) highest = std::max(highest, level_of(r).index());
        level = highest + 1;
    }
    LevelId l = LevelId::from_index(level);
    m_table_level[table.index()] = l;
    // The highest level read already exists, so this grows the list by one level at most.
    if (l.index() >= m_levels.size()) m_levels.resize(l.index() + 1);
    // A table without a level is on none of the levels' lists: it goes to the
    // end of its level's without a look along it (most tables share level 0).
    m_levels[l.index()].order.push_back(table);
}

std::span<const TableId> DependencyGraph::level(LevelId l) const {
    if (l.index() >= m_levels.size()) return {};
    // The span views the level's own vector, so adding a table to this level can invalidate it.
    return m_levels[l.index()].order;
}

LevelId DependencyGraph::level_of(TableId t) const {
    TOVELIN_ASSERT(t.index() < m_table_level.size() && m_table_level[t.index()].has_value(),
                   "a table that is not in the dependency graph");
    return *m_table_level[t.index()];
}

std::span<const TableId> DependencyGraph::write_deps(TableId t) const {
    if (t.index() >= m_write_deps.size()) return {};
    return m_write_deps[t.index()].order;
}

void DependencyGraph::set_merge_in_order(TableId t) {
    (void)level_of(t);
    // Grows only when a table is marked; merge_in_order takes an index past the end as unmarked.
    if (t.index() >= m_in_order.size()) m_in_order.resize(t.index() + 1, 0);
    m_in_order[t.index()] = 1;
}

}  // namespace tovelin::zarnic
