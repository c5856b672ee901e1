// vesk/atol.cpp - the default tolerance and its strict number grammar.
#include "vesk/atol.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "common/float_text.h"
#include "vesk/logging.h"

namespace tovelin::vesk {
namespace {

// Works out the default tolerance from an environment variable and parses its number.
// ATol::default_() runs compute_default once, which hands the raw value to
// atol_from_environment_value; that checks the encoding, calls parse_strict_double and accepts
// only results above zero. Other outcomes end in kFallback, so no error reaches the caller. The
// parser checks the grammar itself before std::from_chars converts the digits.
constexpr std::string_view kTarget = "vesk::atol";

// Only `a` is lowered, so `b` must be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decodes each sequence in full, since correct lead and continuation bytes alone do not make valid
// UTF-8.
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t extra = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            extra = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // `i + extra` is the index of the sequence's last byte, so a sequence cut off by the end
        // of the text is refused before it is read.
        if (i + extra >= s.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        // Smallest code point for each count of continuation bytes. It refuses overlong forms: C0
        // 80 decodes to 0, below 0x80. The same test refuses surrogates and values above 0x10ffff.
        static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += extra + 1;
    }
    return true;
}

ATol compute_default() {
    const char* raw = std::getenv("VESK_DEFAULT_ATOL");
    if (raw == nullptr) return atol_from_environment_value(std::nullopt);
    return atol_from_environment_value(std::string_view(raw));
}

}  // namespace

std::optional<double> parse_strict_double(std::string_view text) {
    bool negative = false;
    std::string_view s = text;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        // std::from_chars takes no leading '+', so the sign is removed here and applied at the
        // end.
        s.remove_prefix(1);
    }
    if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (equals_ignoring_case(s, "nan"))
        return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();

    // digits [. digits] [e [sign] digits], with digits on at least one side of the point.
    size_t i = 0;
    size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    }
    // Refuses "", "." and "e5", while "5." and ".5" pass.
    if (int_digits + frac_digits == 0) return std::nullopt;
    const size_t mantissa_end = i;
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
        size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) {
            // Stops growing once it reaches 1e9, so a long run of exponent digits cannot overflow;
            // the remaining digits are still consumed and checked.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
            ++i, ++exp_digits;
        }
        if (exp_digits == 0) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    if (i != s.size()) return std::nullopt;

    double value = 0.0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    // from_chars leaves `value` unchanged here and does not say which end of the range was passed.
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: find the decimal magnitude of the
        // first significant digit to tell overflow (infinity) from underflow (zero).
        std::string_view mantissa = s.substr(0, mantissa_end);
        // The first nonzero digit sets the magnitude: "123" gives 3 (0.123 x 10^3) and "0.001"
        // gives -2 (0.1 x 10^-2).
        size_t first = mantissa.find_first_of("123456789");
        size_t point = mantissa.find('.');
        if (point == std::string_view::npos) point = mantissa.size();
        bool found = first != std::string_view::npos;
        // value = 0.d... x 10^(magnitude + exponent)
        long long magnitude = !found        ? 0
                              : first < point ? static_cast<long long>(point - first)
                                              : -static_cast<long long>(first - point - 1);
        // "1e400" has magnitude 1, and 1 + 400 is positive, so it becomes infinity; "1e-400" sums
        // to -399 and becomes zero.
        value = (found && magnitude + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

ATol atol_from_environment_value(std::optional<std::string_view> raw) {
    // An unset variable and one that is not valid UTF-8 both take the fallback with no log record.
    if (!raw || !valid_utf8(*raw)) return ATol(ATol::kFallback);
    auto parsed = parse_strict_double(*raw);
    if (!parsed) {
        if (log_enabled(LogLevel::Warn))
            log_record(LogLevel::Warn, kTarget,
                       "Invalid VESK_DEFAULT_ATOL value (not a number): '" + std::string(*raw) +
                           "'. Using default 1e-6");
        return ATol(ATol::kFallback);
    }
    // NaN fails this comparison as well, so it falls through to the warning along with zero and
    // negative numbers.
    if (*parsed > 0.0) {
        if (log_enabled(LogLevel::Info))
            log_record(LogLevel::Info, kTarget,
                       "Using VESK_DEFAULT_ATOL environment variable: " + float_to_positional(*parsed));
        return ATol(*parsed);
    }
    if (log_enabled(LogLevel::Warn))
        log_record(LogLevel::Warn, kTarget,
                   "Invalid VESK_DEFAULT_ATOL value (must be positive): " + float_to_positional(*parsed) +
                       ". Using default 1e-6");
    return ATol(ATol::kFallback);
}

ATol ATol::default_() {
    // Filled once; later reads need no lock because the value never changes.
    static std::once_flag once;
    static double value = kFallback;
    // call_once makes concurrent first callers wait until `value` is written, so none of them
    // reads it halfway. Changing the variable after that has no effect.
    std::call_once(once, [] { value = compute_default().value(); });
    return ATol(value);
}

std::string ATol::debug() const { return "ATol(" + float_to_debug(m_value) + ")"; }

}  // namespace tovelin::vesk
