// The lists inside type errors: elements joined by ", ", pairs in parentheses.
#include "typing/display_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/tree_builders.h"

namespace tovelin::typing::display_lists_test {
namespace {

using namespace ::tovelin::trees;

// Empty input gives empty text, and a single element gets no separator.
TEST(DisplayLists, TypeListsAndPairs) {
    struct ListCase {
        std::vector<TType> types;
        const char* text;
    };
    const ListCase lists[] = {
        {{}, ""},
        {{t_int()}, "int"},
        {{t_int(), t_float()}, "int, float"},
    };
    for (const ListCase& c : lists) EXPECT_EQ(type_list_text(c.types), c.text);
    // The reversed form prints back to front: `int, float, bool` comes out as `bool, float, int`.
    EXPECT_EQ(reversed_type_list_text({t_int(), t_float(), t_bool()}), "bool, float, int");

    // The same ", " separates pairs and the two halves of a pair, so the parentheses alone show
    // where one pair ends: `(int, float), (bool, int)`.
    struct PairCase {
        std::vector<std::pair<TType, TType>> pairs;
        const char* text;
    };
    const PairCase pairs[] = {
        {{}, ""},
        {{{t_int(), t_float()}}, "(int, float)"},
        {{{t_int(), t_float()}, {t_bool(), t_int()}}, "(int, float), (bool, int)"},
    };
    for (const PairCase& c : pairs) EXPECT_EQ(type_pairs_text(c.pairs), c.text);
}

}  // namespace
}  // namespace tovelin::typing::display_lists_test
