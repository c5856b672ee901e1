// Names of variables: constructor argument positions, bound variables in rules and read back.
#include "engine_rules/variable_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tovelin::engine::variable_names_test {
namespace {

std::vector<std::string> names(const std::vector<zarnic::Expr>& vars) {
    std::vector<std::string> out;
    for (const zarnic::Expr& v : vars) {
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns one.
        EXPECT_TRUE(v.is_var());
        out.push_back(v.var_name());
    }
    return out;
}

TEST(PatternVars, OneVariablePerIndexOfTheRange) {
    struct Case {
        uint64_t first, last;
        std::vector<std::string> names;
    };
    // The range is half open and the names carry the index itself: 9 to 12 gives x9, x10 and x11.
    // An empty or reversed range gives no variables.
    const Case cases[] = {
        {0, 0, {}},
        {5, 5, {}},
        {3, 1, {}},  // reversed
        {0, 3, {"?_x0", "?_x1", "?_x2"}},
        {9, 12, {"?_x9", "?_x10", "?_x11"}},
    };
    for (const Case& c : cases) EXPECT_EQ(names(pattern_vars(c.first, c.last)), c.names) << c.first << ".." << c.last;
}

TEST(RuleVarName, NameSuffixAndNonceAllShow) {
    struct Case {
        const char* name;
        uint64_t suffix;
        int64_t nonce;
        const char* text;
    };
    // A negative nonce is written with an n in place of the minus sign, so -5 becomes n5. The last
    // row takes the smallest int64_t, whose magnitude does not fit in int64_t, so plain negation
    // would overflow.
    const Case cases[] = {
        {"x", 0, 0, "?x_0_0"},
        {"i", 2, -5, "?i_2_n5"},
        {"i", 2, 5, "?i_2_5"},
        {"a_1", 2, 3, "?a_1_2_3"},
        {"j", std::numeric_limits<uint64_t>::max(), std::numeric_limits<int64_t>::min(),
         "?j_18446744073709551615_n9223372036854775808"},
    };
    for (const Case& c : cases) {
        const Var v{Symbol(c.name), c.suffix, Nonce{c.nonce}};
        EXPECT_EQ(rule_var_name(v).str(), c.text);
        EXPECT_EQ(rule_var_name(v), rule_var_name(v));
    }
    // The n keeps nonces 5 and -5 apart: ?i_2_5 against ?i_2_n5.
    EXPECT_NE(rule_var_name(Var{Symbol("i"), 2, Nonce{5}}), rule_var_name(Var{Symbol("i"), 2, Nonce{-5}}));
}

TEST(EngineVarDisplay, NameSuffixAndSignedNonce) {
    // Unlike the rule name, the display form has no question mark and keeps the minus sign.
    EXPECT_EQ(engine_var_display(Var{Symbol("x"), 0, Nonce{0}}), "x_0_0");
    EXPECT_EQ(engine_var_display(Var{Symbol("i"), 2, Nonce{-5}}), "i_2_-5");
    EXPECT_EQ(engine_var_display(Var{Symbol("a_1"), 2, Nonce{3}}), "a_1_2_3");
}

}  // namespace
}  // namespace tovelin::engine::variable_names_test
