/*
 * Checks the three text forms of a double, first against a table of exact strings, then by parsing
 * the text back. Comparing strings also covers what numeric equality cannot: NaN, which equals
 * nothing, and the sign of negative zero.
 */
#include "common/float_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace tovelin::float_text_test {
namespace {

// One value with its expected texts; a null entry skips that form, as for 5e-324, whose positional
// text would be very long.
struct FloatCase {
    double value;
    const char* positional;
    const char* with_fraction;
    const char* debug;
};

TEST(FloatText, Layouts) {
    const double inf = std::numeric_limits<double>::infinity();
    // Large values show their shortest digits padded with zeros, so 2^64 ends in 552000. The debug
    // form turns to an exponent between 1e15 and 1e16.
    const FloatCase cases[] = {
        {1.0, "1", "1.0", "1.0"},
        {0.1, "0.1", "0.1", "0.1"},
        {-2.5, "-2.5", "-2.5", "-2.5"},
        {0.0, "0", "0.0", "0.0"},
        {-0.0, "-0", "-0.0", "-0.0"},
        {123.456, "123.456", "123.456", "123.456"},
        {18446744073709551616.0, "18446744073709552000", "18446744073709552000.0", "1.8446744073709552e19"},
        {1e16, "10000000000000000", "10000000000000000.0", "1e16"},
        {1e15, "1000000000000000", "1000000000000000.0", "1000000000000000.0"},
        {1e-4, "0.0001", "0.0001", "0.0001"},
        {1.5e-7, "0.00000015", "0.00000015", "1.5e-7"},
        {5e-324, nullptr, nullptr, "5e-324"},
        {NAN, "NaN", "NaN", "NaN"},
        {inf, "inf", "inf", "inf"},
        {-inf, "-inf", "-inf", "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        if (c.positional) {
            EXPECT_EQ(float_to_positional(c.value), c.positional);
        }
        if (c.with_fraction) {
            EXPECT_EQ(float_to_positional_with_fraction(c.value), c.with_fraction);
        }
        EXPECT_EQ(float_to_debug(c.value), c.debug);
    }
}

TEST(FloatText, PositionalRoundTrips) {
    const double values[] = {1e300, 5e-324, 0.30000000000000004, 123456789.123, -9.87654321e-12,
                             std::numeric_limits<double>::max()};
    for (double v : values) {
        // The comparison is exact, so the text must carry enough digits to recover the same
        // double.
        EXPECT_EQ(std::strtod(float_to_positional(v).c_str(), nullptr), v) << float_to_positional(v);
        EXPECT_EQ(float_to_positional(v).find('e'), std::string::npos);
        EXPECT_EQ(std::strtod(float_to_debug(v).c_str(), nullptr), v);
    }
    // A 1 followed by 300 zeros, with no fraction.
    EXPECT_EQ(float_to_positional(1e300).size(), 301u);
}

}  // namespace
}  // namespace tovelin::float_text_test
