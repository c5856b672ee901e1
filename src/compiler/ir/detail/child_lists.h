// compiler/ir/detail/child_lists.h - child lists interned by content.
//
// The node arena and the occurrence builder keep the children of their
// entries as ranges into one buffer of ids; a list met again gets the range
// it was given the first time. The buffer belongs to the owner (which reads
// it and may hand it on); the lists only index it, and must not move while
// they live.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "common/hash.h"
#include "compiler/ir/detail/id_index.h"
#include "compiler/ir/ir_node.h"

namespace tovelin::compiler::ir::detail {

//! The hash a child list is interned under: its length, then each id.
inline uint64_t child_list_hash(std::span<const uint32_t> ids) {
    FxHasher h;
    h.add_u64(ids.size());
    for (uint32_t id : ids) h.add_u64(id);
    return h.finish();
}

class ChildLists {
public:
    //! Lists of ranges into `buffer`, which outlives them.
    explicit ChildLists(const std::vector<uint32_t>* buffer) : m_buffer(buffer) {}
    ChildLists(const ChildLists&) = delete;
    ChildLists& operator=(const ChildLists&) = delete;

    //! The range of `list`, interned before under the hash `h`, or null.
    const ChildRange* find(std::span<const uint32_t> list, uint64_t h) const {
        auto it = m_index.find(Probe<std::span<const uint32_t>>{h, &list});
        return it != m_index.end() ? &m_ranges[*it] : nullptr;
    }
    //! Notes that the buffer now holds `list` (not interned yet) at `r`, under the hash `h`.
    void add(ChildRange r, uint64_t h) {
        auto list_id = static_cast<uint32_t>(m_ranges.size());
        m_ranges.push_back(r);
        m_hashes.push_back(h);
        m_index.insert(list_id);
    }

    uint64_t hash_of_id(uint32_t id) const { return m_hashes[id]; }
    bool id_matches(uint32_t id, std::span<const uint32_t> list) const {
        ChildRange r = m_ranges[id];
        return r.len == list.size() && std::equal(list.begin(), list.end(), m_buffer->begin() + r.start);
    }

private:
    std::vector<ChildRange> m_ranges;
    std::vector<uint64_t> m_hashes;
    const std::vector<uint32_t>* m_buffer;
    IdIndex<ChildLists> m_index = make_id_index(this);
};

}  // namespace tovelin::compiler::ir::detail
