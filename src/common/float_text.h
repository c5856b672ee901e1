// common/float_text.h - shortest round-trip text of doubles.
//
// All forms use the fewest significant digits that read back as the same
// double. Special values are "NaN", "inf" and "-inf"; negative zero keeps its sign.
#pragma once

#include <string>

namespace tovelin {

//! Shortest digits of a finite |v|: v = 0.DIGITS x 10^exponent, DIGITS without
//! leading or trailing zeros ("0" with exponent 1 for zero).
struct ShortestDigits {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};
ShortestDigits shortest_digits(double v);

//! Positional text, no exponent, no trailing ".0": 1.0 -> "1", 0.1 -> "0.1",
//! 2^64 -> "18446744073709552000", -0.0 -> "-0".
std::string float_to_positional(double v);

//! Positional text that always shows a fraction: 1.0 -> "1.0", -0.0 -> "-0.0".
std::string float_to_positional_with_fraction(double v);

//! Debug text: positional with at least one decimal for 1e-4 <= |v| < 1e16,
//! otherwise scientific with a bare exponent: 1e16 -> "1e16", 1.5e-7 -> "1.5e-7".
std::string float_to_debug(double v);

}  // namespace tovelin
