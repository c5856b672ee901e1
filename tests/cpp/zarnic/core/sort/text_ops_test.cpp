// Searching in UTF-8 text never splits a character.
#include "zarnic/core/sort/text_ops.h"

#include <gtest/gtest.h>

namespace tovelin::zarnic::core::text_ops_test {
namespace {

TEST(TextOps, EmptyPatternCountsCharacterBoundaries) {
    EXPECT_EQ(count_matches("\xE2\x82\xAC\xC3\xA9", ""), 3);
    EXPECT_EQ(replace_all("\xE2\x82\xAC", "", "|"), "|\xE2\x82\xAC|");
}

}  // namespace
}  // namespace tovelin::zarnic::core::text_ops_test
