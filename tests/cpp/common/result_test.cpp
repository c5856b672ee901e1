/*
 * Exercises Result through two small parsers, one calling the other, and then Box. An error made
 * in the inner parser passes unchanged through the outer one, and asking a Result for the side it
 * does not hold throws InternalError.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <string>

#include "common/box.h"

namespace tovelin::result_test {
namespace {

Result<int, std::string> parse_digit(char c) {
    if (c < '0' || c > '9') return Err(std::string("not a digit: ") + c);
    return c - '0';
}

Result<int, std::string> sum_digits(const std::string& s) {
    int total = 0;
    for (char c : s) {
        int d;
        // On an error the macro returns it from sum_digits at once, so "1x3" stops at 'x' and the
        // 3 is never parsed.
        TOVELIN_TRY_ASSIGN(d, parse_digit(c));
        total += d;
    }
    return total;
}

TEST(Result, ValuesErrorsAndPropagation) {
    auto ok = sum_digits("123");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, 6);
    auto bad = sum_digits("1x3");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "not a digit: x");
    EXPECT_EQ(bad.value_or(-1), -1);
    EXPECT_THROW((void)bad.value(), InternalError);
    EXPECT_THROW((void)ok.error(), InternalError);
}

TEST(Result, MapAndVoid) {
    Result<int, std::string> r = 4;
    auto doubled = std::move(r).map([](int v) { return v * 2; });
    EXPECT_EQ(*doubled, 8);
    // Value and error are both int here, so Err is what marks the 3 as an error.
    Result<int, int> e = Err(3);
    auto texted = std::move(e).map_error([](int v) { return std::to_string(v); });
    EXPECT_EQ(texted.error(), "3");

    auto check = [](bool fail) -> Result<void, std::string> {
        if (fail) return Err(std::string("failed"));
        // For a void Result, empty braces mean success.
        return {};
    };
    EXPECT_TRUE(check(false).ok());
    EXPECT_EQ(check(true).error(), "failed");
}

TEST(Box, CopiesAreDeep) {
    Box<std::string> a(std::string("x"));
    Box<std::string> b = a;
    *b += "y";
    EXPECT_EQ(*a, "x");
    EXPECT_EQ(*b, "xy");
    EXPECT_FALSE(a == b);
    // Assigning over an existing box copies the content too, so the two compare equal again.
    b = a;
    EXPECT_TRUE(a == b);
}

}  // namespace
}  // namespace tovelin::result_test
