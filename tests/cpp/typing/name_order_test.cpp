// The text and case-insensitive orders of declared names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "typing/name_order.h"

namespace tovelin::typing::name_order_test {
namespace {

// Runs each case's names through Symbol, sorts them with the order under test and turns them back
// into strings for comparison. The sort is stable, so names the order treats as equal would keep
// their input order; a case that lists two names in reverse shows that the order really separates
// them.
std::vector<std::string> sorted(std::vector<std::string> names, bool (*less)(Symbol, Symbol)) {
    std::vector<Symbol> syms;
    for (const auto& n : names) syms.emplace_back(n);
    std::stable_sort(syms.begin(), syms.end(), less);
    std::vector<std::string> out;
    for (Symbol s : syms) out.emplace_back(s.str());
    return out;
}

TEST(NameOrder, TextOrderIsByteOrder) {
    struct Case {
        std::vector<std::string> input;
        std::vector<std::string> expected;
    };
    // Bytes decide, not numbers or letters: in `x9` and `x10` the second byte settles it, `1`
    // before `9`, and a prefix precedes its extension.
    const std::vector<Case> cases = {
        {{"a", "Z"}, {"Z", "a"}},
        {{"a", "_n", "N"}, {"N", "_n", "a"}},
        {{"x1", "x"}, {"x", "x1"}},
        {{"x9", "x10"}, {"x10", "x9"}},
        {{"\u00e9", "zz", "Z"}, {"Z", "zz", "\u00e9"}},
        {{"b", ""}, {"", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(sorted(c.input, name_text_less), c.expected);
}

TEST(NameOrder, CaseInsensitiveOrderKeepsCaseVariantsApart) {
    struct Case {
        std::vector<std::string> input;
        std::vector<std::string> expected;
    };
    // Lowercase keys decide first and the original text breaks ties: `Ab`, `aa`, `AA` have keys
    // `ab`, `aa`, `aa`, so `AA` precedes `aa` and `Ab` comes last.
    const std::vector<Case> cases = {
        {{"c", "B", "a"}, {"a", "B", "c"}},
        {{"N", "_n", "a"}, {"_n", "a", "N"}},
        {{"x", "X"}, {"X", "x"}},
        {{"Ab", "aa", "AA"}, {"AA", "aa", "Ab"}},
        {{"\u00e9", "\u00c9"}, {"\u00c9", "\u00e9"}},
        // Capital sigma at the end of a word lowercases to the final sigma.
        {{"\u03b1\u03c2", "\u0391\u03a3"}, {"\u0391\u03a3", "\u03b1\u03c2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(sorted(c.input, case_insensitive_less), c.expected);
}

TEST(NameOrder, FullLowercaseKeys) {
    // One code point may lowercase to two.
    EXPECT_EQ(case_insensitive_name_key(Symbol("\u0130")).first, "i\u0307");
    EXPECT_EQ(case_insensitive_name_key(Symbol("\u03a3")).first, "\u03c3");
    EXPECT_EQ(case_insensitive_name_key(Symbol("\u0391\u03a3")).first, "\u03b1\u03c2");
    EXPECT_EQ(case_insensitive_name_key(Symbol("\u00df")).first, "\u00df");
    EXPECT_EQ(case_insensitive_name_key(Symbol("Ab")).second, "Ab");
}

}  // namespace
}  // namespace tovelin::typing::name_order_test
