// zarnic/relations/gmp_view.h - big numbers seen through GMP.
//
// Include only from source files: it brings in <gmp.h>. Views read a stored
// BigInt's limbs in place (no copy); Int and Rat own GMP results until they are
// turned back into stored records.
#pragma once

#include <cstdint>

#include <gmp.h>

#include "zarnic/relations/number_values.h"

namespace tovelin::zarnic::gmp {

static_assert(sizeof(mp_limb_t) == sizeof(uint64_t) && GMP_NAIL_BITS == 0, "64-bit GMP limbs expected");

//! A read-only GMP integer over a BigInt's limbs; the BigInt must outlive it.
class IntView {
public:
    explicit IntView(const BigInt& v);
    operator mpz_srcptr() const { return m_z; }

private:
    mpz_t m_z;
};

//! A read-only GMP rational over a BigRat's parts; the BigRat must outlive it.
class RatView {
public:
    explicit RatView(const BigRat& v);
    operator mpq_srcptr() const { return m_q; }

private:
    mpq_t m_q;
};

//! An owned GMP integer.
class Int {
public:
    Int() { mpz_init(m_z); }
    Int(const Int&) = delete;
    Int& operator=(const Int&) = delete;
    ~Int() { mpz_clear(m_z); }
    operator mpz_ptr() { return m_z; }
    operator mpz_srcptr() const { return m_z; }

private:
    mpz_t m_z;
};

//! An owned GMP rational.
class Rat {
public:
    Rat() { mpq_init(m_q); }
    Rat(const Rat&) = delete;
    Rat& operator=(const Rat&) = delete;
    ~Rat() { mpq_clear(m_q); }
    operator mpq_ptr() { return m_q; }
    operator mpq_srcptr() const { return m_q; }

private:
    mpq_t m_q;
};

// Functions for GMP's macros, which need plain pointers.
inline int sign(mpz_srcptr z) { return mpz_sgn(z); }
inline int sign(mpq_srcptr q) { return mpq_sgn(q); }
inline mpz_srcptr numer(mpq_srcptr q) { return mpq_numref(q); }
inline mpz_srcptr denom(mpq_srcptr q) { return mpq_denref(q); }
inline mpz_ptr numer_out(mpq_ptr q) { return mpq_numref(q); }
inline mpz_ptr denom_out(mpq_ptr q) { return mpq_denref(q); }

//! The bit length of |z| (0 for zero).
uint64_t bit_length(mpz_srcptr z);
//! The stored form of `z`.
BigInt to_bigint(mpz_srcptr z);
//! The stored form of `q`, which must be canonical (lowest terms, positive denominator).
BigRat to_bigrat(mpq_srcptr q);
//! The decimal text of `z`.
std::string decimal(mpz_srcptr z);

}  // namespace tovelin::zarnic::gmp
