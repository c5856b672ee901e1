// zarnic/query/table_entry.cpp - column index caches and counters.
#include "zarnic/query/table_entry.h"

namespace tovelin::zarnic {

std::shared_ptr<TupleIndexEntry> DeclaredTable::column_index(ColumnId col) const {
    std::shared_ptr<TupleIndexEntry> e;
    {
        std::lock_guard g(m_lock);
        if (col.index() >= m_column_indexes.size()) m_column_indexes.resize(col.index() + 1);
        auto& slot = m_column_indexes[col.index()];
        // The entry of the column list {col} that joins use: one index serves both.
        if (!slot) slot = index_cache.get_or_create(std::span<const ColumnId>(&col, 1));
        e = slot;
    }
    std::lock_guard g(e->lock);
    refresh_tuple_index(*e, table.view());
    return e;
}

void DeclaredTable::reset_column_indexes() {
    std::lock_guard g(m_lock);
    for (auto& slot : m_column_indexes) slot.reset();
    index_cache.drop_unheld();
}

Counters::Counters(const Counters& o) {
    m_counters.reserve(o.m_counters.size());
    for (const auto& c : o.m_counters) m_counters.push_back(std::make_unique<std::atomic<uint64_t>>(c->load()));
}

CounterId Counters::add() {
    CounterId id = CounterId::from_index(m_counters.size());
    m_counters.push_back(std::make_unique<std::atomic<uint64_t>>(0));
    return id;
}

std::atomic<uint64_t>& Counters::at(CounterId c) const {
    TOVELIN_ASSERT(c.index() < m_counters.size(), "a counter that does not exist");
    return *m_counters[c.index()];
}

uint64_t Counters::read(CounterId c) const { return at(c).load(); }

uint64_t Counters::inc(CounterId c) { return at(c).fetch_add(1); }

uint64_t Counters::reserve(CounterId c, uint64_t n) { return at(c).fetch_add(n); }

void Counters::give_back(CounterId c, uint64_t end, uint64_t used_end) {
    if (used_end < end) at(c).compare_exchange_strong(end, used_end);
}

}  // namespace tovelin::zarnic
