// vesk/bound.h - kinds of decision variables and their bounds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tovelin::vesk {

enum class Kind : uint8_t { Continuous, Integer, Binary, SemiContinuous, SemiInteger };

//! The variant name: "Continuous", "Integer", ...
std::string_view kind_name(Kind kind);

struct BoundError {
    enum class Variant : uint8_t { NotANumber, InvalidInfinity, UpperSmallerThanLower };
    Variant variant;
    double lower;
    double upper;

    //! "lower(0) or upper(NaN) never be NAN", ...
    std::string text() const;
    //! NotANumber { lower: 0.0, upper: NaN }
    std::string debug() const;
};

//! A closed range [lower, upper]; infinite ends leave a side unbounded.
class Bound {
public:
    //! Checks NaN, then a +inf lower or -inf upper end, then lower > upper.
    static Result<Bound, BoundError> create(double lower, double upper);
    static constexpr Bound of_binary() { return Bound(0.0, 1.0); }
    static Bound unbounded();

    constexpr double lower() const { return m_lower; }
    constexpr double upper() const { return m_upper; }

    //! [0, 1], (-inf, 5], [0.5, inf), (-inf, inf).
    std::string text() const;
    //! "Bound" followed by the text form.
    std::string debug() const { return "Bound" + text(); }

    friend bool operator==(const Bound&, const Bound&) = default;

    //! For callers that have checked the invariant themselves.
    static constexpr Bound unchecked(double lower, double upper) { return Bound(lower, upper); }

private:
    constexpr Bound(double lower, double upper) : m_lower(lower), m_upper(upper) {}
    double m_lower;
    double m_upper;
};

}  // namespace tovelin::vesk
