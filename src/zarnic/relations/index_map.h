// zarnic/relations/index_map.h - the buffers of row offsets that hash indexes
// keep per key, and the insertion-ordered map of a one-column index.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zarnic/relations/ids.h"
#include "zarnic/relations/row_hash_table.h"

namespace tovelin::zarnic {

//! The smallest size class of at least `n` slots (2^class slots).
inline unsigned size_class_for(size_t n) { return n <= 1 ? 0u : static_cast<unsigned>(std::bit_width(n - 1)); }

//! A key's offsets: `len` RowIds at slots [start, start + 2^size_class).
struct OffsetBuffer {
    BufferIndex start;
    uint32_t len = 0;
    uint8_t size_class = 0;
};

//! An insertion-ordered map from a key Value to its buffer of row offsets:
//! the entries (each key with its buffer, in the order the keys were first
//! inserted) and a table of entry positions. The table finds a key by its
//! hash, or, while the keys are small and dense (e-class ids, row numbers), by
//! value in `direct`, so that look-ups in value order read memory in order.
struct IndexMap {
    std::vector<Value> keys;
    std::vector<OffsetBuffer> buffers;
    //! Key hash -> entry position (unused while keys are found by value).
    RowHashTable table;
    //! Value -> entry position, RowHashTable::kEmpty where none.
    std::vector<uint32_t> direct;
    bool by_value = true;

    //! Bytes of one entry: its key and its buffer.
    static constexpr size_t kEntryBytes = sizeof(Value) + sizeof(OffsetBuffer);
    //! The entries the map holds without growing: the smaller of the entry
    //! vectors' capacity and its table's (the hash table's slots and the
    //! array's, whichever it uses).
    size_t capacity() const {
        const size_t entries = keys.capacity() < buffers.capacity() ? keys.capacity() : buffers.capacity();
        const size_t positions = table.capacity() + direct.capacity();
        return entries < positions ? entries : positions;
    }
    //! Drops every entry, keeping the storage: the entry vectors' length
    //! becomes 0, the table is emptied, and keys are found by value again.
    void clear() {
        keys.clear();
        buffers.clear();
        if (table.size() != 0) table.clear();
        direct.clear();
        by_value = true;
    }
};

}  // namespace tovelin::zarnic
