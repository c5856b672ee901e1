// common/float_text.cpp - layouts of the shortest round-trip digits.
#include "common/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tovelin {
namespace {

// Text for NaN and infinities, or empty for finite values.
std::string special_text(double v) {
    // Tested before any sign is looked at, so a NaN with its sign bit set also prints without a
    // minus.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    return {};
}

// `d.exponent` is where the point falls, counted from the front of the digits: before them, past
// their end or between them.
std::string positional(const ShortestDigits& d, bool force_fraction) {
    std::string out = d.negative ? "-" : "";
    const std::string& digits = d.digits;
    int n = static_cast<int>(digits.size());
    if (d.exponent <= 0) {
        out += "0.";
        // Digits "15" with exponent -6 get six zeros: "0.00000015".
        out.append(static_cast<size_t>(-d.exponent), '0');
        out += digits;
    } else if (d.exponent >= n) {
        out += digits;
        out.append(static_cast<size_t>(d.exponent - n), '0');
        if (force_fraction) out += ".0";
    } else {
        // At least one digit lands on each side of the point, so `force_fraction` has nothing to
        // add here.
        out.append(digits, 0, static_cast<size_t>(d.exponent));
        out += '.';
        out.append(digits, static_cast<size_t>(d.exponent), std::string::npos);
    }
    return out;
}

}  // namespace

ShortestDigits shortest_digits(double v) {
    ShortestDigits out;
    // signbit also catches -0.0, which `v < 0` would miss.
    out.negative = std::signbit(v);
    double a = std::fabs(v);
    if (a == 0.0) {
        out.digits.push_back('0');
        out.exponent = 1;
        return out;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
    std::string_view text(buf, static_cast<size_t>(res.ptr - buf));  // d[.ddd]e[+-]XX
    size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    for (char c : mantissa) {
        if (c != '.') out.digits += c;
    }
    while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
    int exp10 = 0;
    // from_chars accepts a minus but not a plus, so a '+' is stepped over first.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exp10);
    // Moving the point in front of the first digit adds one: 1.5e-7 gives "15" and -6.
    out.exponent = exp10 + 1;
    return out;
}

std::string float_to_positional(double v) {
    // NaN and infinities must leave here: their to_chars text has no 'e' for shortest_digits to
    // split at.
    if (auto s = special_text(v); !s.empty()) return s;
    return positional(shortest_digits(v), false);
}

std::string float_to_positional_with_fraction(double v) {
    if (auto s = special_text(v); !s.empty()) return s;
    return positional(shortest_digits(v), true);
}

std::string float_to_debug(double v) {
    if (auto s = special_text(v); !s.empty()) return s;
    double a = std::fabs(v);
    // Zero lies below 1e-4, so it needs its own test to print as "0.0".
    if (a == 0.0 || (a >= 1e-4 && a < 1e16)) return positional(shortest_digits(v), true);
    ShortestDigits d = shortest_digits(v);
    std::string out = d.negative ? "-" : "";
    out += d.digits[0];
    if (d.digits.size() > 1) {
        out += '.';
        out.append(d.digits, 1, std::string::npos);
    }
    out += 'e';
    out += std::to_string(d.exponent - 1);
    return out;
}

}  // namespace tovelin
