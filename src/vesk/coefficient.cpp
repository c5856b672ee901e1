// vesk/coefficient.cpp - coefficient checks and error texts.
#include "vesk/coefficient.h"

#include <cmath>

namespace tovelin::vesk {

// Turns an arbitrary double into a checked coefficient and gives each rejection a fixed message
// and a variant name; both text functions switch over the error values that try_from returns, so a
// new value needs a case in each.
std::string_view coefficient_error_text(CoefficientError e) {
    switch (e) {
        case CoefficientError::Zero: return "Coefficient must be non-zero";
        case CoefficientError::Infinite: return "Coefficient must be finite";
        case CoefficientError::NaN: return "Coefficient must be not NaN";
    }
    return "";
}

std::string_view coefficient_error_debug(CoefficientError e) {
    switch (e) {
        case CoefficientError::Zero: return "Zero";
        case CoefficientError::Infinite: return "Infinite";
        case CoefficientError::NaN: return "NaN";
    }
    return "";
}

Result<Coefficient, CoefficientError> Coefficient::try_from(double x) {
    if (std::isnan(x)) return Err(CoefficientError::NaN);
    if (std::isinf(x)) return Err(CoefficientError::Infinite);
    // Holds for -0.0 too, so neither signed zero becomes a coefficient.
    if (x == 0.0) return Err(CoefficientError::Zero);
    return Coefficient(x);
}

}  // namespace tovelin::vesk
