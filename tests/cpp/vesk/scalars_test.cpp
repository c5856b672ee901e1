/*
 * Checks the smallest value types: how ids print and compare, which doubles become a coefficient,
 * and how the default tolerance is taken from an environment string. The tolerance test passes
 * strings straight to the parsing function instead of changing the environment, and watches the
 * log through a sink that appends to a local list. A string that cannot be used yields the default
 * 1e-6, so the log is what tells the reasons apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "vesk/atol.h"
#include "vesk/coefficient.h"
#include "vesk/ids.h"
#include "vesk/logging.h"

namespace tovelin::vesk::scalars_test {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Ids, DisplayAndDebugForms) {
    EXPECT_EQ(VariableID(3).text(), "3");
    EXPECT_EQ(VariableID(3).debug(), "VariableID(3)");
    EXPECT_EQ(ConstraintID(3).debug(), "ConstraintID(3)");
    EXPECT_EQ(NamedFunctionID(3).debug(), "NamedFunctionID(3)");
    // Ids compare as numbers; as text, "10" would sort before "2".
    EXPECT_LT(VariableID(2), VariableID(10));
}

TEST(Coefficient, TryFromChecksInOrder) {
    struct Case {
        double x;
        std::optional<CoefficientError> error;
    };
    // Negative zero equals zero and is refused like it. The zero check is exact and has no
    // tolerance, since the smallest subnormal is accepted.
    const Case cases[] = {
        {-0.0, CoefficientError::Zero},
        {0.0, CoefficientError::Zero},
        {kInf, CoefficientError::Infinite},
        {-kInf, CoefficientError::Infinite},
        {kNaN, CoefficientError::NaN},
        {std::numeric_limits<double>::denorm_min(), std::nullopt},
        {std::numeric_limits<double>::max(), std::nullopt},
        {-2.5, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = Coefficient::try_from(c.x);
        if (c.error) {
            ASSERT_FALSE(r.ok()) << c.x;
            EXPECT_EQ(r.error(), *c.error) << c.x;
        } else {
            ASSERT_TRUE(r.ok()) << c.x;
            EXPECT_EQ(r->value(), c.x);
        }
    }
    EXPECT_EQ(coefficient_error_text(CoefficientError::Zero), "Coefficient must be non-zero");
    EXPECT_EQ(coefficient_error_text(CoefficientError::Infinite), "Coefficient must be finite");
    EXPECT_EQ(coefficient_error_text(CoefficientError::NaN), "Coefficient must be not NaN");
    EXPECT_EQ(Coefficient::try_from(-3.0)->abs().value(), 3.0);
    EXPECT_EQ(Coefficient::one().value(), 1.0);
}

// Owns its strings, because the sink is handed views that may not outlive the call.
struct Record {
    LogLevel level;
    std::string target;
    std::string message;
};

void capture(LogLevel level, std::string_view target, std::string_view message, void* user) {
    static_cast<std::vector<Record>*>(user)->push_back({level, std::string(target), std::string(message)});
}

TEST(ATol, EnvironmentValueGrammarAndMessages) {
    std::vector<Record> records;
    // Trace lets the more detailed levels through as well, so an empty list means that nothing was
    // logged.
    set_log_sink(capture, &records, LogLevel::Trace);
    struct Case {
        // No value here stands for an unset variable; no value in level means that no record is
        // expected.
        std::optional<std::string> raw;
        double expected;
        std::optional<LogLevel> level;
        std::string message;
    };
    const std::string positive = "Invalid VESK_DEFAULT_ATOL value (must be positive): ";
    const std::string nan_text = "Invalid VESK_DEFAULT_ATOL value (not a number): '";
    // The whole string must be a decimal number, an infinity or nan, so spaces, hex and an
    // exponent without digits fail. The sign check follows parsing: 1e400 overflows to inf and is
    // accepted, 1e-400 underflows to 0 and is refused as not positive, and nan parses but is
    // refused in the same way. +.5E+1 is 0.5 times 10, printed as 5. The last row, a byte that is
    // not valid UTF-8, falls back to the default without a record.
    const Case cases[] = {
        {std::nullopt, 1e-6, std::nullopt, ""},
        {"0.001", 0.001, LogLevel::Info, "Using VESK_DEFAULT_ATOL environment variable: 0.001"},
        {"1e-3", 0.001, LogLevel::Info, "Using VESK_DEFAULT_ATOL environment variable: 0.001"},
        {"+.5E+1", 5.0, LogLevel::Info, "Using VESK_DEFAULT_ATOL environment variable: 5"},
        {"2.", 2.0, LogLevel::Info, "Using VESK_DEFAULT_ATOL environment variable: 2"},
        {"inf", kInf, LogLevel::Info, "Using VESK_DEFAULT_ATOL environment variable: inf"},
        {"InFiNiTy", kInf, LogLevel::Info, "Using VESK_DEFAULT_ATOL environment variable: inf"},
        {"1e400", kInf, LogLevel::Info, "Using VESK_DEFAULT_ATOL environment variable: inf"},
        {"0", 1e-6, LogLevel::Warn, positive + "0. Using default 1e-6"},
        {"1e-400", 1e-6, LogLevel::Warn, positive + "0. Using default 1e-6"},
        {"-1", 1e-6, LogLevel::Warn, positive + "-1. Using default 1e-6"},
        {"nan", 1e-6, LogLevel::Warn, positive + "NaN. Using default 1e-6"},
        {"abc", 1e-6, LogLevel::Warn, nan_text + "abc'. Using default 1e-6"},
        {" 0.1", 1e-6, LogLevel::Warn, nan_text + " 0.1'. Using default 1e-6"},
        {"0.1 ", 1e-6, LogLevel::Warn, nan_text + "0.1 '. Using default 1e-6"},
        {".", 1e-6, LogLevel::Warn, nan_text + ".'. Using default 1e-6"},
        {"1e", 1e-6, LogLevel::Warn, nan_text + "1e'. Using default 1e-6"},
        {"0x10", 1e-6, LogLevel::Warn, nan_text + "0x10'. Using default 1e-6"},
        {"nan(1)", 1e-6, LogLevel::Warn, nan_text + "nan(1)'. Using default 1e-6"},
        {"", 1e-6, LogLevel::Warn, nan_text + "'. Using default 1e-6"},
        {"\xff", 1e-6, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // The list is shared by the cases, so it is emptied before each call to make the expected
        // count of one meaningful.
        records.clear();
        ATol atol = c.raw ? atol_from_environment_value(std::string_view(*c.raw)) : atol_from_environment_value(std::nullopt);
        EXPECT_EQ(atol.value(), c.expected) << c.raw.value_or("<unset>");
        if (!c.level) {
            EXPECT_TRUE(records.empty()) << c.raw.value_or("<unset>");
            continue;
        }
        // Stops here on a wrong count, since records[0] is read next.
        ASSERT_EQ(records.size(), 1u) << c.raw.value_or("<unset>");
        EXPECT_EQ(records[0].level, *c.level);
        EXPECT_EQ(records[0].target, "vesk::atol");
        EXPECT_EQ(records[0].message, c.message);
    }
    // A sink that admits only warnings never sees the info record.
    records.clear();
    set_log_sink(capture, &records, LogLevel::Warn);
    EXPECT_EQ(atol_from_environment_value(std::string_view("0.5")).value(), 0.5);
    EXPECT_TRUE(records.empty());
    // Detached before records is destroyed, as the sink was given a pointer to it.
    set_log_sink(nullptr, nullptr, LogLevel::Off);
}

TEST(ATol, DebugTextAndProcessDefault) {
    // The tolerance 1e-6 prints in exponent form and 0.001 in plain decimals.
    EXPECT_EQ(ATol(1e-6).debug(), "ATol(1e-6)");
    EXPECT_EQ(ATol(0.001).debug(), "ATol(0.001)");
    // The test runner does not set the variable, and the value never changes.
    if (std::getenv("VESK_DEFAULT_ATOL") == nullptr) {
        EXPECT_EQ(ATol::default_().value(), 1e-6);
    }
    EXPECT_EQ(ATol::default_(), ATol::default_());
}

}  // namespace
}  // namespace tovelin::vesk::scalars_test
