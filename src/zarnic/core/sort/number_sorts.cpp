// zarnic/core/sort/number_sorts.cpp - the exact number sort objects, their terms
// and the correctly rounded conversion to double that BigRat and Rational share.
#include "zarnic/core/sort/number_sorts.h"

#include <bit>
#include <cmath>
#include <string>
#include <typeindex>

#include "zarnic/bridge/backend.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/relations/number_values.h"

namespace tovelin::zarnic::core {

namespace number_sorts {
namespace {

//! A base sort over one of the exact number types.
template <typename T>
class NumberSort final : public Sort {
public:
    using LeafTerm = TermId (*)(const BaseValues& values, Value value, TermDag& dag);
    // Both names are held as views, not copies, so the text passed in must outlive the sort; the
    // factories below pass string literals.
    NumberSort(std::string_view name, std::string_view class_name, void (*primitives)(EGraph&), LeafTerm leaf)
        : m_name(name), m_class_name(class_name), m_primitives(primitives), m_leaf(leaf) {}

    std::string_view name() const override { return m_name; }
    bridge::ColumnTy column_ty(const bridge::BackendEGraph& backend) const override {
        return bridge::ColumnTy::base_of(backend.base_values().get_ty<T>());
    }
    void register_type(bridge::BackendEGraph& backend) const override { backend.base_values().register_type<T>(); }
    std::optional<std::type_index> value_type() const override { return std::type_index(typeid(T)); }
    void register_primitives(const SortRef&, EGraph& egraph) const override { m_primitives(egraph); }
    // Forwards to the leaf function given at construction, the part that differs between number
    // types. It needs just the base values of the backend, so the same function also works without
    // a sort object.
    TermId reconstruct_termdag_leaf(const EGraph& egraph, Value value, TermDag& dag) const override {
        return m_leaf(egraph.backend().base_values(), value, dag);
    }
    //! "BaseSortImpl(BigIntSort)".
    std::string debug() const override { return "BaseSortImpl(" + std::string(m_class_name) + ")"; }

private:
    std::string_view m_name;
    std::string_view m_class_name;
    void (*m_primitives)(EGraph&);
    LeafTerm m_leaf;
};

TermId from_string_term(TermDag& dag, const BigInt& v) {
    return dag.app("from-string", {dag.lit(Literal::string(v.to_string()))});
}

}  // namespace
}  // namespace number_sorts

SortRef make_bigint_sort() {
    return std::make_shared<number_sorts::NumberSort<BigInt>>("BigInt", "BigIntSort", register_bigint_primitives,
                                                 bigint_leaf_term);
}

SortRef make_bigrat_sort() {
    return std::make_shared<number_sorts::NumberSort<BigRat>>("BigRat", "BigRatSort", register_bigrat_primitives,
                                                 bigrat_leaf_term);
}

SortRef make_rational_sort() {
    return std::make_shared<number_sorts::NumberSort<Rational>>("Rational", "RationalSort", register_rational_primitives,
                                                   rational_leaf_term);
}

TermId bigint_leaf_term(const BaseValues& values, Value value, TermDag& dag) {
    return number_sorts::from_string_term(dag, values.unwrap<BigInt>(value));
}

TermId bigrat_leaf_term(const BaseValues& values, Value value, TermDag& dag) {
    const BigRat q = values.unwrap<BigRat>(value);
    // Both literals first, then both applications, then the fraction.
    const TermId n = dag.lit(Literal::string(q.numer.to_string()));
    const TermId d = dag.lit(Literal::string(q.denom.to_string()));
    const TermId fn = dag.app("from-string", {n});
    const TermId fd = dag.app("from-string", {d});
    return dag.app("bigrat", {fn, fd});
}

TermId rational_leaf_term(const BaseValues& values, Value value, TermDag& dag) {
    const Rational q = values.unwrap<Rational>(value);
    const TermId n = dag.lit(Literal::integer(q.numer));
    const TermId d = dag.lit(Literal::integer(q.denom));
    return dag.app("rational", {n, d});
}

// Cuts q down to the bits a double can hold at this magnitude, rounds on the bits cut off, then
// scales. The sticky flag matters in a tie alone: it says the true value lies just above the
// halfway point.
double nearest_double(bool negative, uint64_t q, bool sticky, int64_t exp2) {
    // Significant bits of q: for q = 2^62 there is one leading zero, so len is 63.
    const int len = 64 - std::countl_zero(q);
    const int64_t top = len - 1 + exp2;  // the exponent of the leading bit
    double magnitude;
    // From 2^1024 on no finite double is near enough. Values just below it can still round up to
    // infinity in the ldexp step.
    if (top > 1023) {
        magnitude = HUGE_VAL;
    } else {
        // Normal results keep 53 bits; below 2^-1022 fewer, down to none.
        const int64_t keep = top >= -1022 ? 53 : top + 1075;
        // A 63-bit q in the normal range drops 10 bits. The minimum of 55 bits for q keeps drop at
        // 2 or more, so the shift by drop - 1 below stays valid.
        const int64_t drop = len - keep;
        // Shifting a 64-bit value by 64 or more is undefined, so this case must leave before the
        // shifts below.
        if (drop >= 64) {
            magnitude = 0.0;  // below half the smallest subnormal
        } else {
            uint64_t m = q >> drop;
            const uint64_t rest = q & ((uint64_t(1) << drop) - 1);
            const uint64_t half = uint64_t(1) << (drop - 1);
            // Ties go to even: with rest equal to half and no sticky bit, m = 5 becomes 6 while m
            // = 4 stays.
            if (rest > half || (rest == half && (sticky || (m & 1) != 0))) ++m;
            // Even after a carry m is at most 2^53, so the cast is exact and rounding happens just
            // once. For subnormal results exp2 + drop works out to -1074, the exponent of the
            // smallest subnormal.
            magnitude = std::ldexp(static_cast<double>(m), static_cast<int>(exp2 + drop));
        }
    }
    // The sign is applied last, so rounding is symmetric and a tiny negative value becomes -0.0.
    return negative ? -magnitude : magnitude;
}

double rational_to_double(int64_t p, int64_t q) {
    constexpr int64_t kExact = int64_t(1) << 53;
    // Integers up to 2^53 convert exactly, and a single IEEE division rounds correctly, so no wide
    // arithmetic is needed. q is positive and needs no lower bound.
    if (p >= -kExact && p <= kExact && q <= kExact) return static_cast<double>(p) / static_cast<double>(q);
    // Negating in unsigned arithmetic gives 2^63 for p = -2^63, where -p would overflow.
    const uint64_t a = p < 0 ? uint64_t(0) - static_cast<uint64_t>(p) : static_cast<uint64_t>(p);
    const uint64_t b = static_cast<uint64_t>(q);
    // Scale so that the quotient has 62 or 63 bits; the remainder is the sticky bit.
    const int64_t k = 62 - (64 - std::countl_zero(a)) + (64 - std::countl_zero(b));
    // With k >= 0 the shifted numerator stays below 2^126. For p = 2^60 and q = 3, k is 62 - 61 +
    // 2 = 3, and 2^63 / 3 has 62 bits.
    unsigned __int128 num = a, den = b;
    if (k >= 0) {
        num <<= k;
    } else {
        // Reached for p = -2^63 with q = 1 alone, where k = 62 - 64 + 1 = -1; the quotient is then
        // 2^62.
        den <<= -k;
    }
    const auto quotient = static_cast<uint64_t>(num / den);
    // The quotient carries a factor 2^k, which the exponent -k takes out again.
    return nearest_double(p < 0, quotient, num % den != 0, -k);
}

}  // namespace tovelin::zarnic::core
