// vesk/coefficient.h - the checked coefficient of a function term.
//
// A coefficient is a finite, non-zero double; Coefficient::try_from is the only
// way to make one from an arbitrary number.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace tovelin::vesk {

enum class CoefficientError : uint8_t { Zero, Infinite, NaN };

//! "Coefficient must be non-zero", "... finite", "... not NaN".
std::string_view coefficient_error_text(CoefficientError e);
//! The variant name.
std::string_view coefficient_error_debug(CoefficientError e);

class Coefficient {
public:
    //! Checks in the order NaN, infinite, zero; subnormal numbers are accepted.
    static Result<Coefficient, CoefficientError> try_from(double x);
    static constexpr Coefficient one() { return Coefficient(1.0); }

    constexpr double value() const { return m_value; }
    Coefficient abs() const { return Coefficient(m_value < 0 ? -m_value : m_value); }

    friend constexpr bool operator==(Coefficient a, Coefficient b) { return a.m_value == b.m_value; }
    friend constexpr auto operator<=>(Coefficient a, Coefficient b) { return a.m_value <=> b.m_value; }

    //! For code that has already established the invariant (sums and products
    //! checked by the function arithmetic).
    static constexpr Coefficient unchecked(double x) { return Coefficient(x); }

private:
    constexpr explicit Coefficient(double v) : m_value(v) {}
    double m_value;
};

}  // namespace tovelin::vesk
