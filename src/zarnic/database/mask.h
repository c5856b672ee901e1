// zarnic/database/mask.h - the live rows of an action batch and the walk over them.
//
// Rule actions run a batch at a time. A Mask has one bit per row of the batch;
// an instruction that fails for a row (a lookup that misses, a function with no
// result, a filter that does not hold) clears the row's bit and every later
// instruction skips the row. Mask operations only ever clear bits; the fallback
// instructions combine copies by xor and union. Rows that are not live get
// PLACEHOLDER_VALUE in every new column, so the columns of a batch stay aligned.
//
// The walk reads the operation's inputs (bound columns or constants) at each
// live row into a small reused array and hands it to the row function; no row
// allocates. Its length is the first column input's length, else the mask's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "zarnic/relations/atom_arg.h"
#include "zarnic/relations/ids.h"

namespace tovelin::zarnic {

//! Written into new columns at rows that are not live.
inline constexpr Value PLACEHOLDER_VALUE{0xFFFFFFFFu};

class Mask {
public:
    Mask() = default;
    ~Mask();
    //! A copy in storage from the thread's pool.
    Mask(const Mask& o);
    Mask(Mask&& o) noexcept : m_words(std::move(o.m_words)), m_len(std::exchange(o.m_len, 0)) {}
    Mask& operator=(const Mask& o);
    Mask& operator=(Mask&& o) noexcept;

    //! A mask of `len` bits, all set (storage from the thread's pool).
    static Mask new_all_live(size_t len) { return take_mask_range(0, len); }
    //! Pool storage grown to at least b bits with bits [a, b) set; a > b stops.
    static Mask take_mask_range(size_t a, size_t b);

    size_t len() const { return m_len; }
    bool is_live(size_t i) const { return i < m_len && ((m_words[i >> 6] >> (i & 63)) & 1) != 0; }
    void clear_row(size_t i);
    bool any_live() const;
    size_t count_live() const;
    //! In-place xor and union; the receiver first grows to the other's length.
    void xor_with(const Mask& other);
    void union_with(const Mask& other);
    std::span<const uint64_t> words() const { return m_words; }
    //! The bits to clear in place (bit i of word i / 64 is row i; bits past len() stay clear).
    std::span<uint64_t> words_mut() { return m_words; }

private:
    void grow_to(size_t len);

    std::vector<uint64_t> m_words;  // whole 128-bit blocks
    size_t m_len = 0;
};

//! One input of a mask operation: a bound column, or a constant (no column).
struct ArgSource {
    const Value* column = nullptr;
    size_t len_or_value = 0;

    static ArgSource of_column(std::span<const Value> c) { return {c.data(), c.size()}; }
    static ArgSource of_const(Value v) { return {nullptr, v.rep}; }
    bool is_column() const { return column != nullptr; }
};
using ArgSources = absl::InlinedVector<ArgSource, 4>;

[[noreturn]] void throw_walk_index(size_t index, size_t len);

//! The walk of one mask operation over a batch.
class MaskWalk {
public:
    MaskWalk(Mask& mask, std::span<const ArgSource> inputs) : m_mask(mask), m_inputs(inputs), m_row(inputs.size()) {
        m_walk_len = mask.len();
        for (const ArgSource& s : inputs)
            if (s.is_column()) {
                m_walk_len = s.len_or_value;
                break;
            }
    }

    //! One value per batch row: f's value, or PLACEHOLDER_VALUE (clearing a live
    //! row for which f gives nothing).
    //! The room is made once and cut back to the rows walked.
    template <typename F>
    void collect_into(std::vector<Value>& out, F&& f) {
        const size_t first = out.size();
        const size_t n = end();
        out.resize(first + n);
        Value* const at = out.data() + first;
        size_t i = 0;
        for (; i < n; ++i) {
            if (!m_mask.is_live(i)) {
                if (i >= m_walk_len) break;
                at[i] = PLACEHOLDER_VALUE;
                continue;
            }
            std::optional<Value> v = f(read_row(i));
            if (v) {
                at[i] = *v;
            } else {
                at[i] = PLACEHOLDER_VALUE;
                m_mask.clear_row(i);
            }
        }
        out.resize(first + i);
    }

    //! Writes f's value at each live row of `out`; a row without one leaves the mask.
    template <typename F>
    void write_into(std::span<Value> out, F&& f) {
        for (size_t i = 0; i < end(); ++i) {
            if (!m_mask.is_live(i)) {
                if (i >= m_walk_len) break;
                continue;
            }
            std::optional<Value> v = f(read_row(i));
            if (i >= out.size()) throw_walk_index(i, out.size());
            if (v)
                out[i] = *v;
            else
                m_mask.clear_row(i);
        }
    }

    //! Calls f(row index, values) for each live row.
    template <typename F>
    void for_each_live(F&& f) {
        for (size_t i = 0; i < end(); ++i) {
            if (m_mask.is_live(i))
                f(i, read_row(i));
            else if (i >= m_walk_len)
                break;
        }
    }

    //! Clears every live row for which keep(row index, values) is false.
    template <typename P>
    void keep_if(P&& keep) {
        for (size_t i = 0; i < end(); ++i) {
            if (m_mask.is_live(i)) {
                if (!keep(i, read_row(i))) m_mask.clear_row(i);
            } else if (i >= m_walk_len) {
                break;
            }
        }
    }

private:
    // A row that is not live is masked inside the walk; past the walk it ends it.
    size_t end() const { return m_walk_len > m_mask.len() ? m_walk_len : m_mask.len(); }

    std::span<const Value> read_row(size_t i) {
        for (size_t k = 0; k < m_inputs.size(); ++k) {
            const ArgSource& s = m_inputs[k];
            if (!s.is_column()) {
                m_row[k] = Value(static_cast<uint32_t>(s.len_or_value));
                continue;
            }
            if (i >= s.len_or_value) throw_walk_index(i, s.len_or_value);
            m_row[k] = s.column[i];
        }
        return std::span<const Value>(m_row.data(), m_row.size());
    }

    Mask& m_mask;
    std::span<const ArgSource> m_inputs;
    absl::InlinedVector<Value, 8> m_row;
    size_t m_walk_len = 0;
};

}  // namespace tovelin::zarnic
