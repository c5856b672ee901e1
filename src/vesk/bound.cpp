// vesk/bound.cpp - bound checks and texts.
#include "vesk/bound.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/float_text.h"

namespace tovelin::vesk {

// Creates checked bounds and gives the texts for bounds, their errors and variable kinds.
// Bound::create tests a pair of limits and returns either a Bound or a BoundError that carries the
// rejected pair, which text() words as a message and debug() prints as a structure. Bound::text
// relies on those checks when it chooses brackets.
std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::Continuous: return "Continuous";
        case Kind::Integer: return "Integer";
        case Kind::Binary: return "Binary";
        case Kind::SemiContinuous: return "SemiContinuous";
        case Kind::SemiInteger: return "SemiInteger";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

std::string BoundError::text() const {
    const std::string l = float_to_positional(lower), u = float_to_positional(upper);
    switch (variant) {
        case Variant::NotANumber: return "lower(" + l + ") or upper(" + u + ") never be NAN";
        case Variant::InvalidInfinity: return "lower(" + l + ") = +inf or upper(" + u + ") = -inf is not allowed";
        case Variant::UpperSmallerThanLower: return "Lower is larger than Upper: lower(" + l + ") > upper(" + u + ")";
    }
    return "";
}

std::string BoundError::debug() const {
    const char* name = variant == Variant::NotANumber        ? "NotANumber"
                       : variant == Variant::InvalidInfinity ? "InvalidInfinity"
                                                             : "UpperSmallerThanLower";
    return std::string(name) + " { lower: " + float_to_debug(lower) + ", upper: " + float_to_debug(upper) + " }";
}

Result<Bound, BoundError> Bound::create(double lower, double upper) {
    // NaN has to be caught first: each comparison below is false for it, so it would otherwise
    // pass as a valid limit.
    if (std::isnan(lower) || std::isnan(upper)) return Err(BoundError{BoundError::Variant::NotANumber, lower, upper});
    if (lower == std::numeric_limits<double>::infinity() || upper == -std::numeric_limits<double>::infinity())
        return Err(BoundError{BoundError::Variant::InvalidInfinity, lower, upper});
    // Equal limits are allowed, so a lower and upper of 3 give a bound holding a single point.
    if (lower > upper) return Err(BoundError{BoundError::Variant::UpperSmallerThanLower, lower, upper});
    return Bound(lower, upper);
}

// Builds the pair directly, with no Result to unwrap; create would accept it too, since only +inf
// below and -inf above are refused.
Bound Bound::unbounded() {
    return Bound(-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity());
}

std::string Bound::text() const {
    // An infinite end is not part of the range, so it gets a round bracket and a finite end a
    // square one: unbounded() prints as "(-inf, inf)". Each side tests one sign only, because
    // create lets no other infinity through.
    const bool open_lower = m_lower == -std::numeric_limits<double>::infinity();
    const bool open_upper = m_upper == std::numeric_limits<double>::infinity();
    return fmt::format("{}{}, {}{}", open_lower ? "(" : "[", open_lower ? "-inf" : float_to_positional(m_lower),
                       open_upper ? "inf" : float_to_positional(m_upper), open_upper ? ")" : "]");
}

}  // namespace tovelin::vesk
