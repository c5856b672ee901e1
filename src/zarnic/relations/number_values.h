// zarnic/relations/number_values.h - exact numbers stored as base values.
//
// BigInt is an integer of any size, BigRat a fraction of two BigInts and
// Rational a fraction of two 64-bit integers. All three are interned, never
// held inline in a Value. The fractions are always in lowest terms with a
// positive denominator (zero is 0/1), so equal numbers are equal records and
// intern to one Value.
//
// This header stays free of the arbitrary-precision library: BigInt keeps its
// magnitude as 64-bit limbs, least significant first, with a single limb held
// in place (no allocation for magnitudes below 2^64). The arithmetic lives in
// the sort files, which see the limbs through zarnic/relations/gmp_view.h.
//
// Size cap: no BigInt (nor a BigRat's numerator or denominator) ever holds more
// than `kMaxBigNumberBits` bits. A primitive whose exact result would be larger
// yields no value, so that shifts and powers of hostile size cannot exhaust the
// process's memory.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>

#include "zarnic/relations/base_values.h"
#include "zarnic/relations/intern_table.h"

namespace tovelin::zarnic {

//! The most bits a big number may hold: 2^26 bits, 8 MiB.
inline constexpr uint64_t kMaxBigNumberBits = uint64_t(1) << 26;

class BigInt {
public:
    BigInt() = default;
    explicit BigInt(int64_t v);
    //! The integer with magnitude `limbs` (least significant first; high zero
    //! limbs are dropped) and the given sign; zero is never negative.
    BigInt(bool negative, std::span<const uint64_t> limbs);
    BigInt(const BigInt& o);
    BigInt(BigInt&& o) noexcept;
    BigInt& operator=(const BigInt& o);
    BigInt& operator=(BigInt&& o) noexcept;
    ~BigInt() { release(); }

    bool is_zero() const { return m_size == 0; }
    bool is_negative() const { return m_size < 0; }
    //! The magnitude's limbs, least significant first, without high zero limbs.
    std::span<const uint64_t> limbs() const {
        return {data(), static_cast<size_t>(m_size < 0 ? -int64_t(m_size) : m_size)};
    }
    //! The limb count with the value's sign.
    int32_t signed_size() const { return m_size; }
    //! The decimal text: "-" before a negative value, no leading zeros.
    std::string to_string() const;

    friend bool operator==(const BigInt& a, const BigInt& b);

private:
    const uint64_t* data() const { return heap() ? m_heap : &m_inline; }
    bool heap() const { return m_size > 1 || m_size < -1; }
    void release();
    void assign(bool negative, std::span<const uint64_t> limbs);

    int32_t m_size = 0;  // signed limb count
    union {
        uint64_t m_inline = 0;
        uint64_t* m_heap;
    };
};

//! A fraction of BigInts in lowest terms, denominator at least 1.
struct BigRat {
    BigInt numer;
    BigInt denom{1};

    //! "n/d" (an integer as "n/1").
    std::string to_string() const;
    friend bool operator==(const BigRat& a, const BigRat& b) = default;
};

//! A fraction of 64-bit integers in lowest terms, denominator at least 1.
struct Rational {
    int64_t numer = 0;
    int64_t denom = 1;

    friend bool operator==(const Rational& a, const Rational& b) = default;
};

template <>
struct InternTraits<BigInt> {
    static uint64_t hash(const BigInt& v);
    static bool eq(const BigInt& a, const BigInt& b) { return a == b; }
};

template <>
struct InternTraits<BigRat> {
    static uint64_t hash(const BigRat& v);
    static bool eq(const BigRat& a, const BigRat& b) { return a == b; }
};

template <>
struct InternTraits<Rational> {
    static uint64_t hash(const Rational& v) {
        DbHasher h;
        h.write_word(static_cast<uint64_t>(v.numer));
        h.write_word(static_cast<uint64_t>(v.denom));
        return h.finish();
    }
    static bool eq(const Rational& a, const Rational& b) { return a == b; }
};

template <>
std::string BaseValueTraits<BigInt>::print(const BigInt& v);
template <>
std::string BaseValueTraits<BigRat>::print(const BigRat& v);
template <>
std::string BaseValueTraits<Rational>::print(const Rational& v);

}  // namespace tovelin::zarnic
