// Lists of names in messages: backquoted, sorted by the quoted texts' bytes.
#include "common/name_list_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovelin::engine::name_list_text_test {
namespace {

TEST(FormatNameList, QuotedAndSortedWithTheClosingBackquote) {
    struct Case {
        std::vector<const char*> names;
        const char* text;
    };
    const Case cases[] = {
        {{}, ""},
        {{"x"}, "`x`"},
        {{"b", "a", "c"}, "`a`, `b`, `c`"},
        {{"c", "b", "a"}, "`a`, `b`, `c`"},
        // The closing backquote (0x60) sorts after digits, capitals and '_' and before small letters.
        {{"x", "x_1"}, "`x_1`, `x`"},
        {{"x", "xB"}, "`xB`, `x`"},
        {{"xy", "x"}, "`x`, `xy`"},
        {{"x9", "x", "xa"}, "`x9`, `x`, `xa`"},
        {{"a`b", "a"}, "`a`, `a`b`"},  // written unchanged
        {{"é", "z"}, "`z`, `é`"},
    };
    for (const Case& c : cases) {
        std::vector<Symbol> names;
        for (const char* n : c.names) names.emplace_back(n);
        EXPECT_EQ(format_name_list(names), c.text);
    }
}

}  // namespace
}  // namespace tovelin::engine::name_list_text_test
