// Fresh names: prefix, base and the count of earlier names of the base.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zarnic/frontend/symbol_gen.h"

namespace tovelin::zarnic::symbol_gen_test {
namespace {

TEST(SymbolGen, NamesCountPerBase) {
    const std::string long_base(40, 'b');  // too long for a name held inline
    struct Case {
        const char* what;
        std::string prefix;
        bool first_without_number;
        std::vector<std::string> bases;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"the first name of a base has no number", "@", true, {"x", "x", "y", "x"}, {"@x", "@x1", "@y", "@x2"}},
        {"every name numbered", "$v_", false, {"t", "t", "u"}, {"$v_t0", "$v_t1", "$v_u0"}},
        {"an empty base", "@", true, {"", ""}, {"@", "@1"}},
        {"a long base", "@@", true, {long_base, long_base}, {"@@" + long_base, "@@" + long_base + "1"}},
    };
    for (const Case& c : cases) {
        SymbolGen symbols(c.prefix, c.first_without_number);
        std::vector<std::string> names;
        for (const std::string& base : c.bases) names.push_back(symbols.fresh(base));
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(symbols.reserved_prefix(), c.prefix) << c.what;
    }
}

TEST(SymbolGen, CountsReachManyDigits) {
    SymbolGen symbols;
    std::string last;
    for (int i = 0; i <= 12345; ++i) last = symbols.fresh("n");
    EXPECT_EQ(last, "@n12345");
}

}  // namespace
}  // namespace tovelin::zarnic::symbol_gen_test
