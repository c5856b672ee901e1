// zarnic/relations/pool.cpp - the thread-local pool sets.
#include "zarnic/relations/pool.h"

#include "zarnic/relations/merge_chunk.h"
#include "zarnic/relations/table_spec.h"

namespace tovelin::zarnic {

// Lends vectors and hash tables out of the calling thread's PoolSet and files them back when their
// users are done. Takes reach the set through local(), which may throw bad_alloc when it has to
// build the set; releases go through local_or_null(), which reports that as null, so they can run
// in destructors. When there is no set, a take yields an object without storage and a release
// leaves the object for its owner to free.
PoolSet* PoolSet::local() { return ThreadKept<PoolSet>::local(); }
PoolSet* PoolSet::local_or_null() noexcept { return ThreadKept<PoolSet>::local_or_null(); }

void PoolSet::clear() {
    value_vecs.clear();
    row_vecs.clear();
    index_vecs.clear();
    offset_vecs.clear();
    index_maps.clear();
    constraint_vecs.clear();
    masks.clear();
    hash_words.clear();
    instr_vecs.clear();
    index_tables.clear();
    staging_tables.clear();
    merge_vecs.clear();
    lazy_cells.clear();
    run_vecs.clear();
    shard_vecs.clear();
}

// A thread without pools has nothing to empty: none are made (this runs in
// destructors, where making them could fail).
void clear_thread_pools() {
    if (PoolSet* p = ThreadKept<PoolSet>::made()) p->clear();
}

namespace {

// The member pointer picks the pool. Callers get length 0 in each case but may not count on any
// capacity.
template <typename T, typename A>
std::vector<T, A> take_from(VecPool<T, A> PoolSet::*pool) {
    PoolSet* p = PoolSet::local();
    return p ? (p->*pool).get() : std::vector<T, A>{};
}

template <typename T, typename A>
void release_to(VecPool<T, A> PoolSet::*pool, std::vector<T, A>&& v) {
    // A vector without storage (most often one moved from) is nothing a pool
    // keeps: it costs no look-up of the thread's pools.
    if (v.capacity() == 0) return;
    // `v` is only a reference: when there is no set or put() turns it down, its storage stays with
    // the caller's object and is freed when that is destroyed or overwritten.
    if (PoolSet* p = PoolSet::local_or_null()) (p->*pool).put(std::move(v));
}

}  // namespace

std::vector<Value> take_value_vec() { return take_from(&PoolSet::value_vecs); }
void release_value_vec(std::vector<Value>&& v) { release_to(&PoolSet::value_vecs, std::move(v)); }
RowVec take_row_vec() { return take_from(&PoolSet::row_vecs); }
void release_row_vec(RowVec&& v) { release_to(&PoolSet::row_vecs, std::move(v)); }
std::vector<uint32_t> take_index_vec() { return take_from(&PoolSet::index_vecs); }
void release_index_vec(std::vector<uint32_t>&& v) { release_to(&PoolSet::index_vecs, std::move(v)); }
std::vector<RowId> take_offset_vec() { return take_from(&PoolSet::offset_vecs); }
void release_offset_vec(std::vector<RowId>&& v) { release_to(&PoolSet::offset_vecs, std::move(v)); }

std::vector<uint64_t> take_mask_words() { return take_from(&PoolSet::masks); }
void release_mask_words(std::vector<uint64_t>&& v) { release_to(&PoolSet::masks, std::move(v)); }
HashVec take_hash_words() { return take_from(&PoolSet::hash_words); }
void release_hash_words(HashVec&& v) { release_to(&PoolSet::hash_words, std::move(v)); }

template <typename T>
T KeptTablePool<T>::get() {
    PoolBusy busy(m_busy);
    if (m_free.empty()) return {};
    T t = std::move(m_free.back());
    m_free.pop_back();
    // Must subtract exactly what put() added for this table; m_held is unsigned, so a larger
    // amount could wrap and make the pool refuse later tables.
    m_held -= size_of(t);
    return t;
}

template <typename T>
void KeptTablePool<T>::put(T&& t) {
    PoolBusy busy(m_busy);
    if (!KeptTableKind<T>::keepable(t)) return;
    const uint64_t s = size_of(t);
    // A table that fills the budget exactly is kept: with a limit of 1048576 and 1000000 bytes
    // held, 48576 more still fit, 48577 do not.
    if (m_held + s > m_limit) return;
    // Comes before m_held changes, so a failed reserve leaves the count right, and the push_back
    // below then needs no allocation.
    if (!room_for_one_more(m_free)) return;
    t.clear();
    m_held += s;
    m_free.push_back(std::move(t));
}

template <typename T>
void KeptTablePool<T>::clear() {
    PoolBusy busy(m_busy);
    m_free.clear();
    // clear() keeps the list's own array; this asks for that to be given back too.
    m_free.shrink_to_fit();
    m_held = 0;
}

// The header declares these instantiations extern and the member bodies are only here, so a
// further table kind needs a line in both places.
template class KeptTablePool<RowHashTable>;
template class KeptTablePool<IndexMap>;

RowHashTable take_index_table() {
    PoolSet* p = PoolSet::local();
    return p ? p->index_tables.get() : RowHashTable{};
}

void release_index_table(RowHashTable&& t) {
    // Tables with shard bits pass this test but are refused by put().
    if (t.capacity() == 0) return;
    if (PoolSet* p = PoolSet::local_or_null()) p->index_tables.put(std::move(t));
}

IndexMap take_index_map() {
    PoolSet* p = PoolSet::local();
    return p ? p->index_maps.get() : IndexMap{};
}

void release_index_map(IndexMap&& m) {
    if (m.capacity() == 0) return;
    if (PoolSet* p = PoolSet::local_or_null()) p->index_maps.put(std::move(m));
}

std::vector<InstrRun> take_run_vec() { return take_from(&PoolSet::run_vecs); }
void release_run_vec(std::vector<InstrRun>&& v) { release_to(&PoolSet::run_vecs, std::move(v)); }

std::vector<RowHashTable::Entry> take_staging_entries() { return take_from(&PoolSet::staging_tables); }
void release_staging_entries(std::vector<RowHashTable::Entry>&& v) {
    release_to(&PoolSet::staging_tables, std::move(v));
}

std::vector<RowHashTable> take_shard_vec() { return take_from(&PoolSet::shard_vecs); }
void release_shard_vec(std::vector<RowHashTable>&& v) { release_to(&PoolSet::shard_vecs, std::move(v)); }

// Runs before the base destructor, while the vector is still whole; the base then frees whatever
// the pool did not take.
ShardTables::~ShardTables() { release_shard_vec(std::move(*this)); }

ShardTables::ShardTables(const ShardTables& o) : std::vector<RowHashTable>(take_shard_vec()) {
    assign(o.begin(), o.end());
}

ShardTables& ShardTables::operator=(const ShardTables& o) {
    // Assigns into the storage already here without visiting the pool. The self test matters
    // because assign() must not be given iterators into its own vector.
    if (this != &o) assign(o.begin(), o.end());
    return *this;
}

ShardTables& ShardTables::operator=(ShardTables&& o) noexcept {
    if (this != &o) {
        // Has to precede the base assignment, which would otherwise free the old storage instead
        // of pooling it. If the pool refuses, that assignment still frees it.
        release_shard_vec(std::move(*this));
        std::vector<RowHashTable>::operator=(std::move(o));
    }
    return *this;
}

void fill_lazy_slot(ShardTables& slot, size_t n, unsigned shard_bits) {
    std::vector<RowHashTable> v = take_shard_vec();
    // A taken vector has length 0, so all `n` elements are copies of this one prototype and carry
    // `shard_bits`.
    v.resize(n, RowHashTable(shard_bits));
    // The move assignment releases the slot's old vector only now, after the take above, so that
    // vector serves a later fill and not this one.
    slot = ShardTables(std::move(v));
}

std::vector<ColumnConstraint> take_constraint_vec() { return take_from(&PoolSet::constraint_vecs); }
void release_constraint_vec(std::vector<ColumnConstraint>&& v) { release_to(&PoolSet::constraint_vecs, std::move(v)); }
std::vector<MergeChunk> take_merge_vec() { return take_from(&PoolSet::merge_vecs); }
void release_merge_vec(std::vector<MergeChunk>&& v) { release_to(&PoolSet::merge_vecs, std::move(v)); }
std::vector<std::shared_ptr<const SharedSubset>> take_lazy_cells() { return take_from(&PoolSet::lazy_cells); }
void release_lazy_cells(std::vector<std::shared_ptr<const SharedSubset>>&& v) {
    release_to(&PoolSet::lazy_cells, std::move(v));
}

void clear_and_refill(RowVec& v) {
    v.clear();
    // The same 256 as the keep threshold of row_vecs: a vector of capacity 257 is worth keeping as
    // it is, while one of 256 would be refused by the pool, so replacing it below loses nothing
    // reusable.
    if (v.capacity() > 256) return;
    PoolSet* p = PoolSet::local();
    if (p == nullptr || p->row_vecs.kept() == 0) return;
    RowVec stored = p->row_vecs.get();
    if (stored.capacity() > 256) v = std::move(stored);
}

}  // namespace tovelin::zarnic
