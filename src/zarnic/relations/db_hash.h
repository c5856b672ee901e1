// zarnic/relations/db_hash.h - the rule database's one hash, and sharded maps.
//
// DbHasher folds 64-bit words as state = (state + w) * K and finishes with a
// left rotation by 26 bits. Row keys hash with `hash_values` (no length word);
// byte strings are first reduced to one word. Nothing is seeded per process:
// everything ordered by these hashes comes out the same in every run.
// A ShardedMap picks a key's shard from the bits just below the top seven, which
// the per-shard tables keep for themselves.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "zarnic/relations/ids.h"

namespace tovelin::zarnic {

struct ColumnConstraint;

class DbHasher {
public:
    static constexpr uint64_t K = 0xf1357aea2e62a9c5ull;

    constexpr void write_word(uint64_t w) { m_state = (m_state + w) * K; }
    void write_value(Value v) { write_word(v.rep); }
    //! Reduces `bytes` to one word and writes it.
    void write_bytes(std::span<const unsigned char> bytes);
    //! A text: its bytes, then the word 0xff.
    void write_str(std::string_view s) {
        write_bytes({reinterpret_cast<const unsigned char*>(s.data()), s.size()});
        write_word(0xff);
    }
    //! A list of column constraints: its length, then each one's kind, column and argument.
    void write_constraints(std::span<const ColumnConstraint> cs);
    constexpr uint64_t finish() const { return std::rotl(m_state, 26); }

private:
    uint64_t m_state = 0;
};

//! The hash of a row key: each Value as a word, no length; the empty key is 0.
inline uint64_t hash_values(std::span<const Value> key) {
    uint64_t h = 0;
    for (Value v : key) h = (h + v.rep) * DbHasher::K;
    return std::rotl(h, 26);
}

//! The reduction of a byte string to one word (used by DbHasher::write_bytes).
uint64_t reduce_bytes(std::span<const unsigned char> bytes);

//! How a finished hash selects one of 2^log2_shards shards.
struct ShardLayout {
    uint32_t log2_shards = 0;

    ShardId shard_of(uint64_t hash) const {
        if (log2_shards == 0) return ShardId(0);
        uint64_t s = (hash >> (57 - log2_shards)) & ((uint64_t(1) << log2_shards) - 1);
        return ShardId::from_index(s);
    }
    size_t shard_count() const { return size_t(1) << log2_shards; }
};

//! log2 of the shard count for the calling thread: 0 with one worker, else the
//! smallest power of two not below twice the worker count.
uint32_t default_log2_shards();

//! A vector of 2^log2_shards shards of a user-defined type S.
template <typename S>
class ShardedMap {
public:
    ShardedMap() : ShardedMap(ShardLayout{default_log2_shards()}) {}
    explicit ShardedMap(ShardLayout layout) : m_shards(layout.shard_count()), m_layout(layout) {}
    template <typename Arg>
    static ShardedMap new_with(const Arg& arg) {
        return new_with(ShardLayout{default_log2_shards()}, arg);
    }
    template <typename Arg>
    static ShardedMap new_with(ShardLayout layout, const Arg& arg) {
        ShardedMap m(ShardLayout{0});
        m.m_shards.clear();
        m.m_shards.reserve(layout.shard_count());
        for (size_t i = 0; i < layout.shard_count(); ++i) m.m_shards.emplace_back(arg);
        m.m_layout = layout;
        return m;
    }

    const S& shard(uint64_t hash) const { return m_shards.at(m_layout.shard_of(hash).index()); }
    S& shard_mut(uint64_t hash) { return m_shards.at(m_layout.shard_of(hash).index()); }
    std::span<const S> shards() const { return m_shards; }
    std::span<S> shards_mut() { return m_shards; }
    const ShardLayout& layout() const { return m_layout; }

private:
    std::vector<S> m_shards;
    ShardLayout m_layout;
};

//! The sum of the shards' entry counts (S provides size()).
template <typename S>
size_t sharded_len(const ShardedMap<S>& map) {
    size_t n = 0;
    for (size_t i = 0; i < map.shards().size(); ++i) n += map.shards()[ShardId::from_index(i).index()].size();
    return n;
}

}  // namespace tovelin::zarnic
