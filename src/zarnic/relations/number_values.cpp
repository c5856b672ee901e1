// zarnic/relations/number_values.cpp - storage, hashing and text of exact numbers.
#include "zarnic/relations/number_values.h"

#include <algorithm>
#include <cstring>

#include "zarnic/relations/gmp_view.h"

namespace tovelin::zarnic {

// Keeps big integers as a signed limb count beside either one limb in place or a heap array, and
// builds copying, equality, hashing and text on that pair. Limbs from outside go through `assign`,
// which drops high zero limbs, so equal numbers have equal counts and limbs; equality and hashing
// rely on this. Decimal text comes from GMP, which reads the limbs through views that own nothing.
BigInt::BigInt(int64_t v) {
    if (v == 0) return;
    // Negating in unsigned arithmetic covers INT64_MIN too: 0 - 2^63 wraps to 2^63, a magnitude
    // that signed negation could not hold.
    const uint64_t magnitude = v < 0 ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    m_inline = magnitude;
    m_size = v < 0 ? -1 : 1;
}

BigInt::BigInt(bool negative, std::span<const uint64_t> limbs) { assign(negative, limbs); }

BigInt::BigInt(const BigInt& o) { assign(o.is_negative(), o.limbs()); }

BigInt::BigInt(BigInt&& o) noexcept : m_size(o.m_size) {
    if (o.heap()) {
        m_heap = o.m_heap;
    } else {
        m_inline = o.m_inline;
    }
    // The source becomes zero, so its destructor does not free the array now owned here.
    o.m_size = 0;
    o.m_inline = 0;
}

BigInt& BigInt::operator=(const BigInt& o) {
    if (this != &o) {
        // The copy is made before the old storage goes, so a failed allocation leaves the target
        // unchanged.
        BigInt copy(o);
        *this = std::move(copy);
    }
    return *this;
}

BigInt& BigInt::operator=(BigInt&& o) noexcept {
    if (this != &o) {
        release();
        m_size = o.m_size;
        if (o.heap()) {
            m_heap = o.m_heap;
        } else {
            m_inline = o.m_inline;
        }
        o.m_size = 0;
        o.m_inline = 0;
    }
    return *this;
}

void BigInt::release() {
    if (heap()) delete[] m_heap;
    m_size = 0;
    m_inline = 0;
}

// Overwrites the storage without freeing it, so it may run only on a fresh object, as the
// constructors do.
void BigInt::assign(bool negative, std::span<const uint64_t> limbs) {
    size_t n = limbs.size();
    while (n > 0 && limbs[n - 1] == 0) --n;
    if (n > size_t(INT32_MAX)) throw InternalError("internal error: big integer too large");
    if (n <= 1) {
        m_inline = n == 0 ? 0 : limbs[0];
    } else {
        m_heap = new uint64_t[n];
        std::memcpy(m_heap, limbs.data(), n * sizeof(uint64_t));
    }
    m_size = n == 0 ? 0 : (negative ? -int32_t(n) : int32_t(n));
}

bool operator==(const BigInt& a, const BigInt& b) {
    // Equal signed counts mean equal sign and length, so the comparison below cannot run past
    // `lb`.
    if (a.m_size != b.m_size) return false;
    auto la = a.limbs(), lb = b.limbs();
    return std::equal(la.begin(), la.end(), lb.begin());
}

std::string BigInt::to_string() const { return gmp::decimal(gmp::IntView(*this)); }

std::string BigRat::to_string() const { return numer.to_string() + "/" + denom.to_string(); }

uint64_t InternTraits<BigInt>::hash(const BigInt& v) {
    DbHasher h;
    // The signed count separates 5 from -5, whose limbs are the same.
    h.write_word(static_cast<uint64_t>(static_cast<int64_t>(v.signed_size())));
    for (uint64_t limb : v.limbs()) h.write_word(limb);
    return h.finish();
}

uint64_t InternTraits<BigRat>::hash(const BigRat& v) {
    DbHasher h;
    h.write_word(InternTraits<BigInt>::hash(v.numer));
    h.write_word(InternTraits<BigInt>::hash(v.denom));
    return h.finish();
}

template <>
std::string BaseValueTraits<BigInt>::print(const BigInt& v) {
    return v.to_string();
}

template <>
std::string BaseValueTraits<BigRat>::print(const BigRat& v) {
    return v.to_string();
}

template <>
std::string BaseValueTraits<Rational>::print(const Rational& v) {
    return std::to_string(v.numer) + "/" + std::to_string(v.denom);
}

namespace gmp {

namespace {
const mp_limb_t kZeroLimb = 0;

void view_limbs(mpz_ptr z, const BigInt& v) {
    auto limbs = v.limbs();
    const mp_limb_t* p = limbs.empty() ? &kZeroLimb : reinterpret_cast<const mp_limb_t*>(limbs.data());
    mpz_roinit_n(z, p, v.signed_size());
}
}  // namespace

// The view borrows the limbs, so `v` must outlive it and stay unchanged meanwhile.
IntView::IntView(const BigInt& v) { view_limbs(m_z, v); }

RatView::RatView(const BigRat& v) {
    view_limbs(mpq_numref(m_q), v.numer);
    view_limbs(mpq_denref(m_q), v.denom);
}

// GMP reports one digit for zero, hence the separate case.
uint64_t bit_length(mpz_srcptr z) { return mpz_sgn(z) == 0 ? 0 : mpz_sizeinbase(z, 2); }

BigInt to_bigint(mpz_srcptr z) {
    const auto* limbs = reinterpret_cast<const uint64_t*>(mpz_limbs_read(z));
    return BigInt(mpz_sgn(z) < 0, std::span<const uint64_t>(limbs, mpz_size(z)));
}

BigRat to_bigrat(mpq_srcptr q) { return BigRat{to_bigint(mpq_numref(q)), to_bigint(mpq_denref(q))}; }

std::string decimal(mpz_srcptr z) {
    // Two extra bytes hold a minus sign and the terminator: -5 needs one digit plus two. The digit
    // estimate can be one too high, so the text is cut at its terminator afterwards.
    std::string text(mpz_sizeinbase(z, 10) + 2, '\0');
    mpz_get_str(text.data(), 10, z);
    text.resize(std::strlen(text.c_str()));
    return text;
}

}  // namespace gmp

}  // namespace tovelin::zarnic
