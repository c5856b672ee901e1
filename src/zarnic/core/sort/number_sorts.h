// zarnic/core/sort/number_sorts.h - the exact number sorts: BigInt, BigRat, Rational.
//
// BigInt and BigRat are base sorts of every e-graph (added after f64, in that
// order). Rational, fractions of two 64-bit integers, belongs to the
// experimental engine, which adds it with `make_rational_sort`.
//
// None of these sorts has literals: a stored value is written back as a term of
// its own primitives, (from-string "n") for a BigInt, (bigrat (from-string "n")
// (from-string "d")) for a BigRat and (rational n d) for a Rational.
#pragma once

#include <cstdint>

#include "zarnic/core/sort.h"

namespace tovelin::zarnic {
class BaseValues;
class TermDag;
using TermId = uint32_t;
}  // namespace tovelin::zarnic

namespace tovelin::zarnic::core {

SortRef make_bigint_sort();
SortRef make_bigrat_sort();
SortRef make_rational_sort();

// The term of a stored value of each sort.
TermId bigint_leaf_term(const BaseValues& values, Value value, TermDag& dag);
TermId bigrat_leaf_term(const BaseValues& values, Value value, TermDag& dag);
TermId rational_leaf_term(const BaseValues& values, Value value, TermDag& dag);

void register_bigint_primitives(EGraph& egraph);
void register_bigrat_primitives(EGraph& egraph);
void register_rational_primitives(EGraph& egraph);

//! The double nearest to (q + f) * 2^exp2, where 0 < f < 1 when `sticky` and
//! f = 0 otherwise, negated when `negative`; ties go to the even significand,
//! tiny values to subnormals or a signed zero, huge ones to a signed infinity.
//! `q` must have at least 55 significant bits.
double nearest_double(bool negative, uint64_t q, bool sticky, int64_t exp2);
//! The double nearest to p / q (q > 0), ties to even.
double rational_to_double(int64_t p, int64_t q);

}  // namespace tovelin::zarnic::core
