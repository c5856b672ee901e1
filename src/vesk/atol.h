// vesk/atol.h - the absolute tolerance for rounding and testing decision variables.
//
// The process-wide default is read once, at the first call of default_(), from
// the environment variable VESK_DEFAULT_ATOL; a missing, malformed or
// non-positive value falls back to 1e-6 (with a warning for the last two).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovelin::vesk {

class ATol {
public:
    static constexpr double kFallback = 1e-6;

    constexpr explicit ATol(double v) : m_value(v) {}

    //! The process-wide default tolerance; computed once, never fails.
    static ATol default_();

    constexpr double value() const { return m_value; }
    //! ATol(1e-6): the number in debug float form.
    std::string debug() const;

    friend constexpr bool operator==(ATol, ATol) = default;

private:
    double m_value;
};

//! The default computed from a raw environment value (nullopt when unset),
//! logging under the target "vesk::atol" as the default computation does.
ATol atol_from_environment_value(std::optional<std::string_view> raw);

//! Parses the whole of `text` as a double: optional sign, then decimal digits
//! with an optional point and exponent, or inf / infinity / nan in any case.
//! Nothing else (white space included) is accepted.
std::optional<double> parse_strict_double(std::string_view text);

}  // namespace tovelin::vesk
