// zarnic/relations/pool.cpp - the thread-local pool sets.
#include "zarnic/relations/pool.h"

namespace tovelin::zarnic {
namespace {

thread_local bool t_pools_gone = false;

struct PoolSetHolder {
    PoolSet set;
    ~PoolSetHolder() { t_pools_gone = true; }
};

}  // namespace

PoolSet* PoolSet::local() {
    if (t_pools_gone) return nullptr;
    thread_local PoolSetHolder holder;
    return &holder.set;
}

void PoolSet::clear() {
    value_vecs.clear();
    row_vecs.clear();
    index_vecs.clear();
    offset_vecs.clear();
}

void clear_thread_pools() {
    if (PoolSet* p = PoolSet::local()) p->clear();
}

std::vector<Value> take_value_vec() {
    PoolSet* p = PoolSet::local();
    return p ? p->value_vecs.get() : std::vector<Value>{};
}
void release_value_vec(std::vector<Value>&& v) {
    if (PoolSet* p = PoolSet::local()) p->value_vecs.put(std::move(v));
}
std::vector<Value> take_row_vec() {
    PoolSet* p = PoolSet::local();
    return p ? p->row_vecs.get() : std::vector<Value>{};
}
void release_row_vec(std::vector<Value>&& v) {
    if (PoolSet* p = PoolSet::local()) p->row_vecs.put(std::move(v));
}
std::vector<uint32_t> take_index_vec() {
    PoolSet* p = PoolSet::local();
    return p ? p->index_vecs.get() : std::vector<uint32_t>{};
}
void release_index_vec(std::vector<uint32_t>&& v) {
    if (PoolSet* p = PoolSet::local()) p->index_vecs.put(std::move(v));
}
std::vector<RowId> take_offset_vec() {
    PoolSet* p = PoolSet::local();
    return p ? p->offset_vecs.get() : std::vector<RowId>{};
}
void release_offset_vec(std::vector<RowId>&& v) {
    if (PoolSet* p = PoolSet::local()) p->offset_vecs.put(std::move(v));
}

void clear_and_refill(std::vector<Value>& v) {
    v.clear();
    if (v.capacity() > 256) return;
    PoolSet* p = PoolSet::local();
    if (p == nullptr || p->row_vecs.kept() == 0) return;
    std::vector<Value> stored = p->row_vecs.get();
    if (stored.capacity() > 256) v = std::move(stored);
}

}  // namespace tovelin::zarnic
