// Fresh names: prefix, base and the count of earlier names of the base.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zarnic/frontend/symbol_gen.h"

namespace tovelin::zarnic::symbol_gen_test {
namespace {

// Asks a generator for fresh names and compares them with written-out lists. A name is the prefix,
// the base and a number counted per base, where the first name may go without one. The tests then
// skip names ahead of time and mix bases that end in digits, where two bases could spell the same
// name, so the outcome depends on the order of the requests.
TEST(SymbolGen, NamesCountPerBase) {
    const std::string long_base(40, 'b');  // too long for a name held inline
    struct Case {
        const char* what;
        std::string prefix;
        bool first_without_number;
        std::vector<std::string> bases;
        std::vector<std::string> names;
    };
    // In the first case x is asked for three times and gives @x, @x1 and @x2; the y in between
    // does not advance its count.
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

TEST(SymbolGen, SkippedNamesAreTheOnesFreshWouldHaveMade) {
    struct Case {
        const char* what;
        bool first_without_number;
        uint64_t skipped;
        std::vector<std::string> next;
    };
    const std::vector<Case> cases = {
        {"nothing skipped", true, 0, {"@x", "@x1"}},
        {"the unnumbered first name skipped", true, 1, {"@x1", "@x2"}},
        {"several skipped", true, 3, {"@x3", "@x4"}},
        {"every name numbered", false, 2, {"@x2", "@x3"}},
    };
    for (const Case& c : cases) {
        SymbolGen skipping("@", c.first_without_number);
        // Moves the count on as if fresh had been called that often: after skipping 3, the names
        // @x, @x1 and @x2 are passed over and @x3 comes next.
        skipping.skip("x", c.skipped);
        std::vector<std::string> names;
        for (size_t i = 0; i < c.next.size(); ++i) names.push_back(skipping.fresh("x"));
        EXPECT_EQ(names, c.next) << c.what;
        // Other bases keep their own counts.
        EXPECT_EQ(skipping.fresh("y"), c.first_without_number ? "@y" : "@y0") << c.what;
    }
}

TEST(SymbolGen, TwoBasesNeverShareAName) {
    // A base that ends in digits reads like a shorter base with a number:
    // the name goes to the first base that asks, the other takes its next one.
    struct Case {
        const char* what;
        bool first_without_number;
        std::vector<std::string> bases;
        std::vector<std::string> names;
    };
    // In the first case foo has already made @foo2 when the base foo2 asks for its first name, so
    // foo2 moves on to its number 1 and gets @foo21. In the second case foo2 comes first and keeps
    // @foo2, so foo goes from @foo1 straight to @foo3.
    const std::vector<Case> cases = {
        {"a numbered name met later as a first name", true, {"foo", "foo", "foo", "foo2"}, {"@foo", "@foo1", "@foo2", "@foo21"}},
        {"a first name met later as a numbered name", true, {"foo2", "foo", "foo", "foo"}, {"@foo2", "@foo", "@foo1", "@foo3"}},
        {"a cut through the number", true, {"x1", "x1", "x", "x"}, {"@x1", "@x11", "@x", "@x2"}},
        {"a base that ends in digits met after the shorter base's names", true, {"x", "x1", "x"}, {"@x", "@x1", "@x2"}},
        {"skipped names passed over in turn", true, {"a1", "a", "a", "a2", "a"}, {"@a1", "@a", "@a2", "@a21", "@a3"}},
        {"every name numbered", false, {"v1", "v", "v", "v"}, {"@v10", "@v0", "@v1", "@v2"}},
        {"a zero is no number when first names go without one", true, {"n0", "n"}, {"@n0", "@n"}},
        {"letters after the digits keep bases apart", true, {"r2s", "r", "r", "r"}, {"@r2s", "@r", "@r1", "@r2"}},
        {"a number past what a count holds is none made", true, {"a", "a99999999999999999999"},
         {"@a", "@a99999999999999999999"}},
    };
    for (const Case& c : cases) {
        SymbolGen symbols("@", c.first_without_number);
        std::vector<std::string> names;
        // The bases go to one generator in the listed order; another order could give other names.
        for (const std::string& base : c.bases) names.push_back(symbols.fresh(base));
        EXPECT_EQ(names, c.names) << c.what;
    }
}

TEST(SymbolGen, NamesStayDistinctAcrossBasesOfDigits) {
    // Bases made of a letter and digits cut into one another every way.
    SymbolGen symbols;
    std::vector<std::string> names;
    for (int round = 0; round < 30; ++round)
        for (const char* base : {"f", "f1", "f12", "f2", "f11", "f0"}) names.push_back(symbols.fresh(base));
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    // Sorting puts equal names side by side, so finding no equal neighbours proves all 180 names
    // distinct.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

TEST(SymbolGen, CountsReachManyDigits) {
    SymbolGen symbols;
    std::string last;
    // The loop asks 12346 times, and the first name has no number, so the last one carries 12345.
    for (int i = 0; i <= 12345; ++i) last = symbols.fresh("n");
    EXPECT_EQ(last, "@n12345");
}

}  // namespace
}  // namespace tovelin::zarnic::symbol_gen_test
