// zarnic/relations/intern_table.h - append-only interners of one base value type.
//
// Equal values get the same Value: the index at which the value was first
// stored, so Values are dense and follow the order of first interning. Interning
// locks one of 2^log2_shards shards (chosen by the top bits of the value's hash);
// reading a Value back takes no lock. Shard tables hold only 32-bit indices and
// rehash from the stored values when they grow. Copies share the value vector and
// every shard, so a value interned through either is found through both.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zarnic/relations/concurrent_vec.h"
#include "zarnic/relations/db_hash.h"
#include "zarnic/relations/ids.h"

namespace tovelin::zarnic {

//! Hash and equality of an interned type. Specialise for new base value types.
template <typename T>
struct InternTraits;

template <>
struct InternTraits<int64_t> {
    static uint64_t hash(int64_t v) {
        DbHasher h;
        h.write_word(static_cast<uint64_t>(v));
        return h.finish();
    }
    static bool eq(int64_t a, int64_t b) { return a == b; }
};

//! Floats with a total order: all NaNs are one value, and -0.0 equals 0.0.
template <>
struct InternTraits<double> {
    //! The bits' high half is folded into the low one first: a round number's
    //! low mantissa bits are all zero, and the slot (the low bits of the hash)
    //! and the shard (its top bits) would be chosen from a few bits alone.
    static uint64_t hash(double v) {
        const uint64_t bits = std::isnan(v) ? 0x7ff8000000000000ull : std::bit_cast<uint64_t>(v + 0.0);
        DbHasher h;
        h.write_word(bits ^ (bits >> 32));
        return h.finish();
    }
    static bool eq(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }
};

template <>
struct InternTraits<std::string> {
    static uint64_t hash(const std::string& s) {
        DbHasher h;
        h.write_str(s);
        return h.finish();
    }
    static bool eq(const std::string& a, const std::string& b) { return a == b; }
};

template <typename T, typename Traits = InternTraits<T>>
class InternTable {
public:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

    explicit InternTable(uint32_t log2_shards = 4)
        : m_vals(std::make_shared<ConcurrentVec<T>>(ConcurrentVec<T>::from_vec(reserved()))),
          m_log2_shards(log2_shards) {
        for (size_t i = 0; i < (size_t(1) << log2_shards); ++i) m_shards.push_back(std::make_shared<Shard>());
    }

    //! The Value of a stored value equal to `value`, storing a copy first when none is.
    Value intern(const T& value) {
        uint64_t h = Traits::hash(value);
        Shard& shard = *m_shards[m_log2_shards == 0 ? 0 : h >> (64 - m_log2_shards)];
        std::lock_guard lock(shard.lock);
        {
            auto view = m_vals->read();
            uint32_t found = shard.find(h, [&](uint32_t i) { return Traits::eq(view[i], value); });
            if (found != kEmpty) return Value(found);
            // Room first, then the value: either step may run out of memory, and
            // neither leaves a value without its entry or an entry without its value.
            shard.make_room([&](uint32_t j) { return Traits::hash(view[j]); });
        }
        Value v = Value::from_index(m_vals->push(value));
        shard.place(shard.slots, h, v.rep);
        ++shard.used;
        return v;
    }

    //! A copy of the value behind `v`; a Value this table never handed out stops.
    T get(Value v) const {
        auto view = m_vals->read();
        TOVELIN_ASSERT(v.index() < view.size(), "interned value index out of bounds");
        return view[v.index()];
    }

    size_t size() const { return m_vals->len(); }
    uint32_t log2_shards() const { return m_log2_shards; }
    size_t shard_count() const { return m_shards.size(); }
    //! Whether both tables share shard i and the value vector.
    bool shares_storage_with(const InternTable& o) const {
        if (m_vals != o.m_vals || m_shards.size() != o.m_shards.size()) return false;
        for (size_t i = 0; i < m_shards.size(); ++i)
            if (m_shards[i] != o.m_shards[i]) return false;
        return true;
    }

private:
    static std::vector<T> reserved() {
        std::vector<T> v;
        v.reserve(512);
        return v;
    }

    struct Shard {
        std::mutex lock;
        std::vector<uint32_t> slots;  // indices into the values, kEmpty when free
        size_t used = 0;

        template <typename Eq>
        uint32_t find(uint64_t h, Eq&& eq) const {
            if (slots.empty()) return kEmpty;
            size_t mask = slots.size() - 1;
            for (size_t i = h & mask;; i = (i + 1) & mask) {
                uint32_t e = slots[i];
                if (e == kEmpty) return kEmpty;
                if (eq(e)) return e;
            }
        }
        //! Grows the slots when one more entry would pass the load limit.
        template <typename Rehash>
        void make_room(Rehash&& rehash) {
            if ((used + 1) * 4 <= slots.size() * 3) return;
            // Allocated before anything changes: a growth that fails leaves the shard as it was.
            std::vector<uint32_t> grown(slots.empty() ? 16 : slots.size() * 2, kEmpty);
            for (uint32_t e : slots)
                if (e != kEmpty) place(grown, rehash(e), e);
            slots.swap(grown);
        }
        static void place(std::vector<uint32_t>& into, uint64_t h, uint32_t index) {
            size_t mask = into.size() - 1;
            size_t i = h & mask;
            while (into[i] != kEmpty) i = (i + 1) & mask;
            into[i] = index;
        }
    };

    std::shared_ptr<ConcurrentVec<T>> m_vals;
    std::vector<std::shared_ptr<Shard>> m_shards;
    uint32_t m_log2_shards;
};

}  // namespace tovelin::zarnic
